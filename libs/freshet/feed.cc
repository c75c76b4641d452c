/*
 * Reads the update feed's JSON into checked entries, keeping only versions newer than the current
 * one, newest first. ReadEntry enforces each entry's rules and ParseFeed rejects the whole feed on
 * the first broken entry, reporting why. URLs in the feed are resolved against the feed's own
 * address by ResolveUrl, and each result must pass IsAllowedUrl under the caller's policy. FeedUrl
 * derives the feed's address from the brand site.
 */
#include "feed.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "marrow/json_util.h"
#include "marrow/small_text.h"
#include "marrow/utility_string.h"

namespace freshet {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// Returns empty when curl cannot give the part. The return string is built from raw before `owned`
// runs curl_free on it.
std::string GetPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK)
    return {};
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return raw;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Case is folded by setting bit 0x20 on both characters; it is used only against the fixed
  // scheme names below.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// The string member `name` of `object`; false when it is missing, not a string, or holds a NUL
// (which would cut the C string the caller gets).
bool StringMember(const rapidjson::Value& object, const char* name, std::string* out) {
  std::optional<std::string> text = AssJsonUtil::FindMemberText(object, name);
  if (!text.has_value() || text->find('\0') != std::string::npos)
    return false;
  *out = std::move(*text);
  return true;
}

// Reads one feed entry; on failure `error` says which rule it broke.
bool ReadEntry(const rapidjson::Value& value, const std::string& feedUrl, UrlPolicy policy,
               FeedEntry* entry, std::string* error) {
  // Rules are checked in order and the first one broken fills `error`; `entry` may be partly
  // filled by then, and the caller discards it.
  if (!value.IsObject()) {
    *error = "an entry is not an object";
    return false;
  }
  if (!StringMember(value, "version", &entry->version) || !IsDottedVersion(entry->version)) {
    *error = "an entry has no dotted \"version\"";
    return false;
  }
  const std::string where = " (version " + entry->version + ")";
  std::string url;
  // An empty result from ResolveUrl means the address could not be resolved or is not allowed by
  // the policy.
  if (!StringMember(value, "url", &url) ||
      (entry->url = ResolveUrl(feedUrl, url, policy)).empty()) {
    *error = "no allowed \"url\"" + where;
    return false;
  }
  if (!StringMember(value, "sha256", &entry->sha256) || entry->sha256.size() != 64 ||
      !std::all_of(entry->sha256.begin(), entry->sha256.end(), BASIsHexDigit)) {
    *error = "\"sha256\" is not 64 hexadecimal digits" + where;
    return false;
  }
  // Upper-case hex digits are lowered so checksums compare the same whatever case the feed used.
  std::transform(entry->sha256.begin(), entry->sha256.end(), entry->sha256.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c | 0x20 : c); });
  const bool hasSignature = value.HasMember("signature");
  const bool hasSignatureUrl = value.HasMember("signature_url");
  // Both present or both absent is rejected, so exactly one way of finding the signature reaches
  // the download.
  if (hasSignature == hasSignatureUrl) {
    *error = "not exactly one of \"signature\" and \"signature_url\"" + where;
    return false;
  }
  if (hasSignature &&
      (!StringMember(value, "signature", &entry->signature) || entry->signature.empty())) {
    *error = "\"signature\" is not a text" + where;
    return false;
  }
  std::string signatureUrl;
  if (hasSignatureUrl &&
      (!StringMember(value, "signature_url", &signatureUrl) ||
       (entry->signatureUrl = ResolveUrl(feedUrl, signatureUrl, policy)).empty())) {
    *error = "no allowed \"signature_url\"" + where;
    return false;
  }
  const auto descriptions = value.FindMember("descriptions");
  if (descriptions == value.MemberEnd() || !descriptions->value.IsArray()) {
    *error = "\"descriptions\" is not an array" + where;
    return false;
  }
  for (const auto& line : descriptions->value.GetArray()) {
    // A string whose strlen differs from its stored length holds a NUL, which would cut the C
    // string handed on.
    if (!line.IsString() || std::strlen(line.GetString()) != line.GetStringLength()) {
      *error = "a description is not a text" + where;
      return false;
    }
    entry->descriptions.emplace_back(line.GetString(), line.GetStringLength());
  }
  return true;
}

}  // namespace

