// The phones adb sees: reading `adb devices -l` and answering "LIBPLATFORM_LIST_PHONES".
#ifndef ANDROID_BRIDGE_PHONE_LIST_H_
#define ANDROID_BRIDGE_PHONE_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrevan/phone_requests.h"

namespace android_bridge {

// One line of `adb devices -l`.
struct ListedPhone {
  std::string serial;
  std::string state;  // adb's word: "device", "unauthorized", "offline", "no permissions"...
  std::string model;  // the "model:" field with underscores as spaces; empty when adb has none
};

// The phones of `adb devices -l` output, in its order. Skips adb's server notices, the heading
// "List of devices attached" and blank lines; a line with a serial but no state is skipped
// too (adb writes none such; a truncated line is no phone). "no permissions" (two words, with
// adb's hint in brackets after it) counts as one state. Pure; safe from any thread.
std::vector<ListedPhone> ParseAdbDevices(std::string_view output);

// The answer text of the request (see ostrevan/phone_requests.h) for these phones; `names`
// holds the display name of each phone (same order; empty entries fall back as described
// there). Pure.
std::string PhoneListJson(const std::vector<ListedPhone>& phones,
                          const std::vector<std::string>& names);

// "LIBPLATFORM_LIST_PHONES": runs `adb devices -l`, asks each phone in state "device" for its
// display name and answers with PhoneListJson. Returns 1 answered, 0 when adb could not be run
// (the record then holds the reason, for diagnostics only). May throw std::bad_alloc.
int64_t AnswerListPhones(PhoneListRequest* request, const std::string& adbProgram);

}  // namespace android_bridge

#endif  // ANDROID_BRIDGE_PHONE_LIST_H_
