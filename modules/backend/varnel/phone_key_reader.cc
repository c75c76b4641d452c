/*
 * Reads the phone's 158-byte key file, recognizes crypt15, crypt14 and crypt12 headers from a
 * file's first bytes, and decrypts crypt14 or crypt12 backups with that key file. ReadPhoneKeyFile
 * reads and wipes the raw bytes around ParsePhoneKeyFile. DecryptWithPhoneKeyFile takes the format
 * claimed by the file name and passes it to DecryptWithPhoneKey, which gives DecryptStream a
 * header callback. Through ReadPhoneKeyHeader, that callback tries a crypt14 prefix first, then
 * rules out crypt15, then tries the fixed crypt12 header. It refuses a key file whose salts differ
 * from the header's before the body is decrypted.
 */
#include "phone_key_reader.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

#include "decrypt_stream.h"
#include "proto_wire.h"

namespace varnel {

namespace {

// The key file's Java serialization: the stream magic, then (byte 4) a new array, whose length
// stands in bytes 23..26 (big-endian) just before the array's bytes.
constexpr uint8_t kJavaStreamMagic[4] = {0xac, 0xed, 0x00, 0x05};
constexpr size_t kJavaArrayTagOffset = 4;
constexpr uint8_t kJavaArrayTag = 0x75;
constexpr size_t kJavaArrayLengthOffset = 23;
// The array holds 158 − 27 = 131 bytes. The server salt fills bytes 30..61 and the Google-ID salt
// 62..77, and the key fills 126..157, the file's last 32 bytes.
constexpr size_t kKeyFileArrayOffset = 27;
constexpr size_t kKeyFileServerSaltOffset = 30;
constexpr size_t kKeyFileGoogleIdSaltOffset = 62;
constexpr size_t kKeyFileKeyOffset = 126;

// crypt12 layout: cipher version at 0..1, key version at 2, server salt at 3..34 (3 + 32 = 35),
// Google-ID salt at 35..50 (35 + 16 = 51), and nonce at 51..66, ending exactly at the 67-byte
// header.
constexpr uint8_t kCrypt12CipherVersion[2] = {0x00, 0x01};
constexpr size_t kCrypt12ServerSaltOffset = 3;
constexpr size_t kCrypt12GoogleIdSaltOffset = 35;
constexpr size_t kCrypt12IvOffset = 51;

// Where a person finds the key file on the phone, for refusals.
constexpr char kKeyFileWhere[] =
    "the 158-byte file \"key\" in the app's private folder, /data/data/com.whatsapp/files/key, "
    "or com.whatsapp.w4b/files/key for WhatsApp Business";

// Field 2 of a crypt14 prefix message. False when malformed.
bool ReadCipherMessage(std::span<const uint8_t> bytes, PhoneKeyHeader* header) {
  // The nonce (field 5) is required, but the salts are optional; a salt the header lacks is later
  // not compared with the key file.
  bool haveIv = false;
  const bool wellFormed = ReadWireFields(bytes, [&](const WireField& field) {
    const bool isBytes = field.type == WireType::kLengthDelimited;
    switch (field.number) {
      case 3:
        // A repeated field, a non-bytes wire type or a wrong length rejects the whole message,
        // because returning false stops ReadWireFields.
        if (header->hasServerSalt || !isBytes || field.bytes.size() != kServerSaltBytes)
          return false;
        std::memcpy(header->serverSalt.data(), field.bytes.data(), kServerSaltBytes);
        header->hasServerSalt = true;
        break;
      case 4:
        if (header->hasGoogleIdSalt || !isBytes || field.bytes.size() != kGoogleIdSaltBytes)
          return false;
        std::memcpy(header->googleIdSalt.data(), field.bytes.data(), kGoogleIdSaltBytes);
        header->hasGoogleIdSalt = true;
        break;
      case 5:
        if (haveIv || !isBytes || field.bytes.size() != kIvBytes)
          return false;
        std::memcpy(header->iv.data(), field.bytes.data(), kIvBytes);
        haveIv = true;
        break;
      default:
        // Cipher and key version (fields 1 and 2) and newer additions: not needed to decrypt.
        break;
    }
    return true;
  });
  // wellFormed alone is true for a message without field 5, so the nonce is checked separately.
  return wellFormed && haveIv;
}

MessageCheck CheckCrypt14Message(std::span<const uint8_t> message, PhoneKeyHeader* header) {
  // haveCipher makes field 2 mandatory and single: a second field 2 is refused inside the
  // callback, and a missing one turns any result of CheckPrefixFields into kInvalid.
  bool haveCipher = false;
  const MessageCheck check =
      CheckPrefixFields(message, /*keyTypeRequired=*/false, kKeyTypePhoneKey, &header->keyType,
                        [&](const WireField& field) {
                          if (field.number == 2) {
                            if (haveCipher || field.type != WireType::kLengthDelimited ||
                                !ReadCipherMessage(field.bytes, header)) {
                              return false;
                            }
                            haveCipher = true;
                          } else if (field.number == 3) {
                            return false;  // a crypt15 nonce
                          }
                          // Version and features (field 4) and newer additions are not needed for
                          // decryption.
                          return true;
                        });
  return haveCipher ? check : MessageCheck::kInvalid;
}

// The failure for a header that names no format, in the words of the format the file's name
// claims.
DecryptResult Unrecognized(PrefixStatus crypt14Status, BackupFormat named) {
  // With a crypt12 name, the crypt14 status only chooses between truncated and damaged. For
  // example, a short "x.crypt12" whose crypt14 parse reports kTruncated gets the 67-byte wording.
  if (named == BackupFormat::kCrypt12) {
    return FailWith(crypt14Status == PrefixStatus::kTruncated ? DecryptStatus::kTruncated
                                                              : DecryptStatus::kMalformedPrefix,
                    crypt14Status == PrefixStatus::kTruncated
                        ? "the crypt12 backup ends inside its 67-byte header"
                        : "the crypt12 header is damaged: it does not start with cipher "
                          "version 1");
  }
  // For a crypt14 name or no recognized extension, the text follows `named`: a name other than
  // .crypt14 says the file could be either format.
  if (crypt14Status == PrefixStatus::kTruncated) {
    return FailWith(DecryptStatus::kTruncated,
                    named == BackupFormat::kCrypt14
                        ? "the crypt14 backup ends inside its header"
                        : "the file ends inside the header of a crypt14 or crypt12 backup");
  }
  return FailWith(DecryptStatus::kMalformedPrefix,
                  named == BackupFormat::kCrypt14
                      ? "the crypt14 header is damaged: it is not a well-formed header holding "
                        "the nonce"
                      : "the file is neither a crypt14 nor a crypt12 backup: its header is "
                        "neither");
}

// Reads the header of a crypt14 or crypt12 file and checks that `key` belongs to it.
bool ReadPhoneKeyHeader(std::span<const uint8_t> fileStart, const PhoneKey& key, BackupFormat named,
                        PhoneKeyHeader* header, DecryptResult* fail) {
  // crypt14 is tried first. A well-formed crypt14 prefix with a nonzero key type is refused at
  // once, naming the type left in header->keyType.
  const PrefixStatus crypt14 = ParseCrypt14Prefix(fileStart, header);
  if (crypt14 == PrefixStatus::kUnsupportedKeyType) {
    *fail = FailWith(DecryptStatus::kUnsupportedKeyType,
                     "the crypt14 header names key type " + std::to_string(header->keyType) +
                         ", not a backup of the phone's key file");
    return false;
  }
  if (crypt14 != PrefixStatus::kOk) {
    // Any other crypt14 failure may mean a crypt15 file, which needs the other kind of key, so
    // that refusal is checked before the crypt12 attempt.
    if (DetectBackupFormat(fileStart) == BackupFormat::kCrypt15) {
      *fail = FailWith(DecryptStatus::kOtherFormat, WrongKeyKindText(BackupFormat::kCrypt15));
      return false;
    }
    *header = PhoneKeyHeader();
    // The header is reset just before this, because the failed crypt14 parse may have filled salts
    // or the nonce.
    const PrefixStatus crypt12 = ParseCrypt12Header(fileStart, header);
    // A cut crypt12 header is recognized only by its first byte 0x00, the start of cipher version
    // 00 01. Other short files fall to Unrecognized, where the file name picks the wording.
    if (crypt12 == PrefixStatus::kTruncated && !fileStart.empty() && fileStart[0] == 0x00) {
      *fail =
          FailWith(DecryptStatus::kTruncated, "the crypt12 backup ends inside its 67-byte header");
      return false;
    }
    if (crypt12 != PrefixStatus::kOk) {
      *fail = Unrecognized(crypt14, named);
      return false;
    }
  }
  const char* format = FormatName(header->format);
  // Only the salts the header carries are compared, so a crypt14 header without fields 3 and 4
  // accepts any key file here. CRYPTO_memcmp takes the same time whichever bytes differ.
  if ((header->hasServerSalt &&
       CRYPTO_memcmp(header->serverSalt.data(), key.serverSalt.data(), kServerSaltBytes) != 0) ||
      (header->hasGoogleIdSalt &&
       CRYPTO_memcmp(header->googleIdSalt.data(), key.googleIdSalt.data(), kGoogleIdSaltBytes) !=
           0)) {
    *fail = FailWith(DecryptStatus::kWrongKeyFile,
                     std::string("the key file is not the one of this ") + format +
                         " backup: its salts differ from the backup's (a key file of another "
                         "phone or another installation of the app)");
    return false;
  }
  return true;
}

}  // namespace

// Checks the size, the Java stream magic, the array tag at byte 4 and the array length, then
// copies the salts and key from fixed offsets. The cipher and key version bytes are not looked at.
PhoneKeyStatus ParsePhoneKeyFile(std::span<const uint8_t> bytes, PhoneKey* key) {
  if (bytes.size() != kPhoneKeyFileBytes)
    return PhoneKeyStatus::kWrongSize;
  constexpr uint32_t kArrayBytes = kPhoneKeyFileBytes - kKeyFileArrayOffset;
  const uint8_t* length = bytes.data() + kJavaArrayLengthOffset;
  // Big-endian: the bytes 00 00 00 83 give 0x83 = 131, the only accepted length.
  const uint32_t arrayBytes = uint32_t{length[0]} << 24 | uint32_t{length[1]} << 16 |
                              uint32_t{length[2]} << 8 | uint32_t{length[3]};
  if (std::memcmp(bytes.data(), kJavaStreamMagic, sizeof(kJavaStreamMagic)) != 0 ||
      bytes[kJavaArrayTagOffset] != kJavaArrayTag || arrayBytes != kArrayBytes) {
    return PhoneKeyStatus::kNotKeyFile;
  }
  // The copies run only after every check passes, so on a refusal *key is not written.
  std::memcpy(key->serverSalt.data(), bytes.data() + kKeyFileServerSaltOffset, kServerSaltBytes);
  std::memcpy(key->googleIdSalt.data(), bytes.data() + kKeyFileGoogleIdSaltOffset,
              kGoogleIdSaltBytes);
  std::memcpy(key->key.data(), bytes.data() + kKeyFileKeyOffset, key->key.size());
  return PhoneKeyStatus::kOk;
}

PhoneKeyStatus ReadPhoneKeyFile(const std::filesystem::path& path, PhoneKey* key,
                                std::string* reason) {
  struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // errno is cleared so that the message reports what fopen set, not an older error.
  errno = 0;
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.string().c_str(), "rb"));
  if (!file) {
    *reason =
        "cannot open the key file " + path.string() + ": " + std::generic_category().message(errno);
    return PhoneKeyStatus::kUnreadable;
  }
  // One byte more than a key file has, to tell a longer file.
  uint8_t bytes[kPhoneKeyFileBytes + 1];
  // Reads up to 159 bytes. A file of exactly 158 bytes reads 158, and a longer one reads 159,
  // which ParsePhoneKeyFile refuses as kWrongSize and the reason calls "more".
  const size_t size = std::fread(bytes, 1, sizeof(bytes), file.get());
  const bool readError = std::ferror(file.get()) != 0;
  // Parsing comes before the error check so that the buffer is wiped once, on every path, before
  // any return.
  const PhoneKeyStatus status = ParsePhoneKeyFile(std::span<const uint8_t>(bytes, size), key);
  OPENSSL_cleanse(bytes, sizeof(bytes));
  if (readError) {
    *reason = "cannot read the key file " + path.string();
    return PhoneKeyStatus::kUnreadable;
  }
  switch (status) {
    case PhoneKeyStatus::kOk:
      break;
    case PhoneKeyStatus::kWrongSize:
      *reason = path.string() + " is not the phone's key file: the key file has " +
                std::to_string(kPhoneKeyFileBytes) + " bytes, this one " +
                (size > kPhoneKeyFileBytes ? "more" : std::to_string(size));
      break;
    case PhoneKeyStatus::kNotKeyFile:
    case PhoneKeyStatus::kUnreadable:
      *reason = path.string() +
                " is not the phone's key file: it does not hold the serialized key the app writes";
      break;
  }
  return status;
}

