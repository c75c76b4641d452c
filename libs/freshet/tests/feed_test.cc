// The feed rules without a network: which versions are offered, which feeds and addresses are
// refused, and the base64 reader the signatures go through.
#include "feed.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "verify.h"

namespace freshet {
namespace {

const std::string kFeedUrl = "https://updates.example/site/update/feed.json";
// 64 lower-case hex digits, a digest every well-formed case can share.
const std::string kDigest(64, 'a');

// A minimal valid entry with a relative url and an inline signature. "c2ln" decodes to only 3
// bytes (see the Base64 test), so ParseFeed evidently does not enforce the 64-byte length that
// ReadSignature checks at download.
std::string Entry(const std::string& version) {
  return R"({"version":")" + version + R"(","url":"i.bin","sha256":")" + kDigest +
         R"(","signature":"c2ln","descriptions":[]})";
}

// Joins the entries with commas; an empty vector yields {"entries":[]}.
std::string FeedOf(const std::vector<std::string>& entries) {
  std::string json = R"({"entries":[)";
  for (size_t i = 0; i < entries.size(); ++i)
    json += (i == 0 ? "" : ",") + entries[i];
  return json + "]}";
}

TEST(FeedVersions, OfferedOnlyWhenNumericallyNewer) {
  const struct {
    const char* current;
    const char* offered;
    bool newer;
  } kCases[] = {
      {.current = "2.0.9", .offered = "2.0.10", .newer = true},
      {.current = "2.0.10", .offered = "2.0.9", .newer = false},
      {.current = "2.0.26", .offered = "2.0.26", .newer = false},
      {.current = "2.0.26", .offered = "2.0.26.0", .newer = false},
      {.current = "2.0.26", .offered = "2.0.26.1", .newer = true},
      {.current = "2.0.26", .offered = "2.1", .newer = true},
      {.current = "2.0.26", .offered = "10.0.0", .newer = true},
      {.current = "2.0.26", .offered = "1.99.99", .newer = false},
      {.current = "2.0.26", .offered = "2.0.026", .newer = false},
      {.current = "2.0.26", .offered = "2.0.027", .newer = true},
      {.current = "2", .offered = "2.0.0.0.1", .newer = true},
      {.current = "2.0.26", .offered = "999999999", .newer = true},
  };
  // ASSERT stops at the first feed refused outright, so a parse failure is not reported as a wrong
  // count.
  for (const auto& c : kCases) {
    const FeedResult result =
        ParseFeed(FeedOf({Entry(c.offered)}), kFeedUrl, c.current, UrlPolicy::kHttpsOnly);
    ASSERT_TRUE(result.ok) << c.offered << ": " << result.error;
    EXPECT_EQ(result.entries.size(), c.newer ? 1u : 0u) << c.offered << " against " << c.current;
  }
}

// "2.0.3" is dropped as older than "2.0.26", and "2.0.100" sorts above "2.0.99" because parts
// compare as numbers, not as text.
TEST(FeedVersions, NewestFirstWhateverTheFeedOrder) {
  const FeedResult result = ParseFeed(
      FeedOf({Entry("2.0.27"), Entry("2.0.100"), Entry("2.0.3"), Entry("2.1.0"), Entry("2.0.99")}),
      kFeedUrl, "2.0.26", UrlPolicy::kHttpsOnly);
  ASSERT_TRUE(result.ok) << result.error;
  std::vector<std::string> versions;
  for (const FeedEntry& entry : result.entries)
    versions.push_back(entry.version);
  EXPECT_EQ(versions, (std::vector<std::string>{"2.1.0", "2.0.100", "2.0.99", "2.0.27"}));
}

// Nine digits per part is the limit: "123456789.1" passes, "1234567890" fails. Surrounding spaces
// and a sign are refused as well.
TEST(FeedVersions, DottedDigitsOnly) {
  for (const char* good : {"2", "2.0.26", "0.0.1", "123456789.1"})
    EXPECT_TRUE(IsDottedVersion(good)) << good;
  for (const char* bad :
       {"", ".", "2.", ".2", "2..0", "2.x", "v2", "2.0-beta", " 2.0", "2.0 ", "1234567890", "-1"})
    EXPECT_FALSE(IsDottedVersion(bad)) << bad;
}

