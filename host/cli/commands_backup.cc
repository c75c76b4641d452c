// ostrevan-cli backup: pulls the phone's encrypted backup into a folder and has it decrypted.
// The key travels only inside the command's parameter text. It is shown only to the person at
// the terminal who confirms a key read from the phone's screen; it is never logged, and never
// printed when nobody is there to confirm it.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "backup_database.h"
#include "commands.h"
#include "key_correction.h"
#include "marrow/small_text.h"
#include "marrow/utility_file.h"
#include "marrow/utility_string.h"
#include "marrow/utility_sys.h"
#include "ostrevan/plugin_loader.h"
#include "ostrevan/product_identity.h"
#include "progress.h"
#include "report/companion.h"

namespace ostrevan::cli {
namespace {

constexpr int kStageCount = backup_layout::kBackupStages;
constexpr int kErrorDecryption = 6;
constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// What is going on once stage n (index) has been reported.
constexpr const char* kStageLabels[kStageCount + 1] = {
    "pulling the message database",   "decrypting", "pulling media files",
    "writing the backup description", "done",
};

// Where the key that was sent came from.
enum class KeySource {
  kGiven = 1,        // --key or --key-file
  kScreenAsRead,     // read from the screen by OCR and used unchanged
  kScreenTyped,      // read from the screen, then typed by the user
  kScreenCorrected,  // read from the screen, one confused digit corrected by the key check
};

// Wipes a text that holds the key when the scope ends, whichever way it ends.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::string* text) : text_(text) {}
  ~WipedOnExit() { BASWipeText(text_); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  std::string* text_;
};

// Reads the key from a file, or from standard input for "-"; surrounding white space dropped.
bool ReadKeyFile(const std::string& path, std::string* key) {
  std::string text;
  const WipedOnExit wipeText(&text);
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  *key = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  return true;
}

// A folder private to the user for the screenshot of the key, removed with its content when
// this goes away: the picture shows the key in the clear and is not needed afterwards.
class PictureFolder {
 public:
  PictureFolder() = default;
  ~PictureFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  PictureFolder(const PictureFolder&) = delete;
  PictureFolder& operator=(const PictureFolder&) = delete;

  // Creates it below the product's temporary folder. False when that is not possible.
  bool Create() {
    const std::wstring base = TemporaryProductFolder(true);
    if (base.empty()) {
      return false;
    }
    std::random_device random;
    const std::string name = "key-" + std::to_string(random()) + std::to_string(random());
    const std::string folder = BASUtilityString::ToUtf8(base) + name;
    if (!BASUtilityFile::CreatePrivateDirectory(BASUtilityString::ToWide(folder).c_str())) {
      return false;
    }
    path_ = folder + "/";
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;  // ends with '/'; empty until created
};

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      out += c;
    }
  }
  return out;
}

// The stream for the confirmation prompt: a terminal the user sees, or null when there is none
// or standard input is not a terminal (then the key is used as read and never shown).
FILE* PromptStream() {
  if (!BASUtilitySys::IsTerminal(kStandardInput)) {
    return nullptr;
  }
  if (BASUtilitySys::IsTerminal(kStandardError)) {
    return stderr;
  }
  return BASUtilitySys::IsTerminal(kStandardOutput) ? stdout : nullptr;
}

// Shows the key read and lets the user press Enter to take it or type the right one. False
// when standard input ends before a usable key was given.
bool ConfirmKey(FILE* prompt, const std::string& read, std::string* key, KeySource* source) {
  std::fprintf(prompt, "Key read from the screen:\n\n%s\n", GroupedKey(read, "    ").c_str());
  std::string ask = IsBackupKey(read)
                        ? "Press Enter to use it or type the correct key: "
                        : "This is not a complete key (" + std::to_string(read.size()) + " of " +
                              std::to_string(kKeyDigits) +
                              " characters, or not all hexadecimal). Type the correct key: ";
  for (;;) {
    std::fputs(ask.c_str(), prompt);
    std::fflush(prompt);
    std::string line;
    if (!std::getline(std::cin, line)) {
      std::fputc('\n', prompt);
      return false;
    }
    const std::string typed = WithoutBlanks(line);
    if (typed.empty() && IsBackupKey(read)) {
      *key = read;
      *source = KeySource::kScreenAsRead;
      return true;
    }
    if (IsBackupKey(typed)) {
      *key = typed;
      *source = typed == read ? KeySource::kScreenAsRead : KeySource::kScreenTyped;
      return true;
    }
    ask = "That is not " + std::to_string(kKeyDigits) + " hexadecimal digits (" +
          std::to_string(typed.size()) + " characters without spaces). " +
          (IsBackupKey(read) ? "Press Enter to use the key read or type the correct key: "
                             : "Type the correct key: ");
  }
}