const char* FormatName(BackupFormat format) {
  switch (format) {
    case BackupFormat::kCrypt15:
      return "crypt15";
    case BackupFormat::kCrypt14:
      return "crypt14";
    case BackupFormat::kCrypt12:
      return "crypt12";
    case BackupFormat::kUnrecognized:
      break;
  }
  return "unrecognized";
}

// The formats are tried in a fixed order. crypt15 comes first, and a crypt15 prefix of an unknown
// key type still counts as crypt15. Then crypt14 is tried, then crypt12 on a freshly reset header.
BackupFormat DetectBackupFormat(std::span<const uint8_t> fileStart) {
  BackupPrefix crypt15;
  const PrefixStatus crypt15Status = ParseBackupPrefix(fileStart, &crypt15);
  if (crypt15Status == PrefixStatus::kOk || crypt15Status == PrefixStatus::kUnsupportedKeyType)
    return BackupFormat::kCrypt15;
  PhoneKeyHeader header;
  if (ParseCrypt14Prefix(fileStart, &header) == PrefixStatus::kOk)
    return BackupFormat::kCrypt14;
  header = PhoneKeyHeader();
  if (ParseCrypt12Header(fileStart, &header) == PrefixStatus::kOk)
    return BackupFormat::kCrypt12;
  return BackupFormat::kUnrecognized;
}

