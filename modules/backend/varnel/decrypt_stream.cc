#include "decrypt_stream.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "marrow/file_replace.h"
#include "marrow/thread_annotations.h"

namespace varnel {

namespace {

constexpr size_t kChunkBytes = 1 << 20;
// Held back while streaming until the end shows whether they are tag + MD5 or data + tag.
constexpr size_t kTrailerBytes = kTagBytes + kChecksumBytes;
// The longest footer a format has after its trailer.
constexpr size_t kMaxFooterBytes = 16;
constexpr uint8_t kFeatureMarker = 0x01;
constexpr uint8_t kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                      'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
constexpr uint8_t kZipMagic[4] = {'P', 'K', 3, 4};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Reads a varint length at `pos`; false when truncated or not a sane length.
bool ReadLengthVarint(std::span<const uint8_t> bytes, size_t pos, uint64_t* length, size_t* used,
                      bool* truncated) {
  uint64_t value = 0;
  for (size_t i = 0; i < 4; ++i) {  // 4 varint bytes cover any length up to 2^28
    if (pos + i >= bytes.size()) {
      *truncated = true;
      return false;
    }
    const uint8_t b = bytes[pos + i];
    value |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) {
      *length = value;
      *used = i + 1;
      return true;
    }
  }
  return false;
}

DecryptResult Fail(DecryptStatus status, std::string detail) {
  DecryptResult r;
  r.status = status;
  r.detail = std::move(detail);
  return r;
}

// Reads from `in` until `buffer` holds `want` bytes or the input ends (*atEnd).
bool ReadUpTo(ByteSource& in, size_t want, uint8_t* buffer, size_t* have, bool* atEnd,
              DecryptResult* fail) {
  *have = 0;
  *atEnd = false;
  while (*have < want) {
    size_t got = 0;
    if (!in.Read(buffer + *have, want - *have, &got)) {
      *fail = Fail(DecryptStatus::kReadFailed, "cannot read the backup");
      return false;
    }
    if (got == 0) {
      *atEnd = true;
      break;
    }
    *have += got;
  }
  return true;
}

// A new AES-256-GCM decryption context for the backup's data; null when the crypto library
// fails.
CipherCtx StartCipher(const CipherKey& key, const std::array<uint8_t, kIvBytes>& iv) {
  CipherCtx cipher(EVP_CIPHER_CTX_new());
  const bool ok =
      cipher &&
      EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvBytes),
                          nullptr) == 1 &&
      EVP_DecryptInit_ex(cipher.get(), nullptr, nullptr, key.data(), iv.data()) == 1;
  return ok ? std::move(cipher) : nullptr;
}

// ---- streaming -------------------------------------------------------------------------------

// What the decrypted data must be, judged by its first bytes: the payload check of the full run
// and of the key check.
class PayloadJudge {
 public:
  // Takes the next output bytes. False, with the failure in *fail, once they cannot start an
  // accepted payload.
  bool Take(const uint8_t* data, size_t size, DecryptResult* fail) {
    if (payload_ != PayloadKind::kNone || size == 0)
      return true;
    const size_t take = std::min(size, sizeof(head_) - headBytes_);
    std::memcpy(head_ + headBytes_, data, take);
    headBytes_ += take;
    return headBytes_ < sizeof(head_) || Judge(/*final=*/false, fail);
  }

  // At the end of the data: whatever there is must be acceptable.
  bool Finish(DecryptResult* fail) {
    return payload_ != PayloadKind::kNone || Judge(/*final=*/true, fail);
  }

  // Whether enough bytes came to decide (and they were accepted).
  bool decided() const { return payload_ != PayloadKind::kNone; }
  PayloadKind payload() const { return payload_; }

