#include "bus_harness.h"

#include <cstring>
#include <vector>

#include "marrow/utility_string.h"
#include "ostrevan/command_bus.h"

namespace fernhook_test {
namespace {

FakePhone* gPhone = nullptr;

extern "C" void HostReceive(CommandMessage* message) {
  if (gPhone != nullptr)
    gPhone->Receive(message);
}

// Once per process, for every suite: the fake phone joins the bus as the receiver of the
// backend's messages, and the backend is loaded from the product tree.
ostrevan::PluginInfo* LoadBackend() {
  static ostrevan::PluginInfo* plugin = [] {
    ostrevan::RegisterHostCommand(fernhook::kCommandPluginReceive, &HostReceive);
    return ostrevan::LoadPlugin(BASUtilityString::ToWide(FERNHOOK_MODULE_FOLDER));
  }();
  return plugin;
}

}  // namespace

std::string StatusReply(const char* command, int status, int errorCode) {
  return std::string("{\"stage\":0,\"status\":") + std::to_string(status) +
         ",\"sub_command_type\":\"" + command + "\",\"error_code\":" + std::to_string(errorCode) +
         "}";
}

std::string Envelope(int stage, int stageTotal, int status, const char* command, int type,
                     const std::string& result) {
  return "{\"stage\":" + std::to_string(stage) + ",\"stage_total\":" + std::to_string(stageTotal) +
         ",\"status\":" + std::to_string(status) + ",\"sub_command_type\":\"" + command +
         "\",\"type\":" + std::to_string(type) + ",\"sub_type\":0,\"result\":" + result + "}";
}

void BackendBusTest::SetUp() {
  plugin_ = LoadBackend();
  ASSERT_NE(plugin_, nullptr) << "Fernhook did not load from " << FERNHOOK_MODULE_FOLDER;
  gPhone = &phone_;
}

void BackendBusTest::TearDown() {
  gPhone = nullptr;
}

void BackendBusTest::Send(const char* command, const std::string& taskId,
                          const std::string& params) {
  CommandMessage message;
  std::memset(&message, 0, sizeof(message));
  message.command = command;
  message.taskId = taskId.c_str();
  std::string paramsCopy = params;
  message.payload = paramsCopy.data();
  ostrevan::SendHostCommand(&message);
}

RecordedResult BackendBusTest::OnlyResult() {
  std::vector<RecordedResult> results = phone_.Results();
  EXPECT_EQ(results.size(), 1u);
  return results.empty() ? RecordedResult{} : results.front();
}

std::filesystem::path BackendBusTest::ModuleFolder() const {
  return std::filesystem::path(plugin_->path).parent_path();
}

}  // namespace fernhook_test
