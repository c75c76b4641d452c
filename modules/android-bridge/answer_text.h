// Writing an answer into a request's text record (see ostrevan/phone_requests.h): the record's
// previous text is released through its `release` when set, then a complete NUL-terminated
// heap copy of the answer is stored with this module's release function.
#ifndef ANDROID_BRIDGE_ANSWER_TEXT_H_
#define ANDROID_BRIDGE_ANSWER_TEXT_H_

#include <string>
#include <string_view>

#include "ostrevan/phone_requests.h"

namespace android_bridge {

// The record's current text as a copy (`length` bytes; empty when `text` is null).
std::string ReadText(const TextRecord& record);

// Stores `answer` in `record` as described above. Throws std::bad_alloc when the copy cannot be
// made; the record is then left as it was.
void StoreAnswer(TextRecord* record, std::string_view answer);

}  // namespace android_bridge

#endif  // ANDROID_BRIDGE_ANSWER_TEXT_H_
