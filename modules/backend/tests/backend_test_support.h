// Test helpers shared by the backend's tests: scheduler tasks the backend can find, temporary
// folders, small JSON accessors and a capture of the log.
#ifndef FERNHOOK_TESTS_BACKEND_TEST_SUPPORT_H_
#define FERNHOOK_TESTS_BACKEND_TEST_SUPPORT_H_

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <rapidjson/document.h>

#include "marrow/task.h"

namespace fernhook_test {

// A task registered with the scheduler (event > package > task) for the life of the object, so
// that FindTask finds it by Id(). The event is never posted: the backend runs the work itself.
class RegisteredTask {
 public:
  RegisteredTask();
  ~RegisteredTask();
  RegisteredTask(const RegisteredTask&) = delete;
  RegisteredTask& operator=(const RegisteredTask&) = delete;

  std::string Id() const { return task_->GetTaskId(); }
  int Status() const { return task_->status.load(); }
  const std::shared_ptr<DhTask>& Task() const { return task_; }

 private:
  std::shared_ptr<DhTask> task_;
  std::shared_ptr<DhTaskEvent> event_;
};

// A fresh folder under the temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The folder as UTF-8 text ending with '/'.
  std::string Dir() const { return path_.string() + "/"; }

 private:
  std::filesystem::path path_;
};

// Every glog record written while it lives, by this program and by the modules it loaded (they
// share the one glog library). Records may arrive from any thread.
class LogCapture : public google::LogSink {
 public:
  struct Record {
    google::LogSeverity severity;
    std::string text;
  };

  LogCapture();
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename,
            int line, const struct tm* time, const char* message, size_t length) override;

  std::vector<Record> Records() const;
  // The texts of the records of one severity, in order.
  std::vector<std::string> Texts(google::LogSeverity severity) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// Writes `bytes` to the file, creating parent folders.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Parses JSON text; fails the current test when it does not parse.
rapidjson::Document ParseJson(const std::string& text);

// The member names of an object, in order.
std::string MemberNames(const rapidjson::Value& object);

}  // namespace fernhook_test

#endif  // FERNHOOK_TESTS_BACKEND_TEST_SUPPORT_H_
