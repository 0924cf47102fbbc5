// File helpers that keep data safe across crashes and power cuts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "dravon/unique_fd.h"

namespace dravon {

// Replaces `path` with `data` atomically: a temporary file in the same folder, every byte checked,
// fsync'd, renamed over the old file, then the folder fsync'd. On any failure the old file is left
// as it was, the temporary file is removed, errno tells why and the result is false.
bool write_file_atomic(const std::string& path, std::string_view data, mode_t mode = 0644);

// Removes what write_file_atomic left of interrupted replacements of `path` (killed between
// creating its temporary file and the rename): regular files named "<name of path>.XXXXXX" (six
// letters or digits) in path's folder only; links and other files are left alone and nothing is
// followed. Run before the first write of `path`, while nothing else writes it. The number removed.
size_t remove_stale_temp_files(const std::string& path);

// The steps of write_file_atomic, in order.
enum class WriteStep { create, chmod, write, sync, close, rename, sync_folder };
// Test seam: when set, the hook runs before each step; when it returns false that step fails with
// EIO (a failed write stores half of the data first, as a torn write would). nullptr removes it.
using WriteStepHook = bool (*)(WriteStep step);
void set_write_step_hook(WriteStepHook hook);

// The whole content of a file, or nothing when it cannot be read (errno tells why).
std::optional<std::string> read_file(const std::string& path);

// Whose file open_log_file takes: only one of this process's effective user, or one of any user
// (a file that several users of one root write on purpose, as the log device).
enum class LogFileOwner { self, any_user };

// Opens a log or record file for writing (`flags`: O_WRONLY or O_RDWR, with O_APPEND or O_CREAT as
// needed) so that nothing planted at `path` is written through or blocks: never through a symbolic
// link (ELOOP), never waiting on a FIFO or device, and only a regular file with no other name (a
// hard link to a file elsewhere): else EINVAL or EMLINK; with LogFileOwner::self not a file that
// another user owns (EPERM). An invalid descriptor on failure.
UniqueFd open_log_file(const std::string& path, int flags, mode_t mode = 0644,
                       LogFileOwner owner = LogFileOwner::self);
// Appends `text` to the log file at `path` (created with `mode`) in one write, opened as above.
// False, errno set, when it cannot be opened so (nothing is written then) or the write fails or is short.
bool append_log_file(const std::string& path, std::string_view text, mode_t mode = 0644,
                     LogFileOwner owner = LogFileOwner::self);

// Creates a folder and its parents (mode 0755); true when it exists afterwards.
bool make_dirs(const std::string& path);

}  // namespace dravon
