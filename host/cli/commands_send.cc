// ostrevan-cli send: the stable interface for scripts. One command, every answer of its task
// printed exactly as received, one line each.
#include <cstdio>
#include <string>

#include "commands.h"

namespace ostrevan::cli {

int RunSend(const ParsedArgs& args) {
  if (args.positionals.size() < 2) {
    return UsageError("send", "needs a COMMAND and its PARAMS-JSON");
  }
  if (args.positionals.size() > 2) {
    return UsageError("send", "too many arguments (quote the PARAMS-JSON as one argument)");
  }
  const std::string& command = args.positionals[0];
  const std::string& params = args.positionals[1];
  CliHost host;
  if (!StartHost(args, &host)) {
    return kExitFailure;
  }

  std::string last;
  const RequestResult result =
      RunRequest(command, params, !args.Has("--no-task"), [&last](std::string_view payload) {
        PrintLine(payload);
        last.assign(payload);
      });
  std::fflush(stdout);
  if (result.answers == 0) {
    PrintError("no answer to " + command + ": " + NoAnswerReason());
    return kExitFailure;
  }
  Answer answer;
  ParseAnswer(last, &answer);
  return answer.Int("status") == kStatusSuccess ? kExitSuccess : kExitFailure;
}

}  // namespace ostrevan::cli
