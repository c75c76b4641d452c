// The entry point of the reports for a front end: a ReportStream takes the backend's scan
// command answers one by one, as they arrive, and hands the media map and each chat to a
// ReportWriter (report/report_writer.h). ExportBackup (report/export.h) feeds one; callers that
// hold the scan stream themselves may feed their own.
//
//   ReportTarget target = ...;                      // report_writer.h: where, language,
//   contacts... auto writer = MakeHtmlReportWriter(target); writer->Begin(&error); ReportStream
//   stream(writer.get(), nullptr);
//   ... for each answer of the scan command: stream.Take(payload);
//   if (stream.Complete()) writer->Finish(&error);
#ifndef REPORT_REPORT_STREAM_H_
#define REPORT_REPORT_STREAM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "report/report_writer.h"

namespace ostrevan::report {

class ReportStream {
 public:
  // Called as the stream advances: what is going on, and chats written of all (0 of 0 while
  // the media are read).
  using Progress = std::function<void(const char* what, int64_t done, int64_t total)>;

  // `writer` must outlive this; `progress` may be null.
  ReportStream(ReportWriter* writer, Progress progress);
  ~ReportStream();

  // Hands the writer only the chat whose "jid" is `jid` (compared as text, nothing else), with
  // only the media items its messages name; the other chats are read past. Call before the
  // first Take. A stream that ends without that chat is not Complete (see chatMissing).
  void OnlyChat(std::string jid);

  // One answer line of the scan command. Envelopes that do not fit the stream's order are
  // ignored; the first writer failure stops all further writing.
  void Take(std::string_view payload);

  // The database was opened and read (the media phase began).
  bool databaseRead() const { return databaseRead_; }
  // The final envelope arrived.
  bool streamComplete() const { return streamComplete_; }
  // The command's status reply; -1 until it arrived.
  int replyStatus() const { return replyStatus_; }
  int replyErrorCode() const { return replyErrorCode_; }
  // Why writing failed; empty while it has not.
  const std::string& error() const { return error_; }
  // OnlyChat was asked for and the complete stream did not have that chat.
  bool chatMissing() const { return chatMissing_; }
  // A complete stream that was written without failure: the writer may Finish.
  bool Complete() const;
  // What the writer was given.
  int64_t chats() const { return chatsWritten_; }
  int64_t messages() const { return messageCount_; }
  int64_t mediaItems() const { return mediaItems_; }

 private:
  void Check(bool ok);
  // Hands the held chat to the writer (unless OnlyChat passes it over).
  void WriteChat();

  ReportWriter* writer_;
  Progress progress_;
  std::unique_ptr<rapidjson::Document> chat_;      // the chat being received (stage 2)
  std::unique_ptr<rapidjson::Document> messages_;  // its messages (stage 3), when it has any
  std::optional<std::string> onlyJid_;
  // The media map, held back with OnlyChat until the chat shows which of its items it names.
  std::unique_ptr<rapidjson::Document> media_;
  bool chatMissing_ = false;
  int64_t chatsRead_ = 0;
  bool databaseRead_ = false;
  bool streamComplete_ = false;
  int replyStatus_ = -1;
  int replyErrorCode_ = -1;
  std::string error_;
  int64_t chatTotal_ = 0;
  int64_t chatsWritten_ = 0;
  int64_t messageCount_ = 0;
  int64_t mediaItems_ = 0;
};

}  // namespace ostrevan::report

#endif  // REPORT_REPORT_STREAM_H_
