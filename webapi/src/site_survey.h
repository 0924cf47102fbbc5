// The survey of nearby Wi-Fi networks as the driver's tool prints it: a header line, then one line
// per network with its six fields at fixed columns, ended by a line shorter than 4 characters.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace dravon::webapi {

struct SurveyNetwork {
  std::string channel;
  std::string ssid;
  std::string bssid;
  std::string security;
  std::string signal;
  std::string mode;  // wireless mode
};

// The fields of one piece of the listing: each field keeps at most its width from its first
// column, counted only within `line` (a short line gives short or empty fields), then loses its
// white space at both ends.
SurveyNetwork survey_fields(std::string_view line);

// Reads the listing from `out` in pieces of at most 127 bytes (a longer line arrives in several),
// skips the first, and hands every further piece to `each` until one is shorter than 4 characters
// (its line feed not counted) or the output ends.
void read_site_survey(std::FILE* out, const std::function<void(const SurveyNetwork&)>& each);

}  // namespace dravon::webapi
