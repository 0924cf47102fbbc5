// What the seam's own sources share: whether it acts on the board, and the record of actions under
// a root prefix. Not for callers outside maintenance/board.
#pragma once

#include <string>

namespace dravon::board {

// True without a root prefix: actions act on the board (or the machine) itself.
bool on_board();
// Appends `action` as one line to record_path(); false when it could not be written.
bool record(const std::string& action);

}  // namespace dravon::board