// "../files/i.bin" against .../site/update/feed.json resolves to .../site/files/i.bin, while the
// signature address stays in update/. The upper-case digest is stored lower-cased, and the empty
// description line is kept.
TEST(FeedEntries, MembersReadAndAddressesResolvedAgainstTheFeed) {
  const std::string json = R"({"entries":[{"version":"2.1.0","url":"../files/i.bin",)"
                           R"("sha256":")" +
                           std::string(64, 'C') +
                           R"(","signature_url":"i.bin.sig","descriptions":["one","","three"]}]})";
  const FeedResult result = ParseFeed(json, kFeedUrl, "2.0.26", UrlPolicy::kHttpsOnly);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(result.entries.size(), 1u);
  const FeedEntry& entry = result.entries[0];
  EXPECT_EQ(entry.url, "https://updates.example/site/files/i.bin");
  EXPECT_EQ(entry.signatureUrl, "https://updates.example/site/update/i.bin.sig");
  EXPECT_EQ(entry.signature, "");
  EXPECT_EQ(entry.sha256, std::string(64, 'c'));
  EXPECT_EQ(entry.descriptions, (std::vector<std::string>{"one", "", "three"}));
}

TEST(FeedEntries, MalformedFeedsAreRefusedWhole) {
  const std::string good = Entry("2.1.0");
  // An entry with version, url and digest but no signature or descriptions yet, so each case below
  // adds or breaks only those members.
  const std::string head = R"({"version":"2.1.0","url":"i.bin","sha256":")" + kDigest + "\"";
  const struct {
    const char* name;
    std::string json;
  } kCases[] = {
      {.name = "not JSON", .json = "<html>moved</html>"},
      {.name = "cut short", .json = FeedOf({good}).substr(0, 40)},
      {.name = "an array", .json = "[" + good + "]"},
      {.name = "no entries", .json = R"({"items":[]})"},
      {.name = "entries not an array", .json = R"({"entries":{}})"},
      {.name = "entry not an object", .json = FeedOf({good, "\"2.2.0\""})},
      {.name = "version missing",
       .json = FeedOf({R"({"url":"i.bin","sha256":")" + kDigest +
                       R"(","signature":"c2ln","descriptions":[]})"})},
      {.name = "version a number",
       .json = FeedOf({R"({"version":2,"url":"i.bin","sha256":")" + kDigest +
                       R"(","signature":"c2ln","descriptions":[]})"})},
      {.name = "version not dotted", .json = FeedOf({good, Entry("2.2.0-rc1")})},
      {.name = "url missing",
       .json = FeedOf({R"({"version":"2.1.0","sha256":")" + kDigest +
                       R"(","signature":"c2ln","descriptions":[]})"})},
      {.name = "url plain http",
       .json = FeedOf({R"({"version":"2.1.0","url":"http://updates.example/i.bin","sha256":")" +
                       kDigest + R"(","signature":"c2ln","descriptions":[]})"})},
      {.name = "url another scheme",
       .json = FeedOf({R"({"version":"2.1.0","url":"file:///etc/passwd","sha256":")" + kDigest +
                       R"(","signature":"c2ln","descriptions":[]})"})},
      {.name = "digest short",
       .json = FeedOf({R"({"version":"2.1.0","url":"i.bin","sha256":"abc",)"
                       R"("signature":"c2ln","descriptions":[]})"})},
      {.name = "digest not hexadecimal",
       .json = FeedOf({R"({"version":"2.1.0","url":"i.bin","sha256":")" + std::string(64, 'g') +
                       R"(","signature":"c2ln","descriptions":[]})"})},
      {.name = "no signature", .json = FeedOf({head + R"(,"descriptions":[]})"})},
      {.name = "both signatures",
       .json =
           FeedOf({head + R"(,"signature":"c2ln","signature_url":"s.sig","descriptions":[]})"})},
      {.name = "signature not a text",
       .json = FeedOf({head + R"(,"signature":7,"descriptions":[]})"})},
      {.name = "descriptions missing", .json = FeedOf({head + R"(,"signature":"c2ln"})"})},
      {.name = "description not UTF-8",
       .json = FeedOf({head + R"(,"signature":"c2ln","descriptions":[")" + "\xff\xfe" + "\"]}"})},
      {.name = "NUL inside a description",
       .json = FeedOf({head + R"(,"signature":"c2ln","descriptions":["a\u0000b"]})"})},
      {.name = "NUL inside the url",
       .json = FeedOf({R"({"version":"2.1.0","url":"i.bin\u0000x","sha256":")" + kDigest +
                       R"(","signature":"c2ln","descriptions":[]})"})},
      {.name = "description not a text",
       .json = FeedOf({head + R"(,"signature":"c2ln","descriptions":["a",1]})"})},
  };
  // A refused feed must give a reason and no entries, never a partial list.
  for (const auto& c : kCases) {
    const FeedResult result = ParseFeed(c.json, kFeedUrl, "2.0.26", UrlPolicy::kHttpsOnly);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_FALSE(result.error.empty()) << c.name;
    EXPECT_TRUE(result.entries.empty()) << c.name;
  }
}

