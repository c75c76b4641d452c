// The backup probe and the making of one local backup: pulling the encrypted message database
// and its companions, having the decrypter decrypt it, pulling the media files it names, and
// writing the description.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "chat/module_chat.h"
#include "command_skeleton.h"
#include "gantlet/utils.h"
#include "input_checks.h"
#include "marrow/command_line.h"
#include "marrow/task.h"
#include "marrow/utility_file.h"
#include "module_backup.h"
#include "module_entry.h"
#include "phone_requests.h"
#include "result_envelope.h"

namespace fernhook {
namespace {

constexpr char kListingFormat[] = "shell \"ls -l '%sDatabases'\"";
constexpr char kPullFormat[] = "pull %s%s \"%s%s\"";
constexpr char kMediaPullFormat[] = "pull \"%s\" \"%s\"";
constexpr char kDecrypterFormat[] = "%s %s \"%s%s\" \"%s%s\"";

constexpr char kEncryptedSuffix[] = ".crypt15";
constexpr char kEncryptedDatabase[] = "msgstore.db.crypt15";
constexpr char kDecryptedDatabase[] = "msgstore.db";
constexpr char kDecrypterFailure[] = "Decryption not successful";

constexpr int kBackupStages = 4;

// The task's stop request, read before each step of the backup.
bool StopRequested(const std::shared_ptr<DhTask>& task) {
  return task->status.load() == kDhTaskStatusStop;
}

void SendBackupStage(const CommandInput& input, int stage) {
  rapidjson::Value empty(rapidjson::kObjectType);
  SendStageResult(input.taskId.c_str(), stage, kBackupStages, kStatusStage, kTypeChat,
                  input.command, empty);
}

// The decrypter's command line. The program path stands first and bare as the line is defined;
// it is quoted only when it holds white space, which the splitting rules would otherwise read
// as the end of the program's name. nullopt when the line would be too long.
std::optional<std::string> DecrypterCommandLine(const std::string& key,
                                                const std::string& databaseFolder) {
  const std::string separator = Utils::GetPathSeperatorLine();
  std::string program =
      Utils::ConvertUnicodeToUtf8(ModuleFolder().c_str()) + "Helper" + separator + "Varnel";
  return FormatLimited(kMaxArgumentBytes, kDecrypterFormat, BASCommandLine::Quote(program).c_str(),
                       key.c_str(), databaseFolder.c_str(), kEncryptedDatabase,
                       databaseFolder.c_str(), kDecryptedDatabase);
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

}  // namespace

bool PullOutputSaysFailed(std::string_view output) {
  return output.find("does not exist") != std::string_view::npos ||
         output.find("failed to stat remote object") != std::string_view::npos ||
         output.find("No such file or directory") != std::string_view::npos;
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
  if (!deviceId || !backupDir || !key || !IsSafeDeviceFolderName(*deviceId) ||
      !IsSafeQuotedPath(*backupDir) || !IsSafeBackupKey(*key)) {
    return {kStatusFailed, kErrorGeneral};
  }
  // The code a stop or a failure without a code of its own reports; becomes 5 once a database
  // pull failed, and stays so even when a later root succeeds.
  int errorCode = kErrorGeneral;
  if (StopRequested(task))
    return {kStatusFailed, errorCode};

  const std::string separator = Utils::GetPathSeperatorLine();
  const std::string deviceFolder = *backupDir + *deviceId + separator;
  const std::string databaseFolder = deviceFolder + "Databases" + separator;
  Utils::MkDir(Utils::ConvertUtf8ToUnicode(databaseFolder.c_str()).c_str());

  // The message database, from the first root that has it. Without one the last root stays
  // chosen and the backup ends at the decryption step below.
  std::string chosenRoot;
  bool databasePulled = false;
  for (const std::string& root : backupRoots) {
    if (StopRequested(task))
      return {kStatusFailed, errorCode};
    chosenRoot = root;
    std::optional<std::string> argument =
        FormatLimited(kMaxArgumentBytes, kPullFormat, (root + "Databases/").c_str(),
                      kEncryptedDatabase, databaseFolder.c_str(), kEncryptedDatabase);
    std::optional<std::string> output =
        argument ? RunAdbCommand(*deviceId, *argument) : std::nullopt;
    if (output && !PullOutputSaysFailed(*output)) {
      databasePulled = true;
      break;
    }
    errorCode = kErrorPullDatabase;
  }
  if (StopRequested(task))
    return {kStatusFailed, errorCode};
  SendBackupStage(input, 1);

  // Companion files; any of them may be missing, so their results are not judged.
  for (const std::string& name : extraBackupFiles) {
    if (StopRequested(task))
      return {kStatusFailed, errorCode};
    std::optional<std::string> argument =
        FormatLimited(kMaxArgumentBytes, kPullFormat, (chosenRoot + "Backups/").c_str(),
                      name.c_str(), databaseFolder.c_str(), name.c_str());
    if (argument)
      RunAdbCommand(*deviceId, *argument);
  }
  if (StopRequested(task))
    return {kStatusFailed, errorCode};

  // Without a database from the phone the decryption fails: an encrypted database left in the
  // folder by an earlier backup is not decrypted again as if it were this one.
  if (!databasePulled)
    return {kStatusFailed, kErrorDecrypt};
  // The decrypter writes the database through a temporary file and renames it only on success,
  // so a wrong key leaves the database of an earlier backup as it was.
  std::optional<std::string> commandLine = DecrypterCommandLine(*key, databaseFolder);
  std::optional<std::string> decrypterOutput =
      commandLine ? ExecProgram(*commandLine) : std::nullopt;
  if (!decrypterOutput)
    return {kStatusFailed, errorCode};
  if (decrypterOutput->find(kDecrypterFailure) != std::string::npos)
    return {kStatusFailed, kErrorDecrypt};
  const std::string databasePath = databaseFolder + kDecryptedDatabase;
  std::wstring wideDatabasePath = Utils::ConvertUtf8ToUnicode(databasePath.c_str());
  if (!BASUtilityFile::IsFileExist(wideDatabasePath.c_str()) ||
      BASUtilityFile::GetFileSize(wideDatabasePath.c_str()) <= 0) {
    return {kStatusFailed, kErrorDecrypt};
  }
  SendBackupStage(input, 2);
  if (StopRequested(task))
    return {kStatusFailed, errorCode};

  ModuleChat chat(chosenRoot, databasePath);
  if (!chat.LoadMediaList())
    return {kStatusFailed, kErrorReadDatabase};

  // Media files, one request each, in the order of the media map. Paths come from the phone's
  // database: an item whose relative path could leave the device folder is not pulled, and no
  // folder is made for it.
  const rapidjson::Value& mediaItems = chat.GetMediaItems();
  std::string relativePath;
  std::string phonePath;
  for (auto item = mediaItems.MemberBegin(); item != mediaItems.MemberEnd(); ++item) {
    if (StopRequested(task))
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
    Utils::MkDir(Utils::GetParentDir(wideLocalPath.c_str()).c_str());
    RunAdbCommand(*deviceId, *argument);
  }
  if (StopRequested(task))
    return {kStatusFailed, errorCode};
  SendBackupStage(input, 3);

  // Its result is not reported: the backup itself is complete.
  WriteDeviceDescription(*key, *backupDir, *deviceId);
  SendBackupStage(input, 4);
  return {kStatusSuccess, kErrorNone};
}

}  // namespace fernhook
