#include "media_checks.h"

#include <opus.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace demo_phone_test {
namespace {

std::uint32_t Be32(std::string_view b, size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) |
         (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
std::uint32_t Be16(std::string_view b, size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint32_t(std::uint8_t(b[at + 1]));
}
std::uint64_t Le(std::string_view b, size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | std::uint8_t(b[at + i]);
  return v;
}

MediaCheck Fail(std::string what) {
  MediaCheck c;
  c.error = std::move(what);
  return c;
}

// ---- JPEG ----

struct JpegRead {
  jpeg_decompress_struct cinfo{};
  struct Error {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
  } error;
  const unsigned char* data = nullptr;
  unsigned long size = 0;
  unsigned char* row = nullptr;  // caller-owned, big enough for one row
  size_t rowCapacity = 0;
  int width = 0;
  int height = 0;
  unsigned rowsRead = 0;
  long warnings = 0;  // the last one's text is in error.message
};

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegRead::Error*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings are kept (the last one is reported), not printed.
void JpegOutputMessage(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegRead::Error*>(info->err);
  (*info->err->format_message)(info, error->message);
}

// Only trivially destructible locals here: libjpeg leaves through longjmp on errors.
bool DecodeJpeg(JpegRead* job) {
  job->cinfo.err = jpeg_std_error(&job->error.manager);
  job->error.manager.error_exit = JpegErrorExit;
  job->error.manager.output_message = JpegOutputMessage;
  jpeg_create_decompress(&job->cinfo);
  if (setjmp(job->error.jump)) {
    jpeg_destroy_decompress(&job->cinfo);
    return false;
  }
  jpeg_mem_src(&job->cinfo, job->data, job->size);
  jpeg_read_header(&job->cinfo, TRUE);
  jpeg_start_decompress(&job->cinfo);
  job->width = static_cast<int>(job->cinfo.output_width);
  job->height = static_cast<int>(job->cinfo.output_height);
  if (static_cast<size_t>(job->cinfo.output_width) * job->cinfo.output_components >
      job->rowCapacity) {
    std::snprintf(job->error.message, sizeof(job->error.message), "row wider than expected");
    jpeg_destroy_decompress(&job->cinfo);
    return false;
  }
  while (job->cinfo.output_scanline < job->cinfo.output_height) {
    JSAMPROW rows[1] = {job->row};
    job->rowsRead += jpeg_read_scanlines(&job->cinfo, rows, 1);
  }
  jpeg_finish_decompress(&job->cinfo);
  // libjpeg only warns about corrupt data; count warnings as faults.
  const long warnings = job->error.manager.num_warnings;
  jpeg_destroy_decompress(&job->cinfo);
  job->warnings = warnings;
  return warnings == 0;
}

// ---- Ogg ----

std::uint32_t OggCrc(std::string_view data) {
  std::uint32_t crc = 0;
  for (unsigned char c : data) {
    crc ^= std::uint32_t(c) << 24;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  return crc;
}

struct OggPacket {
  std::string data;
  std::uint64_t pageGranule = 0;  // granule of the page on which the packet ends
  bool lastOnPage = false;
  bool onLastPage = false;
};

// ---- MP4 ----

struct Box {
  std::string type;
  size_t payload = 0;  // offset of the payload
  size_t end = 0;
};

// The boxes directly inside [begin, end); nullopt when a size runs past the end.
std::optional<std::vector<Box>> Children(std::string_view b, size_t begin, size_t end) {
  std::vector<Box> out;
  size_t at = begin;
  while (at < end) {
    if (end - at < 8)
      return std::nullopt;
    const std::uint32_t size = Be32(b, at);
    if (size < 8 || size > end - at)
      return std::nullopt;
    out.push_back({std::string(b.substr(at + 4, 4)), at + 8, at + size});
    at += size;
  }
  return out;
}

const Box* Find(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& box : boxes) {
    if (box.type == type)
      return &box;
  }
  return nullptr;
}

}  // namespace

MediaCheck CheckJpeg(const std::string& bytes) {
  if (bytes.size() < 4 || std::uint8_t(bytes[0]) != 0xff || std::uint8_t(bytes[1]) != 0xd8)
    return Fail("no JPEG start-of-image marker");
  std::vector<unsigned char> row(1 << 16);
  JpegRead job;
  job.data = reinterpret_cast<const unsigned char*>(bytes.data());
  job.size = bytes.size();
  job.row = row.data();
  job.rowCapacity = row.size();
  if (!DecodeJpeg(&job)) {
    return Fail(std::string("libjpeg: ") +
                (job.warnings ? std::to_string(job.warnings) + " warning(s), the last: " : "") +
                job.error.message);
  }
  if (job.rowsRead != static_cast<unsigned>(job.height))
    return Fail("decoded " + std::to_string(job.rowsRead) + " rows of " +
                std::to_string(job.height));
  MediaCheck c;
  c.width = job.width;
  c.height = job.height;
  return c;
}

MediaCheck CheckOggOpus(const std::string& bytes) {
  std::string_view b(bytes);
  std::vector<OggPacket> packets;
  std::string pending;
  size_t at = 0;
  std::uint32_t expectedSequence = 0;
  std::optional<std::uint32_t> serial;
  bool sawEnd = false;
  while (at < b.size()) {
    if (sawEnd)
      return Fail("data after the last page");
    if (b.size() - at < 27 || b.substr(at, 4) != "OggS" || b[at + 4] != 0)
      return Fail("no Ogg page at offset " + std::to_string(at));
    const auto flags = std::uint8_t(b[at + 5]);
    const std::uint64_t granule = Le(b, at + 6, 8);
    const auto pageSerial = static_cast<std::uint32_t>(Le(b, at + 14, 4));
    const auto sequence = static_cast<std::uint32_t>(Le(b, at + 18, 4));
    const auto crc = static_cast<std::uint32_t>(Le(b, at + 22, 4));
    const size_t segments = std::uint8_t(b[at + 26]);
    if (b.size() - at < 27 + segments)
      return Fail("truncated lacing table");
    size_t bodySize = 0;
    for (size_t i = 0; i < segments; ++i)
      bodySize += std::uint8_t(b[at + 27 + i]);
    const size_t pageSize = 27 + segments + bodySize;
    if (b.size() - at < pageSize)
      return Fail("truncated page " + std::to_string(sequence));
    std::string page(b.substr(at, pageSize));
    std::memset(page.data() + 22, 0, 4);
    if (OggCrc(page) != crc)
      return Fail("bad checksum on page " + std::to_string(sequence));
    if (sequence != expectedSequence++)
      return Fail("page sequence jumps to " + std::to_string(sequence));
    if (!serial)
      serial = pageSerial;
    if (pageSerial != *serial)
      return Fail("a second logical stream");
    if (((flags & 0x02) != 0) != (sequence == 0))
      return Fail("beginning-of-stream flag on the wrong page");
    if (flags & 0x01 && pending.empty())
      return Fail("continuation flag without a packet to continue");
    sawEnd = (flags & 0x04) != 0;
    size_t body = at + 27 + segments;
    for (size_t i = 0; i < segments; ++i) {
      const size_t lace = std::uint8_t(b[at + 27 + i]);
      pending.append(b.substr(body, lace));
      body += lace;
      if (lace < 255) {
        packets.push_back({std::move(pending), granule, i + 1 == segments, sawEnd});
        pending.clear();
      }
    }
    at += pageSize;
  }
  if (!sawEnd)
    return Fail("no end-of-stream page");
  if (packets.size() < 3)
    return Fail("fewer than the two headers and one audio packet");
  const std::string& head = packets[0].data;
  if (head.size() < 19 || head.substr(0, 8) != "OpusHead" || head[8] != 1)
    return Fail("no OpusHead header");
  const int channels = std::uint8_t(head[9]);
  const auto preSkip = static_cast<std::uint32_t>(Le(head, 10, 2));
  if (channels < 1 || channels > 2)
    return Fail("unexpected channel count");
  if (packets[1].data.substr(0, 8) != "OpusTags")
    return Fail("no OpusTags header");

  int error = OPUS_OK;
  OpusDecoder* decoder = opus_decoder_create(48000, channels, &error);
  if (error != OPUS_OK)
    return Fail(std::string("opus_decoder_create: ") + opus_strerror(error));
  std::vector<float> pcm(5760 * channels);
  std::uint64_t decoded = 0;
  std::uint64_t lastGranule = 0;
  std::string fault;
  for (size_t i = 2; i < packets.size() && fault.empty(); ++i) {
    const OggPacket& p = packets[i];
    const int n = opus_decode_float(decoder, reinterpret_cast<const unsigned char*>(p.data.data()),
                                    static_cast<opus_int32>(p.data.size()), pcm.data(), 5760, 0);
    if (n < 0) {
      fault = std::string("packet ") + std::to_string(i) + ": " + opus_strerror(n);
      break;
    }
    decoded += static_cast<std::uint64_t>(n);
    if (p.lastOnPage) {
      // A page's granule position counts the samples decodable up to its end; only the last
      // page may announce fewer (the encoder's padding is trimmed).
      if (p.pageGranule < lastGranule)
        fault = "granule position goes backwards";
      else if (!p.onLastPage && p.pageGranule != decoded)
        fault = "granule " + std::to_string(p.pageGranule) + " but " + std::to_string(decoded) +
                " samples decoded";
      else if (p.onLastPage && (p.pageGranule > decoded || p.pageGranule < preSkip))
        fault = "end granule outside the decoded length";
      lastGranule = p.pageGranule;
    }
  }
  opus_decoder_destroy(decoder);
  if (!fault.empty())
    return Fail(fault);
  MediaCheck c;
  c.seconds = static_cast<double>(lastGranule - preSkip) / 48000.0;
  return c;
}

MediaCheck CheckMp4(const std::string& bytes) {
  std::string_view b(bytes);
  const auto top = Children(b, 0, b.size());
  if (!top || top->empty() || top->front().type != "ftyp")
    return Fail("not a box tree starting with ftyp");
  const Box* moov = Find(*top, "moov");
  const Box* mdat = Find(*top, "mdat");
  if (!moov || !mdat)
    return Fail("moov or mdat missing");
  std::deque<std::vector<Box>> keep;  // the boxes the pointers below point into
  auto descend = [&](const Box* box, std::initializer_list<std::string_view> path) -> const Box* {
    for (std::string_view type : path) {
      if (!box)
        return nullptr;
      auto kids = Children(b, box->payload, box->end);
      if (!kids)
        return nullptr;
      keep.push_back(std::move(*kids));
      box = Find(keep.back(), type);
    }
    return box;
  };
  const Box* trak = descend(moov, {"trak"});
  const Box* tkhd = descend(trak, {"tkhd"});
  const Box* mdhd = descend(trak, {"mdia", "mdhd"});
  const Box* stbl = descend(trak, {"mdia", "minf", "stbl"});
  const Box* stsd = descend(stbl, {"stsd"});
  const Box* stsz = descend(stbl, {"stsz"});
  const Box* stco = descend(stbl, {"stco"});
  const Box* stsc = descend(stbl, {"stsc"});
  if (!tkhd || !mdhd || !stsd || !stsz || !stco || !stsc)
    return Fail("the video track lacks a required box");
  // stsd: full box header, entry count, then the sample entry.
  if (stsd->end - stsd->payload < 16 || b.substr(stsd->payload + 12, 4) != "avc1")
    return Fail("the sample entry is not avc1");
  const size_t avc1 = stsd->payload + 8;
  const size_t avc1End = avc1 + Be32(b, avc1);
  const auto entryKids = Children(b, avc1 + 8 + 78, std::min(avc1End, stsd->end));
  const Box* avcc = entryKids ? Find(*entryKids, "avcC") : nullptr;
  if (!avcc || avcc->end - avcc->payload < 8 || b[avcc->payload] != 1)
    return Fail("no avcC configuration");
  const size_t spsLength = Be16(b, avcc->payload + 6);
  if (avcc->payload + 8 + spsLength > avcc->end || (b[avcc->payload + 8] & 0x1f) != 7)
    return Fail("avcC holds no sequence parameter set");

  const std::uint32_t count = Be32(b, stsz->payload + 8);
  if (Be32(b, stsz->payload + 4) != 0 || stsz->payload + 12 + 4ull * count > stsz->end)
    return Fail("unexpected stsz layout");
  if (Be32(b, stco->payload + 4) != 1 || Be32(b, stsc->payload + 4) != 1 ||
      Be32(b, stsc->payload + 12) != count)
    return Fail("expected all samples in one chunk");
  size_t offset = Be32(b, stco->payload + 8);
  if (offset != mdat->payload)
    return Fail("the chunk offset does not point at the media data");
  for (std::uint32_t i = 0; i < count; ++i) {
    const size_t size = Be32(b, stsz->payload + 12 + 4 * i);
    if (offset + size > mdat->end)
      return Fail("sample " + std::to_string(i) + " runs past the media data");
    size_t nal = offset;
    while (nal < offset + size) {
      const size_t length = Be32(b, nal);
      if (length == 0 || nal + 4 + length > offset + size)
        return Fail("bad NAL length in sample " + std::to_string(i));
      const int type = b[nal + 4] & 0x1f;
      if (i == 0 && nal == offset && type != 5)
        return Fail("the first sample does not start with an IDR picture");
      nal += 4 + length;
    }
    offset += size;
  }
  if (offset != mdat->end)
    return Fail("media data holds bytes no sample covers");

  MediaCheck c;
  c.width = static_cast<int>(Be32(b, tkhd->end - 8) >> 16);
  c.height = static_cast<int>(Be32(b, tkhd->end - 4) >> 16);
  const std::uint32_t timescale = Be32(b, mdhd->payload + 12);
  c.seconds = timescale ? double(Be32(b, mdhd->payload + 16)) / timescale : 0;
  return c;
}

MediaCheck CheckPdf(const std::string& bytes) {
  if (bytes.rfind("%PDF-1.", 0) != 0)
    return Fail("no PDF header");
  const auto eof = bytes.rfind("%%EOF");
  if (eof == std::string::npos || bytes.size() - eof > 7)
    return Fail("no %%EOF at the end");
  const auto startxref = bytes.rfind("startxref");
  if (startxref == std::string::npos)
    return Fail("no startxref");
  const size_t xref = std::strtoul(bytes.c_str() + startxref + 9, nullptr, 10);
  if (xref >= bytes.size() || bytes.compare(xref, 5, "xref\n") != 0)
    return Fail("startxref does not point at the cross-reference table");
  unsigned first = 0, count = 0;
  if (std::sscanf(bytes.c_str() + xref + 5, "%u %u", &first, &count) != 2 || first != 0 ||
      count < 2)
    return Fail("unexpected cross-reference subsection");
  size_t entry = bytes.find('\n', xref + 5) + 1;
  for (unsigned i = 0; i < count; ++i, entry += 20) {
    if (entry + 20 > bytes.size())
      return Fail("truncated cross-reference table");
    if (bytes[entry + 17] != 'n')
      continue;
    const size_t at = std::strtoul(bytes.c_str() + entry, nullptr, 10);
    const std::string object = std::to_string(first + i) + " 0 obj";
    if (bytes.compare(at, object.size(), object) != 0)
      return Fail("cross-reference entry " + std::to_string(first + i) + " points elsewhere");
  }
  if (bytes.find("/Type /Page ") == std::string::npos)
    return Fail("no page");
  return MediaCheck{};
}

}  // namespace demo_phone_test