TEST(FeedAddresses, HttpsEverywhereLoopbackHttpOnlyWhenAllowed) {
  const struct {
    const char* url;
    bool httpsOnly;
    bool loopbackAllowed;
  } kCases[] = {
      {.url = "https://updates.example/f.json", .httpsOnly = true, .loopbackAllowed = true},
      {.url = "HTTPS://updates.example/f.json", .httpsOnly = true, .loopbackAllowed = true},
      {.url = "https://127.0.0.1:8443/f.json", .httpsOnly = true, .loopbackAllowed = true},
      {.url = "http://127.0.0.1:8080/f.json", .httpsOnly = false, .loopbackAllowed = true},
      {.url = "http://localhost:8080/f.json", .httpsOnly = false, .loopbackAllowed = false},
      {.url = "http://127.0.0.2/f.json", .httpsOnly = false, .loopbackAllowed = false},
      {.url = "http://127.0.0.1.example/f.json", .httpsOnly = false, .loopbackAllowed = false},
      {.url = "http://127.0.0.1@updates.example/f", .httpsOnly = false, .loopbackAllowed = false},
      {.url = "http://updates.example/f.json", .httpsOnly = false, .loopbackAllowed = false},
      {.url = "ftp://updates.example/f.json", .httpsOnly = false, .loopbackAllowed = false},
      {.url = "file:///tmp/f.json", .httpsOnly = false, .loopbackAllowed = false},
      {.url = "updates.example/f.json", .httpsOnly = false, .loopbackAllowed = false},
      {.url = "", .httpsOnly = false, .loopbackAllowed = false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsAllowedUrl(c.url, UrlPolicy::kHttpsOnly), c.httpsOnly) << c.url;
    EXPECT_EQ(IsAllowedUrl(c.url, UrlPolicy::kHttpsOrLoopbackHttp), c.loopbackAllowed) << c.url;
  }
}

// One trailing '/' is dropped so the result has no doubled slash, and a path below the site is
// kept.
TEST(FeedAddresses, FeedBelowTheBrandSite) {
  EXPECT_EQ(FeedUrl("https://www.tarvolin.example"),
            "https://www.tarvolin.example/update/feed.json");
  EXPECT_EQ(FeedUrl("https://www.tarvolin.example/"),
            "https://www.tarvolin.example/update/feed.json");
  EXPECT_EQ(FeedUrl("https://www.tarvolin.example/en"),
            "https://www.tarvolin.example/en/update/feed.json");
}

// Whitespace and line breaks are skipped, a length not a multiple of 4 is refused, '=' is accepted
// only as final padding, and the URL-safe characters '-' and '_' are refused.
TEST(SignatureText, Base64) {
  const struct {
    const char* text;
    bool ok;
    const char* bytes;
  } kCases[] = {
      {.text = "c2ln", .ok = true, .bytes = "sig"},
      {.text = "c2lnbg==", .ok = true, .bytes = "sign"},
      {.text = "c2lnbmE=", .ok = true, .bytes = "signa"},
      {.text = " c2ln\r\nbmE=\n", .ok = true, .bytes = "signa"},
      {.text = "", .ok = false, .bytes = ""},
      {.text = "c2l", .ok = false, .bytes = ""},
      {.text = "c2l!", .ok = false, .bytes = ""},
      {.text = "c2=n", .ok = false, .bytes = ""},
      {.text = "c===", .ok = false, .bytes = ""},
      {.text = "c2ln-_==", .ok = false, .bytes = ""},
  };
  // The decoded bytes are compared only for accepted texts; a refused one says nothing about its
  // output.
  for (const auto& c : kCases) {
    std::string bytes;
    EXPECT_EQ(DecodeBase64(c.text, &bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace freshet
