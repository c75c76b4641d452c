// Module descriptors: the input is written as the "plugin.load" of a version folder, beside a
// real (small) module library, and the module folder is loaded with the host's loader. The
// loader must skip what it cannot use and, when it loads, keep exactly what the descriptor said.
#include <rapidjson/document.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "marrow/utility_string.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/plugin_loader.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_HAS_LSAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define FUZZ_HAS_LSAN 1
#endif
#ifdef FUZZ_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr char kLibraryName[] = "libfuzz_module.so";

// The registries are replaced, never freed, when the tables are reset (records of loaded
// modules must outlive any send still running). Allocated with leak checking off, each old
// registry keeps counting as reachable, and so does everything it holds.
void ResetTables() {
#ifdef FUZZ_HAS_LSAN
  __lsan::ScopedDisabler disabler;
#endif
  ostrevan::ResetForTesting();
}

// Loads the module folder. The host allocates each module's registration record for good and
// hands it to the module; a module without receive commands is its only holder. Here one library
// is loaded again and again under new ids, so the test module's one static pointer forgets the
// records of earlier loads: not a leak of the loader, so not counted as one.
ostrevan::PluginInfo* Load(const std::filesystem::path& folder) {
#ifdef FUZZ_HAS_LSAN
  __lsan::ScopedDisabler disabler;
#endif
  return ostrevan::LoadPlugin(BASUtilityString::ToWide(folder.string()));
}

std::filesystem::path ModuleFolder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path module = fuzz::FreshFolder("descriptor-module");
    std::filesystem::create_directories(module / "1.0.0");
    std::filesystem::copy_file(TEST_MODULE_LIBRARY, module / "1.0.0" / kLibraryName);
    return module;
  }();
  return folder;
}

// True when the descriptor names its library through a parent folder. The loader accepts that
// (the descriptor is as trusted as the library beside it), but a fuzzer that climbs out of its
// scratch folder could make this process load any library of the system.
bool ClimbsOut(const std::string& text) {
  rapidjson::Document parsed;
  parsed.Parse(text.c_str());
  const rapidjson::Document& document = parsed;
  if (document.HasParseError() || !document.IsObject())
    return false;
  auto path = document.FindMember("path");
  if (path == document.MemberEnd() || !path->value.IsString())
    return false;
  std::string value(path->value.GetString(), path->value.GetStringLength());
  return value.find("..") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogging();
  ResetTables();  // the first registry, too, is made with leak checking off
  ModuleFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (ClimbsOut(text))
    return -1;  // not added to the corpus
  const std::filesystem::path folder = ModuleFolder();
  fuzz::WriteBytes(folder / "1.0.0" / "plugin.load", text);

  ostrevan::PluginInfo* info = Load(folder);
  if (info != nullptr) {
    // What was loaded is what the descriptor says, as the parser reads the text (up to a NUL).
    rapidjson::Document parsed;
    parsed.Parse(text.c_str());
    const rapidjson::Document& document = parsed;
    FUZZ_CHECK(!document.HasParseError() && document.IsObject(), text);
    FUZZ_CHECK(
        document["id"].IsString() &&
            info->id == std::string(document["id"].GetString(), document["id"].GetStringLength()),
        text);
    FUZZ_CHECK(
        ostrevan::FindPlugin(info->id.c_str()) == info || info->id.find('\0') != std::string::npos,
        info->id);
    FUZZ_CHECK(std::filesystem::equivalent(info->path, folder / "1.0.0" / kLibraryName),
               info->path);
    auto recv = document.FindMember("command-recv");
    size_t expected = recv == document.MemberEnd() ? 0 : recv->value.Size();
    FUZZ_CHECK(info->recvCommands.size() == expected, text);
    // A second load of the same module finds it loaded.
    FUZZ_CHECK(Load(folder) == nullptr, text);
    // Only a load changes the tables (a refused descriptor leaves them as they were), and each
    // reset keeps the replaced registry allocated: resetting after every input made the process
    // grow by a few hundred bytes an input, past the memory limit within minutes.
    ResetTables();
  }
  return 0;
}
