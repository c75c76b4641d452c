// The JSON export: one document {"device": {...}, "chats": [...], "media": {...}}, written as
// the chats arrive (only the media map is held until the end) into a file beside the target,
// then renamed over it.
#include <fstream>
#include <memory>
#include <string>

#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/writer.h>

#include "report.h"

namespace ostrevan::cli {
namespace {

class JsonReportWriter : public ReportWriter {
 public:
  explicit JsonReportWriter(const ReportTarget& target) : target_(target) {}

  bool Begin(std::string* error) override {
    if (!file_.Begin(target_.out, error)) {
      return false;
    }
    out_.open(file_.staging(), std::ios::binary | std::ios::trunc);
    if (!out_) {
      *error = "cannot create " + file_.staging().string();
      return false;
    }
    stream_ = std::make_unique<rapidjson::OStreamWrapper>(out_);
    writer_ = std::make_unique<rapidjson::Writer<rapidjson::OStreamWrapper>>(*stream_);
    writer_->StartObject();
    writer_->Key("device");
    if (target_.device != nullptr && target_.device->IsObject()) {
      target_.device->Accept(*writer_);
    } else {
      writer_->StartObject();
      writer_->EndObject();
    }
    writer_->Key("chats");
    writer_->StartArray();
    return Good(error);
  }

  bool Media(const rapidjson::Value& media, std::string* /*error*/) override {
    media_.CopyFrom(media, media_.GetAllocator());
    return true;
  }

  bool Chat(const rapidjson::Value& chat, const rapidjson::Value& messages,
            std::string* error) override {
    writer_->StartObject();
    if (chat.IsObject()) {
      for (const auto& member : chat.GetObject()) {
        // The stream has taken "messages" out; the array written below stands in its place.
        if (member.name == "messages") {
          continue;
        }
        member.name.Accept(*writer_);
        member.value.Accept(*writer_);
      }
    }
    writer_->Key("messages");
    messages.Accept(*writer_);
    writer_->EndObject();
    return Good(error);
  }

  bool Finish(std::string* error) override {
    writer_->EndArray();
    writer_->Key("media");
    if (media_.IsObject()) {
      media_.Accept(*writer_);
    } else {
      writer_->StartObject();
      writer_->EndObject();
    }
    writer_->EndObject();
    stream_->Flush();
    out_ << '\n';
    out_.close();
    if (!out_) {
      *error = "cannot write " + file_.staging().string();
      return false;
    }
    return file_.Commit(error);
  }

 private:
  bool Good(std::string* error) {
    if (!out_) {
      *error = "cannot write " + file_.staging().string();
      return false;
    }
    return true;
  }

  ReportTarget target_;
  StagedFile file_;
  std::ofstream out_;
  std::unique_ptr<rapidjson::OStreamWrapper> stream_;
  std::unique_ptr<rapidjson::Writer<rapidjson::OStreamWrapper>> writer_;
  rapidjson::Document media_;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeJsonReportWriter(const ReportTarget& target) {
  return std::make_unique<JsonReportWriter>(target);
}

}  // namespace ostrevan::cli
