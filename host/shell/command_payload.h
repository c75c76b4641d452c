// What a platform command carries in `payload`: JSON text of `payloadLength` bytes, or (with a
// length of 0) a parsed JSON value of the JSON library host and modules share. The commands that
// read an object of parameters accept both forms through ParametersObject, so that a module
// sending text never has it taken for a parsed value.
//
// Pure functions of the message; safe from any thread.
#ifndef OSTREVAN_SHELL_COMMAND_PAYLOAD_H_
#define OSTREVAN_SHELL_COMMAND_PAYLOAD_H_

#include <rapidjson/document.h>

#include <string>

#include "ostrevan/module_abi.h"

namespace ostrevan::shell {

// A module's JSON text payload: `payloadLength` bytes, or up to its NUL when no length is given.
// Empty when there is no payload.
std::string PayloadText(const CommandMessage* message);

// The object of parameters in `message`'s payload. With a length the text is parsed into
// `parsed`, which then owns the object; without one the payload is the sender's parsed value,
// read in place. Null (logged once, naming `command`) when there is no payload, the text does
// not parse or the value is not an object.
const rapidjson::Value* ParametersObject(const CommandMessage* message, const char* command,
                                         rapidjson::Document* parsed);

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_COMMAND_PAYLOAD_H_
