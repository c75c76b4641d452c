// The backup probe and the making of one local backup: pulling the encrypted message database
// and its companions, having the decrypter decrypt it, pulling the media files it names, and
// writing the description.
#include <glog/logging.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "chat/module_chat.h"
#include "command_skeleton.h"
#include "gantlet/utils.h"
#include "input_checks.h"
#include "marrow/command_line.h"
#include "marrow/file_replace.h"
#include "marrow/task.h"
#include "marrow/utility_file.h"
#include "module_backup.h"
#include "module_entry.h"
#include "phone_requests.h"
#include "result_envelope.h"
#include "trim_blank.h"
#include "varnel/decrypter_output.h"

namespace fernhook {
namespace {

constexpr char kListingFormat[] = "shell \"ls -l '%sDatabases'\"";
constexpr char kPullFormat[] = "pull %s%s \"%s%s\"";
constexpr char kMediaPullFormat[] = "pull \"%s\" \"%s\"";
// The key is read from standard input ("-"): a command line is visible to every user of the
// computer while the program runs.
constexpr char kDecrypterFormat[] = "%s - \"%s%s\" \"%s%s\"";

constexpr const char* kEncryptedSuffix = ostrevan::backup_layout::kEncryptedSuffix;
constexpr const char* kEncryptedDatabase = ostrevan::backup_layout::kEncryptedDatabaseFile;
constexpr const char* kDecryptedDatabase = ostrevan::backup_layout::kDecryptedDatabaseFile;

constexpr int kBackupStages = ostrevan::backup_layout::kBackupStages;

// The task's stop request, read before each step of the backup.
bool StopRequested(const std::shared_ptr<DhTask>& task) {
  return task->status.load() == kDhTaskStatusStop;
}

// The log of one backup. Each failure is logged once, where it happens, with what a person needs
// to act: the device, the backup folder, the step with the path it works on, and the outside
// program's own words. The key is never logged: it reaches the decrypter on standard input
// only, and outside texts pass through LoggableText, which would replace it.
class BackupLog {
 public:
  BackupLog(const std::string& deviceId, const std::string& backupDir, const std::string& key)
      : deviceId_(deviceId), backupDir_(backupDir), key_(key) {}

  // The backup ends here without success.
  void Failed(const std::string& step, std::string_view why) const {
    LOG(ERROR) << "backup of device " << deviceId_ << " into " << backupDir_ << " failed while "
               << step << ": " << LoggableText(why, key_);
  }
  // A pull of the message database that failed; the backup goes on with the next folder.
  void PullFailed(const std::string& phonePath, std::string_view why) const {
    LOG(WARNING) << "backup of device " << deviceId_ << ": pulling " << phonePath
                 << " failed: " << LoggableText(why, key_);
  }
  void Stopped(const char* before) const {
    LOG(INFO) << "backup of device " << deviceId_ << " into " << backupDir_
              << " stopped on request before " << before;
  }
  // The backup is complete, but without its description the catalogue does not list it.
  void DescriptionNotWritten(const std::string& path) const {
    LOG(ERROR) << "backup of device " << deviceId_ << " into " << backupDir_
               << " is complete, but its description " << path
               << " could not be written or put in place";
  }

