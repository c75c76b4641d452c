// The command bus: routes CommandMessage records by command name to the parties registered for
// them. Delivery is synchronous, on the sending thread; results come back in the fields of the
// same record. The bus reports nothing: a message nobody receives leaves its fields unchanged.
//
// Every function here is safe to call from any thread. The registry lock that guards the
// receiver table is never held while a receive entry runs, so receivers may send further
// commands from inside their receive entry.
#ifndef OSTREVAN_COMMAND_BUS_H_
#define OSTREVAN_COMMAND_BUS_H_

#include "ostrevan/module_abi.h"

namespace ostrevan {

// The dispatcher. Drops the message when it, its `command` or its `sender` is null. Otherwise
// takes the current length n of the command's receiver list and visits its first n entries in
// registration order (entries appended meanwhile are not visited):
//  - `target` non-zero: calls only the first entry registered with that handle, then returns;
//  - `target` zero: calls every entry whose handle is not `sender`.
// Command names compare byte by byte, case-sensitively. `sender` and `target` are read once,
// when the send starts, so a receiver that re-sends the same record does not change where the
// running send goes. Entries whose module left its receive entry null are skipped.
void SendCommand(CommandMessage* message);

// Stamps the host's own module handle into `sender`, then calls SendCommand. Every message the
// host originates goes through here, so it never reaches the host's own handlers.
void SendHostCommand(CommandMessage* message);

// The send entry handed to every module in PluginRegistration::sendEntry. Calls SendCommand with
// the message unchanged (the module stamps its own handle into `sender`). No exception leaves
// it: one thrown by a receiver is logged and ends the send.
extern "C" void HostSendEntry(CommandMessage* message);

// Registers `handler` as a receiver of command `name` (UTF-8, copied) for the host: appends a
// new registration with a null send entry and the host's module handle. One registration per
// call; calling twice for one name makes the handler receive that command twice. A null name
// or handler is ignored.
void RegisterHostCommand(const char* name, CommandEntry handler);

// Tests only: forgets every loaded module record and every receiver, as if the process had just
// started. Loaded libraries stay loaded and the old records stay allocated, so a send still
// running on another thread finishes safely over the old lists.
void ResetForTesting();

}  // namespace ostrevan

#endif  // OSTREVAN_COMMAND_BUS_H_
