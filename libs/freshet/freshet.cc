// The C entry points of libfreshet: argument checks, the process-wide settings, the list the
// caller owns, and the download with its private folder and checks.
#include "freshet/freshet.h"

#include <glog/logging.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

#include "feed.h"
#include "marrow/file_replace.h"
#include "marrow/owned_text.h"
#include "marrow/small_text.h"
#include "marrow/utility_app.h"
#include "marrow/utility_file.h"
#include "marrow/utility_string.h"
#include "marrow/utility_sys.h"
#include "transport.h"
#include "verify.h"

namespace freshet {
namespace {

// Passed as maxBytes for the feed fetch only. A feed larger than this 1 MiB (1 048 576 bytes) does
// not reach ParseFeed, because FetchText does not report kDone and the check returns
// LU_ERROR_NETWORK.
constexpr uint64_t kMaxFeedBytes = 1024 * 1024;
// A 60 000 ms total limit, used for the feed and the signature fetches. DownloadUpdate does not
// set totalTimeoutMs for the installer itself.
constexpr int64_t kFeedTimeoutMs = 60 * 1000;
// A 64-byte Ed25519 signature is 88 characters of base64 (22 groups of 4), so 4 KiB leaves ample
// room for line breaks around it.
constexpr uint64_t kMaxSignatureTextBytes = 4 * 1024;
// The whole installer is read back into memory for the digest of the stored bytes, so its size
// is bounded.
constexpr uint64_t kMaxInstallerBytes = 256 * 1024 * 1024;
// Appended straight to the install folder text from BASUtilityApp, with no separator added here.
constexpr char kKeyFileInProduct[] = "Resources/update-key.pem";

// Process-wide settings shared by every call. The two strings are read and written only under the
// mutex; the loopback flag is atomic, so it is read without the lock.
struct Settings {
  std::mutex mutex;
  std::string downloadFolder;  // guarded by mutex; empty: the platform's temporary folder
  std::string trustedCaFile;   // guarded by mutex; empty: the system's certificate store
  std::atomic<bool> allowLoopbackHttp{false};
};

// A function-local static is built on first use, and C++ makes that first construction
// thread-safe.
Settings& GlobalSettings() {
  static Settings settings;
  return settings;
}

// The transport rules every transfer of a call uses, read once at its start.
TransferOptions CurrentTransport() {
  // The policy and the CA file are copied together at the start of a call, so a setter called
  // meanwhile affects only later calls.
  Settings& settings = GlobalSettings();
  TransferOptions options;
  options.policy =
      settings.allowLoopbackHttp.load() ? UrlPolicy::kHttpsOrLoopbackHttp : UrlPolicy::kHttpsOnly;
  std::lock_guard<std::mutex> lock(settings.mutex);
  options.caFile = settings.trustedCaFile;
  return options;
}

// A marrow text (heap wide copy) as UTF-8; empty for null.
std::string TakeWide(wchar_t* wide) {
  return BASUtilityString::ToUtf8(BASTakeWide(wide));
}

// A stored folder already ends with a separator (LUSetDownloadFolder adds it), so DownloadUpdate
// can append "update-<hex>" directly; an empty stored value falls back to the temporary folder.
std::string DownloadParent() {
  Settings& settings = GlobalSettings();
  {
    std::lock_guard<std::mutex> lock(settings.mutex);
    if (!settings.downloadFolder.empty())
      return settings.downloadFolder;
  }
  return BASWithTrailingSeparator(TakeWide(BASUtilitySys::GetTempDir()));
}

// For productName "Tarvolin Ostrevan", version "2.0.26" and brandName "Tarvolin" this gives
// "Tarvolin Ostrevan/2.0.26 (Tarvolin; freshet)"; null names become empty. The version is non-null
// here because CheckForUpdate checks it first.
std::string UserAgent(const LUCheckRequest& request) {
  return std::string(request.productName != nullptr ? request.productName : "") + "/" +
         request.version + " (" + (request.brandName != nullptr ? request.brandName : "") +
         "; freshet)";
}

// A malloc'ed copy for the caller's list; null for an empty text.
char* CopyText(const std::string& text) {
  // Null for empty is what makes an absent signature or signatureUrl null in the list, which the
  // exactly-one test in DownloadUpdate relies on.
  if (text.empty())
    return nullptr;
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr)
    throw std::bad_alloc();
  // size() + 1 also copies the terminating NUL that std::string keeps after its data.
  std::memcpy(copy, text.data(), text.size() + 1);
  return copy;
}

// calloc zeroes every field, so next, descriptions and localPath start null. A node linked before
// its strings are copied can therefore be freed whole at any point.
template <typename Node>
Node* NewNode() {
  Node* node = static_cast<Node*>(std::calloc(1, sizeof(Node)));
  if (node == nullptr)
    throw std::bad_alloc();
  return node;
}

// Builds the caller's list in entry order; on failure releases what was built and rethrows.
LUUpdateData* BuildList(const std::vector<FeedEntry>& entries) {
  // tail always points at the null link to fill next, so nodes are appended in entry order (newest
  // first) without walking the list.
  LUUpdateData* head = nullptr;
  LUUpdateData** tail = &head;
  try {
    for (const FeedEntry& entry : entries) {
      // Linked before its strings are copied, so a throw in a later CopyText still leaves the node
      // reachable from head and released by the catch.
      LUUpdateData* node = NewNode<LUUpdateData>();
      *tail = node;
      tail = &node->next;
      node->version = CopyText(entry.version);
      node->remotePath = CopyText(entry.url);
      node->checksum = CopyText(entry.sha256);
      node->signature = CopyText(entry.signature);
      node->signatureUrl = CopyText(entry.signatureUrl);
      LUDescription** lineTail = &node->descriptions;
      for (const std::string& line : entry.descriptions) {
        LUDescription* description = NewNode<LUDescription>();
        *lineTail = description;
        lineTail = &description->next;
        // An empty line is still a line: keep it as "" rather than null.
        description->text = line.empty() ? static_cast<char*>(std::calloc(1, 1)) : CopyText(line);
        if (description->text == nullptr)
          throw std::bad_alloc();
      }
    }
  } catch (...) {
    // head may be null when the first NewNode throws; LUFreeLUUpdateData ignores null.
    LUFreeLUUpdateData(head);
    throw;
  }
  return head;
}

// Clearing *list first means every return other than LU_CHECK_FOUND leaves it null, including the
// LU_ERROR_INTERNAL that Guarded returns when BuildList throws.
int32_t CheckForUpdate(LUUpdateData** list, const LUCheckRequest* request) {
  if (list == nullptr)
    return LU_ERROR_ARGUMENT;
  *list = nullptr;
  // Short-circuit order matters: brandSite[0] is read only after brandSite is known to be
  // non-null.
  if (request == nullptr || request->brandSite == nullptr || request->brandSite[0] == '\0' ||
      request->version == nullptr || !IsDottedVersion(request->version)) {
    LOG(WARNING) << "update check: the request lacks a brand site or a dotted version";
    return LU_ERROR_ARGUMENT;
  }
  TransferOptions options = CurrentTransport();
  const std::string feedUrl = FeedUrl(request->brandSite);
  options.maxBytes = kMaxFeedBytes;
  options.totalTimeoutMs = kFeedTimeoutMs;
  options.userAgent = UserAgent(*request);
  std::string body;
  const TransferResult fetched = FetchText(feedUrl, options, &body);
  if (fetched.status != TransferStatus::kDone) {
    LOG(WARNING) << "update check: cannot fetch the feed: " << fetched.error;
    return LU_ERROR_NETWORK;
  }
  // The policy that fetched the feed also judges every address in it, and feedUrl is the base for
  // relative ones.
  FeedResult feed = ParseFeed(body, feedUrl, request->version, options.policy);
  if (!feed.ok) {
    LOG(WARNING) << "update check: the feed " << feedUrl << " is malformed: " << feed.error;
    return LU_ERROR_FEED;
  }
  if (feed.entries.empty())
    return LU_CHECK_UP_TO_DATE;
  *list = BuildList(feed.entries);
  return LU_CHECK_FOUND;
}

// Removes a download's private folder, and whatever is in it, unless released.
class FolderCleanup {
 public:
  // Declared in DownloadUpdate only after the private folder exists. Every return before Release
  // removes that folder with any partial or rejected installer in it; remove_all with an
  // error_code reports failure instead of throwing from the destructor.
  explicit FolderCleanup(std::string folder) : folder_(std::move(folder)) {}
  ~FolderCleanup() {
    if (!folder_.empty()) {
      std::error_code error;
      std::filesystem::remove_all(folder_, error);
      if (error)
        LOG(WARNING) << "update download: cannot remove " << folder_ << ": " << error.message();
    }
  }
  FolderCleanup(const FolderCleanup&) = delete;
  FolderCleanup& operator=(const FolderCleanup&) = delete;
  void Release() { folder_.clear(); }