 private:
  // Before the end only a full SQLite-header-sized head is judged; at the end whatever there is.
  bool Judge(bool final, DecryptResult* fail) {
    if (headBytes_ == sizeof(kSqliteMagic) &&
        std::memcmp(head_, kSqliteMagic, sizeof(kSqliteMagic)) == 0) {
      payload_ = PayloadKind::kSqlite;
      return true;
    }
    if (headBytes_ >= sizeof(kZipMagic) && std::memcmp(head_, kZipMagic, sizeof(kZipMagic)) == 0) {
      payload_ = PayloadKind::kZip;
      return true;
    }
    if (!final && headBytes_ < sizeof(head_))
      return true;
    *fail = Fail(DecryptStatus::kNotDatabase,
                 "the decrypted data is neither a SQLite database nor a ZIP archive");
    return false;
  }

  uint8_t head_[sizeof(kSqliteMagic)] = {};
  size_t headBytes_ = 0;
  PayloadKind payload_ = PayloadKind::kNone;
};

// ISA-L's streaming inflate of one zlib stream (header, deflate data, Adler-32 checked). The
// output goes into buffers the caller lends piece by piece: `Output` has
//   uint8_t* Buffer(size_t* capacity, DecryptResult* fail)   null (with *fail) stops the run
//   bool Done(uint8_t* buffer, size_t made, DecryptResult* fail)  false stops the run
// and each Buffer is followed by one Done, `made` bytes of it written (possibly none).
class ZlibInflater {
 public:
  ZlibInflater() : state_(std::make_unique<inflate_state>()) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_ZLIB;
  }

  // Inflates all of `data`. Bytes after the end of the stream are ignored.
  template <typename Output>
  bool Inflate(const uint8_t* data, size_t size, Output& output, DecryptResult* fail) {
    if (ended_ || size == 0)
      return true;
    // zlib refuses a window larger than 32 KiB in the header, ISA-L does not look: refuse it here
    // so that the same streams pass as before.
    if (!started_ && data[0] >> 4 > kMaxWindowField) {
      *fail = NotZlib();
      return false;
    }
    started_ = true;
    state_->next_in = const_cast<uint8_t*>(data);
    state_->avail_in = static_cast<uint32_t>(size);
    for (;;) {
      size_t capacity = 0;
      uint8_t* buffer = output.Buffer(&capacity, fail);
      if (buffer == nullptr)
        return false;
      state_->next_out = buffer;
      state_->avail_out = static_cast<uint32_t>(capacity);
      const uint32_t inBefore = state_->avail_in;
      const int rc = isal_inflate(state_.get());
      const size_t made = capacity - state_->avail_out;
      // A stream that neither takes input nor gives output is as broken as one ISA-L rejects
      // (NEED_DICT included: backups never use a preset dictionary).
      if (rc != ISAL_DECOMP_OK || (made == 0 && state_->avail_in == inBefore && inBefore != 0)) {
        *fail = NotZlib();
        return false;
      }
      if (!output.Done(buffer, made, fail))
        return false;
      if (state_->block_state == ISAL_BLOCK_FINISH) {
        ended_ = true;
        return true;
      }
      if (state_->avail_in == 0 && state_->avail_out != 0)
        return true;  // all taken, nothing pending
    }
  }

  // Whether the stream's end (with a matching Adler-32) has been reached.
  bool ended() const { return ended_; }

 private:
  // CINFO, the high half of the header's first byte: log2 of the window size minus 8.
  static constexpr uint8_t kMaxWindowField = 7;

  static DecryptResult NotZlib() {
    return Fail(DecryptStatus::kNotCompressed,
                "the decrypted data is not a zlib stream: wrong key, or the file is damaged");
  }

  std::unique_ptr<inflate_state> state_;
  bool started_ = false;
  bool ended_ = false;
};

// ZlibInflater's output when only the payload judge needs to see it.
class JudgedOutput {
 public:
  uint8_t* Buffer(size_t* capacity, DecryptResult*) {
    *capacity = buffer_.size();
    return buffer_.data();
  }
  bool Done(uint8_t* buffer, size_t made, DecryptResult* fail) {
    return judge_.Take(buffer, made, fail);
  }
  PayloadJudge& judge() { return judge_; }