BackupFormat FormatFromFileName(const std::filesystem::path& path) {
  // The comparison is exact and case-sensitive: "msgstore.db.crypt14" gives ".crypt14", but
  // "BACKUP.CRYPT14" gives kUnrecognized.
  const std::string extension = path.extension().string();
  if (extension == ".crypt15")
    return BackupFormat::kCrypt15;
  if (extension == ".crypt14")
    return BackupFormat::kCrypt14;
  if (extension == ".crypt12")
    return BackupFormat::kCrypt12;
  return BackupFormat::kUnrecognized;
}

std::string WrongKeyKindText(BackupFormat format) {
  if (format == BackupFormat::kCrypt15) {
    return "this is a crypt15 backup: it needs the 64-digit backup key (shown by the app when "
           "end-to-end encrypted backups were turned on), not the phone's key file";
  }
  // Every format other than crypt15 takes the key-file wording, with FormatName supplying the
  // format's name.
  return std::string("this is a ") + FormatName(format) +
         " backup: it needs the key file from the phone (" + kKeyFileWhere +
         "), not a 64-digit key";
}

PrefixStatus ParseCrypt14Prefix(std::span<const uint8_t> fileStart, PhoneKeyHeader* header) {
  PrefixFrame frame;
  // CheckCrypt14Message fills the salts, nonce and key type while the message is checked. The
  // layout fields below are written only on kOk.
  const PrefixStatus status = FindPrefixHeader(fileStart, &CheckCrypt14Message, header, &frame);
  if (status == PrefixStatus::kOk) {
    header->format = BackupFormat::kCrypt14;
    header->headerBytes = frame.headerBytes;
    header->featureMarker = frame.featureMarker;
    // A crypt14 file has no bytes after the tag and optional MD5, unlike the 4 bytes that end a
    // crypt12 file.
    header->footerBytes = 0;
  }
  return status;
}