// Informational lines: on standard output, or on standard error when standard output carries
// the backend's answers (--json).
void Say(bool json, const std::string& text) {
  std::fprintf(json ? stderr : stdout, "%s\n", text.c_str());
  std::fflush(json ? stderr : stdout);
}

std::string ReadByHandHint(const std::string& device) {
  return "See what was read with 'ostrevan-cli key-capture --device " + device +
         " --out DIR' and 'ostrevan-cli key-ocr --image DIR/64DigitKey.png', compare it with the "
         "phone's screen, and pass the key by hand with --key-file FILE (or --key KEY).";
}

// Captures the phone's screen, reads the key by OCR and has it confirmed at a terminal.
// Prints why and returns false when no usable key results.
// The groups the OCR program marked uncertain beside `picture` (none when it marked none).
std::vector<size_t> UncertainGroupsOf(const std::string& picture) {
  std::ifstream in(picture + std::string(kUncertainGroupsSuffix));
  if (!in) {
    return {};
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseUncertainGroups(text);
}

bool KeyFromScreen(const std::string& device, bool json, std::string* key, KeySource* source,
                   std::vector<size_t>* uncertainGroups) {
  PictureFolder folder;
  if (!folder.Create()) {
    PrintError("cannot create a private folder for the screenshot of the key");
    return false;
  }
  Say(json, "Taking a screenshot of device " + device + " (the phone must show its 64-digit key)");
  const KeyStepResult picture = CaptureKeyPicture(device, folder.path(), nullptr);
  if (!picture.ok) {
    PrintError(picture.stopRequested ? "stopped" : picture.why);
    return false;
  }
  Say(json, "Reading the key from the screenshot");
  const KeyStepResult read = ReadKeyFromPicture(picture.value, nullptr);
  if (!read.ok) {
    PrintError(read.stopRequested ? "stopped" : read.why);
    return false;
  }
  if (FILE* prompt = PromptStream()) {
    if (!ConfirmKey(prompt, read.value, key, source)) {
      PrintError("no key was confirmed");
      return false;
    }
    return true;
  }
  if (!IsBackupKey(read.value)) {
    PrintError("the key read from the screen is not " + std::to_string(kKeyDigits) +
               " hexadecimal digits (" + std::to_string(read.value.size()) +
               " characters were read): OCR probably misread it. " + ReadByHandHint(device));
    return false;
  }
  Say(json, "Key read from the screen (" + std::to_string(kKeyDigits) +
                " hexadecimal digits); using it as read");
  // Read now: the picture's folder goes when this function returns.
  *uncertainGroups = UncertainGroupsOf(picture.value);
  *key = read.value;
  *source = KeySource::kScreenAsRead;
  return true;
}

std::string FailureText(int errorCode, bool stopRequested) {
  if (stopRequested) {
    return "the backup was stopped; files pulled so far stay in the folder";
  }
  switch (errorCode) {
    case 2:
      return "the backend did not find the request's task (internal error)";
    case 5:
      return "the message database (msgstore.db.crypt15) could not be pulled from the phone";
    case 6:
      return "decryption failed: the key may be wrong, or the message database could not be "
             "pulled whole from the phone (the log says which), or the decrypted database is "
             "missing or empty";
    case 7:
      return "the decrypted message database could not be read";
    default:
      return "the backup failed: the phone did not answer, the decrypter could not be run, or "
             "the parameters were not accepted";
  }
}

// The outcome of one backup request.
struct BackupAnswer {
  bool answered = false;  // the backend sent at least one answer
  bool succeeded = false;
  int errorCode = 0;  // of the last answer
  bool stopRequested = false;
};

// Sends the backup command with `key` and shows its progress (or prints its answers, --json).
BackupAnswer RequestBackup(const std::string& device, const std::string& backupDir,
                           const std::string& key, bool json) {
  ProgressBar progress(!json);
  progress.Show(kStageLabels[0], 0, kStageCount);
  std::string last;
  std::string params = JsonParams({{"deviceId", device}, {"backupDir", backupDir}, {"key", key}});
  const WipedOnExit wipeParams(&params);
  const RequestResult result =
      RunRequest(fernhook::kCommandDoOneEncryptBackup, params, true, [&](std::string_view payload) {
        last.assign(payload);
        if (json) {
          PrintLine(payload);
          return;
        }
        Answer answer;
        ParseAnswer(payload, &answer);
        const int stage = answer.Int("stage");
        if (!answer.IsStatusReply() && stage >= 1 && stage <= kStageCount) {
          progress.Show(kStageLabels[stage], stage, kStageCount);
        }
      });
  progress.Clear();
  std::fflush(stdout);
  BackupAnswer backup;
  backup.answered = result.answers > 0;
  backup.stopRequested = result.stopRequested;
  Answer answer;
  ParseAnswer(last, &answer);
  backup.succeeded = backup.answered && answer.Int("status") == kStatusSuccess;
  backup.errorCode = answer.Int("error_code");
  return backup;
}

// When the backup's description was last replaced; nullopt when there is none.
std::optional<std::filesystem::file_time_type> DescriptionTime(const std::string& backupDir) {
  std::error_code failure;
  const auto time = std::filesystem::last_write_time(
      std::filesystem::path(backupDir) / kDescriptionFileName, failure);
  if (failure) {
    return std::nullopt;
  }
  return time;
}

// The backend's decrypter program; empty when the backend is not loaded.
std::string DecrypterProgram() {
  const PluginInfo* backend = FindPlugin("Fernhook");
  return backend == nullptr ? std::string() : report::FindDecrypter(backend->path);
}

// After a key read from the screen failed to decrypt: tries the corrections of the digits OCR
// confuses with the decrypter's key check on the database the backup pulled.
KeyCorrection CorrectKeyRead(const std::string& device, const std::string& backupDir,
                             const std::string& read, const std::vector<size_t>& uncertainGroups) {
  const std::string decrypter = DecrypterProgram();
  const std::string encrypted = backupDir + BackupEncryptedDatabaseRelativePath(device);
  KeyCorrection none;
  none.outcome = CorrectionOutcome::kCannotCheck;
  if (decrypter.empty() ||
      !BASUtilityFile::IsFileExist(BASUtilityString::ToWide(encrypted).c_str())) {
    return none;
  }
  return CorrectMisreadKey(read, DecrypterKeyChecker(decrypter, encrypted), uncertainGroups);
}

// Turns the contacts companion the backup pulled into "wa.db", so that reports show names. The
// backup itself has succeeded: a failure here is only a warning, as the reports then fall back to
// phone numbers.
void DecryptContacts(const std::string& backupDir, const std::string& key, bool json) {
  BackupDescription description;
  const std::string decrypter = DecrypterProgram();
  if (decrypter.empty() || !ReadBackupDescription(backupDir, &description)) {
    PrintError(
        "warning: the contacts (wa.db) were not decrypted: the backup's description or "
        "the decrypter is missing; reports show phone numbers instead of names");
    return;
  }
  const std::string databaseFolder = backupDir + BackupDatabaseRelativePath(description.deviceId);
  const report::CompanionResult result = report::DecryptContactsCompanion(
      decrypter, databaseFolder.substr(0, databaseFolder.rfind('/') + 1), key);
  switch (result.outcome) {
    case report::CompanionOutcome::kDecrypted:
      Say(json, "Contacts decrypted (wa.db): reports show names");
      break;
    case report::CompanionOutcome::kMissing:
      Say(json, "The backup holds no contacts (wa.db.crypt15): reports show phone numbers");
      break;
    case report::CompanionOutcome::kFailed:
      PrintError("warning: the contacts (wa.db) were not decrypted: " + result.why +
                 "; reports show phone numbers instead of names");
      break;
  }
}

}  // namespace