 private:
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(64 * 1024);
  PayloadJudge judge_;
};

// A thread that takes buffers in stream order from the thread before it: the caller fills a free
// buffer (Acquire, then Submit) and the stage's thread Processes it; kSlots buffers of
// kChunkBytes bound the memory. The stage stops at its first failure; the caller learns of it
// when Acquire gives no buffer, or from Close. Every derived stage calls Close in its own
// destructor, so that the thread ends before the members it uses go.
class PipelineStage {
 public:
  PipelineStage() = default;
  virtual ~PipelineStage() = default;
  PipelineStage(const PipelineStage&) = delete;
  PipelineStage& operator=(const PipelineStage&) = delete;

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }

  // A buffer of kChunkBytes for the next piece of the stream; waits while all are taken. Null
  // once the stage has failed.
  uint8_t* Acquire() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (filled_ == kSlots && !failed_)
      changed_.Wait(mutex_);
    if (failed_)
      return nullptr;
    // Made on first use and not zero-filled (only the bytes submitted are read): a small stream
    // costs one buffer, and pages it never reaches are never touched.
    std::unique_ptr<uint8_t[]>& slot = slots_[next_];
    if (!slot)
      slot = std::make_unique_for_overwrite<uint8_t[]>(kChunkBytes);
    return slot.get();
  }

  // Hands over the first `size` bytes of the buffer Acquire gave.
  void Submit(size_t size) EXCLUDES(mutex_) {
    sizes_[next_] = size;
    next_ = (next_ + 1) % kSlots;
    MutexLock lock(mutex_);
    ++filled_;
    changed_.NotifyAll();
  }

  // Ends the stream and waits until everything submitted has been processed. False, with the
  // stage's failure in *fail, when it failed. Idempotent.
  bool Close(DecryptResult* fail) EXCLUDES(mutex_) {
    if (thread_.joinable()) {
      {
        MutexLock lock(mutex_);
        closed_ = true;
        changed_.NotifyAll();
      }
      thread_.join();
    }
    MutexLock lock(mutex_);
    if (failed_)
      *fail = failure_;
    return !failed_;
  }

 protected:
  static constexpr size_t kSlots = 4;

  // On the stage's thread: one buffer, in stream order. False with *fail to stop.
  virtual bool Process(const uint8_t* data, size_t size, DecryptResult* fail) = 0;
  // On the stage's thread, once the stream has ended and everything was processed.
  virtual bool Drained(DecryptResult* fail) = 0;

 private:
  void Run() EXCLUDES(mutex_) {
    size_t slot = 0;
    for (;;) {
      bool drained = false;
      {
        MutexLock lock(mutex_);
        while (filled_ == 0 && !closed_)
          changed_.Wait(mutex_);
        drained = filled_ == 0;
      }
      DecryptResult failure;
      const bool ok =
          drained ? Drained(&failure) : Process(slots_[slot].get(), sizes_[slot], &failure);
      slot = (slot + 1) % kSlots;
      MutexLock lock(mutex_);
      if (!drained)
        --filled_;
      if (!ok) {
        failed_ = true;
        failure_ = std::move(failure);
      }
      changed_.NotifyAll();
      if (!ok || drained)
        return;
    }
  }

  Mutex mutex_;
  CondVar changed_;
  size_t filled_ GUARDED_BY(mutex_) = 0;  // submitted buffers not yet processed
  bool closed_ GUARDED_BY(mutex_) = false;
  bool failed_ GUARDED_BY(mutex_) = false;
  DecryptResult failure_ GUARDED_BY(mutex_);
  // A slot's bytes and size belong to the caller from Acquire to Submit and to the stage's
  // thread from Submit until it counts the slot off; filled_ hands them over.
  std::array<std::unique_ptr<uint8_t[]>, kSlots> slots_;
  std::array<size_t, kSlots> sizes_{};
  size_t next_ = 0;  // the caller's next slot
  std::thread thread_;
};