 private:
  const std::string deviceId_;
  const std::string backupDir_;
  const std::string key_;
};

// Which parameter of the backup is refused, or null when all are usable. Names the rule, never
// the value (the key is one of them).
const char* RefusedParameter(const std::optional<std::string>& deviceId,
                             const std::optional<std::string>& backupDir,
                             const std::optional<std::string>& key) {
  if (!deviceId)
    return "deviceId is missing or not text";
  if (!backupDir)
    return "backupDir is missing or not text";
  if (!key)
    return "key is missing or not text";
  if (!IsSafeDeviceFolderName(*deviceId))
    return "deviceId cannot be the name of a folder";
  if (!IsSafeQuotedPath(*backupDir))
    return "backupDir holds a double quote or a control character, or ends with a backslash";
  if (!IsSafeBackupKey(*key))
    return "key is empty or holds other characters than letters and digits";
  return nullptr;
}

void SendBackupStage(const CommandInput& input, int stage) {
  rapidjson::Value empty(rapidjson::kObjectType);
  SendStageResult(input.taskId.c_str(), stage, kBackupStages, kStatusStage, kTypeChat,
                  input.command, empty);
}

// The decrypter's command line; it holds no key (the key goes to its standard input). The
// program path stands first and bare as the line is defined; it is quoted only when it holds
// white space, which the splitting rules would otherwise read as the end of the program's name.
// nullopt when the line would be too long.
std::optional<std::string> DecrypterCommandLine(const std::string& databaseFolder) {
  const std::string separator = Utils::GetPathSeperatorLine();
  std::string program =
      Utils::ConvertUnicodeToUtf8(ModuleFolder().c_str()) + "Helper" + separator + "Varnel";
  return FormatLimited(kMaxArgumentBytes, kDecrypterFormat, BASCommandLine::Quote(program).c_str(),
                       databaseFolder.c_str(), kEncryptedDatabase, databaseFolder.c_str(),
                       kDecryptedDatabase);
}

// True when the media item may be pulled: its relative path stays inside the device folder and
// its phone path can stand in a quoted group. Both come from the phone's database.
bool IsPullableMediaItem(const rapidjson::Value& item, std::string* relativePath,
                         std::string* phonePath) {
  if (!item.IsObject())
    return false;
  auto relative = item.FindMember("relativePath");
  auto path = item.FindMember("path");
  if (relative == item.MemberEnd() || !relative->value.IsString() || path == item.MemberEnd() ||
      !path->value.IsString()) {
    return false;
  }
  relativePath->assign(relative->value.GetString(), relative->value.GetStringLength());
  phonePath->assign(path->value.GetString(), path->value.GetStringLength());
  return IsSafeMediaRelativePath(*relativePath) && IsSafeQuotedPath(*phonePath);
}

// When `path` was last written, or nullopt when it cannot be told (no such file).
std::optional<std::filesystem::file_time_type> LastWriteTime(const std::string& path) {
  std::error_code failure;
  const auto time = std::filesystem::last_write_time(std::filesystem::path(path), failure);
  if (failure)
    return std::nullopt;
  return time;
}

// After a failed pull: when adb wrote to `localPath` (it is there now and was not, or was
// written since `before`), what it left is a part of the file at best, and a reader would take
// it for the whole, so it goes. A file the pull never touched (the phone's file was missing,
// the phone was gone before adb began) is an earlier backup's copy and stays.
void DiscardFailedPull(const std::string& localPath,
                       const std::optional<std::filesystem::file_time_type>& before) {
  const std::optional<std::filesystem::file_time_type> now = LastWriteTime(localPath);
  if (!now || now == before)
    return;
  std::error_code failure;
  std::filesystem::remove(std::filesystem::path(localPath), failure);
  if (failure)
    LOG(WARNING) << "cannot remove " << localPath
                 << ", left behind by a failed pull: " << failure.message();
}

// adb writes a pulled file with the phone's mode less the umask (usually readable by everyone)
// and keeps the mode of a file it writes over: the copy becomes its owner's alone.
void KeepPrivate(const std::string& localPath) {
  std::string why;
  if (!BASUtilityFile::MakePrivate(localPath.c_str(), BASPrivateScope::kEntry, &why))
    LOG(WARNING) << "a pulled file may be readable by others: " << why;
}

}  // namespace

std::string DecrypterReason(std::string_view output) {
  std::string_view fallback;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = TrimBlank(output.substr(0, end));
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.starts_with(varnel::kReasonPrefix))
      return std::string(TrimBlank(line.substr(sizeof(varnel::kReasonPrefix) - 1)));
    if (fallback.empty() && !line.empty() && line != varnel::kDecryptionFailedText)
      fallback = line;
  }
  return std::string(fallback);
}

std::string LoggableText(std::string_view text, std::string_view secret) {
  std::string loggable(text);
  for (char& c : loggable) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      c = ' ';
  }
  loggable = std::string(TrimBlank(loggable));
  if (!secret.empty()) {
    for (size_t at = loggable.find(secret); at != std::string::npos;
         at = loggable.find(secret, at + 5)) {
      loggable.replace(at, secret.size(), "<key>");
    }
  }
  if (loggable.size() > kMaxLoggedTextBytes) {
    loggable.resize(kMaxLoggedTextBytes);
    loggable += "...";
  }
  return loggable;
}

