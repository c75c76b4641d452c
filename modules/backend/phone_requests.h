// The three requests the backend module sends over the bus to the module that reaches phones
// and programs ("LIBPLATFORM_DO_ADB_COMMAND", "LIBPLATFORM_EXEC_PROGRAM_COMMAND",
// "LIBPLATFORM_GET_MOBILE_DISPLAY_NAME"), and the normalisation of their output.
//
// Each request is one synchronous send on the calling thread; it blocks until the answering
// module returns. A request whose `result` stays 0 counts as not answered; nothing is retried.
// Argument texts and command lines longer than kMaxArgumentBytes are refused without sending
// (treated as not answered). All functions are safe from any thread.
#ifndef FERNHOOK_PHONE_REQUESTS_H_
#define FERNHOOK_PHONE_REQUESTS_H_

#include <optional>
#include <string>
#include <string_view>

namespace fernhook {

// Runs one adb command (`argument`, e.g. "shell getprop ro.product.model") on the phone with
// this serial. Returns the command's complete output (possibly empty), or nullopt when the
// request was not answered; then `whyNotAnswered`, when given, receives the reason: what the
// answering module left in the record (adb's own message, say), else a sentence of ours.
std::optional<std::string> RunAdbCommand(const std::string& serial, const std::string& argument,
                                         std::string* whyNotAnswered = nullptr);

// RunAdbCommand followed by TrimAdbOutput; empty text when the request was not answered.
std::string QueryAdbText(const std::string& argument, const std::string& serial);

// Runs a program on the computer from a complete command line (Windows quoting rules), with
// `standardInput` as what it reads on its standard input (empty: nothing). Returns the program's
// output (standard output and error together), or nullopt when it was not run; then
// `whyNotRun`, when given, receives the reason as for RunAdbCommand. A secret (the backup key)
// goes in `standardInput`, never in the command line, which every user of the computer can see
// while the program runs; the copy lent to the answering module is wiped after the request, and
// neither text is ever part of the reason.
std::optional<std::string> ExecProgram(const std::string& commandLine,
                                       std::string* whyNotRun = nullptr,
                                       std::string_view standardInput = {});

// The user-facing name of the phone; empty text when the request was not answered.
std::string RequestDisplayName(const std::string& serial);

// Strips line feeds, vertical tabs, form feeds, carriage returns and spaces (codes 10, 11, 12,
// 13, 32) from both ends. Horizontal tabs stay.
std::string TrimAdbOutput(std::string_view text);

}  // namespace fernhook

#endif  // FERNHOOK_PHONE_REQUESTS_H_
