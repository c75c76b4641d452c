// In-process tests of the older formats: the phone's key file, the recognition of each format,
// the crypt14 and crypt12 headers, and the streaming decryption against fixtures written by an
// independent implementation (data/make_golden_phone_key.py).
#include "phone_key_reader.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace varnel {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::TricklingSource;

// Exercises the phone-key side of the decrypter. ParsePhoneKeyFile runs on the golden key file and
// edited copies. DetectBackupFormat and FormatFromFileName are checked on fixtures, cut copies and
// names. ParseCrypt14Prefix runs on the fixture and on messages assembled here.
// DecryptWithPhoneKey runs on fixtures, checksum-less copies, re-sliced sources, multi-megabyte
// backups sealed here with OpenSSL and zlib, and damaged inputs whose refusal text is matched.
// KeyFrom and GoldenKey parse the key file afresh on each call and report a failure only through
// EXPECT. kKeyOffset is where the key file holds the AES key, as the first test confirms byte for
// byte.
constexpr size_t kKeyOffset = 126;

// Reads the whole file in binary mode; a missing file fails an expectation and yields an empty
// vector.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Data(const char* name) {
  return ReadBytes(std::string(VARNEL_TEST_DATA_DIR) + "/" + name);
}

// Converts bytes to a string so they can be compared with StringSink::bytes().
std::string Text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// On a parse failure the expectation fails and the default-constructed key is returned, so later
// steps still run.
PhoneKey KeyFrom(const Bytes& keyFile) {
  PhoneKey key;
  EXPECT_EQ(ParsePhoneKeyFile(keyFile, &key), PhoneKeyStatus::kOk);
  return key;
}

PhoneKey GoldenKey() {
  return KeyFrom(Data("golden_phone.key"));
}

// named is the format the caller claims, for example from a file name, and kUnrecognized means
// none. found, when given, receives the format the decrypter settled on.
DecryptResult Decrypt(const Bytes& file, const PhoneKey& key, StringSink* sink,
                      BackupFormat named = BackupFormat::kUnrecognized,
                      BackupFormat* found = nullptr) {
  MemorySource source(file);
  return DecryptWithPhoneKey(source, key, named, *sink, found);
}

// ---- key file ------------------------------------------------------------------------------

TEST(PhoneKeyFileTest, ReadsTheKeyAndSaltsAtTheirOffsets) {
  const Bytes file = Data("golden_phone.key");
  ASSERT_EQ(file.size(), kPhoneKeyFileBytes);
  const PhoneKey key = KeyFrom(file);
  // The AES key sits at 126, the server salt at 30 and the second salt at 62. The parser must copy
  // each from its fixed place.
  EXPECT_TRUE(std::equal(key.key.begin(), key.key.end(), file.begin() + kKeyOffset));
  EXPECT_TRUE(std::equal(key.serverSalt.begin(), key.serverSalt.end(), file.begin() + 30));
  EXPECT_TRUE(std::equal(key.googleIdSalt.begin(), key.googleIdSalt.end(), file.begin() + 62));

  const struct {
    const char* name;
    std::function<void(Bytes*)> edit;
    PhoneKeyStatus status;
  } bad[] = {
      {"empty", [](Bytes* f) { f->clear(); }, PhoneKeyStatus::kWrongSize},
      {"one byte short", [](Bytes* f) { f->pop_back(); }, PhoneKeyStatus::kWrongSize},
      {"one byte more", [](Bytes* f) { f->push_back(0); }, PhoneKeyStatus::kWrongSize},
      {"a crypt15 key file's size (a byte array of 32)", [](Bytes* f) { f->resize(59); },
       PhoneKeyStatus::kWrongSize},
      {"no Java stream magic", [](Bytes* f) { (*f)[0] = 0x00; }, PhoneKeyStatus::kNotKeyFile},
      {"not an array", [](Bytes* f) { (*f)[4] = 0x73; }, PhoneKeyStatus::kNotKeyFile},
      {"array length other than 131", [](Bytes* f) { (*f)[26] = 0x82; },
       PhoneKeyStatus::kNotKeyFile},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    Bytes edited = file;
    b.edit(&edited);
    PhoneKey parsed;
    EXPECT_EQ(ParsePhoneKeyFile(edited, &parsed), b.status);
  }
}

// ---- formats -------------------------------------------------------------------------------

