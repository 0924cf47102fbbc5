// The configuration files under /mnt/DravonData: "appSetup.json" and "scheduleResumeScene.json",
// each with its "_bak" and "_bak2" copies. Each file is framed: a 4-byte little-endian length L,
// then the JSON text and one NUL (L bytes). Files are replaced atomically; every read, write, copy
// and delete of the set runs under app_config_mutex.
#pragma once

#include <sys/types.h>

#include <limits>
#include <optional>
#include <string>

#include "app/records.h"

namespace app {

// The board paths of the file set; resolved under DRAVON_ROOT when used.
extern const char* const kAppSetupPath;
extern const char* const kScheduleResumePath;

// Writes one framed file (L = text length + 1) atomically: 0 when the new file is in place,
// -1 (old file kept) on any failure. Sets appContig_ts on success.
int bufWriteToFile(const std::string& path, const std::string& text, uint32_t L, mode_t mode = 0600);
// The text of one framed file, or nothing when it is missing, empty (then deleted), too short,
// its framing is broken, or its text is longer than `maxText` (then it is not read).
std::optional<std::string> jsonStrReadFromFile(const std::string& path,
                                               size_t maxText = std::numeric_limits<size_t>::max());
// Copies a file atomically, keeping its mode and times: 0, or -1 when it failed.
int copyFile(const std::string& source, const std::string& destination);

// Start-up: logs the mutex table, removes the temporary files that saves killed midway left
// beside the file set, and loads the configuration.
int appConfigInit();
// Removes the leftover temporary files of every file of the set (before the first save).
void removeLeftoverTempFiles();
// Replays the oldest pending home-security resume, empties the configuration lists and loads
// appSetup.json (or its newest backup that parses when the live file is broken or larger than
// configMaxBytes()): the merge's result, or -1 when no text was loaded. Each file of the
// appSetup.json set larger than configMaxBytes() is first moved to "<file>.oversized" (or
// ".oversized.2", ... when that exists), where no save, rotation or restore replaces it.
int appConfigParser();
// Writes the whole configuration to appSetup.json: 0, or -1 when it could not be built or written.
int saveJsonToFlash();
// The text of appSetup.json ("getDat"); nothing when it is larger than configMaxBytes().
std::optional<std::string> getDat();
// Backup rotation: _bak to _bak2, then the live file to _bak, for both files; the number of copies.
int backupConfig();
// Copies the backups of generation 1 (_bak) or 2 (_bak2) over the live files, then reloads; the
// number of copies. A backup of appSetup.json larger than configMaxBytes() is kept aside as the
// load does, not copied.
int restoreConfig(int generation);
// Deletes both live files (the lists stay); the number of files removed.
int resetConfig();

// The schedule resume list as its file's JSON array; the caller holds resumeScheduleList_mutex.
std::string scheduleResumeToText(const RecordList<ResumeSchedule>& list);
// Writes scheduleResumeScene.json when the list's text differs from the file: 1 written,
// 0 unchanged, -1 failed. The caller holds resumeScheduleList_mutex.
int saveScheduleResumeScene(const RecordList<ResumeSchedule>& list);
// Appends the entries of scheduleResumeScene.json to `list` (the caller holds its mutex); the
// number of entries read.
int loadScheduleResumeScene(RecordList<ResumeSchedule>& list);

}  // namespace app
