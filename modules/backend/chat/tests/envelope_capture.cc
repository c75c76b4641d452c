// The test build's stand-ins for what the plug-in provides around ModuleChat: the envelope sender
// records instead of sending over the bus, and the SQLite error log is not used by the export.
#include "envelope_capture.h"

#include "marrow/json_util.h"
#include "module_base.h"
#include "result_envelope.h"

namespace chat_test {
namespace {

std::vector<Envelope>& Record() {
  static std::vector<Envelope> record;
  return record;
}

}  // namespace

std::vector<Envelope>& StartCapture() {
  Record().clear();
  return Record();
}

const std::vector<Envelope>& Captured() {
  return Record();
}

}  // namespace chat_test

namespace fernhook {

void SendStageResult(const char* taskId, int stage, int stageTotal, int status, int type,
                     const char* command, const rapidjson::Value& result) {
  chat_test::Envelope envelope;
  envelope.taskId = taskId != nullptr ? taskId : "";
  envelope.stage = stage;
  envelope.stageTotal = stageTotal;
  envelope.status = status;
  envelope.type = type;
  envelope.command = command != nullptr ? command : "";
  envelope.result = AssJsonUtil::ToString(result);
  chat_test::Record().push_back(std::move(envelope));
}

void ModuleBase::LogSqliteError(sqlite3*) {}

}  // namespace fernhook
