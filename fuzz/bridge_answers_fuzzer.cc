// The phone's answers as the bridge reads them: adb's output of any request (a listing, getprop,
// pm, dumpsys, a pull's messages), judged as reached or not, the phone list of `adb devices -l`
// and the display name built from a phone's properties.
//
// Input: byte 0 picks how adb ended (bit 0: started; bit 1: killed by a signal; bit 2: timed out;
// bits 4-7: the exit status); the rest is split at "\n--\n" into adb's output, then a brand, a
// model and a serial for the display name.
// Checks:
//  - the server notices skipped leave a suffix of the output; skipping twice changes nothing;
//  - a run that did not start, was killed or timed out is "not reached"; one that exited 0 is
//    "reached"; the verdict does not depend on anything else than what was given;
//  - every listed phone has a serial and a state without white space or line ends (two words
//    only for "no permissions"); listing the phones again from "serial<TAB>state" lines gives
//    the same phones; the list's answer is a JSON array of one object per phone with the
//    serial, state and name given;
//  - a display name is never empty when any part is given; it is the serial, as adb gives it,
//    when brand and model are empty, and otherwise has no white space at its ends.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adb_outcome.h"
#include "display_name.h"
#include "fuzz_support.h"
#include "marrow/process.h"
#include "phone_list.h"

namespace {

bool HasBlankOrLineEnd(std::string_view text) {
  return text.find_first_of(" \t\r\n\v\f") != std::string_view::npos;
}

bool HasBlankEnds(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  return !text.empty() && (blank(text.front()) || blank(text.back()));
}

void CheckOutcome(uint8_t how, std::string_view output) {
  const std::string_view skipped = android_bridge::SkipServerNotices(output);
  FUZZ_CHECK(output.ends_with(skipped), "the notices skipped leave no suffix of the output");
  FUZZ_CHECK(android_bridge::SkipServerNotices(skipped) == skipped,
             "skipping the notices twice removed more");

  BASProcessResult run;
  run.started = (how & 1) != 0;
  run.termSignal = (how & 2) != 0 ? 9 : 0;
  run.timedOut = (how & 4) != 0;
  run.exitCode = how >> 4;
  run.output = std::string(output);
  const android_bridge::AdbReach reach = android_bridge::ClassifyAdbRun(run);
  FUZZ_CHECK(reach == android_bridge::ClassifyAdbRun(run), "two verdicts on one run");
  if (!run.started || run.termSignal != 0 || run.timedOut) {
    FUZZ_CHECK(reach == android_bridge::AdbReach::kNotReached,
               "a run that did not start or was ended counted as reached");
  } else if (run.exitCode == 0) {
    FUZZ_CHECK(reach == android_bridge::AdbReach::kReached,
               "adb exited 0 and the run counted as not reached");
  }
}

// A JSON text whole: adb's output may hold NUL bytes, which the answer keeps (as \u0000).
std::string Text(const rapidjson::Value& value) {
  return std::string(value.GetString(), value.GetStringLength());
}

void CheckPhoneList(std::string_view output) {
  const std::vector<android_bridge::ListedPhone> phones = android_bridge::ParseAdbDevices(output);
  std::string again = "List of devices attached\n";
  std::vector<std::string> names;
  for (const android_bridge::ListedPhone& phone : phones) {
    FUZZ_CHECK(!phone.serial.empty() && !phone.state.empty(), "a phone without serial or state");
    FUZZ_CHECK(!HasBlankOrLineEnd(phone.serial),
               "a serial with white space: <" + phone.serial + ">");
    FUZZ_CHECK(phone.state == "no permissions" || !HasBlankOrLineEnd(phone.state),
               "a state with white space: <" + phone.state + ">");
    FUZZ_CHECK(phone.model.find_first_of("\r\n") == std::string::npos, "a model with a line end");
    again += phone.serial + "\t" + phone.state + "\n";
    names.push_back(phone.serial + " name");
  }
  const std::vector<android_bridge::ListedPhone> back = android_bridge::ParseAdbDevices(again);
  FUZZ_CHECK(back.size() == phones.size(), "the phones listed again are not as many");
  for (size_t i = 0; i < back.size(); ++i) {
    FUZZ_CHECK(back[i].serial == phones[i].serial && back[i].state == phones[i].state,
               "phone " + std::to_string(i) + " listed again differs");
  }

  const std::string json = android_bridge::PhoneListJson(phones, names);
  rapidjson::Document document;
  document.Parse(json.c_str(), json.size());
  FUZZ_CHECK(!document.HasParseError() && document.IsArray(), "the list's answer is no array");
  FUZZ_CHECK(document.Size() == phones.size(), "the answer lists another number of phones");
  for (rapidjson::SizeType i = 0; i < document.Size(); ++i) {
    const rapidjson::Value& item = document[i];
    FUZZ_CHECK(item.IsObject(), "an entry of the answer is no object");
    const auto serial = item.FindMember("serial");
    const auto state = item.FindMember("state");
    const auto name = item.FindMember("name");
    FUZZ_CHECK(serial != item.MemberEnd() && serial->value.IsString() &&
                   Text(serial->value) == phones[i].serial,
               "entry " + std::to_string(i) + " lost its serial");
    FUZZ_CHECK(state != item.MemberEnd() && state->value.IsString() &&
                   Text(state->value) == phones[i].state,
               "entry " + std::to_string(i) + " lost its state");
    FUZZ_CHECK(name != item.MemberEnd() && name->value.IsString(),
               "entry " + std::to_string(i) + " has no name");
  }
}

void CheckDisplayName(std::string_view brand, std::string_view model, std::string_view serial) {
  const std::string name = android_bridge::ComposeDisplayName(brand, model, serial);
  const bool anyPart = !android_bridge::TrimSpace(brand).empty() ||
                       !android_bridge::TrimSpace(model).empty() ||
                       !android_bridge::TrimSpace(serial).empty();
  FUZZ_CHECK(!anyPart || !name.empty(), "an empty display name from given parts");
  if (android_bridge::TrimSpace(brand).empty() && android_bridge::TrimSpace(model).empty()) {
    // The serial is adb's and is shown as adb gives it.
    FUZZ_CHECK(name == serial,
               "without brand and model the name is not the serial: <" + name + ">");
  } else {
    FUZZ_CHECK(!HasBlankEnds(name), "a display name with white space at an end: <" + name + ">");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t how = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string_view> sections = fuzz::SplitSections(rest, "\n--\n");
  const std::string_view output = sections.empty() ? std::string_view() : sections[0];
  const auto section = [&sections](size_t i) {
    return i < sections.size() ? sections[i] : std::string_view();
  };
  CheckOutcome(how, output);
  CheckPhoneList(output);
  CheckDisplayName(section(1), section(2), section(3));
  return 0;
}