PrefixStatus ParseCrypt12Header(std::span<const uint8_t> fileStart, PhoneKeyHeader* header) {
  // Any 67 or more bytes starting 00 01 are accepted. Salts and nonce are copied with no further
  // check, and both salts count as present, so they are always compared with the key file.
  if (fileStart.size() < kCrypt12HeaderBytes)
    return PrefixStatus::kTruncated;
  if (std::memcmp(fileStart.data(), kCrypt12CipherVersion, sizeof(kCrypt12CipherVersion)) != 0)
    return PrefixStatus::kMalformed;
  header->format = BackupFormat::kCrypt12;
  header->headerBytes = kCrypt12HeaderBytes;
  header->footerBytes = kCrypt12FooterBytes;
  header->featureMarker = false;
  header->keyType = kKeyTypePhoneKey;
  header->hasServerSalt = true;
  header->hasGoogleIdSalt = true;
  std::memcpy(header->serverSalt.data(), fileStart.data() + kCrypt12ServerSaltOffset,
              kServerSaltBytes);
  std::memcpy(header->googleIdSalt.data(), fileStart.data() + kCrypt12GoogleIdSaltOffset,
              kGoogleIdSaltBytes);
  std::memcpy(header->iv.data(), fileStart.data() + kCrypt12IvOffset, kIvBytes);
  return PrefixStatus::kOk;
}

