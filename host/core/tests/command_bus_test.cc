// Routing of the command bus, with host handlers and real test modules as parties.
#include <stdexcept>
#include <string>
#include <vector>

#include "module_abi_layout_checks.h"
#include "module_fixture.h"
#include "ostrevan/command_bus.h"

namespace ostrevan::testing {
namespace {

class CoreBusTest : public CoreTest {
 protected:
  // Sends `command` with this sender and target and returns who received it, in order.
  std::vector<ModuleHandle> Deliver(const char* command, ModuleHandle sender, ModuleHandle target) {
    Recorder recorder;
    CommandMessage message{};
    message.command = command;
    message.object = recorder.probe();
    message.sender = sender;
    message.target = target;
    SendCommand(&message);
    return recorder.ReceiversOf(command);
  }
};

TEST_F(CoreBusTest, RoutesBySenderTargetAndName) {
  // Load order: A, then B, then the host's own registration.
  const ModuleHandle a = InstallAndLoad("A", {"X"});
  const ModuleHandle b = InstallAndLoad("B", {"X", "ONLY_B"});
  RegisterHostCommand("X", RecordingHostHandler);
  const ModuleHandle host = HostHandle();
  const auto stranger = reinterpret_cast<ModuleHandle>(0x5eed);

  struct Case {
    const char* name;
    const char* command;
    ModuleHandle sender;
    ModuleHandle target;
    std::vector<ModuleHandle> expected;
  };
  const Case cases[] = {
      {"sender 0 is never delivered", "X", nullptr, nullptr, {}},
      {"sender 0 is never delivered, even targeted", "X", nullptr, b, {}},
      {"broadcast from A skips A", "X", a, nullptr, {b, host}},
      {"broadcast from the host skips the host", "X", host, nullptr, {a, b}},
      {"broadcast from outside reaches all in load order", "X", stranger, nullptr, {a, b, host}},
      {"targeted at B", "X", a, b, {b}},
      {"targeted at B from the host", "X", host, b, {b}},
      {"targeted at the sender itself", "X", a, a, {a}},
      {"targeted at the host", "X", a, host, {host}},
      {"target without an entry for the command", "ONLY_B", host, a, {}},
      {"target nobody has", "X", host, stranger, {}},
      {"names are case-sensitive", "x", stranger, nullptr, {}},
      {"unknown command", "NOBODY", stranger, nullptr, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Deliver(c.command, c.sender, c.target), c.expected) << c.name;
  }
}

TEST_F(CoreBusTest, MessageWithoutCommandIsDropped) {
  RegisterHostCommand("X", RecordingHostHandler);
  Recorder recorder;
  CommandMessage message{};
  message.object = recorder.probe();
  message.sender = reinterpret_cast<ModuleHandle>(0x5eed);
  SendCommand(&message);
  SendCommand(nullptr);
  HostSendEntry(nullptr);
  EXPECT_TRUE(recorder.Deliveries().empty());
}

TEST_F(CoreBusTest, HostSendEntryLeavesSenderAndSendHostCommandStampsTheHost) {
  const ModuleHandle a = InstallAndLoad("A", {"X"});
  RegisterHostCommand("X", RecordingHostHandler);

  CommandMessage fromModule{};
  fromModule.command = "X";
  fromModule.sender = a;
  Recorder recorder;
  fromModule.object = recorder.probe();
  HostSendEntry(&fromModule);
  EXPECT_EQ(fromModule.sender, a);
  EXPECT_EQ(recorder.ReceiversOf("X"), (std::vector<ModuleHandle>{HostHandle()}));

  CommandMessage fromHost{};
  fromHost.command = "X";
  fromHost.sender = a;
  Recorder hostRecorder;
  fromHost.object = hostRecorder.probe();
  SendHostCommand(&fromHost);
  EXPECT_EQ(fromHost.sender, HostHandle());
  EXPECT_EQ(hostRecorder.ReceiversOf("X"), (std::vector<ModuleHandle>{a}));
}

TEST_F(CoreBusTest, ReceiversSeeEachOthersResultsAndTheLastWriterWins) {
  RegisterHostCommand("ADD", [](CommandMessage* m) { m->result = m->result * 10 + 1; });
  RegisterHostCommand("ADD", [](CommandMessage* m) { m->result = m->result * 10 + 2; });
  RegisterHostCommand("ADD", [](CommandMessage* m) { m->result = m->result * 10 + 1; });
  CommandMessage message{};
  message.command = "ADD";
  message.result = 7;
  message.sender = reinterpret_cast<ModuleHandle>(0x5eed);
  SendCommand(&message);
  EXPECT_EQ(message.result, 7121);

  message.result = 0;
  SendHostCommand(&message);  // The host's own handlers never see its broadcasts.
  EXPECT_EQ(message.result, 0);
}

TEST_F(CoreBusTest, ReceiverMaySendFromInsideItsReceiveEntry) {
  // The host asks module A to relay; A sends "Z" from inside its receive entry, which reaches B
  // and a host handler that itself sends once more.
  const ModuleHandle a = InstallAndLoad("A", {TEST_COMMAND_RELAY});
  const ModuleHandle b = InstallAndLoad("B", {"Z", "DEEPER"});
  RegisterHostCommand("Z", [](CommandMessage* m) {
    RecordingHostHandler(m);
    CommandMessage deeper{};
    deeper.command = "DEEPER";
    deeper.object = m->object;
    SendHostCommand(&deeper);
  });

  Recorder recorder;
  CommandMessage message{};
  message.command = TEST_COMMAND_RELAY;
  message.text = "Z";
  message.object = recorder.probe();
  message.target = a;
  SendHostCommand(&message);

  const auto deliveries = recorder.Deliveries();
  ASSERT_EQ(deliveries.size(), 4u);
  EXPECT_EQ(deliveries[0].receiver, a);
  EXPECT_EQ(deliveries[0].command, TEST_COMMAND_RELAY);
  EXPECT_EQ(deliveries[1].receiver, b);
  EXPECT_EQ(deliveries[1].command, "Z");
  EXPECT_EQ(deliveries[2].receiver, HostHandle());
  EXPECT_EQ(deliveries[2].command, "Z");
  EXPECT_EQ(deliveries[3].receiver, b);
  EXPECT_EQ(deliveries[3].command, "DEEPER");
}

TEST_F(CoreBusTest, ReceiverRegisteredDuringASendIsNotVisitedByThatSend) {
  static bool registered = false;
  registered = false;
  RegisterHostCommand("GROW", [](CommandMessage* m) {
    RecordingHostHandler(m);
    if (!registered) {
      registered = true;
      RegisterHostCommand("GROW", RecordingHostHandler);
    }
  });
  const auto stranger = reinterpret_cast<ModuleHandle>(0x5eed);
  EXPECT_EQ(Deliver("GROW", stranger, nullptr).size(), 1u);
  EXPECT_EQ(Deliver("GROW", stranger, nullptr).size(), 2u);
}

TEST_F(CoreBusTest, ResendingTheSameRecordDoesNotRedirectTheRunningSend) {
  // Like the host's show-module handling: a receiver renames the record and re-sends it as the
  // host, which restamps `sender`. The rest of A's broadcast must still skip A.
  RegisterHostCommand("X", [](CommandMessage* m) {
    RecordingHostHandler(m);
    m->command = "RENAMED";
    SendHostCommand(m);
  });
  const ModuleHandle a = InstallAndLoad("A", {"X"});
  Recorder recorder;
  CommandMessage message{};
  message.command = "X";
  message.object = recorder.probe();
  message.sender = a;
  SendCommand(&message);
  const auto deliveries = recorder.Deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].receiver, HostHandle());
}

TEST_F(CoreBusTest, ExceptionFromAReceiverStopsAtTheModuleBoundary) {
  RegisterHostCommand("THROW", [](CommandMessage*) { throw std::runtime_error("handler broke"); });
  ErrorLineSink errors;
  CommandMessage message{};
  message.command = "THROW";
  message.sender = reinterpret_cast<ModuleHandle>(0x5eed);
  EXPECT_NO_THROW(HostSendEntry(&message));
  const auto lines = errors.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("THROW"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("handler broke"), std::string::npos) << lines[0];
}

TEST_F(CoreBusTest, NullHostRegistrationsAreIgnored) {
  RegisterHostCommand(nullptr, RecordingHostHandler);
  RegisterHostCommand("X", nullptr);
  EXPECT_TRUE(Deliver("X", reinterpret_cast<ModuleHandle>(0x5eed), nullptr).empty());
}

}  // namespace
}  // namespace ostrevan::testing
