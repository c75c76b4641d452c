// Voice notes: speech-like babble (a glottal pulse train through vowel formants, with noise
// bursts for consonants and pauses between words), encoded with libopus and wrapped in Ogg pages
// as an Ogg Opus stream.
#include <opus.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "media.h"
#include "random.h"

namespace demo_phone {
namespace {

constexpr int kSampleRate = 16000;
constexpr int kFrameSamples = kSampleRate / 50;  // 20 ms
constexpr int kGranuleFactor = 48000 / kSampleRate;
constexpr double kPi = 3.14159265358979323846;

// A two-pole resonator: one formant.
class Resonator {
 public:
  void Tune(double frequency, double bandwidth) {
    const double r = std::exp(-kPi * bandwidth / kSampleRate);
    a1_ = 2 * r * std::cos(2 * kPi * frequency / kSampleRate);
    a2_ = -r * r;
    gain_ = 1 - r;
  }
  double Step(double x) {
    const double y = gain_ * x + a1_ * y1_ + a2_ * y2_;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double a1_ = 0, a2_ = 0, gain_ = 0, y1_ = 0, y2_ = 0;
};

struct Vowel {
  double f1, f2, f3;
};
constexpr Vowel kVowels[] = {{730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010},
                             {570, 840, 2410},  {300, 870, 2240},  {660, 1720, 2410}};

std::vector<float> Synthesize(double seconds, Rng& rng) {
  const auto total = static_cast<size_t>(seconds * kSampleRate);
  std::vector<float> pcm;
  pcm.reserve(total + kSampleRate);
  const double basePitch = rng.Chance(0.5) ? rng.Real(190, 230) : rng.Real(100, 135);
  Resonator formants[3];
  double phase = 0;
  double noiseState = 0;
  while (pcm.size() < total) {
    // One word: two to four syllables, then a pause.
    const int syllables = static_cast<int>(rng.Between(1, 4));
    for (int s = 0; s < syllables && pcm.size() < total; ++s) {
      // A consonant: a short burst of filtered noise.
      if (rng.Chance(0.7)) {
        const auto burst = static_cast<size_t>(rng.Real(0.02, 0.06) * kSampleRate);
        for (size_t i = 0; i < burst; ++i) {
          const double white = rng.Real(-1, 1);
          noiseState = 0.6 * noiseState + 0.4 * white;
          pcm.push_back(static_cast<float>((white - noiseState) * 0.12));
        }
      }
      const Vowel& v = kVowels[rng.Index(std::size(kVowels))];
      formants[0].Tune(v.f1, 80);
      formants[1].Tune(v.f2, 110);
      formants[2].Tune(v.f3, 160);
      const auto length = static_cast<size_t>(rng.Real(0.09, 0.22) * kSampleRate);
      const double pitchStart = basePitch * rng.Real(0.9, 1.15);
      const double pitchEnd = pitchStart * rng.Real(0.85, 1.05);
      for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / length;
        const double pitch = pitchStart + (pitchEnd - pitchStart) * t;
        phase += pitch / kSampleRate;
        if (phase >= 1)
          phase -= 1;
        // A sawtooth-like glottal pulse with a little aspiration noise.
        const double source = (1 - 2 * phase) + rng.Real(-0.05, 0.05);
        const double envelope = std::min({1.0, t * 12, (1 - t) * 8});
        const double y = formants[0].Step(source) * 1.0 + formants[1].Step(source) * 0.6 +
                         formants[2].Step(source) * 0.25;
        pcm.push_back(static_cast<float>(y * envelope * 1.6));
      }
    }
    const double pause = rng.Chance(0.2) ? rng.Real(0.3, 0.6) : rng.Real(0.06, 0.18);
    for (size_t i = 0; i < static_cast<size_t>(pause * kSampleRate); ++i)
      pcm.push_back(static_cast<float>(rng.Real(-0.002, 0.002)));
  }
  pcm.resize(total);
  float peak = 0;
  for (float x : pcm)
    peak = std::max(peak, std::fabs(x));
  if (peak > 0) {
    for (float& x : pcm)
      x = x / peak * 0.6f;
  }
  return pcm;
}

void PutLe16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutLe32(Bytes& out, std::uint32_t v) {
  PutLe16(out, v & 0xffff);
  PutLe16(out, v >> 16);
}
void PutLe64(Bytes& out, std::uint64_t v) {
  PutLe32(out, static_cast<std::uint32_t>(v));
  PutLe32(out, static_cast<std::uint32_t>(v >> 32));
}

// The Ogg page checksum: CRC-32 with polynomial 0x04c11db7, not reflected, initial value 0.
std::uint32_t OggCrc(const std::uint8_t* data, size_t size) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int b = 0; b < 8; ++b)
        r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i)
    crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
  return crc;
}

