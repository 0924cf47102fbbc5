// MD5 message digest (RFC 1321), with which the agent tells the portal which bootstrap program it
// holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

class MD5 {
 public:
  using size_type = size_t;

  // A fresh computation.
  MD5();
  // The digest of text, finalized.
  explicit MD5(const std::string& text);

  // Clears finalized and the bit count and loads the initial chaining values.
  void init();
  // Feeds bytes; any number of calls, any lengths.
  void update(const unsigned char* input, size_type length);
  void update(const char* input, size_type length);
  // Pads, appends the bit count and stores the digest; a second call does nothing.
  MD5& finalize();
  // The digest as 32 lower-case hex digits; empty text before finalize.
  std::string hexdigest() const;

  friend std::ostream& operator<<(std::ostream& out, const MD5& md5);

 private:
  static constexpr size_type kBlockSize = 64;

  // One 64-byte block into the chaining values.
  void transform(const uint8_t block[kBlockSize]);

  bool finalized;
  uint8_t buffer[kBlockSize]{};  // input not processed yet
  uint32_t count[2];           // number of input bits, low word first
  uint32_t state[4];           // chaining values A, B, C, D
  uint8_t digest[16]{};
};

// hexdigest of MD5(text).
std::string md5(const std::string& text);

// hexdigest of the whole file, read in 1024-byte chunks; empty text when it cannot be opened.
// A read error ends the reading as the end of the file does.
std::string getFileMD5(const std::string& path);
