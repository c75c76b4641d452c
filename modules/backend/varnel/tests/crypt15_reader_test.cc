// In-process tests of the decrypter library: key text, key derivation, prefix parsing and the
// streaming decryption against a fixture written by an independent implementation
// (data/make_golden.py).
#include "crypt15_reader.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "process_runner.h"
#include "test_support.h"

namespace varnel {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::Hex;
using test_support::TricklingSource;

// Exercises the crypt15 decrypter from key text to plaintext. ParseRootKeyHex and DeriveCipherKey
// are checked against the openssl command line. ParseBackupPrefix is checked against prefixes
// built byte by byte with the varint and field writers below. DecryptCrypt15 and CheckKey are run
// against fixture files, re-sliced and failing sources and sinks, and multi-megabyte backups
// produced by the encoder program. Key and ReadBytes report trouble only through EXPECT, so a bad
// fixture shows as a failed expectation while an empty or zeroed value flows on. kGoldenKey is the
// key used for both the fixtures and the encoder runs.
constexpr char kGoldenKey[] = "c0ffee00112233445566778899aabbccddeeff0123456789abcdeffedcba9876";

// Reads the whole file in binary mode. A missing file only fails an expectation and yields an
// empty vector, so callers that index the result, such as good[0] below, need the fixture to
// exist.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses text that the test expects to be valid. On failure the expectation fails and the
// value-initialised key is returned, so the test carries on.
RootKey Key(const char* hex) {
  RootKey key{};
  EXPECT_TRUE(ParseRootKeyHex(hex, &key));
  return key;
}

// ---- key text -----------------------------------------------------------------------------

TEST(RootKeyTest, AcceptsExactlySixtyFourHexDigits) {
  // The first half uses lower-case digits and the second half upper-case digits. The Hex
  // comparison below, written all in lower case, shows that both cases decode to the same bytes.
  const std::string digits = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  RootKey key{};
  ASSERT_TRUE(ParseRootKeyHex(digits, &key));
  // Byte 0 is 0x00, byte 1 is 0x11, and bytes 15 and 31 are 0xff from "ff" and "FF". This pins the
  // order: the first pair of digits becomes the first byte.
  EXPECT_EQ(key[0], 0x00);
  EXPECT_EQ(key[1], 0x11);
  EXPECT_EQ(key[15], 0xff);
  EXPECT_EQ(key[31], 0xff);
  EXPECT_EQ(Hex(key.data(), key.size()),
            "00112233445566778899aabbccddeeff"
            "00112233445566778899aabbccddeeff");

  // Apart from the empty, 63- and 65-digit cases, every bad text is exactly 64 characters long.
  // For example, the space case is 31 + 1 + 32 characters. A length check alone cannot reject
  // them, so the parser must look at each character, including one past an embedded NUL.
  const struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"empty", ""},
      {"63 digits", digits.substr(1)},
      {"65 digits", digits + "0"},
      {"a letter beyond f", "g" + digits.substr(1)},
      {"a space inside", digits.substr(0, 31) + " " + digits.substr(32)},
      {"trailing newline", digits.substr(1) + "\n"},
      {"0x prefix", "0x" + digits.substr(2)},
      {"NUL inside", digits.substr(0, 10) + std::string(1, '\0') + digits.substr(11)},
  };
  // The same key object is reused across cases; only the return value is checked, not what a
  // failed parse leaves in the key.
  for (const auto& b : bad) {
    EXPECT_FALSE(ParseRootKeyHex(b.text, &key)) << b.name;
  }
}

// ---- key derivation -----------------------------------------------------------------------

