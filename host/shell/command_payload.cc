#include "shell/command_payload.h"

#include <glog/logging.h>

#include <cstddef>

namespace ostrevan::shell {

std::string PayloadText(const CommandMessage* message) {
  if (message->payload == nullptr)
    return std::string();
  const char* bytes = static_cast<const char*>(message->payload);
  if (message->payloadLength > 0)
    return std::string(bytes, static_cast<size_t>(message->payloadLength));
  return std::string(bytes);
}

const rapidjson::Value* ParametersObject(const CommandMessage* message, const char* command,
                                         rapidjson::Document* parsed) {
  const rapidjson::Value* value = nullptr;
  if (message->payload != nullptr && message->payloadLength > 0) {
    parsed->Parse(static_cast<const char*>(message->payload),
                  static_cast<size_t>(message->payloadLength));
    if (parsed->HasParseError()) {
      LOG(WARNING) << command << ": the parameters are not JSON (offset "
                   << parsed->GetErrorOffset() << "); ignored";
      return nullptr;
    }
    value = parsed;
  } else {
    value = static_cast<const rapidjson::Value*>(message->payload);
  }
  if (value == nullptr || !value->IsObject()) {
    LOG(WARNING) << command << " without an object of parameters; ignored";
    return nullptr;
  }
  return value;
}

}  // namespace ostrevan::shell