 private:
  std::string folder_;
};

// Empty when more than 16 bytes are asked for or RAND_bytes fails; DownloadUpdate treats an empty
// result as a storage failure.
std::string RandomHex(size_t bytes) {
  unsigned char random[16];
  if (bytes > sizeof(random) || RAND_bytes(random, static_cast<int>(bytes)) != 1)
    return {};
  return BASHexOfBytes(random, bytes);
}

// Exactly 64 characters of 0-9 and a-f. Upper case is refused, while the feed test shows ParseFeed
// lower-cases digests, so entries from a check pass.
bool IsLowerHexDigest(const char* text) {
  if (text == nullptr || std::strlen(text) != 64)
    return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f')))
      return false;
  }
  return true;
}

// The installer's detached signature: from the entry, or fetched from its address.
int32_t ReadSignature(const LUUpdateData* entry, const TransferOptions& transport,
                      std::string* signature) {
  std::string text;
  // An inline signature wins; the address is fetched only when no text is given. DownloadUpdate
  // has already ensured exactly one is set.
  if (entry->signature != nullptr) {
    text = entry->signature;
  } else {
    TransferOptions options = transport;
    options.maxBytes = kMaxSignatureTextBytes;
    options.totalTimeoutMs = kFeedTimeoutMs;
    const TransferResult fetched = FetchText(entry->signatureUrl, options, &text);
    if (fetched.status != TransferStatus::kDone) {
      LOG(WARNING) << "update download: cannot fetch the signature: " << fetched.error;
      return LU_ERROR_NETWORK;
    }
  }
  // Ed25519 signatures are always 64 bytes, so any other decoded length is refused as a malformed
  // feed rather than tried.
  if (!DecodeBase64(text, signature) || signature->size() != 64) {
    LOG(WARNING) << "update download: the signature of version " << entry->version
                 << " is not 64 bytes of base64";
    return LU_ERROR_FEED;
  }
  // LU_DOWNLOAD_DONE is 0, which is what the caller's status != 0 test relies on.
  return LU_DOWNLOAD_DONE;
}

