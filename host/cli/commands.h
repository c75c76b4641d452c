// The subcommands of ostrevan-cli and what they share. Each Run* function gets its parsed
// arguments (global options included), checks them, starts the host and returns the process's
// exit status: 0 success, 1 the command failed or got no answer, 2 a usage error. A run during
// which Ctrl-C was pressed ends with kExitInterrupted instead (see main.cc).
#ifndef OSTREVAN_CLI_COMMANDS_H_
#define OSTREVAN_CLI_COMMANDS_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <rapidjson/document.h>

#include "cli_args.h"
#include "cli_host.h"
#include "ostrevan/fernhook_protocol.h"

namespace ostrevan::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// As shells report a program ended by SIGINT, so that a calling script stops too.
inline constexpr int kExitInterrupted = 130;

// The backend's answer values; its command names are used as fernhook:: names.
using fernhook::kStatusFailed;
using fernhook::kStatusStage;
using fernhook::kStatusSuccess;

// The global options every subcommand accepts.
OptionSpec GlobalOptions();

int RunSend(const ParsedArgs& args);
int RunProbe(const ParsedArgs& args);
int RunBackup(const ParsedArgs& args);
int RunScan(const ParsedArgs& args);
int RunList(const ParsedArgs& args);
int RunShow(const ParsedArgs& args);
int RunKeyCapture(const ParsedArgs& args);
int RunKeyOcr(const ParsedArgs& args);
int RunExport(const ParsedArgs& args);

// --- shared helpers (commands_common.cc) ---

// Prints "ostrevan-cli <subcommand>: <message>" and a pointer to the help; returns kExitUsage.
int UsageError(const std::string& subcommand, const std::string& message);
// Prints "ostrevan-cli: <message>" on standard error.
void PrintError(const std::string& message);

// Starts the host with the global options; prints why and returns false when it cannot.
bool StartHost(const ParsedArgs& args, CliHost* host);

// A parameter object of text members, as JSON text (escaped properly).
std::string JsonParams(std::initializer_list<std::pair<const char*, std::string_view>> members);

// Writes one answer line to standard output.
void PrintLine(std::string_view line);

// A parsed answer. `document` owns the values; the accessors give -1 for an absent integer.
struct Answer {
  rapidjson::Document document;
  bool valid = false;  // a JSON object

  int Int(const char* name) const;
  const rapidjson::Value* Member(const char* name) const;
  // A status reply has "error_code"; a stage envelope has "result".
  bool IsStatusReply() const { return Member("error_code") != nullptr; }
};
void ParseAnswer(std::string_view payload, Answer* answer);

// The answer line with every "key" member of the backup descriptions in its result replaced by
// "(hidden)"; the line unchanged when it has none. The stored backup key never reaches the
// screen through the friendly commands.
std::string HideStoredKeys(std::string_view payload);

// A size in bytes for people ("1.5 MB").
std::string FormatSize(uint64_t bytes);

// Why nothing answered: the backend module missing, or nobody receiving the command.
std::string NoAnswerReason();

// --- the backup key read from the phone's screen (commands_key.cc) ---

inline constexpr size_t kKeyDigits = 64;

// True for exactly 64 hexadecimal digits.
bool IsBackupKey(const std::string& key);

// The key in groups of four characters, four groups per line, each line starting with
// `indent` and ending with a line break.
std::string GroupedKey(const std::string& key, const std::string& indent);

// The outcome of one key step: the picture's path or the key read, else why not (a sentence
// for people that never holds the key).
struct KeyStepResult {
  bool ok = false;
  std::string value;
  std::string why;
  bool stopRequested = false;
};

// Saves the screen of phone `device` as `outputDir` + "64DigitKey.png" through the backend
// (`outputDir` absolute, ending with '/', existing). The host must be running. `echo` gets the
// backend's answer line as received (null: not wanted).
KeyStepResult CaptureKeyPicture(const std::string& device, const std::string& outputDir,
                                void (*echo)(std::string_view payload));
// Reads the backup key from the picture at `path` (absolute) by OCR through the backend. The
// host must be running. `echo` as above; the answer holds the key, so only pass one where the
// key is meant to be shown.
KeyStepResult ReadKeyFromPicture(const std::string& path, void (*echo)(std::string_view payload));

}  // namespace ostrevan::cli

#endif  // OSTREVAN_CLI_COMMANDS_H_
