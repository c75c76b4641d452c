// The backend's nine commands with arbitrary parameter text and arbitrary phone answers, in
// process over the bus (backend_harness.h).
//
// Input: byte 0 picks the command (modulo 9); the rest is split at "\n--\n" into sections.
// Section 0 is the parameter text. A later section starting with 'F' is the content of a file
// made before the command runs: the first such section is written to the explicit database path
// (dbPath), the second to the backup folder's "Device.json". Every other section is one answer
// of the stand-in's script, in the order the backend asks (see backend_harness.h for the modes).
//
// When the parameter text is a JSON object, the harness sets every folder or file parameter that
// is text (backupDir, outputDir, backupTopDir, path, dbPath) to a place inside this run's scratch
// folder; the fuzzer decides which of them are present, their types and everything else. A
// command may ask for local files to be written only inside the folder it was given: backupDir
// for the backup, outputDir for the screenshot, the picture's folder for the OCR command.
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend_harness.h"
#include "fuzz_support.h"
#include "ostrevan/fernhook_protocol.h"

namespace {

constexpr std::string_view kSeparator = "\n--\n";

struct Places {
  std::filesystem::path area;  // deep enough below the run folder (see DeviceIdClimbs)
  std::string backupDir;
  std::string outputDir;
  std::string backupTopDir;
  std::string picture;
  std::string database;
  // Every folder a command (or the harness) writes into when no deviceId climbs.
  std::vector<std::filesystem::path> written;
};

// Removes everything below the run folder and makes the places again.
void MakeFresh(const Places& places) {
  fuzz::FreshFolder("backend");
  for (const std::filesystem::path& folder : places.written)
    std::filesystem::create_directories(folder);
}

// Empties one of the places: a folder that is empty is removed and made again (two system
// calls); only one with something in it is walked.
void Empty(const std::filesystem::path& folder) {
  if (::rmdir(folder.c_str()) != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    std::fprintf(stderr, "fuzz harness: cannot make %s again: %s\n", folder.c_str(),
                 std::strerror(errno));
    std::abort();
  }
}

// The places of one run, empty. Making a fresh tree for every input cost a third of a run, so
// the tree stays and only its places are emptied, unless this or the last run's deviceId climbs
// out of the backup folder: such a run may write anywhere in the tree, which is then made anew.
const Places& ReadyPlaces(bool climbs) {
  static const Places places = [] {
    Places made;
    made.area = fuzz::ScratchRoot() / "backend" / "a" / "b" / "c" / "d";
    const std::string area = made.area.string() + "/";
    made.backupDir = area + "backup/";
    made.outputDir = area + "shots/";
    made.backupTopDir = area + "top/";
    made.picture = area + "shots/64DigitKey.png";
    made.database = area + "db/msgstore.db";
    made.written = {made.backupDir, made.outputDir, made.backupTopDir, area + "db/"};
    return made;
  }();
  static bool lastClimbed = true;  // the first run makes the tree
  if (lastClimbed || climbs) {
    MakeFresh(places);
  } else {
    // The harness's own files, so that their folders are usually found empty.
    ::unlink(places.database.c_str());
    ::unlink((places.backupDir + "Device.json").c_str());
    for (const std::filesystem::path& folder : places.written)
      Empty(folder);
  }
  lastClimbed = climbs;
  return places;
}

// Sets the folder and file parameters that are text to their places; anything else as it came.
std::string PlaceParameters(std::string_view text, const Places& places) {
  rapidjson::Document document;
  std::string copy(text);
  document.Parse(copy.c_str());
  if (document.HasParseError() || !document.IsObject())
    return copy;
  const std::pair<const char*, const std::string*> names[] = {
      {"backupDir", &places.backupDir},
      {"outputDir", &places.outputDir},
      {"backupTopDir", &places.backupTopDir},
      {"path", &places.picture},
      {"dbPath", &places.database}};
  for (rapidjson::SizeType i = 0; i < document.MemberCount(); ++i) {
    auto member = document.MemberBegin() + i;
    for (const auto& [name, value] : names) {
      if (member->value.IsString() &&
          std::string_view(member->name.GetString(), member->name.GetStringLength()) == name)
        member->value.SetString(value->c_str(), static_cast<rapidjson::SizeType>(value->size()),
                                document.GetAllocator());
    }
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The number of ".." components in a text member `deviceId` (0 when absent).
size_t DeviceIdClimbs(std::string_view params) {
  rapidjson::Document parsed;
  std::string copy(params);
  parsed.Parse(copy.c_str());
  const rapidjson::Document& document = parsed;
  if (document.HasParseError() || !document.IsObject())
    return 0;
  auto member = document.FindMember("deviceId");
  if (member == document.MemberEnd() || !member->value.IsString())
    return 0;
  size_t climbs = 0;
  for (std::string_view part : fuzz::SplitSections(
           std::string_view(member->value.GetString(), member->value.GetStringLength()), "/"))
    climbs += part == ".." ? 1 : 0;
  return climbs;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogging();
  fuzz::LoadBackend();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return -1;
  const size_t commandIndex = data[0] % fernhook::kCommandCount;
  std::vector<std::string_view> sections = fuzz::SplitSections(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), kSeparator);

  // A deviceId with ".." once made the backup write outside its folder (regressions/
  // backend_commands/device-id-climbs-out-of-backup-dir); the backend now refuses it. The run
  // folder lies four levels above the backup folder, so a deeper climb is never tried: should
  // the refusal break again, it would create folders outside the scratch area.
  const size_t climbs = DeviceIdClimbs(sections[0]);
  if (climbs > 4)
    return -1;

  const Places& places = ReadyPlaces(climbs > 0);
  fuzz::CommandRun run;
  run.command = fernhook::kCommands[commandIndex].name;
  run.params = PlaceParameters(sections[0], places);
  int files = 0;
  for (size_t i = 1; i < sections.size(); ++i) {
    std::string_view section = sections[i];
    if (!section.empty() && section[0] == 'F') {
      if (files == 0)
        fuzz::WriteBytes(places.database, section.substr(1));
      else if (files == 1)
        fuzz::WriteBytes(places.backupDir + "Device.json", section.substr(1));
      ++files;
      continue;
    }
    run.script.push_back(section);
  }
  // Probes, scan and catalogue write no file.
  const std::string_view command = run.command;
  if (command == fernhook::kCommandDoOneEncryptBackup) {
    run.writeRoot = places.backupDir;
  } else if (command == fernhook::kCommandDoScreencapKey ||
             command == fernhook::kCommandDoOcrKeyScreenshot) {
    run.writeRoot = places.outputDir;
  }
  fuzz::RunBackendCommand(run);
  return 0;
}
