// The decrypter's older formats: the crypt14 prefix and crypt12 header parsers, the format
// recognition, the phone's key file and the stream decryption with one fixed key file.
//
// Input byte 0, bit 0 clear: bit 1 clear, the rest is a whole ".crypt14" or ".crypt12" file, as
// found (mutated, truncated); bit 1 set, the rest is a key file. Bit 0 set: the rest is the plain
// payload of a backup built here with the fixed key, so the fuzzer reaches what lies behind an
// authentic tag: bit 1 set builds a crypt12 file (else crypt14), bit 2 compresses the payload
// with zlib (else the rest must itself be a zlib stream), bit 3 adds the MD5, bit 4 the feature
// marker after a crypt14 length byte.
//
// Checks: the header parsers agree with the format recognition and give layouts inside the
// bytes; a decryption that succeeds gave a database or ZIP file of the reported size; a file
// whose header is neither format never decrypts; every refusal names a format; a backup built
// here with a compressed database or ZIP payload decrypts to exactly that payload; no detail
// shows key material; a key file is accepted exactly when it has 158 bytes and the serialized
// byte array's header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "backup_fuzz_support.h"
#include "fuzz_support.h"
#include "phone_key_reader.h"
#include "tests/test_support.h"

namespace {

using backup_fuzz::Bytes;

constexpr uint8_t kJavaByteArray131[27] = {0xac, 0xed, 0x00, 0x05, 0x75, 0x72, 0x00, 0x02, 0x5b,
                                           0x42, 0xac, 0xf3, 0x17, 0xf8, 0x06, 0x08, 0x54, 0xe0,
                                           0x02, 0x00, 0x00, 0x78, 0x70, 0x00, 0x00, 0x00, 0x83};
constexpr uint8_t kIv[varnel::kIvBytes] = {0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,
                                           0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f};

// The bytes make_golden_phone_key.py writes from `seed`, so that its fixtures are seeds here.
Bytes Pattern(int seed, size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; ++i)
    b.push_back(static_cast<uint8_t>((seed + i * 29 + i / 7) & 0xff));
  return b;
}

// The fixed key file: the golden fixture's (data/golden_phone.key).
const Bytes& KeyFile() {
  static const Bytes file = [] {
    Bytes f(kJavaByteArray131, kJavaByteArray131 + sizeof(kJavaByteArray131));
    f.insert(f.end(), {0x00, 0x01, 0x01});
    for (auto [seed, n] : {std::pair{0x31, 32}, {0x32, 16}, {0x33, 32}, {0x34, 16}, {0x35, 32}}) {
      const Bytes part = Pattern(seed, static_cast<size_t>(n));
      f.insert(f.end(), part.begin(), part.end());
    }
    return f;
  }();
  return file;
}

const varnel::PhoneKey& Key() {
  static const varnel::PhoneKey key = [] {
    varnel::PhoneKey parsed;
    FUZZ_CHECK(varnel::ParsePhoneKeyFile(KeyFile(), &parsed) == varnel::PhoneKeyStatus::kOk,
               "the fixed key file does not parse");
    return parsed;
  }();
  return key;
}

void PutBytesField(Bytes* out, uint8_t number, const uint8_t* data, size_t size) {
  out->push_back(static_cast<uint8_t>(number << 3 | 2));
  out->push_back(static_cast<uint8_t>(size));  // every field here is shorter than 128 bytes
  out->insert(out->end(), data, data + size);
}

// A backup of `payload` as the phone writes one, with the fixed key file's salts.
Bytes BuildBackup(const uint8_t* payload, size_t size, bool crypt12, bool compress, bool md5,
                  bool marker) {
  const varnel::PhoneKey& key = Key();
  Bytes file;
  if (crypt12) {
    file = {0x00, 0x01, 0x01};
    file.insert(file.end(), key.serverSalt.begin(), key.serverSalt.end());
    file.insert(file.end(), key.googleIdSalt.begin(), key.googleIdSalt.end());
    file.insert(file.end(), kIv, kIv + sizeof(kIv));
  } else {
    Bytes cipher;
    PutBytesField(&cipher, 3, key.serverSalt.data(), key.serverSalt.size());
    PutBytesField(&cipher, 4, key.googleIdSalt.data(), key.googleIdSalt.size());
    PutBytesField(&cipher, 5, kIv, sizeof(kIv));
    Bytes message = {0x08, 0x00};  // key type 0
    PutBytesField(&message, 2, cipher.data(), cipher.size());
    file = {static_cast<uint8_t>(message.size())};
    if (marker)
      file.push_back(0x01);
    file.insert(file.end(), message.begin(), message.end());
  }

  backup_fuzz::AppendEncrypted(Key().key, kIv, backup_fuzz::PlainText(payload, size, compress),
                               &file);
  if (md5)
    backup_fuzz::AppendMd5(&file);
  if (crypt12)
    file.insert(file.end(), {'-', '-', '4', '2'});
  return file;
}

