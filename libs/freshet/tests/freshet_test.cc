// libfreshet through its C entry points against a real HTTP server on 127.0.0.1
// (feed_server.py), with a key pair made here: the check's outcomes and the verified download.
#include "freshet/freshet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "marrow/utility_app.h"
#include "marrow/utility_string.h"
#include "verify.h"

namespace {

namespace fs = std::filesystem;

// Deleter that lets std::unique_ptr release an OpenSSL key with EVP_PKEY_free, so a key goes away
// on every return path, including a failed ASSERT.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Makes a fresh Ed25519 key pair, or holds null if generation fails; callers assert on the result.
Key NewKey() {
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
}

// Writes only the public half in PEM form, which is what the product tree's update-key.pem holds.
// The ASSERTs return early from this void helper on failure.
void WritePublicKeyPem(EVP_PKEY* key, const fs::path& path) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(PEM_write_PUBKEY(file, key), 1);
  std::fclose(file);
}

// Signs `message` with Ed25519 and returns the signature as base64 text, or an empty string if
// signing fails.
std::string SignBase64(EVP_PKEY* key, const std::string& message) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // An Ed25519 signature is always 64 bytes, so this buffer fits it exactly.
  unsigned char signature[64];
  size_t length = sizeof(signature);
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return {};
  // 64 bytes encode to 88 base64 characters plus the terminating NUL that EVP_EncodeBlock writes,
  // well inside 128.
  unsigned char text[128];
  const int textLength = EVP_EncodeBlock(text, signature, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(textLength));
}

// Hex SHA-256 computed with freshet's own digest class, so the test's digests come from the same
// code path the library uses.
std::string Sha256Hex(const std::string& bytes) {
  freshet::Sha256 digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.HexDigest();
}

// What the maker signs for an installer offered as `version`: the version, a line feed and the
// installer's digest.
std::string SignedText(const std::string& version, const std::string& installer) {
  // For example, version "2.1.0" and installer "old" give "2.1.0\n" followed by the 64 hex
  // characters of the digest of "old".
  return version + "\n" + Sha256Hex(installer);
}

// Creates missing parent folders first, so publishing under a new site name needs no setup. It
// also truncates, so republishing replaces the old bytes.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Whole file as raw bytes; binary mode keeps line feeds unchanged.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Bytes that differ at every position from a shifted copy, larger than one transfer chunk.
std::string InstallerBytes(size_t size, unsigned seed) {
  // Worked example with seed 3: byte 0 is 3 and byte 1 is 134. Byte 512 is (67072 + 3 + 1) & 0xff
  // = 4, so the i >> 9 term shifts the pattern every 512 bytes.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed + (i >> 9)) & 0xff);
  return bytes;
}

