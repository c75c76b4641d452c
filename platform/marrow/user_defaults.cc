// Named settings sets backed by JSON files.
#include "marrow/user_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <rapidjson/error/en.h>

#include "marrow/file_replace.h"
#include "marrow/json_util.h"
#include "marrow/owned_text.h"
#include "marrow/posix_internal.h"
#include "marrow/text_internal.h"
#include "marrow/thread_annotations.h"
#include "marrow/utility_string.h"
#include "marrow/utility_sys.h"

// The state of one settings set. Every accessor takes `mutex`. Sets are created and given their
// first document while the registry lock is held, and the registry hands out pointers only under
// that lock, so `document` is set before any caller can reach the set.
struct BASUserDefaults::Impl {
  mutable Mutex mutex;
  // The current document; its root is always an object. Documents replaced by a later load
  // are retired rather than freed, so that texts handed out from them stay valid.
  std::unique_ptr<rapidjson::Document> document GUARDED_BY(mutex);
  std::vector<std::unique_ptr<rapidjson::Document>> retired GUARDED_BY(mutex);
  std::string path GUARDED_BY(mutex);  // UTF-8
  bool ok GUARDED_BY(mutex) = false;
};

namespace {

// A missing file is kept apart from a failed one: the standard set treats a missing file as an
// empty, usable set, while a named set treats it as not loaded.
enum class LoadResult { kLoaded, kMissing, kFailed };

// Reads and parses a settings file into a document whose root is an object.
LoadResult LoadDocument(const std::string& path, rapidjson::Document* document) {
  // O_CLOEXEC keeps the descriptor from leaking into programs started by exec while the file is
  // open.
  marrow::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    // A file that does not exist yet is the normal first-run case, so it is reported without
    // logging.
    if (errno == ENOENT)
      return LoadResult::kMissing;
    LOG(ERROR) << "cannot open the settings file " << path << ": " << marrow::ErrnoText(errno);
    return LoadResult::kFailed;
  }
  std::string text;
  char buffer[16384];
  // Reads until read returns 0. EINTR is retried, and any other error drops the partial text.
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      LOG(ERROR) << "cannot read the settings file " << path << ": " << marrow::ErrnoText(errno);
      return LoadResult::kFailed;
    }
    if (n == 0)
      break;
    text.append(buffer, static_cast<size_t>(n));
  }
  size_t offset = 0;
  // A leading UTF-8 BOM is skipped, so parsing starts at byte 3 of the text.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
    offset = 3;  // UTF-8 BOM
  // Iterative parsing: a deeply nested hostile file must not exhaust the stack.
  document->Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseCommentsFlag |
                  rapidjson::kParseTrailingCommasFlag>(text.data() + offset, text.size() - offset);
  // The comment and trailing-comma flags let hand-edited files load. Any remaining syntax error
  // fails the whole file rather than giving a partial set.
  if (document->HasParseError()) {
    LOG(ERROR) << "cannot parse the settings file " << path << " at offset "
               << document->GetErrorOffset() << ": "
               << rapidjson::GetParseError_En(document->GetParseError());
    return LoadResult::kFailed;
  }
  // The accessors call HasMember and FindMember on the root, which requires an object. A file
  // holding an array or number is rejected here.
  if (!document->IsObject()) {
    LOG(ERROR) << "the settings file " << path << " does not hold a JSON object";
    return LoadResult::kFailed;
  }
  return LoadResult::kLoaded;
}

// Writes bytes to path as one step (BASFileReplacer), creating its folder first.
bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
  // For "/home/u/app/UserDefaults.json" this creates "/home/u/app/". create_directories reports no
  // error when the folder already exists.
  const std::string folder = marrow::FolderOf(path);
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      LOG(ERROR) << "cannot create the folder " << folder << ": " << ec.message();
      return false;
    }
  }
  // Settings may hold personal choices: readable by the user alone.
  const BASFileReplaceStatus status = BASFileReplacer::ReplaceFile(path, bytes, 0600);
  if (!status.ok()) {
    LOG(ERROR) << status.message;
    return false;
  }
  return true;
}

// The process's sets. Sets live until DestroyAll; the registry object itself is never
// destroyed, so a set used during static destruction is still valid.
struct Registry {
  // Named sets are keyed by the caller's name. `standard` is null until InitStandardUserDefaults
  // first runs.
  Mutex mutex;
  std::map<std::string, std::unique_ptr<BASUserDefaults>> named GUARDED_BY(mutex);
  std::unique_ptr<BASUserDefaults> standard GUARDED_BY(mutex);
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// Returns -1 for any character that is not a hex digit, which callers treat as invalid input.
int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Red goes in the low byte and blue in bits 16-23. For red 0x12, green 0x34 and blue 0x56 the
// result is 0x563412.
uint32_t PackRgb(uint32_t red, uint32_t green, uint32_t blue) {
  return red | (green << 8) | (blue << 16);
}

}  // namespace