// Writes the output to the sink.
class WriteStage : public PipelineStage {
 public:
  explicit WriteStage(ByteSink& out) : out_(out) {}
  ~WriteStage() override {
    DecryptResult ignored;
    Close(&ignored);
  }

  // After Close.
  uint64_t produced() const { return produced_; }

 private:
  bool Process(const uint8_t* data, size_t size, DecryptResult* fail) override {
    if (!out_.Write(data, size)) {
      *fail = Fail(DecryptStatus::kWriteFailed, "cannot write the decrypted data");
      return false;
    }
    produced_ += size;
    return true;
  }
  bool Drained(DecryptResult*) override { return true; }

  ByteSink& out_;
  uint64_t produced_ = 0;  // the stage's thread's; read after Close
};

// Inflates the decrypted stream and checks the payload, straight into the write stage's
// buffers, so that MD5 and AES-GCM (the caller's thread), inflating (this stage's) and writing
// (the write stage's) overlap. A write failure comes first in the stream and so wins over one
// found later by inflating.
class InflateStage : public PipelineStage {
 public:
  explicit InflateStage(ByteSink& out) : writer_(out) {}
  ~InflateStage() override {
    DecryptResult ignored;
    Close(&ignored);
  }

  void Start() {
    writer_.Start();
    PipelineStage::Start();
  }

  // After Close.
  bool streamEnded() const { return inflater_.ended(); }
  PayloadJudge& judge() { return judge_; }
  uint64_t produced() const { return writer_.produced(); }

  // ZlibInflater's output: the write stage's buffers.
  uint8_t* Buffer(size_t* capacity, DecryptResult* fail) {
    uint8_t* buffer = writer_.Acquire();
    if (buffer == nullptr)
      writer_.Close(fail);
    *capacity = kChunkBytes;
    return buffer;
  }
  bool Done(uint8_t* buffer, size_t made, DecryptResult* fail) {
    if (made == 0)
      return true;  // the buffer stays free for the next piece
    if (!judge_.Take(buffer, made, fail))
      return false;
    writer_.Submit(made);
    return true;
  }

 private:
  bool Process(const uint8_t* data, size_t size, DecryptResult* fail) override {
    if (inflater_.Inflate(data, size, *this, fail))
      return true;
    // What the writer failed on came earlier in the stream.
    writer_.Close(fail);
    return false;
  }
  bool Drained(DecryptResult* fail) override { return writer_.Close(fail); }

  WriteStage writer_;
  // The stage's thread's state; read after Close.
  ZlibInflater inflater_;
  PayloadJudge judge_;
};

