// The backend module driven over the command bus in process, for fuzz targets: the real Fernhook
// library is loaded from the product tree with the host's loader, and a stand-in for the phone
// bridge, registered as the host's receiver of "LIBMODULE_PLUGIN_COMMAND_RECEIVE", answers the
// backend's requests from a script of answers taken from the fuzz input.
//
// The stand-in checks on every request that a local file the backend asks to have written lies
// inside the folder the command was given, and on every result that it is a well-formed answer
// to the command sent; a broken rule aborts (fuzz_support.h).
#ifndef OSTREVAN_FUZZ_BACKEND_HARNESS_H_
#define OSTREVAN_FUZZ_BACKEND_HARNESS_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// One answer of the script, used for the backend's requests in order. By its first byte:
//   'N'  not answered (`result` stays 0)
//   'W'  a block is written into the answer record, but `result` stays 0
//   'D'  answered with the rest as output, and the rest is also written as the file the request
//        produces: a pull's destination; for a program run the last argument of the command line
//        when it names a ".db" file, else that argument + ".txt" (what the OCR program writes)
//   else answered with the bytes after the first one
// Requests beyond the script are not answered.
struct CommandRun {
  const char* command = nullptr;  // one of the backend's commands (ostrevan/fernhook_protocol.h)
  std::string params;             // parameter text as sent (JSON, or anything)
  std::vector<std::string_view> script;
  // Local files the backend may have written by requests: only below this folder. Empty: the
  // command must not ask for any local file at all.
  std::filesystem::path writeRoot;
};

struct CommandOutcome {
  std::vector<std::string> results;   // JSON texts of the results, in order
  std::vector<bool> statusReplies;    // per result: a status reply (else a stage envelope)
  std::vector<std::string> requests;  // "<sub-command> <argument>" of each request, in order
};

// Loads the backend once per process; aborts when it does not load.
void LoadBackend();

// Sends the command with a registered task, as the host would, and checks the answers: every
// result is a JSON object answering this command with this task id, exactly one final answer
// comes last, the task is complete afterwards, and every answer block was released.
CommandOutcome RunBackendCommand(const CommandRun& run);

// True when the path, taken lexically, lies inside `root` (both absolute).
bool IsInside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace fuzz

#endif  // OSTREVAN_FUZZ_BACKEND_HARNESS_H_
