// What an export sends, recorded by an output of the test's own.
#ifndef FERNHOOK_CHAT_TESTS_ENVELOPE_CAPTURE_H_
#define FERNHOOK_CHAT_TESTS_ENVELOPE_CAPTURE_H_

#include <string>
#include <string_view>
#include <vector>

#include "module_chat.h"

namespace chat_test {

struct Envelope {
  int stage = 0;
  int stageTotal = 0;
  int status = 0;
  int type = 0;
  // The result value as JSON text at the moment it was sent.
  std::string result;
};

// Records every envelope, in the order sent.
class EnvelopeCapture final : public fernhook::StageOutput {
 public:
  void SendStage(int stage, int stageTotal, int status, int type,
                 const rapidjson::Value& result) override;
  void SendStageJson(int stage, int stageTotal, int status, int type,
                     std::string_view resultJson) override;

  std::vector<Envelope> envelopes;
};

}  // namespace chat_test

#endif  // FERNHOOK_CHAT_TESTS_ENVELOPE_CAPTURE_H_
