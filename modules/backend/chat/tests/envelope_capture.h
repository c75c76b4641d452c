// What the export sends, recorded by the test build's SendStageResult.
#ifndef FERNHOOK_CHAT_TESTS_ENVELOPE_CAPTURE_H_
#define FERNHOOK_CHAT_TESTS_ENVELOPE_CAPTURE_H_

#include <string>
#include <vector>

namespace chat_test {

struct Envelope {
  std::string taskId;
  int stage = 0;
  int stageTotal = 0;
  int status = 0;
  int type = 0;
  std::string command;
  // The result value as JSON text at the moment it was sent.
  std::string result;
};

// Clears the record and returns it; envelopes are appended as they are sent.
std::vector<Envelope>& StartCapture();
const std::vector<Envelope>& Captured();

}  // namespace chat_test

#endif  // FERNHOOK_CHAT_TESTS_ENVELOPE_CAPTURE_H_