TEST(BackupFormatTest, TellsEachFormatFromItsFirstBytes) {
  const Bytes crypt15 = Data("golden.crypt15");
  const Bytes crypt14 = Data("golden.crypt14");
  const Bytes crypt12 = Data("golden.crypt12");
  const Bytes database = Data("golden_plain.bin");
  const struct {
    const char* name;
    Bytes bytes;
    BackupFormat format;
  } cases[] = {
      {"crypt15", crypt15, BackupFormat::kCrypt15},
      {"crypt14", crypt14, BackupFormat::kCrypt14},
      {"crypt12", crypt12, BackupFormat::kCrypt12},
      {"crypt14 header alone", Bytes(crypt14.begin(), crypt14.begin() + crypt14[0] + 2),
       BackupFormat::kCrypt14},
      {"crypt12 header alone", Bytes(crypt12.begin(), crypt12.begin() + kCrypt12HeaderBytes),
       BackupFormat::kCrypt12},
      {"crypt12 cut inside its header", Bytes(crypt12.begin(), crypt12.begin() + 66),
       BackupFormat::kUnrecognized},
      {"crypt14 cut inside its prefix", Bytes(crypt14.begin(), crypt14.begin() + 40),
       BackupFormat::kUnrecognized},
      {"a plain database", database, BackupFormat::kUnrecognized},
      {"empty", Bytes(), BackupFormat::kUnrecognized},
      {"one zero byte", Bytes{0x00}, BackupFormat::kUnrecognized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectBackupFormat(c.bytes), c.format);
  }

  const struct {
    const char* name;
    BackupFormat format;
  } names[] = {
      {"msgstore.db.crypt15", BackupFormat::kCrypt15},
      {"/x/msgstore-2021-06-01.1.db.crypt14", BackupFormat::kCrypt14},
      {"wa.db.crypt12", BackupFormat::kCrypt12},
      {"msgstore.db.crypt14.old", BackupFormat::kUnrecognized},
      {"msgstore.db", BackupFormat::kUnrecognized},
      {"crypt14", BackupFormat::kUnrecognized},
  };
  for (const auto& n : names)
    EXPECT_EQ(FormatFromFileName(n.name), n.format) << n.name;
}