bool PullOutputSaysFailed(std::string_view output) {
  if (output.find("does not exist") != std::string_view::npos ||
      output.find("failed to stat remote object") != std::string_view::npos ||
      output.find("No such file or directory") != std::string_view::npos) {
    return true;
  }
  // "x: 1 file pulled, 0 skipped. 25.3 MB/s (304128 bytes in 0.011s)"; older clients print
  // only the rate and "(N bytes in T s)".
  return output.find(" pulled") == std::string_view::npos &&
         output.find(" bytes in ") == std::string_view::npos;
}

void ModuleBackup::IsHaveEndToEndEncryptBackup(const CommandInput& input) {
  RunStatusReplyCommand(
      input, [this](const CommandParams& params, const std::shared_ptr<DhTask>&) -> StatusAnswer {
        std::optional<std::string> deviceId = params.Text("deviceId");
        if (!deviceId || !IsSafeCommandValue(*deviceId))
          return {kStatusFailed, kErrorGeneral};
        for (const std::string& root : backupRoots) {
          std::optional<std::string> argument =
              FormatLimited(kMaxListingArgumentBytes, kListingFormat, root.c_str());
          std::optional<std::string> listing =
              argument ? RunAdbCommand(*deviceId, *argument) : std::nullopt;
          if (!listing)
            return {kStatusFailed, kErrorGeneral};
          // Any encrypted backup file counts, not only the message database.
          if (listing->find(kEncryptedSuffix) != std::string::npos)
            return {kStatusSuccess, kErrorNone};
        }
        return {kStatusSuccess, kErrorGeneral};
      });
}

void ModuleBackup::DoOneEndToEndEncryptBackup(const CommandInput& input) {
  RunStatusReplyCommand(
      input, [this, &input](const CommandParams& params, const std::shared_ptr<DhTask>& task) {
        return MakeBackup(input, params, task);
      });
}

