/*
 * Helpers shared by the subcommands: usage and error messages on standard error, starting the host
 * from the global options, building JSON parameter text, and parsing backend answer lines. It also
 * rewrites catalogue answers so stored backup keys are hidden. Answer parsing underlies both the
 * status checks and the key hiding.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "commands.h"
#include "marrow/json_util.h"
#include "marrow/owned_text.h"
#include "marrow/utility_file.h"
#include "marrow/utility_string.h"

namespace ostrevan::cli {

OptionSpec GlobalOptions() {
  // StartHost reads --product-root and --settings as values and --verbose as a flag.
  return OptionSpec{{"--product-root", "--settings"}, {"--verbose", "--help", "-h"}};
}

int UsageError(const std::string& subcommand, const std::string& message) {
  std::fprintf(stderr, "ostrevan-cli %s: %s\nTry 'ostrevan-cli %s --help'.\n", subcommand.c_str(),
               message.c_str(), subcommand.c_str());
  return kExitUsage;
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "ostrevan-cli: %s\n", message.c_str());
}

bool StartHost(const ParsedArgs& args, CliHost* host) {
  HostOptions options;
  options.productRoot = AbsoluteFile(args.Value("--product-root").value_or(""));
  options.settingsFile = AbsoluteFile(args.Value("--settings").value_or(""));
  options.verbose = args.Has("--verbose");
  std::string error;
  std::string warning;
  // A warning is printed even when the start succeeds; on failure both the warning and the error
  // may appear.
  const bool started = host->Start(options, &error, &warning);
  if (!warning.empty()) {
    PrintError("warning: " + warning);
  }
  if (!started) {
    PrintError(error);
  }
  return started;
}

std::string JsonParams(std::initializer_list<std::pair<const char*, std::string_view>> members) {
  return AssJsonUtil::ParamsText(members);
}

void PrintLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// Gives -1 for an absent member, a non-integer value or an invalid answer, so a genuine -1 cannot
// be told apart from these.
int Answer::Int(const char* name) const {
  const rapidjson::Value* value = Member(name);
  return value != nullptr && value->IsInt() ? value->GetInt() : -1;
}

const rapidjson::Value* Answer::Member(const char* name) const {
  if (!valid) {
    return nullptr;
  }
  return AssJsonUtil::Member(document, name);
}

void ParseAnswer(std::string_view payload, Answer* answer) {
  // Iterative parsing keeps the stack flat, so a deeply nested payload cannot overflow it.
  answer->document.Parse<rapidjson::kParseIterativeFlag>(payload.data(), payload.size());
  answer->valid = !answer->document.HasParseError() && answer->document.IsObject();
}

std::string HideStoredKeys(std::string_view payload) {
  Answer answer;
  ParseAnswer(payload, &answer);
  rapidjson::Value* result =
      answer.valid ? const_cast<rapidjson::Value*>(answer.Member("result")) : nullptr;
  if (result == nullptr || !result->IsArray()) {
    return std::string(payload);
  }
  bool hidden = false;
  for (rapidjson::Value& backup : result->GetArray()) {
    if (!backup.IsObject()) {
      continue;
    }
    // Every member of that name: a description may hold it more than once.
    for (auto member = backup.MemberBegin(); member != backup.MemberEnd(); ++member) {
      if (std::strcmp(member->name.GetString(), "key") == 0) {
        member->value.SetString("(hidden)");
        hidden = true;
      }
    }
  }
  // Re-serialises only when something was hidden; otherwise the line goes out exactly as received.
  return hidden ? AssJsonUtil::ToString(answer.document) : std::string(payload);
}

std::string FormatSize(uint64_t bytes) {
  const std::wstring text = BASTakeWide(BASUtilityFile::ZLGetFormatSizeFromBytes(bytes));
  // When the formatter gives empty text, the bare byte count is used instead, for example "1536".
  return !text.empty() ? BASUtilityString::ToUtf8(text) : std::to_string(bytes);
}

std::string NoAnswerReason() {
  if (!CliHost::IsModuleLoaded("Fernhook")) {
    return "the backend module Fernhook is not loaded (is the product tree complete?)";
  }
  return "no loaded module answers that command";
}

}  // namespace ostrevan::cli
