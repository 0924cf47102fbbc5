// Reading a framed configuration file with the reason it gave no text.
#pragma once

#include <string>

namespace app {

struct FramedText {
  enum Status { missing, broken, ok } status;
  std::string text;
};

// missing: no such file. broken: empty (then deleted), unreadable, shorter than 5 bytes, or a length
// that disagrees with the file's size. ok: the text up to its NUL.
FramedText readFramedText(const std::string& path);

}  // namespace app
