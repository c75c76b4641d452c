// A stand-in for the module that answers the backend's phone and program requests, sitting at
// the bus boundary: it receives "LIBMODULE_PLUGIN_COMMAND_RECEIVE", answers the three requests
// from canned tables keyed by the exact adb argument text or command line, and records every
// request and every result the backend sends.
//
// Answers follow the payload ownership rule: each answer is a malloc'ed block handed over with a
// release function, and the fake counts the releases so tests can check the backend frees every
// block exactly once.
#ifndef FERNHOOK_TESTS_FAKE_PHONE_H_
#define FERNHOOK_TESTS_FAKE_PHONE_H_

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ostrevan/module_abi.h"

namespace fernhook_test {

// One request the backend sent.
struct RecordedRequest {
  std::string request;   // sub-command
  std::string serial;    // adb-shaped requests
  std::string argument;  // adb argument text, or the command line
  bool hadTaskId = false;
  bool captureOutput = false;  // exec requests
  std::string standardInput;   // exec requests: what the program is to read
  bool hadSender = false;
  bool targeted = false;
};

// One result the backend sent ("LIBMODULE_PLUGIN_SEND_RESULT").
struct RecordedResult {
  std::string taskId;
  std::string json;
  int64_t payloadLength = 0;
  int taskStatusAtAnswer = -1;  // filled by the observer, when one is set
};

class FakePhone {
 public:
  // Canned adb output per exact argument text; an argument without entry is not answered.
  std::map<std::string, std::string> adbOutput;
  // Adb argument texts for which a block is written but `result` stays 0 (an answerer that
  // gave up half-way); the backend must treat them as not answered and still free the block.
  std::map<std::string, std::string> adbWrittenNotAnswered;
  // Canned program output per exact command line; a line without entry is not answered.
  std::map<std::string, std::string> programOutput;
  // Command lines for which a block is written but `result` stays 0: a program that could not
  // be started, the block saying why (as the Android bridge answers then).
  std::map<std::string, std::string> programWrittenNotAnswered;
  // Command lines answered (`result` 1) without writing the record at all, so that it still
  // holds the backend's own command line (an answerer that breaks the ownership rule).
  std::set<std::string> programAnsweredUnwritten;
  // The display name; nullopt: not answered.
  std::optional<std::string> displayName;
  // Called for each adb request (argument text) and each program request (command line) before
  // the tables are consulted, on the backend's thread. A value is the answer; nullopt leaves
  // the request to the tables. Lets a test act as the phone or the program would: write the
  // pulled file, the decrypted database or the OCR text, or ask the task to stop.
  std::function<std::optional<std::string>(const std::string& argument)> adbHook;
  // The program request's hook also gets the text the program is to read on standard input.
  std::function<std::optional<std::string>(const std::string& commandLine,
                                           const std::string& standardInput)>
      execHook;
  // Called for each result before it is recorded; returns a value stored in
  // taskStatusAtAnswer (the test reads its task's status there).
  std::function<int(const RecordedResult&)> onResult;

  // Handles one message routed to "LIBMODULE_PLUGIN_COMMAND_RECEIVE".
  void Receive(CommandMessage* message);

  std::vector<RecordedRequest> Requests() const;
  // Adb argument texts of the adb requests, in order.
  std::vector<std::string> AdbArguments() const;
  // Requests and results in the order they arrived: "adb <argument>", "exec <command line>",
  // "name <serial>" and "result <json>".
  std::vector<std::string> Events() const;
  std::vector<RecordedResult> Results() const;
  void Clear();

  // Blocks handed out and blocks released so far (all fakes together).
  static int BlocksHandedOut();
  static int BlocksReleased();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::vector<RecordedResult> results_;
  std::vector<std::string> events_;
};

}  // namespace fernhook_test

#endif  // FERNHOOK_TESTS_FAKE_PHONE_H_