// The pipeline behind the header: MD5 over the raw bytes and GCM decryption on the caller's
// thread, then inflation and the payload check on the InflateStage's, the sink on its
// WriteStage's. A failure found
// on the caller's side is reported only when the inflating side, given everything before it,
// found none: the first failure in stream order wins, as it would running one piece at a time.
class BodyDecoder {
 public:
  BodyDecoder(ByteSink& out, bool cutWhenUnfinished)
      : cutWhenUnfinished_(cutWhenUnfinished), stage_(out) {}
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  bool Start(const CipherKey& key, const std::array<uint8_t, kIvBytes>& iv,
             std::span<const uint8_t> header, DecryptResult* fail) {
    cipher_ = StartCipher(key, iv);
    md5_.reset(EVP_MD_CTX_new());
    if (!cipher_ || !md5_ || EVP_DigestInit_ex(md5_.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(md5_.get(), header.data(), header.size()) != 1) {
      *fail = Fail(DecryptStatus::kCryptoFailed, "cannot set up AES-256-GCM and MD5");
      return false;
    }
    stage_.Start();
    return true;
  }

  // Ciphertext known not to be part of the trailer.
  bool Consume(const uint8_t* data, size_t size, DecryptResult* fail) {
    if (EVP_DigestUpdate(md5_.get(), data, size) != 1)
      return Stop(DecryptStatus::kCryptoFailed, "MD5 failed", fail);
    return Decrypt(data, size, fail);
  }

  // Ends the run with a failure found on this side, unless the inflating side found an earlier
  // one. Always false.
  bool Stop(DecryptStatus status, std::string detail, DecryptResult* fail) {
    if (stage_.Close(fail))
      *fail = Fail(status, std::move(detail));
    return false;
  }

  // The last bytes of the file (at most kTrailerBytes). Decides whether they end with an MD5,
  // checks the tag and finishes.
  bool Finish(const uint8_t* tail, size_t size, DecryptResult* result) {
    bool checksum = false;
    if (size == kTrailerBytes) {
      MdCtx probe(EVP_MD_CTX_new());
      uint8_t digest[EVP_MAX_MD_SIZE];
      unsigned int digestBytes = 0;
      if (!probe || EVP_MD_CTX_copy_ex(probe.get(), md5_.get()) != 1 ||
          EVP_DigestUpdate(probe.get(), tail, kTagBytes) != 1 ||
          EVP_DigestFinal_ex(probe.get(), digest, &digestBytes) != 1 ||
          digestBytes != kChecksumBytes) {
        return Stop(DecryptStatus::kCryptoFailed, "MD5 failed", result);
      }
      checksum = CRYPTO_memcmp(digest, tail + kTagBytes, kChecksumBytes) == 0;
    }
    // Last bytes that are not the MD5 of the file are taken as the tag. When the data before
    // them authenticates with the tag that would precede an MD5, the file did end with one, and
    // only that checksum is damaged: say so rather than blame the tag.
    if (!checksum && size == kTrailerBytes && Authenticates(tail)) {
      return Stop(DecryptStatus::kChecksumMismatch,
                  "the MD5 checksum of the file does not match: the file is damaged", result);
    }
    const uint8_t* tag = tail;
    if (!checksum) {
      if (size < kTagBytes) {
        return Stop(DecryptStatus::kTruncated, "the file ends before the authentication tag",
                    result);
      }
      if (!Decrypt(tail, size - kTagBytes, result))
        return false;
      tag = tail + size - kTagBytes;
    }
    uint8_t tagCopy[kTagBytes];
    std::memcpy(tagCopy, tag, kTagBytes);
    uint8_t none[EVP_MAX_BLOCK_LENGTH];
    int finalBytes = 0;
    if (EVP_CIPHER_CTX_ctrl(cipher_.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                            tagCopy) != 1 ||
        EVP_DecryptFinal_ex(cipher_.get(), none, &finalBytes) != 1) {
      // All data has been handed to the inflating side; once it has taken everything without
      // failing, a stream that has not ended says the file was cut rather than altered.
      if (cutWhenUnfinished_ && stage_.Close(result) && !stage_.streamEnded()) {
        *result = Fail(DecryptStatus::kTruncated,
                       "the file ends early: the compressed data stops before its end, and the "
                       "authentication tag does not match");
        return false;
      }
      return Stop(DecryptStatus::kAuthenticationFailed,
                  "the authentication tag does not match: wrong key, or the file is damaged",
                  result);
    }
    if (!stage_.Close(result))
      return false;
    if (!stage_.streamEnded()) {
      *result = Fail(DecryptStatus::kIncompleteStream, "the compressed data ends early");
      return false;
    }
    if (!stage_.judge().Finish(result))
      return false;
    result->status = DecryptStatus::kOk;
    result->payload = stage_.judge().payload();
    result->checksumPresent = checksum;
    result->outputBytes = stage_.produced();
    return true;
  }

 private:
  // Whether the ciphertext consumed so far authenticates with `tag`, checked on a copy of the
  // cipher state so that the decryption itself can go on. False also when the copy fails.
  bool Authenticates(const uint8_t* tag) const {
    CipherCtx probe(EVP_CIPHER_CTX_new());
    uint8_t tagCopy[kTagBytes];
    std::memcpy(tagCopy, tag, kTagBytes);
    uint8_t none[EVP_MAX_BLOCK_LENGTH];
    int noneBytes = 0;
    return probe && EVP_CIPHER_CTX_copy(probe.get(), cipher_.get()) == 1 &&
           EVP_CIPHER_CTX_ctrl(probe.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                               tagCopy) == 1 &&
           EVP_DecryptFinal_ex(probe.get(), none, &noneBytes) == 1;
  }

  bool Decrypt(const uint8_t* data, size_t size, DecryptResult* fail) {
    while (size > 0) {
      const size_t n = size < kChunkBytes ? size : kChunkBytes;
      uint8_t* plain = stage_.Acquire();
      if (plain == nullptr) {
        stage_.Close(fail);
        return false;
      }
      int outBytes = 0;
      if (EVP_DecryptUpdate(cipher_.get(), plain, &outBytes, data, static_cast<int>(n)) != 1)
        return Stop(DecryptStatus::kCryptoFailed, "AES-256-GCM failed", fail);
      stage_.Submit(static_cast<size_t>(outBytes));
      data += n;
      size -= n;
    }
    return true;
  }

  const bool cutWhenUnfinished_;  // BodyLayout::cutWhenUnfinished
  CipherCtx cipher_;
  MdCtx md5_;
  InflateStage stage_;
};

// ---- files -----------------------------------------------------------------------------------

class FileSource : public ByteSource {
 public:
  explicit FileSource(std::FILE* file) : file_(file) {}
  bool Read(uint8_t* buffer, size_t capacity, size_t* count) override {
    *count = std::fread(buffer, 1, capacity, file_);
    return *count > 0 || !std::ferror(file_);
  }

