// The update feed: where it is, which addresses are allowed, and which of its entries are newer
// than the running version. Pure functions of their arguments, safe from any thread.
#ifndef FRESHET_FEED_H_
#define FRESHET_FEED_H_

#include <string>
#include <string_view>
#include <vector>

namespace freshet {

// Which addresses a transfer may use. The loopback exception exists for tests only.
enum class UrlPolicy {
  kHttpsOnly = 1,
  kHttpsOrLoopbackHttp,  // also http:// with the host exactly 127.0.0.1
};

struct FeedEntry {
  std::string version;       // dotted digits
  std::string url;           // absolute and allowed by the policy
  std::string sha256;        // 64 lower-case hexadecimal digits
  std::string signature;     // base64 text, or empty when signatureUrl is set
  std::string signatureUrl;  // absolute and allowed, or empty when signature is set
  std::vector<std::string> descriptions;
};

struct FeedResult {
  bool ok = false;
  std::string error;               // why the feed was refused, for a log line
  std::vector<FeedEntry> entries;  // the newer ones, newest first
};

// Digits separated by single dots, each part at most 9 digits: "2", "2.0.26". Not "", "2.",
// ".2", "2..0", "2.x", "v2".
bool IsDottedVersion(std::string_view text);

// "<brandSite>/update/feed.json", one trailing '/' of the site dropped.
std::string FeedUrl(std::string_view brandSite);

// True when `url` is absolute and allowed: https with a host, or (kHttpsOrLoopbackHttp) http
// with the host 127.0.0.1. Anything libcurl's parser refuses is not allowed.
bool IsAllowedUrl(const std::string& url, UrlPolicy policy);

// `reference` resolved against `base` (an absolute or a relative address); empty when it does
// not resolve or the result is not allowed.
std::string ResolveUrl(const std::string& base, const std::string& reference, UrlPolicy policy);

// Reads the feed text fetched from `feedUrl` and keeps the entries newer than `currentVersion`
// (a dotted version), newest first. Any malformed entry refuses the whole feed.
FeedResult ParseFeed(std::string_view json, const std::string& feedUrl,
                     std::string_view currentVersion, UrlPolicy policy);

}  // namespace freshet

#endif  // FRESHET_FEED_H_
