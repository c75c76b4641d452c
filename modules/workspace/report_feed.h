// What the workspace's export needs of a backup folder besides the report writers and their
// stream (host/cli/report.h, report_stream.h), which it shares with the command-line front end.
#ifndef WORKSPACE_REPORT_FEED_H_
#define WORKSPACE_REPORT_FEED_H_

#include <rapidjson/document.h>

#include <filesystem>
#include <string>

#include "report.h"

namespace workspace {

// The description file of the backup in `backupDir` without its "key" member, for the report
// writers; false when it is missing or not a JSON object with a text "deviceId".
bool ReadDescriptionWithoutKey(const std::filesystem::path& backupDir,
                               rapidjson::Document* description, std::string* deviceId);

}  // namespace workspace

#endif  // WORKSPACE_REPORT_FEED_H_
