/*
 * Keeps the update logic apart from windows: the found-version list to and from JSON text, the
 * release-notes text, the size line, and UpdateState. UpdateState tracks one check and one
 * download at a time. BeginCheck starts a check, and EndCheck parses the list text and stores any
 * entries found. BeginDownload hands out the first entry with a fresh cancel flag shared with the
 * download. EndDownload drops both the entries and the flag, so the next request checks again.
 */
#include "update/update_model.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "marrow/utility_file.h"
#include "marrow/utility_string.h"

namespace ostrevan::update {
namespace {

const char* StringMember(const rapidjson::Value& object, const char* key) {
  const auto member = object.FindMember(key);
  return member != object.MemberEnd() && member->value.IsString() ? member->value.GetString()
                                                                  : nullptr;
}

// The value is cast to unsigned; DownloadSizeLine clamps it to zero or more before calling.
std::string SizeText(int64_t bytes) {
  wchar_t* text = BASUtilityFile::ZLGetFormatSizeFromBytes(static_cast<uint64_t>(bytes));
  std::string utf8 = text == nullptr ? std::string() : BASUtilityString::ToUtf8(text);
  BASUtilityString::Free(text);
  return utf8;
}

}  // namespace

std::string DownloadSizeLine(int64_t value, int64_t total, const std::string& downloadWord,
                             const std::string& totalWord) {
  // A negative total becomes 0, and the value is kept within [0, total]: 6 GiB against a 5 GiB
  // total shows 5 GiB, and -4 shows 0.
  total = std::max<int64_t>(total, 0);
  value = std::clamp<int64_t>(value, 0, total);
  return "(" + downloadWord + " " + SizeText(value) + ", " + totalWord + " " + SizeText(total) +
         ")";
}

// Keys are written in the fixed order version, md5, path_remote, descriptions. The signature keys
// are written only when non-empty, so empty and absent read back the same.
std::string ListText(const std::vector<UpdateEntry>& entries) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartArray();
  for (const UpdateEntry& entry : entries) {
    writer.StartObject();
    writer.Key("version");
    writer.String(entry.version.c_str());
    writer.Key("md5");
    writer.String(entry.checksum.c_str());
    writer.Key("path_remote");
    writer.String(entry.remotePath.c_str());
    writer.Key("descriptions");
    writer.StartArray();
    for (const std::string& line : entry.descriptions) {
      writer.String(line.c_str());
    }
    writer.EndArray();
    if (!entry.signature.empty()) {
      writer.Key("signature");
      writer.String(entry.signature.c_str());
    }
    if (!entry.signatureUrl.empty()) {
      writer.Key("signature_url");
      writer.String(entry.signatureUrl.c_str());
    }
    writer.EndObject();
  }
  writer.EndArray();
  return buffer.GetString();
}

// One malformed item rejects the whole text instead of being skipped; an empty array parses to an
// empty vector.
std::optional<std::vector<UpdateEntry>> ParseListText(const std::string& text) {
  rapidjson::Document document;
  if (document.Parse(text.c_str()).HasParseError() || !document.IsArray()) {
    return std::nullopt;
  }
  std::vector<UpdateEntry> entries;
  for (const rapidjson::Value& item : document.GetArray()) {
    if (!item.IsObject()) {
      return std::nullopt;
    }
    const char* version = StringMember(item, "version");
    const char* checksum = StringMember(item, "md5");
    const char* remote = StringMember(item, "path_remote");
    const auto descriptions = item.FindMember("descriptions");
    if (version == nullptr || checksum == nullptr || remote == nullptr ||
        descriptions == item.MemberEnd() || !descriptions->value.IsArray()) {
      return std::nullopt;
    }
    UpdateEntry entry{.version = version,
                      .remotePath = remote,
                      .checksum = checksum,
                      .descriptions = {},
                      .signature = {},
                      .signatureUrl = {}};
    // A missing or non-string signature field leaves that field empty rather than rejecting the
    // entry.
    if (const char* signature = StringMember(item, "signature"); signature != nullptr) {
      entry.signature = signature;
    }
    if (const char* address = StringMember(item, "signature_url"); address != nullptr) {
      entry.signatureUrl = address;
    }
    for (const rapidjson::Value& line : descriptions->value.GetArray()) {
      if (!line.IsString()) {
        return std::nullopt;
      }
      entry.descriptions.emplace_back(line.GetString());
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Each entry gives a "word: version" line, its description lines, then a blank line, each ending
// in CR LF.
std::string NotesText(const std::vector<UpdateEntry>& entries, const std::string& versionWord) {
  std::string notes;
  for (const UpdateEntry& entry : entries) {
    notes += versionWord + ": " + entry.version + "\r\n";
    for (const std::string& line : entry.descriptions) {
      notes += line + "\r\n";
    }
    notes += "\r\n";
  }
  return notes;
}

bool UpdateState::BeginCheck() {
  // Refused while a check runs or while found entries are held, so a held list serves later
  // requests until EndDownload drops it.
  if (checkRunning_ || found_.has_value()) {
    return false;
  }
  checkRunning_ = true;
  return true;
}

CheckOutcome UpdateState::EndCheck(bool answered, const std::string& listText, bool showAll,
                                   bool sheetTipVisible) {
  // Cleared first, so that every outcome allows a later check unless entries get stored below.
  checkRunning_ = false;
  if (!answered) {
    return showAll ? CheckOutcome::kFailedAlert : CheckOutcome::kNothing;
  }
  if (listText.empty()) {
    return showAll ? CheckOutcome::kUpToDateAlert : CheckOutcome::kNothing;
  }
  auto entries = ParseListText(listText);
  // A readable but empty list counts as a failure, not as up to date.
  if (!entries || entries->empty()) {
    return showAll ? CheckOutcome::kFailedAlert : CheckOutcome::kNothing;
  }
  found_ = std::move(*entries);
  // The entries are stored either way. Without showAll, the found tip is asked for only when the
  // tip is not already visible.
  if (showAll) {
    return CheckOutcome::kShowList;
  }
  return sheetTipVisible ? CheckOutcome::kNothing : CheckOutcome::kFoundTip;
}

std::optional<UpdateState::Download> UpdateState::BeginDownload() {
  // A non-null flag marks a running download, so only one download runs at a time.
  if (cancelled_ != nullptr || !found_ || found_->empty()) {
    return std::nullopt;
  }
  cancelled_ = std::make_shared<std::atomic<bool>>(false);
  return Download{.entry = found_->front(), .cancelled = cancelled_};
}

void UpdateState::CancelDownload() {
  if (cancelled_ != nullptr) {
    cancelled_->store(true);
  }
}

void UpdateState::EndDownload() {
  cancelled_.reset();
  found_.reset();
  // Ending a download also clears any check marked running, so the next BeginCheck succeeds.
  checkRunning_ = false;
}

}  // namespace ostrevan::update
