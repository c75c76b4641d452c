// ostrevan-cli list and show: the stored backups, read through the backend's catalogue. The
// backup key that a description stores is never shown.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "commands.h"
#include "marrow/json_util.h"

namespace ostrevan::cli {
namespace {

// Returns the first member of that name, as FindMember finds it; a string gives its text and any
// other value gives its JSON text (a number 33 gives "33"). An absent member gives an empty text,
// which PrintSummary takes as "leave the line out".
std::string Text(const rapidjson::Value& object, const char* name) {
  const auto found = object.FindMember(name);
  if (found == object.MemberEnd()) {
    return std::string();
  }
  if (found->value.IsString()) {
    return std::string(found->value.GetString(), found->value.GetStringLength());
  }
  return AssJsonUtil::ToString(found->value);
}

// "backupSize" is added by the catalogue after the description's own members, so the last one
// of that name is the catalogue's.
uint64_t BackupSize(const rapidjson::Value& backup) {
  // Stays 0 when no "backupSize" member holds an unsigned 64-bit integer, so FormatSize then shows
  // a zero size.
  uint64_t size = 0;
  for (const auto& member : backup.GetObject()) {
    // Walks every member instead of using FindMember, because FindMember would return the first
    // one of that name rather than the last.
    if (std::string_view(member.name.GetString()) == "backupSize" && member.value.IsUint64()) {
      size = member.value.GetUint64();
    }
  }
  return size;
}

// Unlike Text, keeps the last string member of that name. Members of another type are skipped, and
// the text is empty when none fits.
std::string LastText(const rapidjson::Value& backup, const char* name) {
  std::string text;
  for (const auto& member : backup.GetObject()) {
    if (std::string_view(member.name.GetString()) == name && member.value.IsString()) {
      text = member.value.GetString();
    }
  }
  return text;
}

// Takes displayName, else productModel, and adds the brand in parentheses unless the name already
// holds it. For example, name "Pixel 7" with brand "google" gives "Pixel 7 (google)", "Galaxy S9
// Samsung" stays as it is, and a brand alone gives "(X)". Nothing at all gives "unknown phone".
std::string PhoneName(const rapidjson::Value& backup) {
  std::string name = Text(backup, "displayName");
  const std::string model = Text(backup, "productModel");
  const std::string brand = Text(backup, "productBrand");
  if (name.empty()) {
    name = model;
  }
  if (!brand.empty() && name.find(brand) == std::string::npos) {
    name += (name.empty() ? "" : " ") + ("(" + brand + ")");
  }
  return name.empty() ? "unknown phone" : name;
}

// The folder line comes first and the details are indented below it. Android, WhatsApp and Created
// lines appear only when their text is non-empty, while Size is always printed.
void PrintSummary(const rapidjson::Value& backup) {
  std::printf("%s\n", LastText(backup, "backupDir").c_str());
  std::printf("    Phone:     %s\n", PhoneName(backup).c_str());
  std::printf("    Serial:    %s\n", Text(backup, "deviceId").c_str());
  const std::string android = Text(backup, "systemVersion");
  if (!android.empty()) {
    const std::string sdk = Text(backup, "systemSdkVersion");
    // The temporary string behind c_str() lives until the end of the full expression, so printf
    // still sees valid text.
    std::printf("    Android:   %s%s\n", android.c_str(),
                sdk.empty() ? "" : (" (SDK " + sdk + ")").c_str());
  }
  const std::string whatsApp = Text(backup, "whatsAppVersion");
  if (!whatsApp.empty()) {
    std::printf("    WhatsApp:  %s\n", whatsApp.c_str());
  }
  const std::string created = Text(backup, "createDate");
  if (!created.empty()) {
    std::printf("    Created:   %s\n", created.c_str());
  }
  std::printf("    Size:      %s\n", FormatSize(BackupSize(backup)).c_str());
}

// Prints members in stored order, duplicates included, so a repeated "key" is hidden each time.
void PrintAllMembers(const rapidjson::Value& backup) {
  for (const auto& member : backup.GetObject()) {
    const std::string name(member.name.GetString(), member.name.GetStringLength());
    std::string value;
    if (name == "key") {
      value = "(hidden)";
    } else if (name == "backupSize" && member.value.IsUint64()) {
      value = FormatSize(member.value.GetUint64()) + " (" +
              std::to_string(member.value.GetUint64()) + " bytes)";
    } else if (member.value.IsString()) {
      value.assign(member.value.GetString(), member.value.GetStringLength());
    } else {
      value = AssJsonUtil::ToString(member.value);
    }
    // Pads the name and its colon to 17 columns so the values line up.
    std::printf("%-17s %s\n", (name + ":").c_str(), value.c_str());
  }
}

// Runs one catalogue command; the result array of its single envelope goes to `show`.
int RunCatalogue(const ParsedArgs& args, const char* command, const std::string& params,
                 const std::string& notFound, void (*show)(const rapidjson::Value& backups)) {
  const bool json = args.Has("--json");
  CliHost host;
  if (!StartHost(args, &host)) {
    return kExitFailure;
  }
  std::string last;
  // In JSON mode each line is printed at once with stored keys hidden. The raw last line is kept
  // only for the checks below and is never printed.
  const RequestResult result = RunRequest(command, params, true, [&](std::string_view payload) {
    if (json) {
      PrintLine(HideStoredKeys(payload));
    }
    last.assign(payload);
  });
  std::fflush(stdout);
  // Zero answers means nothing received the command; NoAnswerReason tells which case applies.
  if (result.answers == 0) {
    PrintError(std::string("no answer to ") + command + ": " + NoAnswerReason());
    return kExitFailure;
  }
  Answer answer;
  ParseAnswer(last, &answer);
  const rapidjson::Value* backups = answer.Member("result");
  // A failed status, or a result that is missing, not an array or empty, all end as notFound with
  // exit 1. This holds in JSON mode too, after the answer lines were already printed.
  if (answer.Int("status") != kStatusSuccess || backups == nullptr || !backups->IsArray() ||
      backups->Empty()) {
    PrintError(notFound);
    return kExitFailure;
  }
  // In JSON mode the answers are already on standard output, so the human view is skipped.
  if (!json) {
    show(*backups);
    std::fflush(stdout);
  }
  return kExitSuccess;
}

void ShowList(const rapidjson::Value& backups) {
  // Puts a blank line between summaries; entries that are not objects are skipped and add no
  // separator.
  bool first = true;
  for (const rapidjson::Value& backup : backups.GetArray()) {
    if (!backup.IsObject()) {
      continue;
    }
    if (!first) {
      std::printf("\n");
    }
    first = false;
    PrintSummary(backup);
  }
}

void ShowOne(const rapidjson::Value& backups) {
  // Prints the members of every object entry, one after another with no separator between entries.
  for (const rapidjson::Value& backup : backups.GetArray()) {
    if (backup.IsObject()) {
      PrintAllMembers(backup);
    }
  }
}

}  // namespace

int RunList(const ParsedArgs& args) {
  const std::string top = args.Value("--top").value_or("");
  // Checking this before StartHost lets a usage error return 2 without starting the host.
  if (top.empty()) {
    return UsageError("list", "needs --top DIR (the folder that holds the backup folders)");
  }
  if (!args.positionals.empty()) {
    return UsageError("list", "unexpected argument '" + args.positionals[0] + "'");
  }
  const std::string topDir = AbsoluteFolder(top);
  return RunCatalogue(args, fernhook::kCommandDoQueryBackupList,
                      JsonParams({{"backupTopDir", topDir}}), "no backups found in " + topDir,
                      &ShowList);
}

int RunShow(const ParsedArgs& args) {
  const std::string dir = args.Value("--dir").value_or("");
  if (dir.empty()) {
    return UsageError("show", "needs --dir DIR (a backup folder)");
  }
  if (!args.positionals.empty()) {
    return UsageError("show", "unexpected argument '" + args.positionals[0] + "'");
  }
  const std::string backupDir = AbsoluteFolder(dir);
  return RunCatalogue(args, fernhook::kCommandDoQueryOneBackup,
                      JsonParams({{"backupDir", backupDir}}),
                      "no backup in " + backupDir + " (it has no readable Device.json)", &ShowOne);
}

}  // namespace ostrevan::cli
