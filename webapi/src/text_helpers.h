// Two small in-place text helpers of the Wi-Fi keywords: ASCII lower-casing and trimming white
// space at both ends. Neither allocates or copies.
#pragma once

namespace dravon::webapi {

// Turns A to Z into a to z in place, leaves every other byte; returns `text`.
char* stringToLowerCase(char* text);
// Skips the leading white space (isspace: blank, \t, \n, \v, \f, \r) and, unless nothing is left,
// ends the text right after its last other character; returns the first non-white-space position.
char* trimwhitespace(char* text);

}  // namespace dravon::webapi
