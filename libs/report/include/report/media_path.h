// Where a media file named by a phone's database lies in a backup, and whether it may be opened.
//
// The database is data from outside: its paths are relative to the phone's WhatsApp folder
// ("Media/WhatsApp Images/IMG-20230101-WA0001.jpg") and are resolved under the backup's device
// folder only. One rule for every front end that shows or copies media (the reader's store, the
// HTML report, the workspace).
#ifndef OSTREVAN_REPORT_MEDIA_PATH_H_
#define OSTREVAN_REPORT_MEDIA_PATH_H_

#include <filesystem>
#include <string_view>

namespace ostrevan::report {

enum class MediaPathState {
  // A regular file inside the folder; `file` is its real path (links resolved).
  kFound = 1,
  // The path is acceptable, but nothing usable is there: no such file, or a folder, a device or
  // anything else that is not a regular file.
  kMissing = 2,
  // The path must not be joined to the folder: empty, absolute, a ".." component, a backslash or
  // a control character, or its real path (links followed) leads out of the folder.
  kRefused = 3,
};

struct ResolvedMediaPath {
  MediaPathState state = MediaPathState::kRefused;
  std::filesystem::path file;  // set for kFound only
};

// Resolves `relativePath` ('/'-separated, UTF-8, as the database holds it) under `deviceFolder`.
// The folder itself may be reached through links; what counts is that the file's real path lies
// below the folder's real path. A folder that does not exist gives kMissing for every acceptable
// path. Reads only file metadata; never throws apart from std::bad_alloc. Safe from any thread.
ResolvedMediaPath ResolveMediaPath(const std::filesystem::path& deviceFolder,
                                   std::string_view relativePath);

// The text half of the rule alone: true when `relativePath` may be joined to a folder at all
// (not empty, not absolute, no ".." component, no backslash, no control character).
bool IsAcceptableMediaPath(std::string_view relativePath);

}  // namespace ostrevan::report

#endif  // OSTREVAN_REPORT_MEDIA_PATH_H_