 private:
  std::FILE* file_;
};

// Streams into the replacement of the output file, which only appears once it is committed.
class FileSink : public ByteSink {
 public:
  explicit FileSink(BASFileReplacer* file) : file_(file) {}
  bool Write(const uint8_t* data, size_t size) override { return file_->Write(data, size); }

 private:
  BASFileReplacer* file_;
};

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

}  // namespace
DecryptResult FailWith(DecryptStatus status, std::string detail) {
  return Fail(status, std::move(detail));
}

DecryptResult DecryptStream(ByteSource& in, const HeaderReader& readHeader, const CipherKey& key,
                            ByteSink& out) {
  // Not zero-filled: only the bytes read are used, and a small file leaves most pages untouched.
  constexpr size_t kBufferBytes = kChunkBytes + kTrailerBytes + kMaxFooterBytes;
  const std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
  DecryptResult result;

  // The first chunk (or the whole file, if smaller) holds the header.
  size_t have = 0;
  bool atEnd = false;
  BodyLayout layout;
  if (!ReadUpTo(in, kChunkBytes, buffer.get(), &have, &atEnd, &result) ||
      !readHeader(std::span<const uint8_t>(buffer.get(), have), &layout, &result)) {
    return result;
  }
  if (layout.headerBytes > have || layout.footerBytes > kMaxFooterBytes)
    return Fail(DecryptStatus::kCryptoFailed, "the header reader gave an impossible layout");

  BodyDecoder body(out, layout.cutWhenUnfinished);
  if (!body.Start(key, layout.iv, std::span<const uint8_t>(buffer.get(), layout.headerBytes),
                  &result)) {
    return result;
  }

  // Everything but the last bytes that may be trailer and footer is data; the held-back bytes
  // move to the front of the buffer before the next read.
  const size_t holdBack = kTrailerBytes + layout.footerBytes;
  size_t start = layout.headerBytes;
  for (;;) {
    const size_t pending = have - start;
    if (pending > holdBack) {
      const size_t n = pending - holdBack;
      if (!body.Consume(buffer.get() + start, n, &result))
        return result;
      start += n;
    }
    std::memmove(buffer.get(), buffer.get() + start, have - start);
    have -= start;
    start = 0;
    if (atEnd)
      break;
    size_t got = 0;
    if (!in.Read(buffer.get() + have, kBufferBytes - have, &got)) {
      body.Stop(DecryptStatus::kReadFailed, "cannot read the backup", &result);
      return result;
    }
    atEnd = got == 0;
    have += got;
  }

  if (have < layout.footerBytes) {
    body.Stop(DecryptStatus::kTruncated, "the file ends before the authentication tag", &result);
    return result;
  }
  body.Finish(buffer.get(), have - layout.footerBytes, &result);
  return result;
}