void CheckResult(const varnel::DecryptResult& result, const varnel::StringSink& sink) {
  const std::string keyHex = varnel::test_support::Hex(Key().key.data(), Key().key.size());
  FUZZ_CHECK(result.detail.find(keyHex) == std::string::npos &&
                 result.detail.find(keyHex.substr(0, 16)) == std::string::npos,
             result.detail);
  backup_fuzz::CheckSuccess(result, sink);
  if (!result.ok()) {
    FUZZ_CHECK(result.detail.find("crypt1") != std::string::npos,
               "a refusal that names no format: " + result.detail);
  }
}

void FuzzKeyFile(std::span<const uint8_t> bytes) {
  varnel::PhoneKey key;
  const varnel::PhoneKeyStatus status = varnel::ParsePhoneKeyFile(bytes, &key);
  const bool shaped = bytes.size() == varnel::kPhoneKeyFileBytes &&
                      std::memcmp(bytes.data(), kJavaByteArray131, 5) == 0 &&
                      std::memcmp(bytes.data() + 23, kJavaByteArray131 + 23, 4) == 0;
  FUZZ_CHECK((status == varnel::PhoneKeyStatus::kOk) == shaped, "key file misjudged");
  if (status == varnel::PhoneKeyStatus::kOk) {
    FUZZ_CHECK(std::memcmp(key.key.data(), bytes.data() + 126, key.key.size()) == 0,
               "key not taken from offset 126");
  }
}

void FuzzFile(std::span<const uint8_t> file) {
  varnel::PhoneKeyHeader crypt14;
  const varnel::PrefixStatus crypt14Status = varnel::ParseCrypt14Prefix(file, &crypt14);
  if (crypt14Status == varnel::PrefixStatus::kOk) {
    FUZZ_CHECK(crypt14.headerBytes <= file.size() &&
                   crypt14.format == varnel::BackupFormat::kCrypt14 &&
                   crypt14.keyType == varnel::kKeyTypePhoneKey && crypt14.footerBytes == 0,
               "inconsistent crypt14 prefix");
  }
  varnel::PhoneKeyHeader crypt12;
  const varnel::PrefixStatus crypt12Status = varnel::ParseCrypt12Header(file, &crypt12);
  const bool crypt12Shaped =
      file.size() >= varnel::kCrypt12HeaderBytes && file[0] == 0x00 && file[1] == 0x01;
  FUZZ_CHECK((crypt12Status == varnel::PrefixStatus::kOk) == crypt12Shaped,
             "crypt12 header misjudged");

  const varnel::BackupFormat format = varnel::DetectBackupFormat(file);
  if (format == varnel::BackupFormat::kCrypt14)
    FUZZ_CHECK(crypt14Status == varnel::PrefixStatus::kOk, "crypt14 recognized, not parsed");
  if (format == varnel::BackupFormat::kCrypt12)
    FUZZ_CHECK(crypt12Shaped && crypt14Status != varnel::PrefixStatus::kOk,
               "crypt12 recognized wrongly");

  varnel::MemorySource source(file);
  varnel::StringSink sink;
  varnel::BackupFormat found = varnel::BackupFormat::kUnrecognized;
  const varnel::DecryptResult result =
      varnel::DecryptWithPhoneKey(source, Key(), varnel::BackupFormat::kUnrecognized, sink, &found);
  CheckResult(result, sink);
  if (result.ok()) {
    FUZZ_CHECK(found == format && (format == varnel::BackupFormat::kCrypt14 ||
                                   format == varnel::BackupFormat::kCrypt12),
               "decrypted a file of another format");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Key();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return -1;
  const uint8_t mode = data[0];
  const std::span<const uint8_t> rest(data + 1, size - 1);

  if ((mode & 1) == 0) {
    if ((mode & 2) != 0)
      FuzzKeyFile(rest);
    else
      FuzzFile(rest);
    return 0;
  }

  const bool crypt12 = (mode & 2) != 0;
  const bool compress = (mode & 4) != 0;
  const bool md5 = (mode & 8) != 0;
  const bool marker = (mode & 16) != 0;
  const Bytes file = BuildBackup(rest.data(), rest.size(), crypt12, compress, md5, marker);
  varnel::MemorySource source(file);
  varnel::StringSink sink;
  const varnel::DecryptResult result =
      varnel::DecryptWithPhoneKey(source, Key(), varnel::BackupFormat::kUnrecognized, sink);
  CheckResult(result, sink);
  backup_fuzz::CheckBuiltBackup(result, sink, rest, compress, md5);
  return 0;
}