TEST(Crypt14PrefixTest, ReadsSaltsAndNonceFromTheCipherMessage) {
  const Bytes file = Data("golden.crypt14");
  const PhoneKey key = GoldenKey();
  PhoneKeyHeader header;
  ASSERT_EQ(ParseCrypt14Prefix(file, &header), PrefixStatus::kOk);
  EXPECT_EQ(header.format, BackupFormat::kCrypt14);
  // One length byte plus the marker precede the message. footerBytes 0 sets crypt14 apart from
  // crypt12, whose file ends in a footer after the MD5.
  EXPECT_EQ(header.headerBytes, size_t{file[0]} + 2);
  EXPECT_TRUE(header.featureMarker);
  EXPECT_EQ(header.keyType, kKeyTypePhoneKey);
  EXPECT_EQ(header.footerBytes, 0u);
  ASSERT_TRUE(header.hasServerSalt && header.hasGoogleIdSalt);
  EXPECT_EQ(header.serverSalt, key.serverSalt);
  EXPECT_EQ(header.googleIdSalt, key.googleIdSalt);
  // The fixture's IV counts up from 0x60.
  for (size_t i = 0; i < kIvBytes; ++i)
    EXPECT_EQ(header.iv[i], 0x60 + i);

  // Messages built here around the cipher message: what must be refused.
  auto varintField = [](uint8_t number, uint8_t value) {
    // Tag and value are single bytes, so this suits field numbers under 32 and values under 128.
    return Bytes{static_cast<uint8_t>(number << 3), value};
  };
  auto bytesField = [](uint8_t number, const Bytes& payload) {
    // The one-byte length is valid only for payloads under 128 bytes. The largest here, salts plus
    // nonce, is 52 + 18 = 70.
    Bytes f{static_cast<uint8_t>(number << 3 | 2), static_cast<uint8_t>(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
      all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  auto framed = [](const Bytes& message) {
    // Frames without a marker byte, unlike the fixture, and adds 40 bytes of 0xee standing for
    // ciphertext after the message.
    Bytes f{static_cast<uint8_t>(message.size())};
    f.insert(f.end(), message.begin(), message.end());
    f.insert(f.end(), 40, 0xee);
    return f;
  };
  // The nonce is field 5, the salts are fields 3 (32 bytes) and 4 (16 bytes), and all of them live
  // inside the cipher message, field 2 of the outer message.
  const Bytes nonce = bytesField(5, Bytes(16, 0x61));
  const Bytes salts = join({bytesField(3, Bytes(32, 1)), bytesField(4, Bytes(16, 2))});
  const struct {
    const char* name;
    Bytes message;
    PrefixStatus status;
  } cases[] = {
      {"nonce only, no key type", bytesField(2, nonce), PrefixStatus::kOk},
      {"salts and nonce", join({varintField(1, 0), bytesField(2, join({salts, nonce}))}),
       PrefixStatus::kOk},
      {"key type 1", join({varintField(1, 1), bytesField(2, nonce)}),
       PrefixStatus::kUnsupportedKeyType},
      {"no cipher message", varintField(1, 0), PrefixStatus::kMalformed},
      {"cipher message without nonce", bytesField(2, salts), PrefixStatus::kMalformed},
      {"nonce of 12 bytes", bytesField(2, bytesField(5, Bytes(12, 0x61))),
       PrefixStatus::kMalformed},
      {"server salt of 31 bytes", bytesField(2, join({bytesField(3, Bytes(31, 1)), nonce})),
       PrefixStatus::kMalformed},
      {"two nonces", bytesField(2, join({nonce, nonce})), PrefixStatus::kMalformed},
      {"two cipher messages", join({bytesField(2, nonce), bytesField(2, nonce)}),
       PrefixStatus::kMalformed},
      {"a crypt15 nonce beside it",
       join({bytesField(2, nonce), bytesField(3, bytesField(1, Bytes(16, 0)))}),
       PrefixStatus::kMalformed},
      {"key type as bytes", join({bytesField(1, Bytes{0}), bytesField(2, nonce)}),
       PrefixStatus::kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneKeyHeader parsed;
    EXPECT_EQ(ParseCrypt14Prefix(framed(c.message), &parsed), c.status);
  }
}

// ---- decryption ----------------------------------------------------------------------------

TEST(DecryptWithPhoneKeyTest, DecryptsTheIndependentlyWrittenFixtures) {
  const std::string plain = Text(Data("golden_phone_plain.bin"));
  for (const char* name : {"golden.crypt14", "golden.crypt12"}) {
    SCOPED_TRACE(name);
    StringSink sink;
    BackupFormat found = BackupFormat::kUnrecognized;
    const DecryptResult r =
        Decrypt(Data(name), GoldenKey(), &sink, BackupFormat::kUnrecognized, &found);
    ASSERT_TRUE(r.ok()) << r.detail;
    EXPECT_EQ(sink.bytes(), plain);
    EXPECT_EQ(r.payload, PayloadKind::kSqlite);
    EXPECT_TRUE(r.checksumPresent);
    EXPECT_EQ(r.outputBytes, plain.size());
    EXPECT_EQ(found, std::string(name) == "golden.crypt14" ? BackupFormat::kCrypt14
                                                           : BackupFormat::kCrypt12);
  }
}

TEST(DecryptWithPhoneKeyTest, ResultDoesNotDependOnHowTheInputIsSliced) {
  const std::string plain = Text(Data("golden_phone_plain.bin"));
  const Bytes crypt14 = Data("golden.crypt14");
  const Bytes crypt12 = Data("golden.crypt12");
  // Without the MD5 both are valid checksum-less files (crypt12 keeps its last four bytes).
  const Bytes crypt14NoChecksum(crypt14.begin(), crypt14.end() - kChecksumBytes);
  // For crypt12, the MD5 is cut out from before the four footer bytes, and the footer is put back
  // at the end. The reader must treat the last four bytes as footer whether or not an MD5 precedes
  // them.
  Bytes crypt12NoChecksum(crypt12.begin(), crypt12.end() - kChecksumBytes - kCrypt12FooterBytes);
  crypt12NoChecksum.insert(crypt12NoChecksum.end(), crypt12.end() - kCrypt12FooterBytes,
                           crypt12.end());
  const struct {
    const char* name;
    const Bytes* file;
    bool checksum;
  } files[] = {
      {"crypt14", &crypt14, true},
      {"crypt14 without MD5", &crypt14NoChecksum, false},
      {"crypt12", &crypt12, true},
      {"crypt12 without MD5", &crypt12NoChecksum, false},
  };
  for (const auto& f : files) {
    for (size_t step : {size_t{1}, size_t{3}, size_t{16}, size_t{35}, size_t{37}, size_t{500}}) {
      SCOPED_TRACE(std::string(f.name) + ", step " + std::to_string(step));
      TricklingSource source(*f.file, step);
      StringSink sink;
      const DecryptResult r =
          DecryptWithPhoneKey(source, GoldenKey(), BackupFormat::kUnrecognized, sink);
      ASSERT_TRUE(r.ok()) << r.detail;
      EXPECT_EQ(sink.bytes(), plain);
      EXPECT_EQ(r.checksumPresent, f.checksum);
    }
  }
}

// A crypt12 or crypt14 file of `plain` for the golden key, built here (OpenSSL and zlib) so that
// it can be of any size.
Bytes BuildBackup(BackupFormat format, const std::string& plain) {
  // Reuses the fixture's header and the IV parsed from it. Compresses at level 1, seals with
  // AES-256-GCM under the golden key, and appends the kTagBytes tag, then the MD5 of everything
  // before it (header, ciphertext and tag). For crypt12, the four footer bytes follow the MD5.
  const Bytes golden = Data(format == BackupFormat::kCrypt12 ? "golden.crypt12" : "golden.crypt14");
  const size_t headerBytes =
      format == BackupFormat::kCrypt12 ? kCrypt12HeaderBytes : size_t{golden[0]} + 2;
  Bytes file(golden.begin(), golden.begin() + static_cast<std::ptrdiff_t>(headerBytes));
  PhoneKeyHeader header;
  EXPECT_EQ(format == BackupFormat::kCrypt12 ? ParseCrypt12Header(golden, &header)
                                             : ParseCrypt14Prefix(golden, &header),
            PrefixStatus::kOk);

  // compressBound gives the worst-case size; the buffer is cut to the real size once compress2 has
  // set packedBytes.
  uLongf packedBytes = compressBound(static_cast<uLong>(plain.size()));
  Bytes packed(packedBytes);
  EXPECT_EQ(compress2(packed.data(), &packedBytes, reinterpret_cast<const Bytef*>(plain.data()),
                      static_cast<uLong>(plain.size()), 1),
            Z_OK);
  packed.resize(packedBytes);

  const PhoneKey key = GoldenKey();
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> cipher(EVP_CIPHER_CTX_new(),
                                                                    EVP_CIPHER_CTX_free);
  // GCM ciphertext is as long as its input, so the tag is written right at offset packed.size().
  Bytes sealed(packed.size() + kTagBytes);
  int n = 0;
  int last = 0;
  // The steps are joined with &&, so the chain stops at the first failing call and records it as
  // one failed expectation.
  EXPECT_TRUE(
      EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_IVLEN, kIvBytes, nullptr) == 1 &&
      EVP_EncryptInit_ex(cipher.get(), nullptr, nullptr, key.key.data(), header.iv.data()) == 1 &&
      EVP_EncryptUpdate(cipher.get(), sealed.data(), &n, packed.data(),
                        static_cast<int>(packed.size())) == 1 &&
      EVP_EncryptFinal_ex(cipher.get(), sealed.data() + n, &last) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          sealed.data() + packed.size()) == 1);
  file.insert(file.end(), sealed.begin(), sealed.end());
  uint8_t md5[EVP_MAX_MD_SIZE];
  unsigned int md5Bytes = 0;
  EXPECT_EQ(EVP_Digest(file.data(), file.size(), md5, &md5Bytes, EVP_md5(), nullptr), 1);
  file.insert(file.end(), md5, md5 + md5Bytes);
  if (format == BackupFormat::kCrypt12)
    file.insert(file.end(), {'-', '-', '0', '7'});
  return file;
}

TEST(DecryptWithPhoneKeyTest, StreamsFilesOfSeveralChunks) {
  // The plaintext starts with the 16-byte SQLite header, NUL included, so the payload is
  // recognised as a database. It is followed by 3 MiB + 77 barely compressible bytes.
  std::string plain("SQLite format 3\0", 16);
  uint32_t x = 12345;
  while (plain.size() < 3 * 1024 * 1024 + 77) {
    x = x * 1103515245 + 12345;
    plain.push_back(static_cast<char>(x >> 16));
  }
  for (BackupFormat format : {BackupFormat::kCrypt14, BackupFormat::kCrypt12}) {
    SCOPED_TRACE(FormatName(format));
    const Bytes file = BuildBackup(format, plain);
    ASSERT_GT(file.size(), 3u * 1024 * 1024);
    // Reads of 1 MiB and of 65537 bytes do not line up with the end of the data, the tag or the
    // MD5.
    for (size_t step : {size_t{1} << 20, size_t{65537}}) {
      TricklingSource source(file, step);
      StringSink sink;
      const DecryptResult r =
          DecryptWithPhoneKey(source, GoldenKey(), BackupFormat::kUnrecognized, sink);
      ASSERT_TRUE(r.ok()) << r.detail;
      // EXPECT_TRUE on the comparison keeps a failure from printing two multi-megabyte strings.
      EXPECT_TRUE(sink.bytes() == plain);
      EXPECT_TRUE(r.checksumPresent);
    }
  }
}

// Every refusal names the format and says what failed in words of its own.
TEST(DecryptWithPhoneKeyTest, RefusesDamageAndWrongKeysInWordsOfTheirOwn) {
  const Bytes crypt14 = Data("golden.crypt14");
  const Bytes crypt12 = Data("golden.crypt12");
  const size_t header14 = size_t{crypt14[0]} + 2;
  const PhoneKey golden = GoldenKey();
  const PhoneKey other = KeyFrom(Data("golden_other_phone.key"));
  // The salts still match this phone, so the key-file check passes and the damage shows only when
  // the decrypted data is not zlib.
  PhoneKey wrongKeyBytes = golden;  // the salts of this phone, another AES key
  wrongKeyBytes.key[0] ^= 0x01;

  // Flips bit 4 of one byte in a copy.
  auto flip = [](const Bytes& f, size_t at) {
    Bytes b = f;
    b[at] ^= 0x10;
    return b;
  };
  auto cut = [](const Bytes& f, size_t size) { return Bytes(f.begin(), f.begin() + size); };
  const struct {
    const char* name;
    Bytes file;
    const PhoneKey* key;
    BackupFormat named;
    DecryptStatus status;
    const char* words;
  } cases[] = {
      {"crypt14, key file of another phone", crypt14, &other, BackupFormat::kCrypt14,
       DecryptStatus::kWrongKeyFile, "the key file is not the one of this crypt14 backup"},
      {"crypt12, key file of another phone", crypt12, &other, BackupFormat::kCrypt12,
       DecryptStatus::kWrongKeyFile, "the key file is not the one of this crypt12 backup"},
      {"crypt14, right salts, damaged key", crypt14, &wrongKeyBytes, BackupFormat::kCrypt14,
       DecryptStatus::kNotCompressed, "crypt14 backup: the decrypted data is not a zlib stream"},
      {"crypt12, right salts, damaged key", crypt12, &wrongKeyBytes, BackupFormat::kCrypt12,
       DecryptStatus::kNotCompressed, "crypt12 backup: the decrypted data is not a zlib stream"},
      {"crypt14 cut in the middle", cut(crypt14, crypt14.size() / 2), &golden,
       BackupFormat::kCrypt14, DecryptStatus::kTruncated, "crypt14 backup: the file ends early"},
      {"crypt12 cut in the middle", cut(crypt12, crypt12.size() / 2), &golden,
       BackupFormat::kCrypt12, DecryptStatus::kTruncated, "crypt12 backup: the file ends early"},
      {"crypt14 cut after its header", cut(crypt14, header14), &golden, BackupFormat::kCrypt14,
       DecryptStatus::kTruncated, "crypt14 backup: the file ends before the authentication tag"},
      {"crypt12 cut after its header", cut(crypt12, kCrypt12HeaderBytes + 3), &golden,
       BackupFormat::kCrypt12, DecryptStatus::kTruncated,
       "crypt12 backup: the file ends before the authentication tag"},
      {"crypt14 cut inside its header", cut(crypt14, 40), &golden, BackupFormat::kCrypt14,
       DecryptStatus::kTruncated, "the crypt14 backup ends inside its header"},
      {"crypt12 cut inside its header", cut(crypt12, 50), &golden, BackupFormat::kCrypt12,
       DecryptStatus::kTruncated, "the crypt12 backup ends inside its 67-byte header"},
      {"crypt12 cut inside its header, name unknown", cut(crypt12, 50), &golden,
       BackupFormat::kUnrecognized, DecryptStatus::kTruncated,
       "the crypt12 backup ends inside its 67-byte header"},
      {"empty file named crypt14", Bytes(), &golden, BackupFormat::kCrypt14,
       DecryptStatus::kTruncated, "the crypt14 backup ends inside its header"},
      {"crypt14 with a damaged length byte", flip(crypt14, 0), &golden, BackupFormat::kCrypt14,
       DecryptStatus::kMalformedPrefix, "the crypt14 header is damaged"},
      {"crypt14 with a damaged nonce length", flip(crypt14, 0x42), &golden, BackupFormat::kCrypt14,
       DecryptStatus::kMalformedPrefix, "the crypt14 header is damaged"},
      {"crypt12 with a damaged cipher version", flip(crypt12, 1), &golden, BackupFormat::kCrypt12,
       DecryptStatus::kMalformedPrefix, "the crypt12 header is damaged"},
      {"damaged header, name unknown", flip(crypt14, 0), &golden, BackupFormat::kUnrecognized,
       DecryptStatus::kMalformedPrefix, "the file is neither a crypt14 nor a crypt12 backup"},
      {"crypt14 with a damaged nonce", flip(crypt14, 0x45), &golden, BackupFormat::kCrypt14,
       DecryptStatus::kNotCompressed, "crypt14 backup: the decrypted data is not a zlib stream"},
      {"crypt14 with a damaged tag", flip(crypt14, crypt14.size() - 20), &golden,
       BackupFormat::kCrypt14, DecryptStatus::kAuthenticationFailed,
       "crypt14 backup: the authentication tag does not match"},
      {"crypt12 with a damaged tag", flip(crypt12, crypt12.size() - 24), &golden,
       BackupFormat::kCrypt12, DecryptStatus::kAuthenticationFailed,
       "crypt12 backup: the authentication tag does not match"},
      {"crypt14 with a damaged MD5", flip(crypt14, crypt14.size() - 1), &golden,
       BackupFormat::kCrypt14, DecryptStatus::kChecksumMismatch,
       "crypt14 backup: the MD5 checksum of the file does not match"},
      {"crypt12 with a damaged MD5", flip(crypt12, crypt12.size() - 5), &golden,
       BackupFormat::kCrypt12, DecryptStatus::kChecksumMismatch,
       "crypt12 backup: the MD5 checksum of the file does not match"},
      {"a crypt15 backup", Data("golden.crypt15"), &golden, BackupFormat::kCrypt15,
       DecryptStatus::kOtherFormat, "this is a crypt15 backup: it needs the 64-digit backup key"},
      {"a plain database", Data("golden_plain.bin"), &golden, BackupFormat::kUnrecognized,
       DecryptStatus::kMalformedPrefix, "the file is neither a crypt14 nor a crypt12 backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringSink sink;
    const DecryptResult r = Decrypt(c.file, *c.key, &sink, c.named);
    // DescribeStatus adds the status in words to the failure message.
    EXPECT_EQ(r.status, c.status) << DescribeStatus(r.status) << ": " << r.detail;
    EXPECT_NE(r.detail.find(c.words), std::string::npos) << r.detail;
  }
}

// The 4 bytes after a crypt12 file's MD5 are not checked; they are not part of the data either.
TEST(DecryptWithPhoneKeyTest, Crypt12FooterIsNeitherCheckedNorData) {
  Bytes file = Data("golden.crypt12");
  // Every footer byte is set to 0xff, yet decryption succeeds with the MD5 present. The footer is
  // covered neither by the MD5 check nor by the output.
  std::fill(file.end() - kCrypt12FooterBytes, file.end(), 0xff);
  StringSink sink;
  const DecryptResult r = Decrypt(file, GoldenKey(), &sink);
  ASSERT_TRUE(r.ok()) << r.detail;
  EXPECT_EQ(sink.bytes(), Text(Data("golden_phone_plain.bin")));
  EXPECT_TRUE(r.checksumPresent);
}

// A 64-digit key given a crypt14 or crypt12 file names the format and the key it needs.
TEST(DecryptCrypt15Test, NamesTheOlderFormatsInsteadOfAMissingPrefix) {
  const RootKey root{};
  for (const char* name : {"golden.crypt14", "golden.crypt12"}) {
    SCOPED_TRACE(name);
    const Bytes file = Data(name);
    // Drops "golden." from the fixture name, so "golden.crypt14" gives "crypt14".
    const std::string format = std::string(name).substr(7);
    MemorySource source(file);
    StringSink sink;
    const DecryptResult r = DecryptCrypt15(source, root, sink);
    EXPECT_EQ(r.status, DecryptStatus::kOtherFormat);
    // find must return 0, so the detail has to begin with this text, not merely contain it.
    EXPECT_EQ(
        r.detail.find("this is a " + format + " backup: it needs the key file from the phone"), 0u)
        << r.detail;
    // A fresh source is needed because DecryptCrypt15 has already consumed the first one.
    MemorySource again(file);
    EXPECT_EQ(CheckKey(again, root).status, DecryptStatus::kOtherFormat);
  }
}

}  // namespace
}  // namespace varnel
