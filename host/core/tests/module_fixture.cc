#include "module_fixture.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <fstream>

#include "marrow/utility_app.h"
#include "marrow/utility_string.h"
#include "ostrevan/command_bus.h"

namespace ostrevan::testing {

const char* TestLibraries::Module() {
  return OSTREVAN_TEST_MODULE;
}
const char* TestLibraries::NoRegisterModule() {
  return OSTREVAN_TEST_MODULE_NO_REGISTER;
}
const char* TestLibraries::NoReceiveModule() {
  return OSTREVAN_TEST_MODULE_NO_RECEIVE;
}
const char* TestLibraries::UnresolvedModule() {
  return OSTREVAN_TEST_MODULE_UNRESOLVED;
}
const char* TestLibraries::DependentModule() {
  return OSTREVAN_TEST_MODULE_DEPENDENT;
}
const char* TestLibraries::ThrowingModule() {
  return OSTREVAN_TEST_MODULE_THROWING;
}
const char* TestLibraries::Dependency() {
  return OSTREVAN_TEST_DEPENDENCY;
}

fs::path FreshFixtureFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path folder = fs::path(OSTREVAN_CORE_FIXTURES) /
                    (std::string(info->test_suite_name()) + "." + info->name());
  // Parameterised names contain '/'.
  std::string name = folder.filename().string();
  for (char& c : name) {
    if (c == '/') {
      c = '_';
    }
  }
  folder.replace_filename(name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void CopyLibrary(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::wstring Wide(const fs::path& path) {
  return BASUtilityString::ToWide(path.string());
}

static std::string JsonStringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    out += (i ? ", \"" : "\"") + items[i] + "\"";
  }
  return out + "]";
}

std::string MakeDescriptor(const std::string& id, const std::string& path,
                           const std::string& version, const std::vector<std::string>& recvCommands,
                           const std::string& extraMembers) {
  std::string escapedPath;
  for (char c : path) {
    if (c == '\\') {
      escapedPath += '\\';
    }
    escapedPath += c;
  }
  return "{\n  \"id\": \"" + id + "\",\n  \"path\": \"" + escapedPath + "\",\n  \"version\": \"" +
         version + "\",\n  \"command-recv\": " + JsonStringArray(recvCommands) + extraMembers +
         "\n}\n";
}

std::string MakePaddedDescriptor(const std::string& id, const std::string& path,
                                 const std::string& version,
                                 const std::vector<std::string>& recvCommands, size_t totalBytes) {
  std::string descriptor = MakeDescriptor(id, path, version, recvCommands, ", \"pad\": \"\"");
  if (descriptor.size() < totalBytes) {
    descriptor.insert(descriptor.rfind("\"\"") + 1, totalBytes - descriptor.size(), 'p');
  }
  return descriptor;
}

std::string ParserMessage(const std::string& descriptor) {
  rapidjson::Document document;
  // As the loader parses: iteratively, the text up to its first NUL.
  document.Parse<rapidjson::kParseIterativeFlag>(descriptor.c_str());
  if (!document.HasParseError()) {
    return std::string();
  }
  return std::string(rapidjson::GetParseError_En(document.GetParseError())) + " (offset " +
         std::to_string(document.GetErrorOffset()) + ")";
}

void InstallVersion(const fs::path& moduleFolder, const std::string& version,
                    const std::string& descriptor, const std::string& library,
                    const std::string& libraryRelativePath) {
  const fs::path versionFolder = moduleFolder / version;
  fs::create_directories(versionFolder);
  WriteFile(versionFolder / "plugin.load", descriptor);
  if (!library.empty()) {
    CopyLibrary(library, versionFolder / libraryRelativePath);
  }
}

Recorder::Recorder() : probe_{&Recorder::Record, this} {}

void Recorder::Record(void* context, ModuleHandle receiver, const CommandMessage* message) {
  auto* self = static_cast<Recorder*>(context);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->deliveries_.push_back({receiver, message->command});
}

std::vector<Recorder::Delivery> Recorder::Deliveries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deliveries_;
}

std::vector<ModuleHandle> Recorder::ReceiversOf(const std::string& command) const {
  std::vector<ModuleHandle> receivers;
  for (const Delivery& delivery : Deliveries()) {
    if (delivery.command == command) {
      receivers.push_back(delivery.receiver);
    }
  }
  return receivers;
}

ModuleHandle HostHandle() {
  return BASUtilityApp::GetHostModuleHandle();
}

void RecordingHostHandler(CommandMessage* message) {
  const auto* probe = static_cast<const TestProbe*>(message->object);
  if (probe != nullptr) {
    probe->record(probe->context, HostHandle(), message);
  }
}

ErrorLineSink::ErrorLineSink() {
  google::AddLogSink(this);
}
ErrorLineSink::~ErrorLineSink() {
  google::RemoveLogSink(this);
}

void ErrorLineSink::send(google::LogSeverity severity, const char*, const char*, int,
                         const google::LogMessageTime&, const char* message, size_t messageLength) {
  if (severity != google::GLOG_ERROR) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.emplace_back(message, messageLength);
}

std::vector<std::string> ErrorLineSink::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::atomic<ModuleHandle> CoreTest::lastAnnounced_{nullptr};

void CoreTest::RememberAnnouncement(CommandMessage* message) {
  lastAnnounced_ = message->sender;
}

ModuleHandle CoreTest::LastAnnounced() {
  return lastAnnounced_;
}

void CoreTest::SetUp() {
  ResetForTesting();
  lastAnnounced_ = nullptr;
  RegisterHostCommand(TEST_COMMAND_REGISTERED, &CoreTest::RememberAnnouncement);
  root_ = FreshFixtureFolder();
}

PluginInfo* CoreTest::Load(const fs::path& moduleFolder, ModuleHandle* handle) {
  lastAnnounced_ = nullptr;
  PluginInfo* info = LoadPlugin(Wide(moduleFolder));
  if (handle != nullptr) {
    *handle = info != nullptr ? LastAnnounced() : nullptr;
  }
  return info;
}

ModuleHandle CoreTest::InstallAndLoad(const std::string& name,
                                      const std::vector<std::string>& recvCommands) {
  const fs::path folder = root_ / "plugins" / name;
  InstallVersion(folder, "1.0.0", MakeDescriptor(name, "lib" + name + ".so", "1.0.0", recvCommands),
                 TestLibraries::Module(), "lib" + name + ".so");
  ModuleHandle handle = nullptr;
  EXPECT_NE(Load(folder, &handle), nullptr) << name;
  EXPECT_NE(handle, nullptr) << name;
  return handle;
}

}  // namespace ostrevan::testing
