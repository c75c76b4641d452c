#include "phone.h"

#include <rapidjson/document.h>

#include "log.h"

namespace phonesim {

namespace fs = std::filesystem;

namespace {

bool ReadStringMap(const rapidjson::Value& object, const char* name,
                   std::map<std::string, std::string>* out, std::string* error) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd())
    return true;
  if (!it->value.IsObject()) {
    *error = std::string("\"") + name + "\" must be an object of texts";
    return false;
  }
  for (const auto& member : it->value.GetObject()) {
    if (!member.value.IsString()) {
      *error = std::string("\"") + name + "\"." + member.name.GetString() + " must be a text";
      return false;
    }
    (*out)[member.name.GetString()] =
        std::string(member.value.GetString(), member.value.GetStringLength());
  }
  return true;
}

bool ReadString(const rapidjson::Value& object, const char* name, std::string* out,
                std::string* error) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd())
    return true;
  if (!it->value.IsString()) {
    *error = std::string("\"") + name + "\" must be a text";
    return false;
  }
  *out = std::string(it->value.GetString(), it->value.GetStringLength());
  return true;
}

// Banner values are separated by ';' and '='; keep them out of the values.
std::string BannerValue(const std::string& value) {
  std::string clean;
  for (char c : value) {
    if (c != ';' && c != '=' && c != '\0')
      clean.push_back(c);
  }
  return clean;
}

// "faults": {"pull": "close"|"stall", "pullPath": TEXT, "pullAfterBytes": N, "silent": BOOL,
//            "truncateShellOf": TEXT}
bool ReadFaults(const rapidjson::Value& object, PhoneFaults* faults, std::string* error) {
  auto it = object.FindMember("faults");
  if (it == object.MemberEnd())
    return true;
  const rapidjson::Value& f = it->value;
  if (!f.IsObject()) {
    *error = "\"faults\" must be an object";
    return false;
  }
  std::string action;
  if (!ReadString(f, "pull", &action, error) ||
      !ReadString(f, "pullPath", &faults->pullPath, error) ||
      !ReadString(f, "truncateShellOf", &faults->truncateShellOf, error)) {
    return false;
  }
  if (action == "close") {
    faults->pullAction = PhoneFaults::PullAction::kClose;
  } else if (action == "stall") {
    faults->pullAction = PhoneFaults::PullAction::kStall;
  } else if (!action.empty()) {
    *error = "\"faults\".pull must be \"close\" or \"stall\"";
    return false;
  }
  auto after = f.FindMember("pullAfterBytes");
  if (after != f.MemberEnd()) {
    if (!after->value.IsInt64() || after->value.GetInt64() < 0) {
      *error = "\"faults\".pullAfterBytes must be a count of bytes";
      return false;
    }
    faults->pullAfterBytes = after->value.GetInt64();
  }
  auto silent = f.FindMember("silent");
  if (silent != f.MemberEnd()) {
    if (!silent->value.IsBool()) {
      *error = "\"faults\".silent must be true or false";
      return false;
    }
    faults->silent = silent->value.GetBool();
  }
  return true;
}

}  // namespace

bool ParsePhoneState(const std::string& json, PhoneState* state, std::string* error) {
  rapidjson::Document parsedDoc;
  parsedDoc.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
  // Read through a const view: clang's C++20 mode finds comparing two non-const member
  // iterators ambiguous.
  const rapidjson::Document& doc = parsedDoc;
  if (doc.HasParseError() || !doc.IsObject()) {
    *error = "phone.json is not a JSON object";
    return false;
  }
  PhoneState parsed;
  if (!ReadStringMap(doc, "properties", &parsed.properties, error) ||
      !ReadStringMap(doc, "dumpsys", &parsed.dumpsys, error) ||
      !ReadString(doc, "screen", &parsed.screen, error) ||
      !ReadString(doc, "fileOwner", &parsed.fileOwner, error) ||
      !ReadString(doc, "fileGroup", &parsed.fileGroup, error)) {
    return false;
  }
  auto packages = doc.FindMember("packages");
  if (packages != doc.MemberEnd()) {
    if (!packages->value.IsArray()) {
      *error = "\"packages\" must be an array of texts";
      return false;
    }
    for (const auto& item : packages->value.GetArray()) {
      if (!item.IsString()) {
        *error = "\"packages\" must be an array of texts";
        return false;
      }
      parsed.packages.emplace_back(item.GetString(), item.GetStringLength());
    }
  }
  auto legacy = doc.FindMember("legacy");
  if (legacy != doc.MemberEnd()) {
    if (!legacy->value.IsBool()) {
      *error = "\"legacy\" must be true or false";
      return false;
    }
    parsed.legacy = legacy->value.GetBool();
  }
  if (!ReadFaults(doc, &parsed.faults, error))
    return false;
  *state = std::move(parsed);
  return true;
}

Phone::Phone(fs::path dir, PhoneState state, std::string json)
    : dir_(std::move(dir)), fs_(dir_ / "root"), state_(std::move(state)), json_(std::move(json)) {}

std::unique_ptr<Phone> Phone::Open(const fs::path& dir, std::string* error) {
  std::string json;
  if (!ReadHostFile(dir / "phone.json", &json)) {
    *error = "cannot read " + (dir / "phone.json").string();
    return nullptr;
  }
  PhoneState state;
  if (!ParsePhoneState(json, &state, error)) {
    *error = (dir / "phone.json").string() + ": " + *error;
    return nullptr;
  }
  std::error_code ec;
  if (!fs::is_directory(dir / "root", ec)) {
    *error = (dir / "root").string() + " is not a folder";
    return nullptr;
  }
  return std::unique_ptr<Phone>(new Phone(dir, std::move(state), std::move(json)));
}

PhoneState Phone::State() const {
  std::string json;
  bool readable = ReadHostFile(dir_ / "phone.json", &json);
  std::lock_guard<std::mutex> lock(mutex_);
  if (readable && json != json_) {
    PhoneState parsed;
    std::string error;
    if (ParsePhoneState(json, &parsed, &error)) {
      state_ = std::move(parsed);
      json_ = std::move(json);
      lastError_.clear();
    } else if (error != lastError_) {
      Log("phone.json not reloaded: %s", error.c_str());
      lastError_ = error;
    }
  }
  return state_;
}

std::string Phone::Banner(bool legacy) const {
  PhoneState state = State();
  auto prop = [&state](const char* name) {
    auto it = state.properties.find(name);
    return it == state.properties.end() ? std::string() : BannerValue(it->second);
  };
  std::string banner = "device::ro.product.name=" + prop("ro.product.name") +
                       ";ro.product.model=" + prop("ro.product.model") +
                       ";ro.product.device=" + prop("ro.product.device") + ";";
  if (!legacy)
    banner += std::string("features=") + kModernFeatures;
  return banner;
}

}  // namespace phonesim
