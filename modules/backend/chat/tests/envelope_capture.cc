/*
 * Records every envelope an export sends, in order; SendStage turns the rapidjson value into text
 * at once and SendStageJson copies the given text, so each record outlives the caller's value or
 * buffer.
 */
#include "envelope_capture.h"

#include "marrow/json_util.h"

namespace chat_test {

void EnvelopeCapture::SendStage(int stage, int stageTotal, int status, int type,
                                const rapidjson::Value& result) {
  envelopes.push_back({stage, stageTotal, status, type, AssJsonUtil::ToString(result)});
}

void EnvelopeCapture::SendStageJson(int stage, int stageTotal, int status, int type,
                                    std::string_view resultJson) {
  envelopes.push_back({stage, stageTotal, status, type, std::string(resultJson)});
}

}  // namespace chat_test