// "1.20.3" passes; "", "1.", ".1", "1..2", "1.a" and any part of ten or more digits fail.
bool IsDottedVersion(std::string_view text) {
  size_t digits = 0;
  for (const char c : text) {
    if (c == '.') {
      if (digits == 0)
        return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      // Nine digits keep every part far inside the comparison's integer range.
      if (++digits > 9)
        return false;
    } else {
      return false;
    }
  }
  return digits != 0;
}

std::string FeedUrl(std::string_view brandSite) {
  // One trailing slash is dropped, so a site given with or without it yields the same feed
  // address.
  if (!brandSite.empty() && brandSite.back() == '/')
    brandSite.remove_suffix(1);
  return std::string(brandSite) + "/update/feed.json";
}

bool IsAllowedUrl(const std::string& url, UrlPolicy policy) {
  UrlHandle handle(curl_url());
  if (handle == nullptr || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  const std::string scheme = GetPart(handle.get(), CURLUPART_SCHEME);
  const std::string host = GetPart(handle.get(), CURLUPART_HOST);
  if (host.empty())
    return false;
  if (EqualsIgnoringCase(scheme, "https"))
    return true;
  return policy == UrlPolicy::kHttpsOrLoopbackHttp && EqualsIgnoringCase(scheme, "http") &&
         host == "127.0.0.1";
}

std::string ResolveUrl(const std::string& base, const std::string& reference, UrlPolicy policy) {
  UrlHandle handle(curl_url());
  // Setting the base and then the reference on one handle makes curl resolve a relative reference
  // against the base, while an absolute reference replaces it; the full result is then checked
  // against the policy.
  if (handle == nullptr || reference.empty() ||
      curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
    return {};
  std::string resolved = GetPart(handle.get(), CURLUPART_URL);
  if (resolved.empty() || !IsAllowedUrl(resolved, policy))
    return {};
  return resolved;
}

FeedResult ParseFeed(std::string_view json, const std::string& feedUrl,
                     std::string_view currentVersion, UrlPolicy policy) {
  FeedResult result;
  rapidjson::Document document;
  // The caller hands the texts on as UTF-8, so the feed must be valid UTF-8.
  document.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
  if (document.HasParseError()) {
    result.error = std::string("not JSON: ") +
                   rapidjson::GetParseError_En(document.GetParseError()) + " at byte " +
                   std::to_string(document.GetErrorOffset());
    return result;
  }
  if (!document.IsObject() || !document.HasMember("entries") || !document["entries"].IsArray()) {
    result.error = "no \"entries\" array";
    return result;
  }
  const std::string current(currentVersion);
  for (const auto& value : document["entries"].GetArray()) {
    FeedEntry entry;
    // A single broken entry fails the whole feed: the entries already kept are cleared and ok
    // stays false.
    if (!ReadEntry(value, feedUrl, policy, &entry, &result.error)) {
      result.entries.clear();
      return result;
    }
    // Entries not newer than the current version pass validation but are not kept.
    if (BASUtilityString::CompareVersion(entry.version.c_str(), current.c_str()) > 0)
      result.entries.push_back(std::move(entry));
  }
  // stable_sort puts the newest first and keeps the feed's order among versions that compare
  // equal.
  std::stable_sort(
      result.entries.begin(), result.entries.end(), [](const FeedEntry& a, const FeedEntry& b) {
        return BASUtilityString::CompareVersion(a.version.c_str(), b.version.c_str()) > 0;
      });
  result.ok = true;
  return result;
}

}  // namespace freshet
