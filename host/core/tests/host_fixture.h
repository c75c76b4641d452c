// Shared set-up for the tests of the host's start-up services (manifest, platform commands,
// settings): empty registries and settings sets, the product root and the temporary and
// documents folders inside the test's fixture folder.
#ifndef OSTREVAN_CORE_TESTS_HOST_FIXTURE_H_
#define OSTREVAN_CORE_TESTS_HOST_FIXTURE_H_

#include <string>
#include <vector>

#include "module_fixture.h"
#include "ostrevan/module_abi.h"

namespace ostrevan::testing {

class HostServicesTest : public CoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A handle standing for some module that sends to the host.
  static ModuleHandle ModuleSender();

  // Sends `command` from ModuleSender() with the fields of `message` (command and sender are
  // set here) and returns the record as it came back.
  static CommandMessage Send(const char* command, CommandMessage message = {});

  // Writes <root>/ApplicationManifest.json with this "manifest" object text and loads it as the
  // settings set "ApplicationManifest".
  void UseManifest(const std::string& manifestObject);

  // A manifest of version 1 listing these module names.
  static std::string ManifestListing(const std::vector<std::string>& names);

  // Installs a complete test module (id = name, version 1.0.0) under <root>/plugins/<name>/
  // without loading it; `extraMembers` as for MakeDescriptor.
  void InstallModule(const std::string& name, const std::vector<std::string>& recvCommands,
                     const std::string& extraMembers = "");
};

}  // namespace ostrevan::testing

#endif  // OSTREVAN_CORE_TESTS_HOST_FIXTURE_H_