// (signature == null) == (signatureUrl == null) is true when both or neither are set, so only
// entries with exactly one signature pass.
int32_t DownloadUpdate(LUUpdateData* entry, LUProgressCallback callback, void* user) {
  if (entry == nullptr || entry->remotePath == nullptr || entry->version == nullptr ||
      !IsDottedVersion(entry->version) || !IsLowerHexDigest(entry->checksum) ||
      (entry->signature == nullptr) == (entry->signatureUrl == nullptr)) {
    LOG(WARNING) << "update download: the entry lacks an address, a version, a digest or "
                    "exactly one signature";
    return LU_ERROR_ARGUMENT;
  }
  // The key first: without it nothing downloaded could ever be trusted.
  const std::string keyPath = TakeWide(BASUtilityApp::GetProductInstallDir()) + kKeyFileInProduct;
  std::string keyError;
  // Loaded before any network traffic, so a missing or unusable key fails with LU_ERROR_KEY
  // without downloading anything.
  const PublicKey key = LoadEd25519PublicKey(keyPath, &keyError);
  if (key == nullptr) {
    LOG(ERROR) << "update download: " << keyError;
    return LU_ERROR_KEY;
  }
  TransferOptions options = CurrentTransport();
  options.maxBytes = kMaxInstallerBytes;
  // The installer and signature requests send only "freshet", not the product and brand that the
  // feed request sends.
  options.userAgent = "freshet";
  std::string signature;
  if (const int32_t status = ReadSignature(entry, options, &signature); status != 0)
    return status;

  const std::string parent = DownloadParent();
  const std::string random = RandomHex(8);
  // For example, parent "/tmp/" and 8 random bytes give a folder "/tmp/update-" followed by the
  // hex text.
  const std::string folder = parent + "update-" + random;
  if (parent.empty() || random.empty() ||
      !BASUtilityFile::CreatePrivateDirectory(BASUtilityString::ToWide(folder).c_str())) {
    LOG(ERROR) << "update download: cannot make the private folder " << folder;
    return LU_ERROR_STORAGE;
  }
  FolderCleanup cleanup(folder);
  // The name comes from the checked version alone, never from the server.
  const std::string target = folder + "/installer-" + std::string(entry->version);
  {
    // The block ends the replacer's lifetime before the stored file is read back below.
    BASFileReplacer file(target, 0600);
    if (!file.status().ok()) {
      LOG(ERROR) << "update download: " << file.status().message;
      return LU_ERROR_STORAGE;
    }
    Sha256 digest;
    bool writeFailed = false;
    // A null callback means go on. Any answer other than LU_PROGRESS_CONTINUE stops, matching the
    // header. The same lambda serves the per-chunk path and the idle progress calls.
    auto askToGoOn = [callback, user](uint64_t total, uint64_t soFar) {
      return callback == nullptr || callback(user, static_cast<double>(total),
                                             static_cast<double>(soFar)) == LU_PROGRESS_CONTINUE;
    };
    const TransferResult fetched = Fetch(
        entry->remotePath, options,
        [&](const char* data, size_t size, uint64_t total, uint64_t soFar) {
          // Each chunk is written before it is hashed, so the digest covers exactly the bytes
          // handed to the file.
          if (!file.Write(data, size)) {
            writeFailed = true;
            return false;
          }
          digest.Update(data, size);
          return askToGoOn(total, soFar);
        },
        askToGoOn);
    // Tested before the transfer status because a write failure also stops the transfer from the
    // data callback, and it must be reported as storage, not as whatever status the transfer ends
    // with.
    if (writeFailed) {
      LOG(ERROR) << "update download: " << file.status().message;
      return LU_ERROR_STORAGE;
    }
    if (fetched.status == TransferStatus::kCancelled) {
      LOG(INFO) << "update download: version " << entry->version << " cancelled";
      return LU_DOWNLOAD_CANCELLED;
    }
    if (fetched.status != TransferStatus::kDone) {
      LOG(WARNING) << "update download: " << fetched.error;
      return LU_ERROR_NETWORK;
    }
    const std::string received = digest.HexDigest();
    // The digest of the received bytes is checked before Commit, so a mismatching download is
    // never committed.
    if (received != entry->checksum) {
      LOG(ERROR) << "update download: SHA-256 of " << entry->remotePath << " is "
                 << (received.empty() ? "unknown" : received) << ", the feed says "
                 << entry->checksum << "; discarded";
      return LU_ERROR_VERIFY;
    }
    if (!file.Commit()) {
      LOG(ERROR) << "update download: " << file.status().message;
      return LU_ERROR_STORAGE;
    }
  }
  // Checked as stored: the bytes verified are the bytes that would be run.
  const BASFileReadResult stored =
      BASUtilityFile::ReadRegularFile(target.c_str(), kMaxInstallerBytes);
  if (stored.status != BASFileReadStatus::kRead) {
    LOG(ERROR) << "update download: cannot read back " << target << ": " << stored.error;
    return LU_ERROR_STORAGE;
  }
  Sha256 storedDigest;
  storedDigest.Update(stored.contents.data(), stored.contents.size());
  if (storedDigest.HexDigest() != entry->checksum) {
    LOG(ERROR) << "update download: " << target << " changed after it was received; discarded";
    return LU_ERROR_VERIFY;
  }
  // The signature binds the digest to the version offered, so an older signed installer
  // cannot be passed off as a newer version.
  if (!VerifyEd25519(key.get(), SignedUpdateText(entry->version, entry->checksum), signature)) {
    LOG(ERROR) << "update download: the signature of version " << entry->version << " ("
               << entry->remotePath << ") does not verify against " << keyPath << "; discarded";
    return LU_ERROR_VERIFY;
  }
  // owner_all with replace sets the mode to 0700, dropping any group or other bits.
  std::error_code error;
  std::filesystem::permissions(target, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  if (error) {
    LOG(ERROR) << "update download: cannot make " << target << " executable: " << error.message();
    return LU_ERROR_STORAGE;
  }
  // The copy is made before the old path is freed: if it throws, the entry keeps its previous
  // localPath and cleanup removes the new folder.
  char* localPath = CopyText(target);
  std::free(entry->localPath);
  entry->localPath = localPath;
  // Released only after the path is stored, so the folder survives only a fully verified download.
  cleanup.Release();
  return LU_DOWNLOAD_DONE;
}

// Exceptions stop here: the caller is C.
template <typename Call>
int32_t Guarded(const char* what, Call call) {
  try {
    return call();
  } catch (const std::exception& e) {
    LOG(ERROR) << what << ": " << e.what();
  } catch (...) {
    LOG(ERROR) << what << ": unexpected failure";
  }
  return LU_ERROR_INTERNAL;
}

}  // namespace
}  // namespace freshet

