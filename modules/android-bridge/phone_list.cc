#include "phone_list.h"

#include <rapidjson/document.h>

#include <algorithm>

#include "adb_outcome.h"
#include "answer_text.h"
#include "display_name.h"
#include "marrow/json_util.h"
#include "marrow/process.h"
#include "ostrevan/backup_layout.h"
#include "phone_bridge.h"

namespace android_bridge {
namespace {

constexpr std::string_view kHeading = "List of devices attached";
constexpr std::string_view kModelField = "model:";
constexpr std::string_view kStateDevice = ostrevan::backup_layout::kAdbStateDevice;
// adb's one state of two words; the rest of its line is a hint in brackets.
constexpr std::string_view kStateNoPermissions = "no permissions";

// The white space TrimSpace takes off a line's ends, less the line feed that ends the line: a
// word never ends in a character the trimming of its line would take.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The next blank-separated word of `line` from `*at`, moving `*at` past it.
std::string_view NextWord(std::string_view line, size_t* at) {
  while (*at < line.size() && IsBlank(line[*at]))
    ++*at;
  const size_t start = *at;
  while (*at < line.size() && !IsBlank(line[*at]))
    ++*at;
  return line.substr(start, *at - start);
}

}  // namespace

std::vector<ListedPhone> ParseAdbDevices(std::string_view output) {
  std::vector<ListedPhone> phones;
  std::string_view rest = SkipServerNotices(output);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    line = TrimSpace(line);
    if (line.empty() || line == kHeading || line.front() == '*')
      continue;
    size_t at = 0;
    ListedPhone phone;
    phone.serial = std::string(NextWord(line, &at));
    std::string_view state = NextWord(line, &at);
    if (state.empty())
      continue;
    if (line.substr(at - state.size()).starts_with(kStateNoPermissions)) {
      phone.state = std::string(kStateNoPermissions);
      // The hint that follows may hold anything; no fields are read from it.
      phones.push_back(std::move(phone));
      continue;
    }
    phone.state = std::string(state);
    for (std::string_view word = NextWord(line, &at); !word.empty(); word = NextWord(line, &at)) {
      if (word.starts_with(kModelField)) {
        phone.model = std::string(word.substr(kModelField.size()));
        std::replace(phone.model.begin(), phone.model.end(), '_', ' ');
      }
    }
    phones.push_back(std::move(phone));
  }
  return phones;
}

std::string PhoneListJson(const std::vector<ListedPhone>& phones,
                          const std::vector<std::string>& names) {
  rapidjson::Document list(rapidjson::kArrayType);
  auto& allocator = list.GetAllocator();
  for (size_t i = 0; i < phones.size(); ++i) {
    const ListedPhone& phone = phones[i];
    std::string name = i < names.size() ? names[i] : std::string();
    if (name.empty())
      name = phone.model.empty() ? phone.serial : phone.model;
    rapidjson::Value entry(rapidjson::kObjectType);
    AssJsonUtil::AddJsonDictStringValue(entry, allocator, "serial", phone.serial);
    AssJsonUtil::AddJsonDictStringValue(entry, allocator, "state", phone.state);
    AssJsonUtil::AddJsonDictStringValue(entry, allocator, "name", name);
    AssJsonUtil::PushJsonArrayObjectValue(list, allocator, entry);
  }
  return AssJsonUtil::ToString(list);
}

int64_t AnswerListPhones(PhoneListRequest* request, const std::string& adbProgram) {
  BASProcessOptions options;
  options.outputMode = BASProcessOutput::kMerged;
  options.timeoutMs = kAdbCommandTimeoutMs;
  BASProcessResult run = BASProcess::Run({adbProgram, "devices", "-l"}, options);
  if (!run.Succeeded()) {
    StoreAnswer(&request->phones, run.started ? SkipServerNotices(run.output) : run.error);
    return 0;
  }
  const std::vector<ListedPhone> phones = ParseAdbDevices(run.output);
  std::vector<std::string> names(phones.size());
  for (size_t i = 0; i < phones.size(); ++i) {
    if (phones[i].state != kStateDevice)
      continue;
    PhoneAdbRequest nameRequest{};
    nameRequest.serial.text = const_cast<char*>(phones[i].serial.c_str());
    nameRequest.serial.length = phones[i].serial.size();
    if (AnswerDisplayName(&nameRequest, adbProgram) == 1)
      names[i] = ReadText(nameRequest.argument);
    if (nameRequest.argument.release != nullptr)
      nameRequest.argument.release(nameRequest.argument.text);
  }
  StoreAnswer(&request->phones, PhoneListJson(phones, names));
  return 1;
}

}  // namespace android_bridge
