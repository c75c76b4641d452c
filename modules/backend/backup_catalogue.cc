// The backup catalogue: lists the backups below a top folder and describes one backup folder.
// A folder is a backup exactly when it directly holds "Device.json". Read-only: the catalogue
// never creates, changes or deletes files.
#include <filesystem>
#include <string>
#include <system_error>

#include "gantlet/utils.h"
#include "marrow/json_util.h"
#include "module_backup.h"
#include "result_envelope.h"

namespace fernhook {
namespace {

// Reads `folder` + "Device.json" (folder in UTF-8, ending with a separator) and, when it is a
// JSON object, appends to `result` a copy of it followed by "backupSize" (all files below the
// folder) and "backupDir" = `reportedDir`. A description that is not a JSON object is no
// description: adding members to it is impossible, so it is skipped like one that does not parse.
bool AppendBackupDescription(const std::string& folder, const std::string& reportedDir,
                             rapidjson::Document& result) {
  std::wstring wideFolder = Utils::ConvertUtf8ToUnicode(folder.c_str());
  std::wstring descriptionPath = wideFolder + Utils::ConvertUtf8ToUnicode(kDescriptionFileName);
  if (!Utils::IsFileExist(descriptionPath.c_str()))
    return false;
  std::string text = Utils::ReadFileInMemory(descriptionPath.c_str());
  rapidjson::Document description;
  description.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (description.HasParseError() || !description.IsObject())
    return false;

  auto& allocator = result.GetAllocator();
  rapidjson::Value entry(description, allocator);
  AssJsonUtil::AddJsonDictUInt64Value(entry, allocator, "backupSize",
                                      Utils::CalculateDirSize(wideFolder, 0));
  AssJsonUtil::AddJsonDictStringValue(entry, allocator, "backupDir", reportedDir);
  AssJsonUtil::PushJsonArrayObjectValue(result, allocator, entry);
  return true;
}

}  // namespace

void ModuleBackup::DoQueryBackupList(const CommandInput& input) {
  RunSingleEnvelopeCommand(
      input, StartResult::kEmptyArray,
      [](const CommandParams& params, const std::shared_ptr<DhTask>&,
         rapidjson::Document& result) -> int {
        std::optional<std::string> topDir = params.Text("backupTopDir");
        if (!topDir)
          return kStatusFailed;
        const std::string separator = Utils::GetPathSeperatorLine();
        std::error_code error;
        std::filesystem::directory_iterator entries(std::filesystem::path(*topDir), error);
        for (std::filesystem::directory_iterator end; !error && entries != end;
             entries.increment(error)) {
          std::error_code typeError;
          if (!entries->is_directory(typeError))
            continue;
          std::string folder = *topDir + entries->path().filename().string() + separator;
          AppendBackupDescription(folder, folder, result);
        }
        return result.Empty() ? kStatusFailed : kStatusSuccess;
      });
}

void ModuleBackup::DoQueryOneBackup(const CommandInput& input) {
  RunSingleEnvelopeCommand(input, StartResult::kEmptyArray,
                           [](const CommandParams& params, const std::shared_ptr<DhTask>&,
                              rapidjson::Document& result) -> int {
                             std::optional<std::string> backupDir = params.Text("backupDir");
                             if (!backupDir)
                               return kStatusFailed;
                             // The caller's text is echoed exactly as sent.
                             return AppendBackupDescription(*backupDir, *backupDir, result)
                                        ? kStatusSuccess
                                        : kStatusFailed;
                           });
}

}  // namespace fernhook