class OggWriter {
 public:
  explicit OggWriter(std::uint32_t serial) : serial_(serial) {}

  // Writes one page holding whole packets. Flags: 0x02 first page, 0x04 last page.
  void Page(const std::vector<Bytes>& packets, std::uint64_t granule, std::uint8_t flags) {
    std::vector<std::uint8_t> lacing;
    for (const Bytes& p : packets) {
      size_t left = p.size();
      while (left >= 255) {
        lacing.push_back(255);
        left -= 255;
      }
      lacing.push_back(static_cast<std::uint8_t>(left));
    }
    if (lacing.size() > 255)
      throw std::runtime_error("too many packets for one Ogg page");
    Bytes page = {'O', 'g', 'g', 'S', 0, flags};
    PutLe64(page, granule);
    PutLe32(page, serial_);
    PutLe32(page, sequence_++);
    PutLe32(page, 0);  // checksum, filled in below
    page.push_back(static_cast<std::uint8_t>(lacing.size()));
    page.insert(page.end(), lacing.begin(), lacing.end());
    for (const Bytes& p : packets)
      page.insert(page.end(), p.begin(), p.end());
    const std::uint32_t crc = OggCrc(page.data(), page.size());
    for (int i = 0; i < 4; ++i)
      page[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    out_.insert(out_.end(), page.begin(), page.end());
  }

  Bytes Take() { return std::move(out_); }

 private:
  std::uint32_t serial_;
  std::uint32_t sequence_ = 0;
  Bytes out_;
};

struct EncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

}  // namespace

Bytes VoiceNoteOpus(double seconds, std::uint64_t seed) {
  Rng rng(seed);
  std::vector<float> pcm = Synthesize(seconds, rng);
  const size_t realSamples = pcm.size();

  int error = OPUS_OK;
  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder(
      opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &error));
  if (error != OPUS_OK)
    throw std::runtime_error(std::string("opus_encoder_create: ") + opus_strerror(error));
  opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(16000));
  opus_encoder_ctl(encoder.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_int32 lookahead = 0;
  opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead));
  const auto preSkip = static_cast<std::uint32_t>(lookahead * kGranuleFactor);
  // The padding must cover the encoder's delay too, so that the decoded length reaches
  // pre-skip + the real length that the last page announces.
  const size_t padded = realSamples + static_cast<size_t>(lookahead);
  pcm.resize((padded + kFrameSamples - 1) / kFrameSamples * kFrameSamples, 0.0f);

  OggWriter ogg(static_cast<std::uint32_t>(rng.Next()));
  Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
  PutLe16(head, preSkip);
  PutLe32(head, kSampleRate);
  PutLe16(head, 0);   // output gain
  head.push_back(0);  // channel mapping family: mono/stereo
  ogg.Page({head}, 0, 0x02);

  const std::string vendor = opus_get_version_string();
  Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  PutLe32(tags, static_cast<std::uint32_t>(vendor.size()));
  tags.insert(tags.end(), vendor.begin(), vendor.end());
  PutLe32(tags, 0);  // no user comments
  ogg.Page({tags}, 0, 0);

  // Audio pages of one second each. The last page's granule position ends the stream at the
  // real length so that players drop the padding of the final frame.
  const size_t frames = pcm.size() / kFrameSamples;
  std::vector<Bytes> packets;
  std::uint64_t granule = 0;  // samples decodable so far, pre-skip included
  for (size_t f = 0; f < frames; ++f) {
    unsigned char packet[1500];
    const opus_int32 n =
        opus_encode_float(encoder.get(), pcm.data() + f * kFrameSamples, kFrameSamples, packet,
                          static_cast<opus_int32>(sizeof(packet)));
    if (n < 0)
      throw std::runtime_error(std::string("opus_encode_float: ") + opus_strerror(n));
    packets.emplace_back(packet, packet + n);
    granule += kFrameSamples * kGranuleFactor;
    const bool last = f + 1 == frames;
    if (packets.size() == 50 || last) {
      const std::uint64_t pageGranule = last ? preSkip + realSamples * kGranuleFactor : granule;
      ogg.Page(packets, pageGranule, last ? 0x04 : 0);
      packets.clear();
    }
  }
  return ogg.Take();
}

}  // namespace demo_phone