extern "C" {

int32_t LUCheckForUpdate(LUUpdateData** list, const LUCheckRequest* request) {
  return freshet::Guarded("update check", [&] { return freshet::CheckForUpdate(list, request); });
}

int32_t LUDownloadUpdate(LUUpdateData* entry, LUProgressCallback callback, void* user) {
  return freshet::Guarded("update download",
                          [&] { return freshet::DownloadUpdate(entry, callback, user); });
}

// next is saved before the node is freed. localPath is freed as a string only; the installer file
// and its folder stay on disk.
void LUFreeLUUpdateData(LUUpdateData* list) {
  while (list != nullptr) {
    LUUpdateData* next = list->next;
    for (LUDescription* line = list->descriptions; line != nullptr;) {
      LUDescription* following = line->next;
      std::free(line->text);
      std::free(line);
      line = following;
    }
    std::free(list->version);
    std::free(list->remotePath);
    std::free(list->localPath);
    std::free(list->checksum);
    std::free(list->signature);
    std::free(list->signatureUrl);
    std::free(list);
    list = next;
  }
}

void LUSetDownloadFolder(const char* folder) {
  // The setters return int32_t 0 only to fit Guarded; the result is discarded.
  freshet::Guarded("update settings", [folder] {
    freshet::Settings& settings = freshet::GlobalSettings();
    // Null becomes "", and the separator is added before the lock is taken, so the allocation
    // happens outside the critical section.
    std::string text = BASWithTrailingSeparator(folder != nullptr ? folder : "");
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.downloadFolder = std::move(text);
    return int32_t{0};
  });
}

void LUTestTrustCertificates(const char* pemPath) {
  freshet::Guarded("update settings", [pemPath] {
    freshet::Settings& settings = freshet::GlobalSettings();
    // An empty path leaves caFile empty, which CurrentTransport passes on as "use the system
    // store".
    std::string path = pemPath != nullptr ? pemPath : "";
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.trustedCaFile = std::move(path);
    return int32_t{0};
  });
}

void LUTestAllowLoopbackHttp(int32_t allow) {
  // An atomic store with no lock. It takes effect at the next call's CurrentTransport; calls
  // already running keep the policy they read.
  freshet::GlobalSettings().allowLoopbackHttp.store(allow != 0);
}

}  // extern "C"