// Cross-checks the derivation with the OpenSSL command-line HKDF, which shares no code path
// with ours beyond the library itself.
TEST(DeriveCipherKeyTest, MatchesOpenSslCommandLineHkdf) {
  // The program is looked for only at this path. If it cannot be opened for reading, the test is
  // skipped rather than failed.
  const std::string openssl = "/usr/bin/openssl";
  if (std::FILE* f = std::fopen(openssl.c_str(), "r")) {
    std::fclose(f);
  } else {
    GTEST_SKIP() << "no openssl command-line program";
  }
  for (const char* hex :
       {kGoldenKey, "0000000000000000000000000000000000000000000000000000000000000000",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}) {
    SCOPED_TRACE(hex);
    CipherKey ours{};
    ASSERT_TRUE(DeriveCipherKey(Key(hex), &ours));
    // openssl runs HKDF with SHA-256 and a 32-byte output. The root key is the input key material,
    // the salt is 64 hex zeros (32 zero bytes), and the info is the text "backup encryption".
    // DeriveCipherKey must match exactly this derivation.
    const varnel_test::ProcessResult r = varnel_test::RunProcess(
        {openssl, "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt",
         std::string("hexkey:") + hex, "-kdfopt", "hexsalt:" + std::string(64, '0'), "-kdfopt",
         "info:backup encryption", "HKDF"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Only hex digits of the output are kept, and they are lower-cased, so any spacing, separators
    // or case openssl prints are dropped and the result compares with Hex.
    std::string theirs;
    for (char c : r.out) {
      if (std::isxdigit(static_cast<unsigned char>(c))) {
        theirs += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    EXPECT_EQ(Hex(ours.data(), ours.size()), theirs);
  }
}

// ---- prefix -------------------------------------------------------------------------------

void PutVarint(Bytes* out, uint64_t v) {
  // Writes base-128 groups with the low seven bits first, setting the high bit on every byte but
  // the last. For example, 300 (0x12c) becomes 0xac, then 300 >> 7 = 2 gives 0x02.
  while (v >= 0x80) {
    out->push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<uint8_t>(v));
}

// Tag of field `number` with wire type 0 (varint), followed by the value.
void PutVarintField(Bytes* out, uint32_t number, uint64_t v) {
  PutVarint(out, uint64_t{number} << 3);
  PutVarint(out, v);
}

void PutBytesField(Bytes* out, uint32_t number, const Bytes& payload) {
  // Wire type 2 (length-delimited): the tag, the payload length as a varint, then the payload
  // bytes. For example, field 3 starts with tag byte 0x1a.
  PutVarint(out, uint64_t{number} << 3 | 2);
  PutVarint(out, payload.size());
  out->insert(out->end(), payload.begin(), payload.end());
}

// Bytes counting up from 0x40, so a parsed IV can be compared byte for byte. The default length is
// kIvBytes; other lengths build nonces the parser must refuse.
Bytes Iv(size_t n = kIvBytes) {
  Bytes iv;
  for (size_t i = 0; i < n; ++i)
    iv.push_back(static_cast<uint8_t>(0x40 + i));
  return iv;
}

// Wraps the IV as field 1 of its own message; Message and the tests below embed this as field 3 of
// the prefix.
Bytes Nonce(const Bytes& iv) {
  Bytes nonce;
  PutBytesField(&nonce, 1, iv);
  return nonce;
}

// A prefix message: key type, nonce, and a metadata field padded to `metadataBytes`.
Bytes Message(uint64_t keyType, size_t metadataBytes) {
  // Builds fields in the order key type (1), nonce (3), metadata (4). Only the metadata size
  // varies, and it alone moves the message between the length ranges the framing cases need.
  Bytes m;
  PutVarintField(&m, 1, keyType);
  PutBytesField(&m, 3, Nonce(Iv()));
  PutBytesField(&m, 4, Bytes(metadataBytes, 0x00));  // a run of field-less zeros is fine as bytes
  return m;
}

// Length, optional marker, message, then a few bytes of "ciphertext".
Bytes Framed(const Bytes& message, bool varintLength, bool marker) {
  // A single length byte keeps only the low eight bits of the size, so it is right only for
  // messages under 256 bytes; the 400-byte cases use the varint form instead. The trailing four
  // bytes make sure the parser stops at the declared length rather than at the end of the input.
  Bytes f;
  if (varintLength) {
    PutVarint(&f, message.size());
  } else {
    f.push_back(static_cast<uint8_t>(message.size()));
  }
  if (marker)
    f.push_back(0x01);
  f.insert(f.end(), message.begin(), message.end());
  f.insert(f.end(), {0xde, 0xad, 0xbe, 0xef});
  return f;
}

TEST(ParseBackupPrefixTest, FindsTheMessageInEveryLengthLayout) {
  // For a 128..255-byte message, the length byte has its high bit set, so together with the 0x01
  // marker it also reads as a varint. For example, a 144-byte message gives 0x90 0x01, and as a
  // varint that is 0x10 + 1 × 128 = 144. Both readings give the same offset, 2.
  const struct {
    const char* name;
    Bytes message;
    bool varintLength;
    bool marker;
    size_t messageOffset;
  } cases[] = {
      // Message databases: one length byte then the marker; at 128..255 bytes the same bytes
      // also read as a two-byte varint without marker.
      {"short message with marker", Message(1, 20), false, true, 2},
      {"128..255-byte message with marker", Message(1, 120), false, true, 2},
      // Companion files: the message right after one length byte.
      {"short message without marker", Message(1, 20), false, false, 1},
      {"128..255-byte message, single length byte, no marker", Message(1, 150), false, false, 1},
      {"256+-byte message, varint length, no marker", Message(1, 400), true, false, 2},
      {"256+-byte message, varint length, marker", Message(1, 400), true, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Framed(c.message, c.varintLength, c.marker);
    BackupPrefix prefix;
    ASSERT_EQ(ParseBackupPrefix(file, &prefix), PrefixStatus::kOk);
    EXPECT_EQ(prefix.messageOffset, c.messageOffset);
    EXPECT_EQ(prefix.messageBytes, c.message.size());
    // The ciphertext starts right after the message, so the header size is the message offset plus
    // the message size, e.g. 3 + message size for the varint-with-marker case.
    EXPECT_EQ(prefix.headerBytes, c.messageOffset + c.message.size());
    EXPECT_EQ(prefix.keyType, kKeyTypeBackupKey);
    EXPECT_EQ(Bytes(prefix.iv.begin(), prefix.iv.end()), Iv());
    // In the 128..255 single-byte layouts, marker and no marker can describe the same bytes, so
    // featureMarker is not checked there.
    if (c.message.size() < 128 || c.varintLength) {
      EXPECT_EQ(prefix.featureMarker, c.marker);  // unambiguous layouts only
    }
  }
}

// Field 4 comes first and holds a nested message, and fields 6 and 7 are unknown. The parser must
// accept any field order and skip unknown fields by their wire type.
TEST(ParseBackupPrefixTest, SkipsFieldsItDoesNotNeed) {
  Bytes m;
  PutBytesField(&m, 4, Bytes{0x0a, 0x02, '2', '6'});
  PutVarintField(&m, 1, 1);
  PutBytesField(&m, 3, Nonce(Iv()));
  PutVarintField(&m, 6, 3);  // a newer varint field
  // Tag (7 << 3) | 5 = 0x3d has wire type 5, which is followed by exactly four raw bytes.
  PutVarint(&m, (7u << 3) | 5);
  m.insert(m.end(), {1, 2, 3, 4});  // fixed32
  BackupPrefix prefix;
  EXPECT_EQ(ParseBackupPrefix(Framed(m, false, true), &prefix), PrefixStatus::kOk);
}

TEST(ParseBackupPrefixTest, RejectsWhatIsNotAPrefix) {
  // Frames a message built by the lambda the same way as a message database: one length byte, then
  // the marker.
  auto withFields = [](auto build) {
    Bytes m;
    build(&m);
    return Framed(m, false, true);
  };
  const Bytes good = Framed(Message(1, 120), false, true);
  // The message in `good` is 128..255 bytes long and starts at offset 2, so cutting at 40 bytes
  // ends inside it. That is a truncated input, not a malformed one.
  Bytes cutInMessage(good.begin(), good.begin() + 40);
  Bytes lengthTooShort = good;
  // The file still holds every byte. However, the last field (120 bytes of metadata) now extends 3
  // bytes past the declared end, so the message itself is inconsistent.
  lengthTooShort[0] = static_cast<uint8_t>(lengthTooShort[0] - 3);  // ends inside a field
  Bytes beyondLimit = {0xff, 0xff, 0x7f};                           // a varint of about 2 MiB
  // Padding to 300 bytes gives a file far shorter than the declared length, yet the expected
  // status is kMalformed. The size limit must therefore be checked before the available bytes are
  // counted.
  beyondLimit.resize(300);

  const struct {
    const char* name;
    Bytes file;
    PrefixStatus expected;
    // Defaults to 0 so that cases without a key type need not name one; it is compared only for
    // kUnsupportedKeyType.
    uint64_t keyType = 0;  // reported with kUnsupportedKeyType
  } cases[] = {
      {"empty file", {}, PrefixStatus::kTruncated},
      {"length byte only", {0x84}, PrefixStatus::kTruncated},
      {"length and marker only", {0x84, 0x01}, PrefixStatus::kTruncated},
      {"cut inside the message", cutInMessage, PrefixStatus::kTruncated},
      {"wrong key type", Framed(Message(2, 20), false, true), PrefixStatus::kUnsupportedKeyType, 2},
      {"key type 0", Framed(Message(0, 20), false, false), PrefixStatus::kUnsupportedKeyType, 0},
      {"key type 300", Framed(Message(300, 20), false, false), PrefixStatus::kUnsupportedKeyType,
       300},
      {"empty message", {0x00, 0x01, 0xaa, 0xbb}, PrefixStatus::kMalformed},
      {"declared length ends inside a field", lengthTooShort, PrefixStatus::kMalformed},
      {"no key type", withFields([](Bytes* m) { PutBytesField(m, 3, Nonce(Iv())); }),
       PrefixStatus::kMalformed},
      {"no nonce", withFields([](Bytes* m) { PutVarintField(m, 1, 1); }), PrefixStatus::kMalformed},
      {"12-byte nonce", withFields([](Bytes* m) {
         PutVarintField(m, 1, 1);
         PutBytesField(m, 3, Nonce(Iv(12)));
       }),
       PrefixStatus::kMalformed},
      {"nonce message without its field", withFields([](Bytes* m) {
         PutVarintField(m, 1, 1);
         PutBytesField(m, 3, Bytes{0x10, 0x01});
       }),
       PrefixStatus::kMalformed},
      {"key type as bytes", withFields([](Bytes* m) {
         PutBytesField(m, 1, Bytes{1});
         PutBytesField(m, 3, Nonce(Iv()));
       }),
       PrefixStatus::kMalformed},
      {"two nonces", withFields([](Bytes* m) {
         PutVarintField(m, 1, 1);
         PutBytesField(m, 3, Nonce(Iv()));
         PutBytesField(m, 3, Nonce(Iv()));
       }),
       PrefixStatus::kMalformed},
      {"two key types", withFields([](Bytes* m) {
         PutVarintField(m, 1, 1);
         PutVarintField(m, 1, 1);
         PutBytesField(m, 3, Nonce(Iv()));
       }),
       PrefixStatus::kMalformed},
      {"a group field", withFields([](Bytes* m) {
         PutVarintField(m, 1, 1);
         PutBytesField(m, 3, Nonce(Iv()));
         m->push_back((5 << 3) | 3);
       }),
       PrefixStatus::kMalformed},
      {"length beyond the prefix limit", beyondLimit, PrefixStatus::kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackupPrefix prefix;
    const PrefixStatus status = ParseBackupPrefix(c.file, &prefix);
    EXPECT_EQ(status, c.expected);
    // Key type 300 needs a two-byte varint, so this also checks that the rejected type is reported
    // in full rather than cut to one byte.
    if (status == PrefixStatus::kUnsupportedKeyType) {
      EXPECT_EQ(prefix.keyType, c.keyType) << "the rejected key type is reported";
    }
  }
}

// ---- streaming decryption -----------------------------------------------------------------

std::string DataPath(const char* name) {
  // VARNEL_TEST_DATA_DIR is a build-time macro naming the directory that holds the fixtures.
  return std::string(VARNEL_TEST_DATA_DIR) + "/" + name;
}

// Serves the first goodBytes bytes in pieces up to the caller's capacity, then returns false on
// every later Read. With goodBytes 0 the very first read fails. It keeps a reference, so the
// vector must outlive the source.
class FailingSource : public ByteSource {
 public:
  explicit FailingSource(const Bytes& bytes, size_t goodBytes) : bytes_(bytes), good_(goodBytes) {}
  // A successful Read always delivers at least one byte; the end of the good bytes is signalled
  // only as a failure, never as a zero count.
  bool Read(uint8_t* buffer, size_t capacity, size_t* count) override {
    if (pos_ >= good_)
      return false;
    const size_t n = std::min(capacity, good_ - pos_);
    std::copy_n(bytes_.data() + pos_, n, buffer);
    pos_ += n;
    *count = n;
    return true;
  }

 private:
  const Bytes& bytes_;
  size_t good_;
  size_t pos_ = 0;
};

class FailingSink : public ByteSink {
 public:
  // Refuses every write, including the first, so the decrypter's first output already fails.
  bool Write(const uint8_t*, size_t) override { return false; }
};

// The fixture and its plaintext come from an independent implementation, so a match shows this
// reader agrees with it on the layout, the key derivation, the cipher and the compression.
TEST(DecryptCrypt15Test, DecryptsTheIndependentlyWrittenFixture) {
  const Bytes file = ReadBytes(DataPath("golden.crypt15"));
  const Bytes plain = ReadBytes(DataPath("golden_plain.bin"));
  MemorySource source(file);
  StringSink sink;
  const DecryptResult r = DecryptCrypt15(source, Key(kGoldenKey), sink);
  ASSERT_TRUE(r.ok()) << r.detail;
  EXPECT_EQ(sink.bytes(), std::string(plain.begin(), plain.end()));
  EXPECT_EQ(r.payload, PayloadKind::kSqlite);
  EXPECT_TRUE(r.checksumPresent);
  EXPECT_TRUE(r.featureMarker);
  EXPECT_EQ(r.outputBytes, plain.size());
}

TEST(DecryptCrypt15Test, ResultDoesNotDependOnHowTheInputIsSliced) {
  const Bytes withChecksum = ReadBytes(DataPath("golden.crypt15"));
  // Without its MD5 the fixture is a valid checksum-less file.
  const Bytes withoutChecksum(withChecksum.begin(), withChecksum.end() - kChecksumBytes);
  const Bytes plain = ReadBytes(DataPath("golden_plain.bin"));
  for (const Bytes* file : {&withChecksum, &withoutChecksum}) {
    // Step sizes run from single bytes up to 500, so the prefix, the tag and the checksum each get
    // split across read boundaries in several ways.
    for (size_t step : {size_t{1}, size_t{7}, size_t{16}, size_t{31}, size_t{33}, size_t{500}}) {
      SCOPED_TRACE("step " + std::to_string(step) + ", size " + std::to_string(file->size()));
      TricklingSource source(*file, step);
      StringSink sink;
      const DecryptResult r = DecryptCrypt15(source, Key(kGoldenKey), sink);
      ASSERT_TRUE(r.ok()) << r.detail;
      EXPECT_EQ(sink.bytes(), std::string(plain.begin(), plain.end()));
      // The pointer comparison tells which of the two files this iteration decrypts.
      EXPECT_EQ(r.checksumPresent, file == &withChecksum);
    }
  }
}

TEST(DecryptCrypt15Test, ReportsReadAndWriteFailures) {
  const Bytes file = ReadBytes(DataPath("golden.crypt15"));
  // The failure comes before anything is read (0), early in the file (100), or with only the last
  // byte missing. Even in the last case the result is a read failure, not a truncation.
  for (size_t good : {size_t{0}, size_t{100}, file.size() - 1}) {
    SCOPED_TRACE(good);
    FailingSource source(file, good);
    StringSink sink;
    EXPECT_EQ(DecryptCrypt15(source, Key(kGoldenKey), sink).status, DecryptStatus::kReadFailed);
  }
  MemorySource source(file);
  FailingSink sink;
  EXPECT_EQ(DecryptCrypt15(source, Key(kGoldenKey), sink).status, DecryptStatus::kWriteFailed);
}

TEST(DecryptCrypt15Test, ClassifiesDamage) {
  const Bytes good = ReadBytes(DataPath("golden.crypt15"));
  // The fixture has one length byte plus the marker, so the ciphertext starts at the message size
  // + 2. At the end, the last 32 bytes are the tag and then the MD5, which is why size − 33 is the
  // last ciphertext byte.
  const size_t header = size_t{good[0]} + 2;
  // Copies the fixture and flips the lowest bit at each given index, using a fold over the
  // arguments.
  auto flipped = [&](auto... at) {
    Bytes b = good;
    ((b[at] ^= 0x01), ...);
    return b;
  };
  // Differs from kGoldenKey only in its last hex digit.
  const char* const kWrongKey = "c0ffee00112233445566778899aabbccddeeff0123456789abcdeffedcba9877";
  // The detail names the check that failed.
  const char* const kNotZlib = "not a zlib stream";
  const char* const kTagMismatch = "authentication tag does not match";
  const char* const kChecksumMismatch = "MD5 checksum of the file does not match";
  const struct {
    const char* name;
    Bytes file;
    const char* key;
    DecryptStatus expected;
    const char* detail;
  } cases[] = {
      {"wrong key", good, kWrongKey, DecryptStatus::kNotCompressed, kNotZlib},
      {"first ciphertext byte", flipped(header), kGoldenKey, DecryptStatus::kNotCompressed,
       kNotZlib},
      {"last ciphertext byte (the zlib checksum)", flipped(good.size() - 33), kGoldenKey,
       DecryptStatus::kNotCompressed, kNotZlib},
      {"tag", flipped(good.size() - 20), kGoldenKey, DecryptStatus::kAuthenticationFailed,
       kTagMismatch},
      {"last checksum byte", flipped(good.size() - 1), kGoldenKey, DecryptStatus::kChecksumMismatch,
       kChecksumMismatch},
      {"first checksum byte", flipped(good.size() - 16), kGoldenKey,
       DecryptStatus::kChecksumMismatch, kChecksumMismatch},
      {"tag and checksum", flipped(good.size() - 1, good.size() - 20), kGoldenKey,
       DecryptStatus::kAuthenticationFailed, kTagMismatch},
      {"nonce", flipped(10), kGoldenKey, DecryptStatus::kNotCompressed, kNotZlib},
      {"only 15 bytes after the prefix", Bytes(good.begin(), good.begin() + header + 15),
       kGoldenKey, DecryptStatus::kTruncated, "ends before the authentication tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.file);
    StringSink sink;
    const DecryptResult r = DecryptCrypt15(source, Key(c.key), sink);
    EXPECT_EQ(r.status, c.expected) << r.detail;
    EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
  }
  // Without its MD5 the file is a valid checksum-less one: a damaged last byte is the tag's.
  const Bytes withoutChecksum(good.begin(), good.end() - kChecksumBytes);
  Bytes tagDamaged = withoutChecksum;
  tagDamaged.back() ^= 0x01;
  MemorySource source(tagDamaged);
  StringSink sink;
  EXPECT_EQ(DecryptCrypt15(source, Key(kGoldenKey), sink).status,
            DecryptStatus::kAuthenticationFailed);
}

// A backup written by the crypt15-encode tool with the golden key (fresh nonce each time).
Bytes EncodeWithTool(const Bytes& plain, const std::vector<std::string>& options) {
  // Works in a fresh directory from mkdtemp: writes the plaintext, runs the encoder with the extra
  // options followed by the key, the input path and the output path, reads the output, and removes
  // all three. A failed run only fails expectations, and whatever output exists is still returned.
  char dirTemplate[] = "/tmp/varnel-pipeline-XXXXXX";
  EXPECT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string plainPath = dir + "/plain";
  const std::string outPath = dir + "/out.crypt15";
  {
    std::ofstream out(plainPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(plain.data()),
              static_cast<std::streamsize>(plain.size()));
  }
  std::vector<std::string> argv = {CRYPT15_ENCODER_PROGRAM};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {kGoldenKey, plainPath, outPath});
  const varnel_test::ProcessResult r = varnel_test::RunProcess(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Bytes file = ReadBytes(outPath);
  std::remove(plainPath.c_str());
  std::remove(outPath.c_str());
  std::remove(dir.c_str());
  return file;
}

// `size` bytes after `head` that compress only a little, so that the backup spans many of the
// pipeline's buffers and the reading side has to wait for the inflating side.
Bytes LargePlain(const char* head, size_t size) {
  // Keeps `head` together with its terminating NUL, so the first bytes decide what kind of payload
  // the decrypter sees. The pipeline test relies on this to get kNotDatabase for the text head.
  Bytes b(head, head + std::strlen(head) + 1);
  uint32_t x = 12345;
  while (b.size() < size) {
    // A linear congruential step that wraps modulo 2^32 in uint32_t. Bits 16..23 of each state
    // become the next byte, which is why the output barely compresses.
    x = x * 1103515245 + 12345;
    b.push_back(static_cast<uint8_t>(x >> 16));
  }
  return b;
}

// ---- key check ---------------------------------------------------------------------------

// The key check needs only the start of the file: a source that fails after 256 KiB of a much
// larger backup is never read that far, and the file's tag is never looked at.
TEST(CheckKeyTest, ReadsOnlyTheStart) {
  const Bytes golden = ReadBytes(DataPath("golden.crypt15"));
  MemorySource goldenSource(golden);
  const DecryptResult small = CheckKey(goldenSource, Key(kGoldenKey));
  EXPECT_TRUE(small.ok()) << small.detail;
  EXPECT_EQ(small.payload, PayloadKind::kSqlite);

  // 4 MiB of barely compressible data at level 1 yields a backup over 2 MiB. That is far beyond
  // the 256 KiB the failing source serves, so success means CheckKey stops reading well before the
  // tag.
  const Bytes large = EncodeWithTool(LargePlain("SQLite format 3", 4u << 20), {"--level", "1"});
  ASSERT_GT(large.size(), 2u << 20);
  FailingSource failing(large, 256 * 1024);
  const DecryptResult r = CheckKey(failing, Key(kGoldenKey));
  EXPECT_TRUE(r.ok()) << r.detail;

  // Sliced reads, down to one byte, must not change whether CheckKey's check of the start
  // succeeds.
  for (size_t step : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(step);
    TricklingSource trickling(large, step);
    EXPECT_TRUE(CheckKey(trickling, Key(kGoldenKey)).ok());
  }
}

// ---- the two-thread pipeline --------------------------------------------------------------

// A sink that takes `goodBytes` and fails from then on.
class FailingAfterSink : public ByteSink {
 public:
  // Tracks how many bytes may still be written. A write larger than what is left is refused whole
  // and leaves the count unchanged. With 0, every non-empty write fails; with SIZE_MAX, the limit
  // is never reached here.
  explicit FailingAfterSink(size_t goodBytes) : left_(goodBytes) {}
  bool Write(const uint8_t*, size_t size) override {
    if (size > left_)
      return false;
    left_ -= size;
    return true;
  }

 private:
  size_t left_;
};

// Whichever side of the pipeline meets a failure, the run ends (no thread left waiting) with the
// failure that comes first in the stream, as if every piece were handled in turn.
TEST(DecryptPipelineTest, TheFirstFailureInStreamOrderEndsTheRun) {
  // 9 MiB of plaintext gives a backup over 8 MiB, enough for both threads to have many buffers in
  // flight before the end.
  constexpr size_t kPlainBytes = 9u << 20;
  const Bytes database =
      EncodeWithTool(LargePlain("SQLite format 3", kPlainBytes), {"--level", "1"});
  const Bytes text =
      EncodeWithTool(LargePlain("plain text, not a database", kPlainBytes), {"--level", "1"});
  ASSERT_GT(database.size(), 8u << 20);
  Bytes databaseBadTag = database;
  // As in the fixture, the tag holds the last-but-16 block of 16 bytes, so size − 20 lies inside
  // it.
  databaseBadTag[databaseBadTag.size() - 20] ^= 0x01;
  Bytes textBadTag = text;
  textBadTag[textBadTag.size() - 20] ^= 0x01;
  // Damaged about 1.5 MiB into the output: inflating fails there, after the first buffer of
  // output went to the writer.
  Bytes databaseDamaged = database;
  databaseDamaged[size_t{database[0]} + 2 + 700 * 1024] ^= 0x01;
  // For the source, this value selects a plain MemorySource; for the sink, it is a limit never
  // reached.
  constexpr size_t kNoFailure = SIZE_MAX;
  const char* const kWrongKey = "c0ffee00112233445566778899aabbccddeeff0123456789abcdeffedcba9877";

  const struct {
    const char* name;
    const Bytes* file;
    const char* key = kGoldenKey;
    size_t readableBytes = kNoFailure;  // the source fails after these
    size_t writableBytes = kNoFailure;  // the sink fails after these
    DecryptStatus expected;
  } cases[] = {
      {.name = "intact", .file = &database, .expected = DecryptStatus::kOk},
      {.name = "wrong key: the inflating side fails first",
       .file = &database,
       .key = kWrongKey,
       .expected = DecryptStatus::kNotCompressed},
      {.name = "sink fails in the middle",
       .file = &database,
       .writableBytes = 3u << 20,
       .expected = DecryptStatus::kWriteFailed},
      {.name = "source fails in the middle",
       .file = &database,
       .readableBytes = 6u << 20,
       .expected = DecryptStatus::kReadFailed},
      {.name = "not a database, then the source fails",
       .file = &text,
       .readableBytes = 6u << 20,
       .expected = DecryptStatus::kNotDatabase},
      {.name = "not a database, and the tag is damaged",
       .file = &textBadTag,
       .expected = DecryptStatus::kNotDatabase},
      {.name = "database with a damaged tag",
       .file = &databaseBadTag,
       .expected = DecryptStatus::kAuthenticationFailed},
      {.name = "data damaged: inflating fails",
       .file = &databaseDamaged,
       .expected = DecryptStatus::kNotCompressed},
      {.name = "sink fails at once, the data is damaged behind",
       .file = &databaseDamaged,
       .writableBytes = 0,
       .expected = DecryptStatus::kWriteFailed},
      {.name = "sink fails, and the tag is damaged",
       .file = &databaseBadTag,
       .writableBytes = 5u << 20,
       .expected = DecryptStatus::kWriteFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A ByteSource pointer lets each case pick an intact or failing source while the call below
    // stays the same.
    std::unique_ptr<ByteSource> source;
    if (c.readableBytes == kNoFailure)
      source = std::make_unique<MemorySource>(*c.file);
    else
      source = std::make_unique<FailingSource>(*c.file, c.readableBytes);
    FailingAfterSink sink(c.writableBytes);
    const DecryptResult r = DecryptCrypt15(*source, Key(c.key), sink);
    EXPECT_EQ(r.status, c.expected) << r.detail;
    // outputBytes is only meaningful for a complete run, so it is checked only for the intact
    // case.
    if (c.expected == DecryptStatus::kOk) {
      EXPECT_EQ(r.outputBytes, kPlainBytes);
    }
  }
}

}  // namespace
}  // namespace varnel
