// Reading a framed configuration file with the reason it gave no text.
#pragma once

#include <cstddef>
#include <limits>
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

}  // namespace app