DecryptResult CheckStreamStart(ByteSource& in, const HeaderReader& readHeader,
                               const CipherKey& key) {
  // The longest header, then enough ciphertext for any zlib and deflate block header before the
  // first bytes of the payload.
  constexpr size_t kLengthBytes = 5;
  constexpr size_t kBodyBytes = 64 * 1024;
  constexpr size_t kPieceBytes = 4096;
  std::vector<uint8_t> buffer(kLengthBytes + kMaxPrefixMessageBytes + kBodyBytes);
  DecryptResult result;
  size_t have = 0;
  bool atEnd = false;
  BodyLayout layout;
  if (!ReadUpTo(in, buffer.size(), buffer.data(), &have, &atEnd, &result) ||
      !readHeader(std::span<const uint8_t>(buffer.data(), have), &layout, &result)) {
    return result;
  }
  if (layout.headerBytes > have)
    return Fail(DecryptStatus::kCryptoFailed, "the header reader gave an impossible layout");
  // Of a file read to its end, the last bytes are at least the tag and the footer.
  size_t body = have - layout.headerBytes;
  if (atEnd) {
    if (body <= kTagBytes + layout.footerBytes)
      return Fail(DecryptStatus::kTruncated, "the file ends before the authentication tag");
    body -= kTagBytes + layout.footerBytes;
  }

  CipherCtx cipher = StartCipher(key, layout.iv);
  if (!cipher)
    return Fail(DecryptStatus::kCryptoFailed, "cannot set up AES-256-GCM");
  // Only the payload judge sees the output: nothing else is needed of it.
  ZlibInflater inflater;
  JudgedOutput output;
  PayloadJudge& judge = output.judge();
  std::vector<uint8_t> plain(kPieceBytes);
  const uint8_t* next = buffer.data() + layout.headerBytes;
  while (body > 0 && !judge.decided() && !inflater.ended()) {
    const size_t n = std::min(body, kPieceBytes);
    int outBytes = 0;
    if (EVP_DecryptUpdate(cipher.get(), plain.data(), &outBytes, next, static_cast<int>(n)) != 1)
      return Fail(DecryptStatus::kCryptoFailed, "AES-256-GCM failed");
    if (!inflater.Inflate(plain.data(), static_cast<size_t>(outBytes), output, &result))
      return result;
    next += n;
    body -= n;
  }
  if (!judge.decided()) {
    if (!inflater.ended())
      return Fail(DecryptStatus::kIncompleteStream, "the compressed data ends early");
    if (!judge.Finish(&result))
      return result;
  }
  result.status = DecryptStatus::kOk;
  result.payload = judge.payload();
  return result;
}

DecryptResult DecryptFileReplacing(
    const std::filesystem::path& input, const std::filesystem::path& output, uint32_t mode,
    const std::function<DecryptResult(ByteSource& in, ByteSink& out)>& decrypt) {
  errno = 0;
  FilePtr in(std::fopen(input.string().c_str(), "rb"));
  if (!in) {
    return Fail(DecryptStatus::kInputUnavailable,
                "cannot open " + input.string() + ": " + ErrnoText(errno));
  }
  // Written beside the output and renamed over it only when complete; dropped on any failure.
  BASFileReplacer temp(output.string(), mode);
  if (!temp.status().ok())
    return Fail(DecryptStatus::kOutputUnavailable, temp.status().message);

  FileSource source(in.get());
  FileSink sink(&temp);
  DecryptResult result = decrypt(source, sink);
  if (!result.ok()) {
    if (result.status == DecryptStatus::kReadFailed)
      result.detail += " " + input.string();
    if (result.status == DecryptStatus::kWriteFailed)
      result.detail += ": " + temp.status().message;
    return result;
  }
  if (!temp.Commit()) {
    return Fail(temp.status().step == BASFileReplaceStep::kRename
                    ? DecryptStatus::kOutputUnavailable
                    : DecryptStatus::kWriteFailed,
                temp.status().message);
  }
  return result;
}

