// ostrevan-cli backup: pulls the phone's encrypted backup into a folder and has it decrypted.
// The key travels only inside the command's parameter text; nothing here prints or logs it.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "commands.h"
#include "progress.h"

namespace ostrevan::cli {
namespace {

constexpr int kStageCount = 4;
constexpr size_t kKeyDigits = 64;

// What is going on once stage n (index) has been reported.
constexpr const char* kStageLabels[kStageCount + 1] = {
    "pulling the message database",   "decrypting", "pulling media files",
    "writing the backup description", "done",
};

// Reads the key from a file, or from standard input for "-"; surrounding white space dropped.
bool ReadKeyFile(const std::string& path, std::string* key) {
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  *key = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  return true;
}

bool IsBackupKey(const std::string& key) {
  if (key.size() != kKeyDigits) {
    return false;
  }
  for (const char c : key) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::string FailureText(int errorCode, bool stopRequested) {
  if (stopRequested) {
    return "the backup was stopped; files pulled so far stay in the folder";
  }
  switch (errorCode) {
    case 2:
      return "the backend did not find the request's task (internal error)";
    case 5:
      return "the message database (msgstore.db.crypt15) could not be pulled from the phone";
    case 6:
      return "decryption failed: the key may be wrong (or the decrypted database is missing or "
             "empty)";
    case 7:
      return "the decrypted message database could not be read";
    default:
      return "the backup failed: the phone did not answer, the decrypter could not be run, or "
             "the parameters were not accepted";
  }
}

}  // namespace

int RunBackup(const ParsedArgs& args) {
  const std::string device = args.Value("--device").value_or("");
  const std::string dir = args.Value("--dir").value_or("");
  const auto keyArg = args.Value("--key");
  const auto keyFile = args.Value("--key-file");
  if (device.empty()) {
    return UsageError("backup", "needs --device SERIAL");
  }
  if (dir.empty()) {
    return UsageError("backup", "needs --dir DIR");
  }
  if (keyArg.has_value() == keyFile.has_value()) {
    return UsageError("backup", "needs the backup key: either --key KEY or --key-file FILE");
  }
  if (!args.positionals.empty()) {
    return UsageError("backup", "unexpected argument '" + args.positionals[0] + "'");
  }
  std::string key;
  if (keyArg) {
    key = *keyArg;
  } else if (!ReadKeyFile(*keyFile, &key)) {
    return UsageError("backup", "cannot read the key file " + *keyFile);
  }
  if (!IsBackupKey(key)) {
    // Say what is wrong without repeating the key.
    return UsageError("backup", "the key must be " + std::to_string(kKeyDigits) +
                                    " hexadecimal digits (the one given has " +
                                    std::to_string(key.size()) + " characters)");
  }
  const bool json = args.Has("--json");
  const std::string backupDir = AbsoluteFolder(dir);
  CliHost host;
  if (!StartHost(args, &host)) {
    return kExitFailure;
  }

  ProgressBar progress(!json);
  progress.Show(kStageLabels[0], 0, kStageCount);
  std::string last;
  const RequestResult result =
      RunRequest(kDoOneEncryptBackup,
                 JsonParams({{"deviceId", device}, {"backupDir", backupDir}, {"key", key}}), true,
                 [&](std::string_view payload) {
                   last.assign(payload);
                   if (json) {
                     PrintLine(payload);
                     return;
                   }
                   Answer answer;
                   ParseAnswer(payload, &answer);
                   const int stage = answer.Int("stage");
                   if (!answer.IsStatusReply() && stage >= 1 && stage <= kStageCount) {
                     progress.Show(kStageLabels[stage], stage, kStageCount);
                   }
                 });
  progress.Clear();
  std::fflush(stdout);
  if (result.answers == 0) {
    PrintError("no answer to the backup command: " + NoAnswerReason());
    return kExitFailure;
  }
  Answer answer;
  ParseAnswer(last, &answer);
  if (answer.Int("status") == kStatusSuccess) {
    if (!json) {
      std::printf("Backup complete: %s\n", backupDir.c_str());
    }
    return kExitSuccess;
  }
  PrintError(FailureText(answer.Int("error_code"), result.stopRequested));
  return kExitFailure;
}

}  // namespace ostrevan::cli