StatusAnswer ModuleBackup::MakeBackup(const CommandInput& input, const CommandParams& params,
                                      const std::shared_ptr<DhTask>& task) {
  std::optional<std::string> deviceId = params.Text("deviceId");
  std::optional<std::string> backupDir = params.Text("backupDir");
  std::optional<std::string> key = params.Text("key");
  // Every value below ends up in an argument text or a command line; the key stands there bare.
  if (const char* refused = RefusedParameter(deviceId, backupDir, key)) {
    LOG(ERROR) << "backup refused: " << refused;
    return {kStatusFailed, kErrorGeneral};
  }
  const BackupLog log(*deviceId, *backupDir, *key);
  // Reads the task's stop request before a step; a stop is logged with the step it prevented.
  auto stopped = [&](const char* before) {
    if (!StopRequested(task))
      return false;
    log.Stopped(before);
    return true;
  };
  // The code a stop or a failure without a code of its own reports; becomes 5 once a database
  // pull failed, and stays so even when a later root succeeds.
  int errorCode = kErrorGeneral;
  if (stopped("pulling the message database"))
    return {kStatusFailed, errorCode};

  const std::string separator = Utils::GetPathSeperatorLine();
  const std::string deviceFolder = *backupDir + *deviceId + separator;
  const std::string databaseFolder =
      deviceFolder + ostrevan::backup_layout::kDatabaseFolder + separator;
  // What the backup holds is a person's chats: the folders it makes are 0700 and its files
  // 0600. The backup folder keeps its mode when the person made it; the device folder is ours,
  // and one an earlier backup left readable to others is tightened with all it holds.
  std::string whyNotPrivate;
  if (!BASUtilityFile::CreatePrivateFolders(databaseFolder.c_str(), &whyNotPrivate) ||
      !BASUtilityFile::MakePrivate(deviceFolder.c_str(), BASPrivateScope::kTree, &whyNotPrivate)) {
    LOG(WARNING) << "backup of device " << *deviceId << " into " << *backupDir
                 << ": the backup may not be private to its owner: " << whyNotPrivate;
  }
  // A backup into this folder that was killed while it replaced the description or the
  // decrypted database left its temporary file there.
  BASFileReplacer::RemoveLeftovers(*backupDir + kDescriptionFileName);
  BASFileReplacer::RemoveLeftovers(databaseFolder + kDecryptedDatabase);

  // The message database, from the first root that has it. Without one the last root stays
  // chosen and the backup ends at the decryption step below.
  std::string chosenRoot;
  std::string phoneDatabase;
  bool databasePulled = false;
  for (const std::string& root : backupRoots) {
    if (stopped("pulling the message database"))
      return {kStatusFailed, errorCode};
    chosenRoot = root;
    phoneDatabase = root + "Databases/" + kEncryptedDatabase;
    std::optional<std::string> argument =
        FormatLimited(kMaxArgumentBytes, kPullFormat, (root + "Databases/").c_str(),
                      kEncryptedDatabase, databaseFolder.c_str(), kEncryptedDatabase);
    const std::string localDatabase = databaseFolder + kEncryptedDatabase;
    const std::optional<std::filesystem::file_time_type> earlier = LastWriteTime(localDatabase);
    std::string whyNotAnswered;
    std::optional<std::string> output =
        argument ? RunAdbCommand(*deviceId, *argument, &whyNotAnswered) : std::nullopt;
    if (output && !PullOutputSaysFailed(*output)) {
      KeepPrivate(localDatabase);
      databasePulled = true;
      break;
    }
    DiscardFailedPull(localDatabase, earlier);
    if (!argument) {
      log.PullFailed(phoneDatabase, "the pull's argument text would be longer than the limit");
    } else if (!output) {
      log.PullFailed(phoneDatabase, "adb was not run: " + whyNotAnswered);
    } else {
      log.PullFailed(phoneDatabase, *output);
    }
    errorCode = kErrorPullDatabase;
  }
  if (stopped("pulling the companion files"))
    return {kStatusFailed, errorCode};
  SendBackupStage(input, 1);

  // Companion files; any of them may be missing, so their results are not judged.
  for (const std::string& name : extraBackupFiles) {
    if (stopped("pulling the companion files"))
      return {kStatusFailed, errorCode};
    std::optional<std::string> argument =
        FormatLimited(kMaxArgumentBytes, kPullFormat, (chosenRoot + "Backups/").c_str(),
                      name.c_str(), databaseFolder.c_str(), name.c_str());
    if (argument) {
      RunAdbCommand(*deviceId, *argument);
      KeepPrivate(databaseFolder + name);
    }
  }
  if (stopped("decrypting"))
    return {kStatusFailed, errorCode};

  // Without a database from the phone the decryption fails: an encrypted database left in the
  // folder by an earlier backup is not decrypted again as if it were this one.
  const std::string decrypting = "decrypting " + phoneDatabase;
  if (!databasePulled) {
    std::string tried;
    for (const std::string& root : backupRoots)
      tried += (tried.empty() ? "" : ", ") + root + "Databases/";
    log.Failed(decrypting,
               "the message database could not be pulled from any folder (" + tried + ")");
    return {kStatusFailed, kErrorDecrypt};
  }
  // The decrypter writes the database through a temporary file and renames it only on success,
  // so a wrong key leaves the database of an earlier backup as it was.
  std::optional<std::string> commandLine = DecrypterCommandLine(databaseFolder);
  if (!commandLine) {
    log.Failed(decrypting, "the decrypter's command line would be longer than the limit");
    return {kStatusFailed, errorCode};
  }
  const std::string databasePath = databaseFolder + kDecryptedDatabase;
  // A decrypter that was killed prints no failure and leaves the database of an earlier backup
  // in place; only a database written by this run counts.
  const std::optional<std::filesystem::file_time_type> earlierDatabase =
      LastWriteTime(databasePath);
  std::string whyNotRun;
  std::string keyLine = *key + "\n";
  std::optional<std::string> decrypterOutput = ExecProgram(*commandLine, &whyNotRun, keyLine);
  OPENSSL_cleanse(keyLine.data(), keyLine.size());
  // A stop ends the decrypter where it is (it leaves the earlier database as it was); what it
  // left behind is not a failure to report.
  if (stopped("checking the decrypted database"))
    return {kStatusFailed, errorCode};
  if (!decrypterOutput) {
    log.Failed(decrypting, "the decrypter was not run: " + whyNotRun);
    return {kStatusFailed, errorCode};
  }
  if (decrypterOutput->find(varnel::kDecryptionFailedText) != std::string::npos) {
    const std::string reason = DecrypterReason(*decrypterOutput);
    log.Failed(decrypting, reason.empty() ? "the decrypter gave no reason" : reason);
    return {kStatusFailed, kErrorDecrypt};
  }
  std::wstring wideDatabasePath = Utils::ConvertUtf8ToUnicode(databasePath.c_str());
  if (!BASUtilityFile::IsFileExist(wideDatabasePath.c_str()) ||
      BASUtilityFile::GetFileSize(wideDatabasePath.c_str()) <= 0) {
    log.Failed(decrypting, "the decrypter did not report a failure, but " + databasePath +
                               " is missing or empty");
    return {kStatusFailed, kErrorDecrypt};
  }
  if (earlierDatabase && LastWriteTime(databasePath) == earlierDatabase) {
    log.Failed(decrypting, "the decrypter ended without writing " + databasePath +
                               " (was it killed?); the database there is an earlier backup's");
    return {kStatusFailed, kErrorDecrypt};
  }
  // The decrypter writes it 0600; one that does not is not trusted with the chats' privacy.
  KeepPrivate(databasePath);
  SendBackupStage(input, 2);
  if (stopped("reading the media list"))
    return {kStatusFailed, errorCode};

  ModuleChat chat(chosenRoot, databasePath);
  if (!chat.LoadMediaList()) {
    log.Failed("reading the media list of " + databasePath,
               "the decrypted database does not open or has no readable media table");
    return {kStatusFailed, kErrorReadDatabase};
  }

  // Media files, one request each, in the order of the media map. Paths come from the phone's
  // database: an item whose relative path could leave the device folder is not pulled, and no
  // folder is made for it.
  const rapidjson::Value& mediaItems = chat.GetMediaItems();
  std::string relativePath;
  std::string phonePath;
  for (auto item = mediaItems.MemberBegin(); item != mediaItems.MemberEnd(); ++item) {
    if (stopped("pulling the media files"))
      return {kStatusFailed, errorCode};
    if (!IsPullableMediaItem(item->value, &relativePath, &phonePath))
      continue;
    // The pull names the destination with the relative path as stored; the folder to create
    // uses the local separator (the same character here).
    const std::string destination = deviceFolder + relativePath;
    std::optional<std::string> argument =
        FormatLimited(kMaxArgumentBytes, kMediaPullFormat, phonePath.c_str(), destination.c_str());
    if (!argument)
      continue;
    std::string localPath = destination;
    std::replace(localPath.begin() + static_cast<std::ptrdiff_t>(deviceFolder.size()),
                 localPath.end(), '/', separator[0]);
    std::wstring wideLocalPath = Utils::ConvertUtf8ToUnicode(localPath.c_str());
    BASUtilityFile::CreatePrivateFolders(
        Utils::ConvertUnicodeToUtf8(Utils::GetParentDir(wideLocalPath.c_str()).c_str()).c_str());
    // The result is not judged (a missing file is normal), but a half file must not stay.
    const std::optional<std::filesystem::file_time_type> earlier = LastWriteTime(localPath);
    std::optional<std::string> output = RunAdbCommand(*deviceId, *argument);
    if (!output || PullOutputSaysFailed(*output))
      DiscardFailedPull(localPath, earlier);
    else
      KeepPrivate(localPath);
  }
  if (stopped("writing the description"))
    return {kStatusFailed, errorCode};
  SendBackupStage(input, 3);

  // Not reported in the answer: the backup itself is complete.
  if (!WriteDeviceDescription(*key, *backupDir, *deviceId))
    log.DescriptionNotWritten(*backupDir + kDescriptionFileName);
  SendBackupStage(input, 4);
  return {kStatusSuccess, kErrorNone};
}

}  // namespace fernhook
