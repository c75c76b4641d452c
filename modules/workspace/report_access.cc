// Every use of the report library (host/cli's report, contacts book, companion decryption) by
// the workspace is in this file.
#include "report_access.h"

#include <rapidjson/document.h>

#include <system_error>

#include "answers.h"
#include "backup_folders.h"
#include "companion_decrypt.h"
#include "marrow/owned_text.h"
#include "marrow/utility_app.h"
#include "marrow/utility_string.h"
#include "report.h"
#include "report_data.h"
#include "report_feed.h"
#include "report_stream.h"
#include "varnel/decrypter_output.h"

namespace workspace {

namespace fs = std::filesystem;

class ContactNames {
 public:
  explicit ContactNames(ostrevan::cli::ContactBook book) : book_(std::move(book)) {}
  const ostrevan::cli::ContactBook& book() const { return book_; }

 private:
  ostrevan::cli::ContactBook book_;
};

namespace {

// The backend's decrypter in the product tree: plugins/Fernhook/<version>/ + its program path,
// in the newest version folder that has it; empty when none has.
std::string DecrypterProgram() {
  const fs::path folder =
      fs::path(BASUtilityString::ToUtf8(BASTakeWide(BASUtilityApp::GetProductPluginsDir()))) /
      "Fernhook";
  std::string best;
  std::string bestVersion;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path program = it->path() / varnel::kProgramRelativePath;
    const std::string version = it->path().filename().string();
    std::error_code ignored;
    if (fs::is_regular_file(program, ignored) &&
        (best.empty() ||
         BASUtilityString::CompareVersion(bestVersion.c_str(), version.c_str()) == -1)) {
      best = program.string();
      bestVersion = version;
    }
  }
  return best;
}

ostrevan::cli::ReportLanguage LibraryLanguage(ReportLanguageChoice choice) {
  return choice == ReportLanguageChoice::kChinese ? ostrevan::cli::ReportLanguage::kChinese
                                                  : ostrevan::cli::ReportLanguage::kEnglish;
}

}  // namespace

std::shared_ptr<const ContactNames> LoadContactNames(const fs::path& file) {
  // Without a usable "wa.db" the book is empty and the chats show numbers.
  std::string problem;
  return std::make_shared<const ContactNames>(
      ostrevan::cli::ContactBook::Load(file.string(), &problem));
}

std::shared_ptr<const ContactNames> LoadBackupContacts(const fs::path& backupDir,
                                                       std::string_view deviceId) {
  return LoadContactNames(DatabaseFolder(backupDir, deviceId) /
                          ostrevan::cli::kContactsCompanionDecrypted);
}

std::string ContactLabel(const ContactNames& names, std::string_view jid) {
  const ostrevan::cli::JidLabel label = ostrevan::cli::LabelJid(names.book(), jid);
  if (label.name.empty())
    return std::string();
  return label.number.empty() ? label.name : label.name + " (" + label.number + ")";
}

bool DecryptBackupContacts(const fs::path& databaseFolder, const std::string& key,
                           std::string* why) {
  const ostrevan::cli::CompanionResult contacts =
      ostrevan::cli::DecryptContactsCompanion(DecrypterProgram(), FolderText(databaseFolder), key);
  if (contacts.outcome != ostrevan::cli::CompanionOutcome::kFailed)
    return true;
  *why = contacts.why;
  return false;
}

ReportLanguageChoice ReportLanguageOfUi(std::string_view catalogueLanguage) {
  ostrevan::cli::ReportLanguage language = ostrevan::cli::ReportLanguage::kEnglish;
  // "zh_CN.UTF-8" names the same catalogue as "zh_CN".
  if (ostrevan::cli::ParseReportLanguage(catalogueLanguage.substr(0, catalogueLanguage.find('.')),
                                         &language) &&
      language == ostrevan::cli::ReportLanguage::kChinese)
    return ReportLanguageChoice::kChinese;
  return ReportLanguageChoice::kEnglish;
}

ExportResult ExportReport(const ExportRequest& request, const ExportTexts& texts,
                          const ChatScan& scan) {
  ExportResult result;
  fs::path backupDir = request.backupDir.lexically_normal();
  if (backupDir.filename().empty())
    backupDir = backupDir.parent_path();
  const bool html = request.format == ReportFormat::kHtml;
  rapidjson::Document description;
  ostrevan::cli::ReportTarget target;
  if (!ReadDescriptionWithoutKey(backupDir, &description, &target.deviceId)) {
    result.error = texts.noDescription;
    return result;
  }
  const fs::path databases = DatabaseFolder(backupDir, target.deviceId);
  // Names where the backup has its contacts; numbers otherwise, as the CLI's report.
  const std::shared_ptr<const ContactNames> contacts =
      LoadContactNames(databases / ostrevan::cli::kContactsCompanionDecrypted);
  target.backupDir = backupDir;
  target.out = ReportPlace(backupDir, html, request.chatId);
  target.device = &description;
  target.language = LibraryLanguage(ReportLanguageOfUi(request.catalogueLanguage));
  target.messageDatabase = (databases / kDecryptedDatabaseFile).string();
  target.contacts = &contacts->book();
  target.timeZone = ostrevan::cli::CurrentTimeZoneName();
  std::unique_ptr<ostrevan::cli::ReportWriter> writer =
      html ? ostrevan::cli::MakeHtmlReportWriter(target)
           : ostrevan::cli::MakeJsonReportWriter(target);
  if (!writer->Begin(&result.error))
    return result;
  ostrevan::cli::ReportStream stream(writer.get(), nullptr);
  if (request.chatId.has_value())
    stream.OnlyChat(request.chatJid);
  scan(FolderText(backupDir), [&stream](std::string_view answer) { stream.Take(answer); });
  if (stream.chatMissing())
    result.error = texts.chatMissing;
  else if (!stream.Complete())
    result.error = stream.error().empty() ? texts.incomplete : stream.error();
  else if (writer->Finish(&result.error))
    result.out = html ? target.out / "index.html" : target.out;
  result.chats = stream.chats();
  return result;
}

}  // namespace workspace
