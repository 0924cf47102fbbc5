// In-place lower-casing and trimming.
#include "text_helpers.h"

#include <cctype>
#include <cstring>

namespace dravon::webapi {

char* stringToLowerCase(char* text) {
  for (char* p = text; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  return text;
}

char* trimwhitespace(char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (*text == '\0') return text;
  char* end = text + std::strlen(text) - 1;
  while (end > text && std::isspace(static_cast<unsigned char>(*end))) --end;
  end[1] = '\0';
  return text;
}

}  // namespace dravon::webapi