// Writes a self-signed server certificate for the host name `dnsName`, and its key, as PEM.
void MakeServerCertificate(const std::string& dnsName, const fs::path& certPath,
                           const fs::path& keyPath) {
  // Uses an EC P-256 key for the TLS server, separate from the Ed25519 signing key.
  const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  ASSERT_NE(key, nullptr);
  std::unique_ptr<X509, void (*)(X509*)> cert(X509_new(), X509_free);
  X509* c = cert.get();
  // The value 2 selects X.509 version 3, which is needed to carry the extensions added below.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
  // Valid from one hour ago until one day ahead, so a small clock difference does not make it not
  // yet valid.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
  X509_set_pubkey(c, key.get());
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(dnsName.c_str()), -1, -1, 0);
  // Issuer equals subject, which makes the certificate self-signed.
  X509_set_issuer_name(c, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The same certificate is passed as both issuer and subject to the extension context, as a
  // self-signed certificate requires.
  X509V3_set_ctx(&context, c, c, nullptr, nullptr, 0);
  // The subjectAltName holds the only host name the certificate covers, and CA:TRUE lets the
  // certificate act as its own trust anchor once passed to LUTestTrustCertificates.
  const std::pair<int, std::string> extensions[] = {{NID_subject_alt_name, "DNS:" + dnsName},
                                                    {NID_basic_constraints, "critical,CA:TRUE"}};
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    ASSERT_NE(extension, nullptr) << value;
    // X509_add_ext stores its own copy, so the local extension is freed right after.
    X509_add_ext(c, extension, -1);
    X509_EXTENSION_free(extension);
  }
  ASSERT_GT(X509_sign(c, key.get(), EVP_sha256()), 0);
  FILE* certFile = std::fopen(certPath.c_str(), "w");
  FILE* keyFile = std::fopen(keyPath.c_str(), "w");
  ASSERT_TRUE(certFile != nullptr && keyFile != nullptr);
  EXPECT_EQ(PEM_write_X509(certFile, c), 1);
  EXPECT_EQ(PEM_write_PrivateKey(keyFile, key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  std::fclose(certFile);
  std::fclose(keyFile);
}

// A port on 127.0.0.1 that nothing listens on: bound once by the kernel's choice, then freed.
int ClosedPort() {
  // Port 0 in a zeroed address lets the kernel pick a free port; getsockname then reads the chosen
  // port back before the socket is closed.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The update site: feed_server.py serving `root`, started here and stopped by its pid.
class UpdateSite {
 public:
  // `tls` adds the server's options for HTTPS ("--cert", file, "--key", file).
  UpdateSite(const fs::path& root, const fs::path& log, std::vector<std::string> tls = {})
      : log_(log) {
    // FRESHET_PYTHON and FRESHET_FEED_SERVER are supplied at build time. The strings in args back
    // the argv pointers, so args must stay alive until execv.
    std::vector<std::string> args = {
        FRESHET_PYTHON, FRESHET_FEED_SERVER, "--root", root.string(), "--log",
        log.string(),   "--max-requests",    "400",    "--lifetime",  "600"};
    args.insert(args.end(), tls.begin(), tls.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    int output[2];
    // If the pipe cannot be made, the server is never started; pid_ stays -1 and port_ stays 0,
    // which callers assert against.
    if (pipe(output) != 0)
      return;
    pid_ = fork();
    // In the child, the pipe's write end replaces stdout, so the server's port line reaches the
    // parent. If execv fails, exit code 127 ends the child without running the parent's cleanup.
    if (pid_ == 0) {
      dup2(output[1], STDOUT_FILENO);
      close(output[0]);
      close(output[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent closes its copy of the write end. Otherwise a child that fails to start would
    // never produce end-of-file, and fscanf would block.
    close(output[1]);
    // The server's first line is its port; reading it waits until it listens.
    FILE* stream = fdopen(output[0], "r");
    // A child that failed to exec closes the pipe without output, so fscanf fails and port_
    // becomes 0.
    if (stream == nullptr || std::fscanf(stream, "%d", &port_) != 1)
      port_ = 0;
    if (stream != nullptr)
      std::fclose(stream);
  }
  // Stops the server and reaps it, so no server process is left behind after a test.
  ~UpdateSite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Every request path served so far, in order.
  std::vector<std::string> Requests() const {
    // Each log line is taken to be "<something> <path>", and only the part after the first space
    // is kept. A line with no space is kept whole, because npos + 1 wraps to 0.
    std::vector<std::string> paths;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      paths.push_back(line.substr(line.find(' ') + 1));
    return paths;
  }
  // Counts logged paths that start with `prefix`; rfind at position 0 is a prefix test.
  size_t CountRequests(const std::string& prefix) const {
    size_t count = 0;
    for (const std::string& path : Requests())
      count += path.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

 private:
  // Each site writes its own log file, so the HTTPS site's requests do not mix with the main
  // site's.
  fs::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// LUFreeLUUpdateData releases the whole chain from the head, so a List frees every entry together
// with its descriptions.
struct ListFree {
  void operator()(LUUpdateData* list) const { LUFreeLUUpdateData(list); }
};
using List = std::unique_ptr<LUUpdateData, ListFree>;

// One feed entry as the tests publish it.
struct Offer {
  // The defaults match SignedOffer, which signs version 2.1.0 and writes installer.bin.
  std::string version = "2.1.0";
  std::string url = "installer.bin";
  std::string sha256;
  std::string signatureMember;  // the whole member: "\"signature\":\"...\""
  std::vector<std::string> descriptions;
};

// Fields go into the JSON exactly as given, without escaping. signatureMember sits between two
// commas, so it must be one complete member. For example, descriptions {"a", "b"} give
// "descriptions":["a","b"].
std::string EntryJson(const Offer& offer) {
  std::string json = R"({"version":")" + offer.version + R"(","url":")" + offer.url +
                     R"(","sha256":")" + offer.sha256 + "\"," + offer.signatureMember +
                     R"(,"descriptions":[)";
  for (size_t i = 0; i < offer.descriptions.size(); ++i)
    json += (i == 0 ? "\"" : ",\"") + offer.descriptions[i] + "\"";
  return json + "]}";
}

class FreshetTest : public testing::Test {
 protected:
  // Runs once for all tests: a fresh temporary tree, one signing key, a product folder holding the
  // public key, and one HTTP site shared by every test.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/freshet-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in `pattern` in place, so `pattern` then names the new folder.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top_ = new fs::path(pattern);
    fs::create_directories(*top_ / "site");
    fs::create_directories(*top_ / "downloads");
    // The key is released from its unique_ptr so that it can live in a static; TearDownTestSuite
    // frees it.
    key_ = NewKey().release();
    ASSERT_NE(key_, nullptr);
    // The product tree whose Resources/update-key.pem holds the test's public key.
    fs::create_directories(*top_ / "product" / "Resources");
    WritePublicKeyPem(key_, *top_ / "product" / "Resources" / "update-key.pem");
    // Points the library at the product tree; NoKeyNoDownload shows that the library reads its
    // verification key from Resources/update-key.pem there.
    BASUtilityApp::SetProductInstallDir(
        BASUtilityString::ToWide((*top_ / "product").string()).c_str());
    // The site serves every name published under site/, so tests separate their data only by the
    // name they publish under.
    site_ = new UpdateSite(*top_ / "site", *top_ / "requests.log");
    ASSERT_NE(site_->port(), 0) << "the update site did not start";
  }
  static void TearDownTestSuite() {
    delete site_;
    EVP_PKEY_free(key_);
    fs::remove_all(*top_);
    delete top_;
  }
  void SetUp() override {
    LUTestAllowLoopbackHttp(1);
    LUSetDownloadFolder(Downloads().c_str());
  }
  // Resets both test switches, so a test that turns http off or trusts a certificate does not
  // affect the next test.
  void TearDown() override {
    LUTestAllowLoopbackHttp(0);
    LUTestTrustCertificates(nullptr);
  }

  static fs::path Downloads() { return *top_ / "downloads"; }
  static std::string Site(const std::string& name) { return site_->Url("/" + name); }
  // A site's feed and files live under <name>/update/; requests for them arrive as
  // /<name>/update/..., as the HTTPS test's log shows.
  static fs::path UpdateFolder(const std::string& name) { return *top_ / "site" / name / "update"; }
  static void PublishFeed(const std::string& name, const std::string& json) {
    WriteFile(UpdateFolder(name) / "feed.json", json);
  }
  static void PublishOffers(const std::string& name, const std::vector<Offer>& offers) {
    // For example, two offers give {"entries":[{...},{...}]}, and no offers give {"entries":[]}.
    std::string json = R"({"entries":[)";
    for (size_t i = 0; i < offers.size(); ++i)
      json += (i == 0 ? "" : ",") + EntryJson(offers[i]);
    PublishFeed(name, json + "]}");
  }
  // An offer of `installer` as version 2.1.0, published under `name`, digest and inline
  // signature right.
  static Offer SignedOffer(const std::string& name, const std::string& installer) {
    WriteFile(UpdateFolder(name) / "installer.bin", installer);
    Offer offer;
    offer.sha256 = Sha256Hex(installer);
    offer.signatureMember =
        "\"signature\":\"" + SignBase64(key_, SignedText(offer.version, installer)) + "\"";
    offer.descriptions = {"Faster export"};
    return offer;
  }
  // Runs one check and hands whatever head pointer comes back to `list`, so any list the library
  // builds is freed even when an expectation fails.
  static int32_t Check(const std::string& site, const char* version, List* list) {
    const LUCheckRequest request = {.brandSite = site.c_str(),
                                    .brandName = "Tarvolin",
                                    .productName = "Tarvolin Ostrevan",
                                    .version = version,
                                    .productType = 0,
                                    .reserved = 0};
    // A non-null value that is not a list; the List checks after the call show whether the library
    // really wrote the out pointer.
    LUUpdateData* head = reinterpret_cast<LUUpdateData*>(&head);  // must be overwritten
    const int32_t result = LUCheckForUpdate(&head, &request);
    list->reset(head);
    return result;
  }
  // Counts every file and folder under the downloads folder at any depth; 0 means a download left
  // nothing behind.
  static size_t DownloadsLeft() {
    size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(Downloads());
         it != fs::recursive_directory_iterator(); ++it)
      ++count;
    return count;
  }

  // These statics are shared by all tests; they are set in SetUpTestSuite and released in
  // TearDownTestSuite.
  static fs::path* top_;
  static EVP_PKEY* key_;
  static UpdateSite* site_;
};

fs::path* FreshetTest::top_ = nullptr;
EVP_PKEY* FreshetTest::key_ = nullptr;
UpdateSite* FreshetTest::site_ = nullptr;

// Copies a description chain into a vector in list order, keeping empty lines.
std::vector<std::string> Lines(const LUDescription* line) {
  std::vector<std::string> lines;
  for (; line != nullptr; line = line->next)
    lines.push_back(line->text);
  return lines;
}

TEST_F(FreshetTest, FoundListsTheNewerEntriesNewestFirst) {
  // All offers reuse the signature and digest of "old" signed as 2.1.0; this test only checks the
  // listing, not the download.
  Offer older = SignedOffer("found", "old");
  older.version = "2.0.25";
  Offer same = older;
  same.version = "2.0.26";
  Offer tenth = older;
  // The version is compared part by part as numbers: 100 > 26 puts 2.0.100 above 2.0.26, although
  // the text "100" sorts before "26".
  tenth.version = "2.0.100";
  tenth.url = "files/i-2.0.100.bin";
  // An uppercase digest in the feed comes back lowercase in checksum.
  tenth.sha256 = std::string(64, 'E');
  tenth.signatureMember = R"("signature_url":"files/i-2.0.100.sig")";
  tenth.descriptions = {};
  Offer newest = older;
  newest.version = "2.1.0";
  newest.descriptions = {"First line", "", "Third line"};
  // Published oldest first and out of order. Against 2.0.26, only 2.1.0 and 2.0.100 are newer, and
  // they must come back newest first; 2.0.26 itself is equal and left out.
  PublishOffers("found", {older, tenth, same, newest});

  List list;
  ASSERT_EQ(Check(Site("found"), "2.0.26", &list), LU_CHECK_FOUND);
  const LUUpdateData* first = list.get();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->version, "2.1.0");
  // Relative urls are resolved against the site's update/ folder.
  EXPECT_EQ(first->remotePath, Site("found") + "/update/installer.bin");
  // localPath stays null until LUDownloadUpdate stores the file.
  EXPECT_EQ(first->localPath, nullptr);
  EXPECT_STREQ(first->checksum, older.sha256.c_str());
  EXPECT_EQ(Lines(first->descriptions), (std::vector<std::string>{"First line", "", "Third line"}));
  EXPECT_NE(first->signature, nullptr);
  EXPECT_EQ(first->signatureUrl, nullptr);
  const LUUpdateData* second = first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->version, "2.0.100");
  EXPECT_EQ(second->remotePath, Site("found") + "/update/files/i-2.0.100.bin");
  EXPECT_STREQ(second->checksum, std::string(64, 'e').c_str());
  EXPECT_EQ(second->descriptions, nullptr);
  EXPECT_EQ(second->signature, nullptr);
  // A signature_url is resolved the same way as the installer url, and the inline signature stays
  // null.
  EXPECT_EQ(second->signatureUrl, Site("found") + "/update/files/i-2.0.100.sig");
  EXPECT_EQ(second->next, nullptr);
}

// Both an entry equal to the running version and an empty feed count as up to date, with no list.
TEST_F(FreshetTest, UpToDateWhenNothingIsNewer) {
  Offer same = SignedOffer("current", "x");
  same.version = "2.0.26";
  Offer older = same;
  older.version = "2.0.9";
  PublishOffers("current", {same, older});
  PublishFeed("empty", R"({"entries":[]})");
  for (const char* name : {"current", "empty"}) {
    List list;
    EXPECT_EQ(Check(Site(name), "2.0.26", &list), LU_CHECK_UP_TO_DATE) << name;
    EXPECT_EQ(list, nullptr) << name;
  }
}

TEST_F(FreshetTest, FailedChecksLeaveNoList) {
  // The entry lacks sha256 and a signature, so the feed parses but is rejected as a feed error.
  PublishFeed("malformed", R"({"entries":[{"version":"2.1.0","url":"i.bin"}]})");
  PublishFeed("not-json", "<html>Moved</html>");
  // Valid JSON, but past the feed's size cap.
  PublishFeed("too-large", R"({"entries":[]})" + std::string(1024 * 1024 + 1, ' '));
  // The feed itself is valid. The case below reaches it only through the server's /to-http/ path.
  PublishFeed("via-http-redirect", R"({"entries":[]})");
  const struct {
    const char* name;
    std::string site;
    int32_t expected;
  } kCases[] = {
      {.name = "malformed entry", .site = Site("malformed"), .expected = LU_ERROR_FEED},
      {.name = "not JSON", .site = Site("not-json"), .expected = LU_ERROR_FEED},
      {.name = "no feed (404)", .site = Site("nowhere"), .expected = LU_ERROR_NETWORK},
      {.name = "feed too large", .site = Site("too-large"), .expected = LU_ERROR_NETWORK},
      {.name = "redirect to plain http",
       .site = site_->Url("/to-http/via-http-redirect"),
       .expected = LU_ERROR_NETWORK},
      {.name = "unreachable",
       .site = "http://127.0.0.1:" + std::to_string(ClosedPort()),
       .expected = LU_ERROR_NETWORK},
      {.name = "plain http elsewhere",
       .site = "http://localhost:" + std::to_string(site_->port()) + "/not-json",
       .expected = LU_ERROR_NETWORK},
  };
  // Each failure must give its code and set the out pointer to null.
  for (const auto& c : kCases) {
    List list;
    EXPECT_EQ(Check(c.site, "2.0.26", &list), c.expected) << c.name;
    EXPECT_EQ(list, nullptr) << c.name;
  }
  // The redirect was answered, and its http:// target never asked for.
  EXPECT_EQ(site_->CountRequests("/to-http/via-http-redirect/"), 1u);
  EXPECT_EQ(site_->CountRequests("/via-http-redirect/"), 0u);
}

// With the switch off, plain http is refused before any request goes out; with it on, the same
// site answers with exactly one request.
TEST_F(FreshetTest, PlainHttpIsRefusedUnlessTheTestSwitchIsOn) {
  PublishFeed("switch", R"({"entries":[]})");
  LUTestAllowLoopbackHttp(0);
  List list;
  EXPECT_EQ(Check(Site("switch"), "2.0.26", &list), LU_ERROR_NETWORK);
  EXPECT_EQ(site_->CountRequests("/switch/"), 0u);
  LUTestAllowLoopbackHttp(1);
  EXPECT_EQ(Check(Site("switch"), "2.0.26", &list), LU_CHECK_UP_TO_DATE);
  EXPECT_EQ(site_->CountRequests("/switch/"), 1u);
}

// All requests point to an https site, so only the field that is changed can be the cause of the
// failure.
TEST_F(FreshetTest, RequestsThatCannotBeChecked) {
  const LUCheckRequest good = {.brandSite = "https://updates.example",
                               .brandName = "Tarvolin",
                               .productName = "Tarvolin Ostrevan",
                               .version = "2.0.26",
                               .productType = 0,
                               .reserved = 0};
  LUCheckRequest noSite = good;
  noSite.brandSite = "";
  LUCheckRequest nullSite = good;
  nullSite.brandSite = nullptr;
  LUCheckRequest badVersion = good;
  badVersion.version = "2.0.x";
  LUCheckRequest nullVersion = good;
  nullVersion.version = nullptr;
  // The last entry is a null request, which must be refused in the same way.
  const LUCheckRequest* const kRequests[] = {&noSite, &nullSite, &badVersion, &nullVersion,
                                             nullptr};
  for (const LUCheckRequest* request : kRequests) {
    // The same non-null value as in Check, so a refusal must still clear the out pointer.
    LUUpdateData* list = reinterpret_cast<LUUpdateData*>(&list);
    EXPECT_EQ(LUCheckForUpdate(&list, request), LU_ERROR_ARGUMENT);
    EXPECT_EQ(list, nullptr);
  }
  // A null out pointer is refused even when the request is good.
  EXPECT_EQ(LUCheckForUpdate(nullptr, &good), LU_ERROR_ARGUMENT);
  // Freeing a null list must be harmless.
  LUFreeLUUpdateData(nullptr);
}

// Plain http is off, so only HTTPS can succeed. This site serves the same root as the shared site
// but keeps its own log.
TEST_F(FreshetTest, HttpsWithTheServerCertificateChecked) {
  LUTestAllowLoopbackHttp(0);
  const fs::path cert = *top_ / "tls-cert.pem";
  const fs::path key = *top_ / "tls-key.pem";
  MakeServerCertificate("localhost", cert, key);
  UpdateSite tls(*top_ / "site", *top_ / "tls-requests.log",
                 {"--cert", cert.string(), "--key", key.string()});
  ASSERT_NE(tls.port(), 0) << "the HTTPS update site did not start";
  // 100 KiB, more than one transfer chunk.
  const std::string installer = InstallerBytes(100 * 1024, 21);
  PublishOffers("tls", {SignedOffer("tls", installer)});
  const std::string site = "https://localhost:" + std::to_string(tls.port()) + "/tls";
  // The same server reached by IP address, which is not in the certificate's subjectAltName.
  const std::string otherName = "https://127.0.0.1:" + std::to_string(tls.port()) + "/tls";

  List list;
  // The system's store does not know the test's certificate.
  EXPECT_EQ(Check(site, "2.0.26", &list), LU_ERROR_NETWORK);
  LUTestTrustCertificates(cert.c_str());
  // Trusted, but issued for another name than the one asked for.
  EXPECT_EQ(Check(otherName, "2.0.26", &list), LU_ERROR_NETWORK);
  ASSERT_EQ(Check(site, "2.0.26", &list), LU_CHECK_FOUND);
  EXPECT_EQ(list->remotePath, site + "/update/installer.bin");
  ASSERT_EQ(LUDownloadUpdate(list.get(), nullptr, nullptr), LU_DOWNLOAD_DONE);
  EXPECT_EQ(ReadFile(list->localPath), installer);
  // The download's folder is removed, so later DownloadsLeft checks start from empty.
  fs::remove_all(fs::path(list->localPath).parent_path());
  // Only the trusted connections got as far as a request: the feed and the installer.
  EXPECT_EQ(tls.Requests(),
            (std::vector<std::string>{"/tls/update/feed.json", "/tls/update/installer.bin"}));
}

// Records the progress callback's calls and cancels at the n-th, or at the first that knows the
// total, when asked.
struct Progress {
  int cancelAtCall = 0;  // 0: never
  bool cancelOnceTotalKnown = false;
  std::vector<std::pair<double, double>> calls;

  // `user` is the Progress passed to LUDownloadUpdate. cancelAtCall counts from 1, so a value of 1
  // cancels at the very first call.
  static int32_t Callback(void* user, double total, double soFar) {
    auto* progress = static_cast<Progress*>(user);
    progress->calls.emplace_back(total, soFar);
    const bool cancel = static_cast<int>(progress->calls.size()) == progress->cancelAtCall ||
                        (progress->cancelOnceTotalKnown && total > 0);
    return cancel ? LU_PROGRESS_CANCEL : LU_PROGRESS_CONTINUE;
  }
};

// Runs once with an inline signature and once with a signature file. Each run uses its own site
// name and seed, so the two installers differ.
TEST_F(FreshetTest, DownloadStoresAVerifiedInstallerPrivately) {
  for (const bool signatureByUrl : {false, true}) {
    SCOPED_TRACE(signatureByUrl ? "signature_url" : "signature");
    const std::string name = signatureByUrl ? "download-sig-url" : "download";
    const std::string installer = InstallerBytes(300 * 1024, signatureByUrl ? 7 : 3);
    Offer offer = SignedOffer(name, installer);
    if (signatureByUrl) {
      // The signature file ends in a line feed, which the library must accept.
      WriteFile(UpdateFolder(name) / "installer.bin.sig",
                SignBase64(key_, SignedText(offer.version, installer)) + "\n");
      offer.signatureMember = R"("signature_url":"installer.bin.sig")";
    }
    PublishOffers(name, {offer});
    List list;
    ASSERT_EQ(Check(Site(name), "2.0.26", &list), LU_CHECK_FOUND);

    Progress progress;
    ASSERT_EQ(LUDownloadUpdate(list.get(), Progress::Callback, &progress), LU_DOWNLOAD_DONE);
    ASSERT_NE(list->localPath, nullptr);
    const fs::path stored = list->localPath;
    EXPECT_EQ(stored.parent_path().parent_path(), Downloads());
    EXPECT_EQ(ReadFile(stored), installer);
    struct stat file {};
    ASSERT_EQ(lstat(stored.c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    // Mode 0700 on both file and folder keeps the installer readable and runnable by its owner
    // alone.
    EXPECT_EQ(file.st_mode & 07777, 0700u);
    struct stat folder {};
    ASSERT_EQ(lstat(stored.parent_path().c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // One call per chunk at least, so-far never shrinking, ending at the announced total.
    ASSERT_GE(progress.calls.size(), 2u);
    for (size_t i = 1; i < progress.calls.size(); ++i)
      EXPECT_GE(progress.calls[i].second, progress.calls[i - 1].second);
    EXPECT_EQ(progress.calls.back(),
              std::make_pair(double(installer.size()), double(installer.size())));
    // Removes this run's folder, so the next run and later tests find the download folder empty.
    fs::remove_all(stored.parent_path());
  }
}

TEST_F(FreshetTest, DownloadsThatFailLeaveNothingBehind) {
  const std::string installer = InstallerBytes(200 * 1024, 11);
  const std::string other = InstallerBytes(200 * 1024, 12);
  // A second Ed25519 key, not the one in update-key.pem.
  const Key stranger = NewKey();
  ASSERT_NE(stranger, nullptr);
  const struct {
    const char* name;
    std::string digestOf;              // the bytes whose SHA-256 the feed gives
    std::string signatureMember = {};  // empty: the right signature inline
    std::string path;                  // the entry's address
    int cancelAtCall = 0;
    int32_t expected;
    bool cancelWhileSilent = false;  // cancel once the size is announced, before any byte
  } kCases[] = {
      {.name = "digest-mismatch",
       .digestOf = other,
       .path = "installer.bin",
       .expected = LU_ERROR_VERIFY},
      {.name = "bad-signature",
       .digestOf = installer,
       .signatureMember = "\"signature\":\"" + SignBase64(key_, SignedText("2.1.0", other)) + "\"",
       .path = "installer.bin",
       .expected = LU_ERROR_VERIFY},
      {.name = "stranger-key",
       .digestOf = installer,
       .signatureMember =
           "\"signature\":\"" + SignBase64(stranger.get(), SignedText("2.1.0", installer)) + "\"",
       .path = "installer.bin",
       .expected = LU_ERROR_VERIFY},
      // The maker's signature of this very installer, made when it was released as 2.0.30: a
      // feed must not offer it as 2.1.0.
      {.name = "signed-for-another-version",
       .digestOf = installer,
       .signatureMember =
           "\"signature\":\"" + SignBase64(key_, SignedText("2.0.30", installer)) + "\"",
       .path = "installer.bin",
       .expected = LU_ERROR_VERIFY},
      // A signature of the installer's bytes alone names no version.
      {.name = "signed-bytes-alone",
       .digestOf = installer,
       .signatureMember = "\"signature\":\"" + SignBase64(key_, installer) + "\"",
       .path = "installer.bin",
       .expected = LU_ERROR_VERIFY},
      {.name = "signature-not-64-bytes",
       .digestOf = installer,
       .signatureMember = R"("signature":"c2lnbmF0dXJl")",
       .path = "installer.bin",
       .expected = LU_ERROR_FEED},
      {.name = "signature-url-missing",
       .digestOf = installer,
       .signatureMember = R"("signature_url":"nowhere.sig")",
       .path = "installer.bin",
       .expected = LU_ERROR_NETWORK},
      {.name = "cut-short",
       .digestOf = installer,
       .path = "/truncated/cut-short/update/installer.bin",
       .expected = LU_ERROR_NETWORK},
      {.name = "redirected-to-http",
       .digestOf = installer,
       .path = "/to-http/redirected-to-http/update/installer.bin",
       .expected = LU_ERROR_NETWORK},
      {.name = "missing", .digestOf = installer, .path = "gone.bin", .expected = LU_ERROR_NETWORK},
      {.name = "cancelled",
       .digestOf = installer,
       .path = "installer.bin",
       .cancelAtCall = 1,
       .expected = LU_DOWNLOAD_CANCELLED},
      // The server announces the installer and then sends nothing: the callback is still asked
      // (the user closing the dialog), and its answer ends the wait.
      {.name = "cancelled-while-silent",
       .digestOf = installer,
       .path = "/stall/cancelled-while-silent/update/installer.bin",
       .expected = LU_DOWNLOAD_CANCELLED,
       .cancelWhileSilent = true},
  };
  // Each case publishes under its own name, so its installer, feed and request log entries stay
  // separate from other cases.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Offer offer = SignedOffer(c.name, installer);
    // Overrides the right digest from SignedOffer when the case gives the digest of other bytes.
    offer.sha256 = Sha256Hex(c.digestOf);
    if (!c.signatureMember.empty())
      offer.signatureMember = c.signatureMember;
    // Relative names resolve inside the case's update/ folder. Paths starting with "/" put a
    // server-side prefix in front of the case's own published installer.
    offer.url = c.path;
    PublishOffers(c.name, {offer});
    List list;
    ASSERT_EQ(Check(Site(c.name), "2.0.26", &list), LU_CHECK_FOUND);
    Progress progress;
    progress.cancelAtCall = c.cancelAtCall;
    progress.cancelOnceTotalKnown = c.cancelWhileSilent;
    // Whatever the failure, localPath stays null and the download folder holds nothing.
    EXPECT_EQ(LUDownloadUpdate(list.get(), Progress::Callback, &progress), c.expected);
    EXPECT_EQ(list->localPath, nullptr);
    EXPECT_EQ(DownloadsLeft(), 0u);
    if (c.cancelAtCall != 0) {
      // Cancelling at call n must end the download at that call, before all bytes arrive.
      EXPECT_EQ(progress.calls.size(), size_t(c.cancelAtCall));
      EXPECT_LT(progress.calls.back().second, double(installer.size()));
    }
    if (c.cancelWhileSilent) {
      // The last call reports the announced total with 0 bytes received, so the cancel came while
      // the server was silent.
      EXPECT_EQ(progress.calls.back(), std::make_pair(double(installer.size()), 0.0));
    }
  }
}

// The check needs no key; only the download does, and it must fail before the installer is
// requested.
TEST_F(FreshetTest, NoKeyNoDownload) {
  const std::string installer = InstallerBytes(1000, 5);
  PublishOffers("no-key", {SignedOffer("no-key", installer)});
  List list;
  ASSERT_EQ(Check(Site("no-key"), "2.0.26", &list), LU_CHECK_FOUND);
  const fs::path emptyProduct = *top_ / "product-without-key";
  fs::create_directories(emptyProduct / "Resources");
  BASUtilityApp::SetProductInstallDir(BASUtilityString::ToWide(emptyProduct.string()).c_str());
  // Not a key at all, then a key of the wrong kind.
  const int32_t missing = LUDownloadUpdate(list.get(), nullptr, nullptr);
  WriteFile(emptyProduct / "Resources" / "update-key.pem",
            "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VuAyEA\n-----END PUBLIC KEY-----\n");
  const int32_t notEd25519 = LUDownloadUpdate(list.get(), nullptr, nullptr);
  // Restores the real key's folder before the expectations, so later tests still find the key.
  BASUtilityApp::SetProductInstallDir(
      BASUtilityString::ToWide((*top_ / "product").string()).c_str());
  EXPECT_EQ(missing, LU_ERROR_KEY);
  EXPECT_EQ(notEd25519, LU_ERROR_KEY);
  // Zero installer requests shows the key is checked before any byte is fetched.
  EXPECT_EQ(site_->CountRequests("/no-key/update/installer.bin"), 0u);
  EXPECT_EQ(DownloadsLeft(), 0u);
}

TEST_F(FreshetTest, EntriesThatCannotBeDownloaded) {
  // A zeroed entry has no version, url, digest or signature, so it is refused like a null one.
  LUUpdateData entry = {};
  EXPECT_EQ(LUDownloadUpdate(nullptr, nullptr, nullptr), LU_ERROR_ARGUMENT);
  EXPECT_EQ(LUDownloadUpdate(&entry, nullptr, nullptr), LU_ERROR_ARGUMENT);
  std::string version = "2.1.0/../../x";
  std::string url = Site("x") + "/i.bin";
  std::string digest(64, 'a');
  std::string signature = "c2ln";
  entry.version = version.data();
  entry.remotePath = url.data();
  entry.checksum = digest.data();
  entry.signature = signature.data();
  // A version that would put a path into the file name.
  EXPECT_EQ(LUDownloadUpdate(&entry, nullptr, nullptr), LU_ERROR_ARGUMENT);
  EXPECT_EQ(DownloadsLeft(), 0u);
}

}  // namespace
