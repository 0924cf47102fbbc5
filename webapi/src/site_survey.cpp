// Cutting the driver's survey listing into its fixed columns.
#include "site_survey.h"

#include <cstring>

#include "text_helpers.h"

namespace dravon::webapi {
namespace {

// The read buffer of one piece, terminator included.
constexpr int kPieceSize = 128;

struct Column {
  size_t first;
  size_t width;  // characters kept
  std::string SurveyNetwork::*field;
};
constexpr Column kColumns[] = {
    {0, 3, &SurveyNetwork::channel},    {4, 32, &SurveyNetwork::ssid},   {37, 19, &SurveyNetwork::bssid},
    {57, 22, &SurveyNetwork::security}, {80, 9, &SurveyNetwork::signal}, {89, 7, &SurveyNetwork::mode},
};

std::string trimmed(std::string_view piece) {
  char buf[kPieceSize] = {};
  piece.copy(buf, sizeof buf - 1);
  return trimwhitespace(buf);
}

}  // namespace

SurveyNetwork survey_fields(std::string_view line) {
  SurveyNetwork net;
  for (const auto& c : kColumns) {
    std::string_view piece = c.first < line.size() ? line.substr(c.first, c.width) : std::string_view();
    net.*c.field = trimmed(piece);
  }
  return net;
}

void read_site_survey(std::FILE* out, const std::function<void(const SurveyNetwork&)>& each) {
  char line[kPieceSize];
  if (!std::fgets(line, sizeof line, out)) return;  // the header
  while (std::fgets(line, sizeof line, out)) {
    size_t length = std::strlen(line);
    size_t characters = length > 0 && line[length - 1] == '\n' ? length - 1 : length;
    if (characters < 4) break;
    each(survey_fields(std::string_view(line, length)));
  }
}

}  // namespace dravon::webapi
