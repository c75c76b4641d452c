// Helpers shared by the loader and bus tests: module folders built from the real test module
// libraries, a recorder of deliveries, and a glog sink that keeps ERROR lines.
#ifndef OSTREVAN_CORE_TESTS_MODULE_FIXTURE_H_
#define OSTREVAN_CORE_TESTS_MODULE_FIXTURE_H_

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ostrevan/module_abi.h"
#include "ostrevan/plugin_loader.h"
#include "plugins/test_probe.h"

namespace ostrevan::testing {

namespace fs = std::filesystem;

// The built test libraries (full paths, set by the build).
struct TestLibraries {
  static const char* Module();            // a complete module
  static const char* NoRegisterModule();  // exports no RegisterModule
  static const char* NoReceiveModule();   // leaves its receive entry null
  static const char* UnresolvedModule();  // fails to load: an undefined symbol
  static const char* DependentModule();   // needs Dependency() beside it
  static const char* ThrowingModule();    // RegisterModule throws (a C++ module)
  static const char* Dependency();
};

// An empty folder for the running test: <build>/tests/fixtures/core/<Suite>.<Test>/.
fs::path FreshFixtureFolder();

void WriteFile(const fs::path& path, std::string_view bytes);
void CopyLibrary(const fs::path& from, const fs::path& to);
std::wstring Wide(const fs::path& path);

// A descriptor with the required members and the given "command-recv" names; `extraMembers`
// (JSON members with a leading comma, or empty) is appended inside the object.
std::string MakeDescriptor(const std::string& id, const std::string& path,
                           const std::string& version,
                           const std::vector<std::string>& recvCommands = {},
                           const std::string& extraMembers = "");

// MakeDescriptor with a "pad" text member long enough to make the whole text `totalBytes` long
// (at least the length without padding).
std::string MakePaddedDescriptor(const std::string& id, const std::string& path,
                                 const std::string& version,
                                 const std::vector<std::string>& recvCommands, size_t totalBytes);

// Stands, in a table of expected ERROR texts, for what the JSON parser itself says about the
// descriptor of the case (ParserMessage), so that no test copies the library's wording.
inline constexpr char kParserMessage[] = "(the JSON parser's message)";

// What the loader reports when `descriptor` does not parse: the parser's English text for the
// error and where it is, "<text> (offset <n>)". Empty when the descriptor parses.
std::string ParserMessage(const std::string& descriptor);

// Writes <moduleFolder>/<version>/plugin.load and copies `library` (unless empty) to
// <moduleFolder>/<version>/<libraryRelativePath>.
void InstallVersion(const fs::path& moduleFolder, const std::string& version,
                    const std::string& descriptor, const std::string& library,
                    const std::string& libraryRelativePath);

// Collects deliveries reported through a TestProbe; safe from many threads.
class Recorder {
 public:
  struct Delivery {
    ModuleHandle receiver;
    std::string command;
  };

  Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The probe to put into a message's `object`.
  TestProbe* probe() { return &probe_; }
  std::vector<Delivery> Deliveries() const;
  // The receivers of `command`, in delivery order.
  std::vector<ModuleHandle> ReceiversOf(const std::string& command) const;

 private:
  static void Record(void* context, ModuleHandle receiver, const CommandMessage* message);

  TestProbe probe_;
  mutable std::mutex mutex_;
  std::vector<Delivery> deliveries_;
};

// A host receive entry that records itself (as the host handle) into the message's probe.
void RecordingHostHandler(CommandMessage* message);

// Keeps every ERROR line logged while it exists.
class ErrorLineSink : public google::LogSink {
 public:
  ErrorLineSink();
  ~ErrorLineSink() override;
  using google::LogSink::send;
  void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename,
            int line, const google::LogMessageTime& time, const char* message,
            size_t messageLength) override;
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

ModuleHandle HostHandle();

// Base fixture: empty registries, an empty fixture folder, and a host receiver of the
// announcement every test module sends from RegisterModule, so tests learn module handles.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Loads the module in `moduleFolder`; returns the record and (through `handle`) the handle
  // the module announced from inside RegisterModule.
  PluginInfo* Load(const fs::path& moduleFolder, ModuleHandle* handle = nullptr);

  // Installs a complete test module under `name` (id = name, version 1.0.0) receiving
  // `recvCommands`, loads it and returns its handle.
  ModuleHandle InstallAndLoad(const std::string& name,
                              const std::vector<std::string>& recvCommands);

  // The handle announced by the last module that ran RegisterModule, or null.
  static ModuleHandle LastAnnounced();

  fs::path root_;

 private:
  static void RememberAnnouncement(CommandMessage* message);
  static std::atomic<ModuleHandle> lastAnnounced_;
};

}  // namespace ostrevan::testing

#endif  // OSTREVAN_CORE_TESTS_MODULE_FIXTURE_H_
