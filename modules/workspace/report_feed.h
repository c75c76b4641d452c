// Feeds the backend's chat export stream (the scan command's answers) to one of the report
// writers the command-line front end uses (host/cli/report.h), so that the workspace writes the
// same HTML report and JSON document. Display-free; one thread at a time.
#ifndef WORKSPACE_REPORT_FEED_H_
#define WORKSPACE_REPORT_FEED_H_

#include <rapidjson/document.h>

#include <filesystem>
#include <string>

#include "report.h"

namespace workspace {

class ReportFeed {
 public:
  // `writer` (not owned) must have begun.
  explicit ReportFeed(ostrevan::cli::ReportWriter* writer) : writer_(writer) {}

  // One answer of the stream, in order. After a writer's failure the rest is ignored.
  void Take(const rapidjson::Value& answer);

  // True when the stream ended with its final envelope and the status reply said success,
  // and the writer took everything; otherwise `error()` says what went wrong (empty when the
  // stream just ended early).
  bool Complete() const;
  const std::string& error() const { return error_; }
  int64_t chats() const { return chats_; }

 private:
  ostrevan::cli::ReportWriter* writer_;
  rapidjson::Document chat_;
  rapidjson::Document messages_;
  bool haveChat_ = false;
  bool finalEnvelope_ = false;
  bool succeeded_ = false;
  std::string error_;
  int64_t chats_ = 0;
};

// The description file of the backup in `backupDir` without its "key" member, for the report
// writers; false when it is missing or not a JSON object with a text "deviceId".
bool ReadDescriptionWithoutKey(const std::filesystem::path& backupDir,
                               rapidjson::Document* description, std::string* deviceId);

}  // namespace workspace

#endif  // WORKSPACE_REPORT_FEED_H_
