// The JSON export: one document {"device": {...}, "time_zone": "...", "chats": [...],
// "media": {...}}, written as the chats arrive (only the media map is held until the end) into a
// file beside the target, then renamed over it. Members are the stream's, named plainly
// ("mime_type"); each message also carries its epoch time ("timestamp", milliseconds since
// 1970 UTC) and, for a known contact, the sender's name, both read from the backup's databases.
#include <fstream>
#include <memory>
#include <string>

#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/writer.h>

#include "marrow/json_util.h"
#include "marrow/utf8_text.h"
#include "report.h"
#include "report_data.h"

namespace ostrevan::report {
namespace {

class JsonReportWriter : public ReportWriter {
 public:
  explicit JsonReportWriter(const ReportTarget& target) : target_(target) {}

  bool Begin(std::string* error) override {
    if (!target_.messageDatabase.empty()) {
      database_.Open(target_.messageDatabase);
    }
    if (!file_.Begin(target_.out, error)) {
      return false;
    }
    out_.open(file_.staging(), std::ios::binary | std::ios::trunc);
    if (!out_) {
      *error = "cannot create " + file_.staging().string();
      return false;
    }
    stream_ = std::make_unique<rapidjson::OStreamWrapper>(out_);
    writer_ = std::make_unique<Writer>(*stream_);
    writer_->StartObject();
    writer_->Key("device");
    if (target_.device != nullptr && target_.device->IsObject()) {
      target_.device->Accept(*writer_);
    } else {
      writer_->StartObject();
      writer_->EndObject();
    }
    writer_->Key("time_zone");
    writer_->String(target_.timeZone.c_str(),
                    static_cast<rapidjson::SizeType>(target_.timeZone.size()));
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
    WriteMessages(IntMember(chat, "id", -1), messages);
    writer_->EndObject();
    return Good(error);
  }

  bool Finish(std::string* error) override {
    writer_->EndArray();
    writer_->Key("media");
    writer_->StartObject();
    if (media_.IsObject()) {
      for (const auto& item : media_.GetObject()) {
        item.name.Accept(*writer_);
        WriteMediaItem(item.value);
      }
    }
    writer_->EndObject();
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
  // The stream's messages, each with "timestamp" (and "member_name") added when the database's
  // rows line up with them.
  void WriteMessages(int64_t chatId, const rapidjson::Value& messages) {
    if (!messages.IsArray()) {
      messages.Accept(*writer_);
      return;
    }
    const ChatRows rows = chatId >= 0 ? database_.Read(chatId, messages) : ChatRows();
    writer_->StartArray();
    size_t next = 0;
    for (const rapidjson::Value& message : messages.GetArray()) {
      const MessageRow* row = nullptr;
      while (rows.matched && next < rows.rows.size() && rows.rows[next].system) {
        ++next;
      }
      if (rows.matched && next < rows.rows.size()) {
        row = &rows.rows[next++];
      }
      if (!message.IsObject()) {
        message.Accept(*writer_);
        continue;
      }
      writer_->StartObject();
      for (const auto& member : message.GetObject()) {
        member.name.Accept(*writer_);
        member.value.Accept(*writer_);
      }
      if (row != nullptr && row->timestampMs) {
        writer_->Key("timestamp");
        writer_->Int64(*row->timestampMs);
      }
      const std::string jid = TextMember(message, "member_jid");
      if (!jid.empty() && target_.contacts != nullptr) {
        const JidLabel label = LabelJid(*target_.contacts, jid);
        if (!label.name.empty()) {
          writer_->Key("member_name");
          writer_->String(label.name.c_str(), static_cast<rapidjson::SizeType>(label.name.size()));
        }
      }
      writer_->EndObject();
    }
    writer_->EndArray();
  }

  // A media item with its members named plainly: the stream's "mine_type" is "mime_type" here.
  void WriteMediaItem(const rapidjson::Value& item) {
    if (!item.IsObject()) {
      item.Accept(*writer_);
      return;
    }
    writer_->StartObject();
    for (const auto& member : item.GetObject()) {
      if (member.name == "mine_type") {
        writer_->Key("mime_type");
      } else {
        member.name.Accept(*writer_);
      }
      member.value.Accept(*writer_);
    }
    writer_->EndObject();
  }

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
  // The description comes from Device.json as found on the disk, and may hold a number that
  // parsed as infinity; texts from the phone may hold any bytes, written as well-formed UTF-8.
  using Writer = AssFiniteWriter<AssUtf8Writer<rapidjson::Writer<rapidjson::OStreamWrapper>>>;
  std::unique_ptr<Writer> writer_;
  rapidjson::Document media_;
  MessageDatabase database_;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeJsonReportWriter(const ReportTarget& target) {
  return std::make_unique<JsonReportWriter>(target);
}

}  // namespace ostrevan::report
