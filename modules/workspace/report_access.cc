// Every use of the report library (libs/report: the report writers, the contacts book, the
// companion decryption, finding the decrypter) by the workspace is in this file.
#include "report_access.h"

#include "answers.h"
#include "backup_folders.h"
#include "report/backup.h"
#include "report/companion.h"
#include "report/contacts.h"
#include "report/export.h"
#include "report/media_path.h"
#include "report/report_writer.h"
#include "report_feed.h"

namespace workspace {

namespace fs = std::filesystem;

// Keeps the library's ContactBook behind a type the header only forward-declares; the book is
// moved in once and only read afterwards.
class ContactNames {
 public:
  explicit ContactNames(ostrevan::report::ContactBook book) : book_(std::move(book)) {}
  const ostrevan::report::ContactBook& book() const { return book_; }

 private:
  ostrevan::report::ContactBook book_;
};

namespace {

// Only kChinese maps to the library's Chinese; every other choice gives English.
ostrevan::report::ReportLanguage LibraryLanguage(ReportLanguageChoice choice) {
  return choice == ReportLanguageChoice::kChinese ? ostrevan::report::ReportLanguage::kChinese
                                                  : ostrevan::report::ReportLanguage::kEnglish;
}

}  // namespace

// Load's problem text is dropped, and whatever book Load returns, even one with no names, is
// wrapped, so the result is never null.
std::shared_ptr<const ContactNames> LoadContactNames(const fs::path& file) {
  // Without a usable "wa.db" the book is empty and the chats show numbers.
  std::string problem;
  return std::make_shared<const ContactNames>(
      ostrevan::report::ContactBook::Load(file.string(), &problem));
}

std::shared_ptr<const ContactNames> LoadBackupContacts(const fs::path& backupDir) {
  ostrevan::report::BackupDescription description;
  // Without a readable description there is no device id, so the empty path is loaded and a book
  // with no names comes back.
  if (!ostrevan::report::ReadBackupDescription(FolderText(backupDir), &description))
    return LoadContactNames(fs::path());
  return LoadContactNames(DatabaseFolder(backupDir, description.deviceId) /
                          ostrevan::report::kContactsCompanionDecrypted);
}

// The name decides: none gives an empty label; name "Ana" with number "123" gives "Ana (123)", and
// with no number just "Ana".
std::string ContactLabel(const ContactNames& names, std::string_view jid) {
  const ostrevan::report::JidLabel label = ostrevan::report::LabelJid(names.book(), jid);
  if (label.name.empty())
    return std::string();
  return label.number.empty() ? label.name : label.name + " (" + label.number + ")";
}

fs::path BackupMediaFile(const fs::path& backupDir, std::string_view relativePath) {
  ostrevan::report::BackupDescription description;
  if (!ostrevan::report::ReadBackupDescription(FolderText(backupDir), &description))
    return fs::path();
  // The path is resolved below the backup's device folder; any state other than kFound gives an
  // empty path.
  const ostrevan::report::ResolvedMediaPath resolved =
      ostrevan::report::ResolveMediaPath(backupDir / description.deviceId, relativePath);
  return resolved.state == ostrevan::report::MediaPathState::kFound ? resolved.file : fs::path();
}

bool DecryptBackupContacts(const fs::path& databaseFolder, const std::string& key,
                           std::string* why) {
  // No backend module handle here: the decrypter is the one in the newest backend version
  // folder of the product tree.
  const ostrevan::report::CompanionResult contacts = ostrevan::report::DecryptContactsCompanion(
      ostrevan::report::FindDecrypter(""), FolderText(databaseFolder), key);
  // Any outcome other than kFailed counts as success, which covers a backup with no companion;
  // *why is written only on failure.
  if (contacts.outcome != ostrevan::report::CompanionOutcome::kFailed)
    return true;
  *why = contacts.why;
  return false;
}

ReportLanguageChoice ReportLanguageOfUi(std::string_view catalogueLanguage) {
  // Starts as English, so an unparsed language also ends as English.
  ostrevan::report::ReportLanguage language = ostrevan::report::ReportLanguage::kEnglish;
  // "zh_CN.UTF-8" names the same catalogue as "zh_CN".
  if (ostrevan::report::ParseReportLanguage(
          catalogueLanguage.substr(0, catalogueLanguage.find('.')), &language) &&
      language == ostrevan::report::ReportLanguage::kChinese)
    return ReportLanguageChoice::kChinese;
  // A parse failure or any language that is not Chinese lands here; "en" has no '.', find gives
  // npos and substr keeps the whole text.
  return ReportLanguageChoice::kEnglish;
}

ExportResult ExportReport(const ExportRequest& request, const ExportTexts& texts,
                          const ChatScan& scan) {
  // A trailing separator survives normalising as an empty filename: "/b/x/" has filename "", and
  // its parent_path "/b/x" is the folder itself, so ReportPlace builds inside it.
  fs::path backupDir = request.backupDir.lexically_normal();
  if (backupDir.filename().empty())
    backupDir = backupDir.parent_path();
  const bool html = request.format == ReportFormat::kHtml;
  ostrevan::report::ExportOptions options;
  options.backupDir = backupDir;
  options.format =
      html ? ostrevan::report::ExportFormat::kHtml : ostrevan::report::ExportFormat::kJson;
  options.out = ReportPlace(backupDir, html, request.chatId);
  options.language = LibraryLanguage(ReportLanguageOfUi(request.catalogueLanguage));
  // The jid is set only when one chat is asked for; otherwise it stays unset and every chat is
  // exported.
  if (request.chatId.has_value())
    options.chatJid = request.chatJid;
  ostrevan::report::ExportCalls calls;
  // Adapts the workspace scan to the library's: each answer is counted in run.answers and then
  // handed on, and the count is returned.
  calls.scan = [&scan](const std::string& dir, const ostrevan::report::ScanAnswer& take) {
    ostrevan::report::ScanRun run;
    scan(dir, [&take, &run](std::string_view answer) {
      ++run.answers;
      take(answer);
    });
    return run;
  };
  const ostrevan::report::ExportResult exported = ostrevan::report::ExportBackup(options, calls);
  ExportResult result;
  // The chat count is copied whatever the status.
  result.chats = exported.chats;
  switch (exported.status) {
    case ostrevan::report::ExportStatus::kWritten:
      result.out = exported.report;
      break;
    case ostrevan::report::ExportStatus::kNoDescription:
      result.error = texts.noDescription;
      break;
    case ostrevan::report::ExportStatus::kChatMissing:
      result.error = texts.chatMissing;
      break;
    // A write failure carries the library's own message instead of a catalogue text.
    case ostrevan::report::ExportStatus::kWriteFailed:
      result.error = exported.error;
      break;
    // Every other status is reported with the catalogue's incomplete text.
    default:
      result.error = texts.incomplete;
      break;
  }
  return result;
}

}  // namespace workspace
