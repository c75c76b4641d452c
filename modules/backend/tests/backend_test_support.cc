/*
 * Implements the shared test helpers: a scheduler-registered task, a randomly named temporary
 * folder, file and JSON helpers, and a glog sink. LogCapture adds itself as a sink on construction
 * and removes itself on destruction, so it only holds records written while it lives; every read
 * and write of the records happens under one mutex.
 */
#include "backend_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "marrow/utility_app.h"

namespace fernhook_test {

RegisteredTask::RegisteredTask() : task_(std::make_shared<DhTask>()) {
  // Sets the id before registering, so the registered task already carries the id that Id()
  // returns.
  task_->SetTaskId(BASUtilityApp::GetTaskId());
  event_ = DhTaskSchedular::Get()->RegisterLoneTask(task_);
}

RegisteredTask::~RegisteredTask() {
  DhTaskSchedular::Get()->UnregisterTaskEvent(event_);
}

TempFolder::TempFolder() {
  std::random_device random;
  // Two random numbers make a clash with another run's folder unlikely.
  path_ = std::filesystem::temp_directory_path() /
          ("fernhook-test-" + std::to_string(random()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  // The parent folders are created first because ofstream does not create them.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

rapidjson::Document ParseJson(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  // EXPECT rather than ASSERT, so the failing text is shown and the document is still returned.
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

std::string MemberNames(const rapidjson::Value& object) {
  std::string names;
  if (!object.IsObject())
    return "<not an object>";
  for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
    if (!names.empty())
      names += ",";
    names += member->name.GetString();
  }
  return names;
}

LogCapture::LogCapture() {
  google::AddLogSink(this);
}

LogCapture::~LogCapture() {
  google::RemoveLogSink(this);
}

void LogCapture::send(google::LogSeverity severity, const char*, const char*, int, const struct tm*,
                      const char* message, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back({severity, std::string(message, length)});
}

std::vector<LogCapture::Record> LogCapture::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers read it without holding the lock while send appends from other
  // threads.
  return records_;
}

std::vector<std::string> LogCapture::Texts(google::LogSeverity severity) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const Record& record : records_) {
    if (record.severity == severity)
      texts.push_back(record.text);
  }
  return texts;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

}  // namespace fernhook_test
