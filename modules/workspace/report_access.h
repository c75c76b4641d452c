// The one place where the workspace uses the report library it shares with the command-line
// front end: the backup's contact names, the decryption of its contacts companion (with the
// decrypter found in the product tree) and the export of its report. Nothing of that library
// appears in this header. Display-free; every function blocks and belongs on a worker thread
// unless it says otherwise.
#ifndef WORKSPACE_REPORT_ACCESS_H_
#define WORKSPACE_REPORT_ACCESS_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace workspace {

// ---- Contact names

// A backup's contacts, by jid. Immutable once loaded; safe to share between threads.
class ContactNames;

// Reads the decrypted contacts companion at `file`. A missing or unreadable file gives a book
// with no names (chats then show numbers); never null.
std::shared_ptr<const ContactNames> LoadContactNames(const std::filesystem::path& file);
// The same for the backup in `backupDir` (its description names the phone's folder, whose
// decrypted "wa.db" is read); a book with no names when the backup has no usable description.
std::shared_ptr<const ContactNames> LoadBackupContacts(const std::filesystem::path& backupDir);
// "Name (number)" for a jid the book names ("Name" when it has no number), else empty.
std::string ContactLabel(const ContactNames& names, std::string_view jid);

// ---- Media

// The file a message's media path (as the phone's database names it, relative to its WhatsApp
// folder) names in the backup in `backupDir`: only below the backup's device folder, with
// absolute paths, ".." and links leading out refused (the database is outside input). Empty when
// refused, missing, or the backup has no usable description.
std::filesystem::path BackupMediaFile(const std::filesystem::path& backupDir,
                                      std::string_view relativePath);

// ---- The contacts companion

// Decrypts the contacts companion pulled into `databaseFolder` with the 64-digit `key`, using the
// backend's decrypter in the product tree. True when it is in place or the backup has none;
// false with a sentence for people in *why (never holding the key) when it failed.
bool DecryptBackupContacts(const std::filesystem::path& databaseFolder, const std::string& key,
                           std::string* why);

// ---- The report

enum class ReportFormat {
  kHtml = 1,
  kJson,
};

// The report's language for the language of the catalogue the window's texts come from (as
// wxTranslations names it: "zh_CN", "en", ...): Chinese for a Chinese one, else English, the
// only other language the report has.
enum class ReportLanguageChoice {
  kEnglish = 1,
  kChinese,
};
ReportLanguageChoice ReportLanguageOfUi(std::string_view catalogueLanguage);

struct ExportRequest {
  std::filesystem::path backupDir;  // the open backup (normalised here; a trailing '/' is fine)
  ReportFormat format = ReportFormat::kHtml;
  std::string catalogueLanguage;  // see ReportLanguageOfUi
  std::optional<int64_t> chatId;  // the one chat to export (its row id), else every chat
  std::string chatJid;            // that chat's jid
};

// The texts an export failure is said with, read from the catalogue by the caller.
struct ExportTexts {
  std::string noDescription;  // the backup has no usable description file
  std::string incomplete;     // the chats stream ended early without saying why
  std::string chatMissing;    // the chat asked for is not in the backup
};

struct ExportResult {
  std::filesystem::path out;  // the file to open ("index.html" or the JSON); empty on failure
  std::string error;          // why not, for people; empty on success
  int64_t chats = 0;          // chats written
};

// Streams the chats of the backup in `backupDirText` (ending in '/') to `onAnswer`, answer by
// answer as the backend sends them (the scan command).
using ChatScan = std::function<void(const std::string& backupDirText,
                                    const std::function<void(std::string_view answer)>& onAnswer)>;

// Writes the backup's report beside its chats, in the format and language asked, the same files
// the command-line front end writes: of every chat ("report/" or "report.json") or of one chat
// ("report-chat-<id>..."), replacing an earlier one only once the new one is complete.
ExportResult ExportReport(const ExportRequest& request, const ExportTexts& texts,
                          const ChatScan& scan);

}  // namespace workspace

#endif  // WORKSPACE_REPORT_ACCESS_H_