BASUserDefaults::BASUserDefaults(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BASUserDefaults::~BASUserDefaults() = default;

// Builds the path as app-data folder + brand + "/" + display name + "/UserDefaults.json", with '|'
// in the display name turned into spaces. A missing file gives an empty set and true. A failed
// load, or no app-data folder, still installs an empty set but returns false and leaves IsOk
// false.
bool BASUserDefaults::InitStandardUserDefaults(const wchar_t* brand, const wchar_t* displayName) {
  std::string display = displayName != nullptr ? marrow::WideToUtf8(displayName) : "";
  for (char& c : display) {
    if (c == '|')
      c = ' ';
  }
  const BASOwnedWide app_data(BASUtilitySys::GetAppDataDir());
  if (app_data == nullptr) {
    LOG(ERROR) << "no application-data folder for the user defaults";
  }
  const std::string base = app_data != nullptr ? marrow::WideToUtf8(app_data.get()) : "";
  const std::string path = base.empty()
                               ? std::string()
                               : base + (brand != nullptr ? marrow::WideToUtf8(brand) : "") + "/" +
                                     display + "/UserDefaults.json";

  auto document = std::make_unique<rapidjson::Document>();
  // Without a path nothing can be loaded, and WriteAll will refuse to write.
  const LoadResult result = path.empty() ? LoadResult::kFailed : LoadDocument(path, document.get());
  if (result != LoadResult::kLoaded)
    document->SetObject();
  const bool ok = result != LoadResult::kFailed;

  Registry& registry = GetRegistry();
  MutexLock lock(registry.mutex);
  // Only the first call creates the object. Later calls reload into it, so pointers from
  // StandardUserDefaults stay the same.
  if (registry.standard == nullptr) {
    auto impl = std::make_unique<Impl>();
    registry.standard.reset(new BASUserDefaults(std::move(impl)));
  }
  Impl& impl = *registry.standard->impl_;
  MutexLock set_lock(impl.mutex);
  // The old document is kept in `retired`, so strings and values handed out from it remain
  // readable after a reload.
  if (impl.document != nullptr)
    impl.retired.push_back(std::move(impl.document));
  impl.document = std::move(document);
  impl.path = path;
  impl.ok = ok;
  return ok;
}

BASUserDefaults* BASUserDefaults::StandardUserDefaults() {
  Registry& registry = GetRegistry();
  MutexLock lock(registry.mutex);
  return registry.standard.get();
}

// Installs the set only when the file loads. On a missing or bad file it returns false and leaves
// any set already under this name unchanged.
bool BASUserDefaults::InitUserDefaults(const char* name, const wchar_t* jsonFile) {
  if (name == nullptr || jsonFile == nullptr)
    return false;
  const std::string path = marrow::WideToUtf8(jsonFile);
  auto document = std::make_unique<rapidjson::Document>();
  if (LoadDocument(path, document.get()) != LoadResult::kLoaded) {
    LOG(WARNING) << "settings set \"" << name << "\" not loaded from " << path;
    return false;
  }
  Registry& registry = GetRegistry();
  MutexLock lock(registry.mutex);
  // operator[] inserts an empty slot for a new name, which is filled just below.
  std::unique_ptr<BASUserDefaults>& slot = registry.named[name];
  if (slot == nullptr) {
    slot.reset(new BASUserDefaults(std::make_unique<Impl>()));
  }
  Impl& impl = *slot->impl_;
  MutexLock set_lock(impl.mutex);
  if (impl.document != nullptr)
    impl.retired.push_back(std::move(impl.document));
  impl.document = std::move(document);
  impl.path = path;
  impl.ok = true;
  return true;
}

BASUserDefaults* BASUserDefaults::GetUserDefaults(const char* name) {
  if (name == nullptr)
    return nullptr;
  Registry& registry = GetRegistry();
  MutexLock lock(registry.mutex);
  const auto it = registry.named.find(name);
  return it != registry.named.end() ? it->second.get() : nullptr;
}

// The sets are moved out under the lock and destroyed when these locals go out of scope, after the
// lock is released. Pointers obtained earlier from StandardUserDefaults or GetUserDefaults then
// refer to destroyed sets.
void BASUserDefaults::DestroyAll() {
  std::map<std::string, std::unique_ptr<BASUserDefaults>> named;
  std::unique_ptr<BASUserDefaults> standard;
  {
    Registry& registry = GetRegistry();
    MutexLock lock(registry.mutex);
    named.swap(registry.named);
    standard.swap(registry.standard);
  }
}

bool BASUserDefaults::HasMember(const char* key) const {
  if (key == nullptr)
    return false;
  MutexLock lock(impl_->mutex);
  return impl_->document->HasMember(key);
}

// Returns a pointer into the document's own storage, not a copy. A null key, a missing key and a
// non-string value all give "".
const char* BASUserDefaults::GetString(const char* key) const {
  if (key == nullptr)
    return "";
  MutexLock lock(impl_->mutex);
  const rapidjson::Document& document = *impl_->document;
  const auto it = document.FindMember(key);
  if (it == document.MemberEnd() || !it->value.IsString())
    return "";
  return it->value.GetString();
}

// IsInt is false for doubles and for integers outside the int range, so those return 0, the same
// as a missing key.
int BASUserDefaults::GetInt(const char* key) const {
  if (key == nullptr)
    return 0;
  MutexLock lock(impl_->mutex);
  const rapidjson::Document& document = *impl_->document;
  const auto it = document.FindMember(key);
  if (it == document.MemberEnd() || !it->value.IsInt())
    return 0;
  return it->value.GetInt();
}

// Accepts "#RRGGBB" or "RRGGBB", an array [r, g, b] of 0-255, or an integer 0xRRGGBB. "#FF8000",
// [255, 128, 0] and 16744448 each give red 0xFF, green 0x80 and blue 0x00, packed as 0x0080FF. Any
// malformed value returns 0, which cannot be told apart from black.
uint32_t BASUserDefaults::GetRGB(const char* key) const {
  if (key == nullptr)
    return 0;
  MutexLock lock(impl_->mutex);
  const rapidjson::Document& document = *impl_->document;
  const auto it = document.FindMember(key);
  if (it == document.MemberEnd())
    return 0;
  const rapidjson::Value& value = it->value;
  if (value.IsString()) {
    std::string text(value.GetString(), value.GetStringLength());
    if (!text.empty() && text[0] == '#')
      text.erase(0, 1);
    if (text.size() != 6)
      return 0;
    uint32_t rgb = 0;
    for (char c : text) {
      const int digit = HexDigit(c);
      if (digit < 0)
        return 0;
      rgb = (rgb << 4) | static_cast<uint32_t>(digit);
    }
    return PackRgb(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
  }
  if (value.IsArray()) {
    if (value.Size() != 3)
      return 0;
    uint32_t parts[3];
    for (rapidjson::SizeType i = 0; i < 3; ++i) {
      if (!value[i].IsInt() || value[i].GetInt() < 0 || value[i].GetInt() > 255)
        return 0;
      parts[i] = static_cast<uint32_t>(value[i].GetInt());
    }
    return PackRgb(parts[0], parts[1], parts[2]);
  }
  // A double such as 1.5 fails IsInt64 and falls through to 0.
  if (value.IsInt64()) {
    const int64_t rgb = value.GetInt64();
    if (rgb < 0 || rgb > 0xFFFFFF)
      return 0;
    const auto u = static_cast<uint32_t>(rgb);
    return PackRgb(u >> 16, (u >> 8) & 0xFF, u & 0xFF);
  }
  return 0;
}

// Returns a pointer into the current document rather than a copy. The lock is released before the
// caller reads it.
const rapidjson::Value* BASUserDefaults::GetValueObject(const char* key) const {
  if (key == nullptr)
    return nullptr;
  MutexLock lock(impl_->mutex);
  const rapidjson::Document& document = *impl_->document;
  const auto it = document.FindMember(key);
  return it != document.MemberEnd() ? &it->value : nullptr;
}

// Changes only the in-memory document; nothing reaches the file until WriteAll. An existing key of
// any type becomes an integer.
void BASUserDefaults::SetInt(const char* key, int value) {
  if (key == nullptr)
    return;
  MutexLock lock(impl_->mutex);
  rapidjson::Document& document = *impl_->document;
  if (document.HasMember(key)) {
    document[key].SetInt(value);
  } else {
    document.AddMember(rapidjson::Value(key, document.GetAllocator()), rapidjson::Value(value),
                       document.GetAllocator());
  }
}

// A null value is stored as "". Both key and value are copied into the document's allocator.
void BASUserDefaults::SetString(const char* key, const char* value) {
  if (key == nullptr)
    return;
  MutexLock lock(impl_->mutex);
  rapidjson::Document& document = *impl_->document;
  rapidjson::Value text(value != nullptr ? value : "", document.GetAllocator());
  if (document.HasMember(key)) {
    document[key] = text;
  } else {
    document.AddMember(rapidjson::Value(key, document.GetAllocator()), text,
                       document.GetAllocator());
  }
}

// Reports the result of the most recent load of this set.
bool BASUserDefaults::IsOk() const {
  MutexLock lock(impl_->mutex);
  return impl_->ok;
}

// Holds the set's lock through serializing and writing, so concurrent Set calls wait and the file
// gets one consistent snapshot. The path is empty when the standard set had no app-data folder.
bool BASUserDefaults::WriteAll() {
  MutexLock lock(impl_->mutex);
  if (impl_->path.empty()) {
    LOG(ERROR) << "settings set has no file to write to";
    return false;
  }
  // The base library's writer: a number the file held beyond the double range, which rapidjson
  // may read as infinity, is written as null; rapidjson's own writer would stop there and leave
  // half a file.
  std::string bytes = AssJsonUtil::ToPrettyString(*impl_->document);
  bytes.push_back('\n');
  return WriteFileAtomically(impl_->path, bytes);
}

// Returns "" when the set has no file path.
std::wstring BASUserDefaults::GetFilePath() const {
  MutexLock lock(impl_->mutex);
  return marrow::Utf8ToWide(impl_->path);
}