DecryptResult DecryptWithPhoneKey(ByteSource& in, const PhoneKey& key, BackupFormat named,
                                  ByteSink& out, BackupFormat* found) {
  PhoneKeyHeader header;
  bool headerRead = false;
  // Given the file's first bytes, it fills the shared header. It then tells the stream where the
  // ciphertext starts, which nonce to use and how many bytes follow the tag.
  const HeaderReader readHeader = [&](std::span<const uint8_t> fileStart, BodyLayout* layout,
                                      DecryptResult* fail) {
    if (!ReadPhoneKeyHeader(fileStart, key, named, &header, fail))
      return false;
    // headerRead records that the header was accepted. It decides both *found and whether a
    // failure's detail gets a format prefix.
    headerRead = true;
    layout->headerBytes = header.headerBytes;
    layout->iv = header.iv;
    layout->footerBytes = header.footerBytes;
    layout->cutWhenUnfinished = true;
    return true;
  };
  // The AES key from the key file is used as it is; the salts served only for the check in the
  // header callback.
  DecryptResult result = DecryptStream(in, readHeader, key.key, out);
  if (found != nullptr)
    *found = headerRead ? header.format : BackupFormat::kUnrecognized;
  if (result.ok()) {
    result.featureMarker = header.featureMarker;
  } else if (headerRead) {
    // The header's own refusals name the format; the body's do not.
    result.detail = std::string(FormatName(header.format)) + " backup: " + result.detail;
  }
  return result;
}

DecryptResult DecryptWithPhoneKeyFile(const std::filesystem::path& input,
                                      const std::filesystem::path& output, const PhoneKey& key,
                                      BackupFormat* found) {
  // named comes only from the input's extension and affects only the wording for headers that
  // cannot be recognized.
  const BackupFormat named = FormatFromFileName(input);
  return DecryptFileReplacing(input, output, kDecryptedFileMode,
                              [&](ByteSource& in, ByteSink& out) {
                                return DecryptWithPhoneKey(in, key, named, out, found);
                              });
}

}  // namespace varnel