int RunBackup(const ParsedArgs& args) {
  const std::string device = args.Value("--device").value_or("");
  const std::string dir = args.Value("--dir").value_or("");
  const auto keyArg = args.Value("--key");
  const auto keyFile = args.Value("--key-file");
  const bool fromScreen = args.Has("--key-from-screen");
  if (device.empty()) {
    return UsageError("backup", "needs --device SERIAL");
  }
  if (dir.empty()) {
    return UsageError("backup", "needs --dir DIR");
  }
  const int keyOptions = int{keyArg.has_value()} + int{keyFile.has_value()} + int{fromScreen};
  if (keyOptions != 1) {
    return UsageError("backup",
                      std::string(keyOptions == 0 ? "needs the backup key" : "needs one key") +
                          ": either --key KEY, --key-file FILE or --key-from-screen");
  }
  if (!args.positionals.empty()) {
    return UsageError("backup", "unexpected argument '" + args.positionals[0] + "'");
  }
  std::string key;
  const WipedOnExit wipeKey(&key);
  if (keyArg) {
    key = *keyArg;
  } else if (keyFile && !ReadKeyFile(*keyFile, &key)) {
    return UsageError("backup", "cannot read the key file " + *keyFile);
  }
  if (!fromScreen && !IsBackupKey(key)) {
    // Say what is wrong without repeating the key.
    return UsageError("backup", "the key must be " + std::to_string(kKeyDigits) +
                                    " hexadecimal digits (the one given has " +
                                    std::to_string(key.size()) + " characters)");
  }
  const bool json = args.Has("--json");
  const std::string backupDir = AbsoluteFolder(dir);
  CliHost host;
  if (!StartHost(args, &host)) {
    return kExitFailure;
  }
  KeySource source = KeySource::kGiven;
  std::vector<size_t> uncertainGroups;
  if (fromScreen && !KeyFromScreen(device, json, &key, &source, &uncertainGroups)) {
    return kExitFailure;
  }

  const auto descriptionBefore = DescriptionTime(backupDir);
  BackupAnswer answer = RequestBackup(device, backupDir, key, json);
  if (!answer.answered) {
    PrintError("no answer to the backup command: " + NoAnswerReason());
    return kExitFailure;
  }
  if (!answer.succeeded && answer.errorCode == kErrorDecryption &&
      source == KeySource::kScreenAsRead && !answer.stopRequested) {
    const KeyCorrection correction = CorrectKeyRead(device, backupDir, key, uncertainGroups);
    switch (correction.outcome) {
      case CorrectionOutcome::kCorrected: {
        const KeyEdit& edit = correction.corrected.edit;
        Say(json,
            "The key as read did not fit the backup, but it does with one misread digit "
            "corrected: digit " +
                std::to_string(edit.position + 1) + " of " + std::to_string(kKeyDigits) +
                " (group " + std::to_string(edit.position / 4 + 1) + "), read as '" +
                std::string(1, edit.read) + "', is '" + std::string(1, edit.corrected) +
                "'. Backing up again with the corrected key");
        source = KeySource::kScreenCorrected;
        key = correction.corrected.key;
        answer = RequestBackup(device, backupDir, key, json);
        if (!answer.answered) {
          PrintError("no answer to the backup command: " + NoAnswerReason());
          return kExitFailure;
        }
        break;
      }
      case CorrectionOutcome::kSeveralFit:
        PrintError(
            "decryption failed with the key read from the screen, and more than one correction "
            "of the digits OCR confuses fits the backup: not guessing which. " +
            ReadByHandHint(device));
        return kExitFailure;
      case CorrectionOutcome::kNoneFits:
      case CorrectionOutcome::kCannotCheck:
        break;
    }
  }
  if (answer.succeeded) {
    // The backend answers success even when the description could not be written (a full
    // disk); the catalogue would then show the earlier description, or no backup at all.
    const auto descriptionAfter = DescriptionTime(backupDir);
    if (!descriptionAfter || descriptionAfter == descriptionBefore) {
      PrintError("the backup's files are complete, but its description " + backupDir +
                 kDescriptionFileName +
                 " could not be written (is the disk full? see the log); until a backup writes "
                 "it, the backup list does not show this backup as made now");
      return kExitFailure;
    }
    DecryptContacts(backupDir, key, json);
    if (!json) {
      std::printf("Backup complete: %s\n", backupDir.c_str());
    }
    return kExitSuccess;
  }
  if (answer.errorCode == kErrorDecryption && source == KeySource::kScreenAsRead &&
      !answer.stopRequested) {
    PrintError(
        "decryption failed: the key read from the screen was probably misread by OCR (or the "
        "decrypted database is missing or empty). " +
        ReadByHandHint(device));
    return kExitFailure;
  }
  PrintError(FailureText(answer.errorCode, answer.stopRequested));
  return kExitFailure;
}

}  // namespace ostrevan::cli
