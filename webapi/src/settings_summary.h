// The settings summary of "jsongetupdate": values read from NVRAM and other processes, turned
// into one JSON object (compact, non-ASCII escaped, keys sorted) by the rules of each key.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dravon::webapi {

// A decimal reading as atoi makes it: optional blanks and sign, then digits; 0 when there are none.
// Out-of-range values stop at the 32-bit limits.
int decimal_reading(const std::string& text);

// The row (1 to sdk_tz_count) of the first time-zone label equal to `label` byte for byte; 0 when
// no row has it.
int timezone_row(const std::string& label);

// The time-zone setting as a number: its row when a label equals `text`, else the decimal reading
// of `text`.
int timezone_number(const std::string& text);

struct SummaryField {
  enum class Kind {
    nonzero_number,  // integer; left out when it reads 0
    number,          // integer, always present
    text,            // string; left out when absent or not valid UTF-8
  };
  std::string key;
  Kind kind;
  std::optional<std::string> value;  // nothing: the source gave no reply
  int number = 0;                    // the value of number kinds
};

// The summary object's text, and the same text with secrets masked for the log; nothing when the
// text cannot be produced.
struct SummaryText {
  std::string printed;
  std::string logged;
};
std::optional<SummaryText> build_summary(const std::vector<SummaryField>& fields);

}  // namespace dravon::webapi
