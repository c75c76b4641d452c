#include "envelope_capture.h"

#include "marrow/json_util.h"

namespace chat_test {

void EnvelopeCapture::SendStage(int stage, int stageTotal, int status, int type,
                                const rapidjson::Value& result) {
  envelopes.push_back({stage, stageTotal, status, type, AssJsonUtil::ToString(result)});
}

}  // namespace chat_test
