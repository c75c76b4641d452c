#include "host_fixture.h"

#include <cstdlib>

#include "marrow/user_defaults.h"
#include "marrow/utility_app.h"
#include "ostrevan/command_bus.h"
#include "ostrevan/host_settings.h"
#include "ostrevan/platform_commands.h"

namespace ostrevan::testing {

void HostServicesTest::SetUp() {
  CoreTest::SetUp();
  BASUserDefaults::DestroyAll();
  ResetHostSettingsForTesting();
  SetPlatformWindowServices(nullptr);
  BASUtilityApp::SetProductInstallDir(Wide(root_).c_str());
  ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  ::setenv("XDG_DOCUMENTS_DIR", (root_ / "documents").c_str(), 1);
}

void HostServicesTest::TearDown() {
  SetPlatformWindowServices(nullptr);
  BASUserDefaults::DestroyAll();
  ::unsetenv("TMPDIR");
  ::unsetenv("XDG_DOCUMENTS_DIR");
}

ModuleHandle HostServicesTest::ModuleSender() {
  static int someModule;
  return &someModule;
}

CommandMessage HostServicesTest::Send(const char* command, CommandMessage message) {
  message.command = command;
  message.sender = ModuleSender();
  SendCommand(&message);
  return message;
}

void HostServicesTest::UseManifest(const std::string& manifestObject) {
  const fs::path file = root_ / "ApplicationManifest.json";
  WriteFile(file, "{\"manifest\": " + manifestObject + "}");
  ASSERT_TRUE(BASUserDefaults::InitUserDefaults("ApplicationManifest", Wide(file).c_str()));
}

std::string HostServicesTest::ManifestListing(const std::vector<std::string>& names) {
  std::string modules;
  for (const std::string& name : names) {
    modules += (modules.empty() ? "" : ", ") + std::string("{\"windows:name\": \"") + name + "\"}";
  }
  return "{\"windows::version\": 1, \"application\": {\"modules\": [" + modules + "]}}";
}

void HostServicesTest::InstallModule(const std::string& name,
                                     const std::vector<std::string>& recvCommands,
                                     const std::string& extraMembers) {
  InstallVersion(root_ / "plugins" / name, "1.0.0",
                 MakeDescriptor(name, "lib" + name + ".so", "1.0.0", recvCommands, extraMembers),
                 TestLibraries::Module(), "lib" + name + ".so");
}

}  // namespace ostrevan::testing