DecryptResult CheckFile(const std::filesystem::path& input,
                        const std::function<DecryptResult(ByteSource& in)>& check) {
  errno = 0;
  FilePtr in(std::fopen(input.string().c_str(), "rb"));
  if (!in) {
    return Fail(DecryptStatus::kInputUnavailable,
                "cannot open " + input.string() + ": " + ErrnoText(errno));
  }
  FileSource source(in.get());
  DecryptResult result = check(source);
  if (result.status == DecryptStatus::kReadFailed)
    result.detail += " " + input.string();
  return result;
}

PrefixStatus FindPrefixMessage(
    std::span<const uint8_t> fileStart,
    const std::function<MessageCheck(std::span<const uint8_t> message)>& check,
    PrefixFrame* frame) {
  if (fileStart.empty())
    return PrefixStatus::kTruncated;

  bool truncated = false;
  bool wrongKeyType = false;
  // Tries the message at [offset, offset + length); true when it is the prefix.
  auto attempt = [&](size_t offset, uint64_t length, bool marker) {
    if (length > kMaxPrefixMessageBytes)
      return false;
    if (offset > fileStart.size() || length > fileStart.size() - offset) {
      truncated = true;
      return false;
    }
    const MessageCheck result = check(fileStart.subspan(offset, static_cast<size_t>(length)));
    if (result == MessageCheck::kWrongKeyType)
      wrongKeyType = true;
    if (result != MessageCheck::kValid)
      return false;
    frame->messageOffset = offset;
    frame->messageBytes = static_cast<size_t>(length);
    frame->headerBytes = offset + static_cast<size_t>(length);
    frame->featureMarker = marker;
    return true;
  };

  // One length byte, with or without the marker after it.
  const uint8_t first = fileStart[0];
  if (fileStart.size() < 2) {
    truncated = true;
  } else if (fileStart[1] == kFeatureMarker) {
    if (attempt(2, first, true))
      return PrefixStatus::kOk;
  } else if (attempt(1, first, false)) {
    return PrefixStatus::kOk;
  }

  // A varint length of more than one byte (one byte is the case above), with or without marker.
  if (first & 0x80) {
    uint64_t length = 0;
    size_t used = 0;
    if (ReadLengthVarint(fileStart, 0, &length, &used, &truncated)) {
      if (attempt(used, length, false))
        return PrefixStatus::kOk;
      if (used < fileStart.size() && fileStart[used] == kFeatureMarker &&
          attempt(used + 1, length, true)) {
        return PrefixStatus::kOk;
      }
    }
  }

  if (wrongKeyType)
    return PrefixStatus::kUnsupportedKeyType;
  if (truncated)
    return PrefixStatus::kTruncated;
  return PrefixStatus::kMalformed;
}

MessageCheck CheckPrefixFields(std::span<const uint8_t> message, bool keyTypeRequired,
                               uint64_t wanted, uint64_t* keyType,
                               const std::function<bool(const WireField& field)>& other) {
  bool haveKeyType = false;
  const bool wellFormed = ReadWireFields(message, [&](const WireField& field) {
    if (field.number != 1)
      return other(field);
    if (haveKeyType || field.type != WireType::kVarint)
      return false;
    *keyType = field.value;
    haveKeyType = true;
    return true;
  });
  if (!wellFormed || (keyTypeRequired && !haveKeyType))
    return MessageCheck::kInvalid;
  return *keyType == wanted ? MessageCheck::kValid : MessageCheck::kWrongKeyType;
}

}  // namespace varnel
