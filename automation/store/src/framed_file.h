// Reading a framed configuration file with the reason it gave no text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace app {

struct FramedText {
  enum Status { missing, broken, too_large, ok } status;
  std::string text;
};

// missing: no such file. broken: empty (then deleted), unreadable, shorter than 5 bytes, or a length
// that disagrees with the file's size. too_large: a text longer than `maxText` (the file is not
// read). ok: the text up to its NUL.
FramedText readFramedText(const std::string& path, size_t maxText = std::numeric_limits<size_t>::max());

// Whether a framed file of `fileSize` bytes (the text, its 4-byte length and its NUL) holds a text
// longer than `maxText`.
inline bool framedTextOver(uint64_t fileSize, size_t maxText) { return fileSize > 5 && fileSize - 5 > maxText; }

// Moves `path` to the first of "<path>.oversized", "<path>.oversized.2", ... that does not exist
// (an earlier one is never replaced): the new name, or nothing (errno set, the file left where it
// was). A crash midway leaves the file under both names, never under neither.
std::optional<std::string> keepAside(const std::string& path);

}  // namespace app
