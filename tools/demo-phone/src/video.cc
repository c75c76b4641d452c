// A short video clip: frames drawn with cairo, coded as H.264 constrained-baseline without a real
// encoder (the first frame as uncompressed I_PCM macroblocks, later frames as P frames that skip
// every unchanged macroblock and send changed ones as I_PCM again, so decoding is lossless), and
// stored in an MP4 file with the index in front.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "media.h"
#include "random.h"

namespace demo_phone {
namespace {

constexpr int kWidth = 176;  // QCIF: 11 x 9 macroblocks
constexpr int kHeight = 144;
constexpr int kMbCols = kWidth / 16;
constexpr int kMbRows = kHeight / 16;
constexpr int kFramesPerSecond = 10;
constexpr int kTimescale = 10000;
constexpr double kPi = 3.14159265358979323846;

// ---- Frames ----

struct YuvFrame {
  std::vector<std::uint8_t> y, u, v;  // 4:2:0, limited range
};

using FramePainter = std::function<void(cairo_t*, double /*t in 0..1*/, Rng&)>;

void Fill(cairo_t* cr, double r, double g, double b) {
  cairo_set_source_rgb(cr, r, g, b);
}

void PaintGoal(cairo_t* cr, double t, Rng& rng) {
  for (int i = 0; i < 6; ++i) {
    Fill(cr, 0.2, i % 2 ? 0.55 : 0.62, 0.2);
    cairo_rectangle(cr, 0, 24 * i, kWidth, 24);
    cairo_fill(cr);
  }
  cairo_set_line_width(cr, 3);
  Fill(cr, 1, 1, 1);
  cairo_rectangle(cr, 40, 20, 96, 44);
  cairo_stroke(cr);
  (void)rng;
  // The ball flies from the penalty spot into the top corner, then drops in the net.
  const double bx = t < 0.7 ? 88 + (120 - 88) * (t / 0.7) : 120;
  const double by = t < 0.7 ? 128 - (128 - 34) * (t / 0.7) : 34 + (58 - 34) * ((t - 0.7) / 0.3);
  cairo_new_sub_path(cr);
  cairo_arc(cr, bx, by, 5, 0, 2 * kPi);
  Fill(cr, 1, 1, 1);
  cairo_fill(cr);
  // The keeper dives the wrong way.
  const double kx = 88 - 30 * std::min(1.0, t * 1.6);
  Fill(cr, 0.95, 0.8, 0.1);
  cairo_rectangle(cr, kx - 7, 40, 14, 20);
  cairo_fill(cr);
}

void PaintBoat(cairo_t* cr, double t, Rng& rng) {
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, 80);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.4, 0.65, 0.95);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.8, 0.9, 1.0);
  cairo_set_source(cr, sky);
  cairo_rectangle(cr, 0, 0, kWidth, 80);
  cairo_fill(cr);
  cairo_pattern_destroy(sky);
  Fill(cr, 0.15, 0.4, 0.6);
  cairo_rectangle(cr, 0, 80, kWidth, kHeight - 80);
  cairo_fill(cr);
  Fill(cr, 0.3, 0.38, 0.45);
  cairo_move_to(cr, 20, 80);
  cairo_line_to(cr, 70, 30);
  cairo_line_to(cr, 120, 80);
  cairo_close_path(cr);
  cairo_fill(cr);
  (void)rng;
  const double x = 10 + (kWidth - 60) * t;
  Fill(cr, 0.95, 0.95, 0.95);
  cairo_move_to(cr, x, 100);
  cairo_line_to(cr, x + 40, 100);
  cairo_line_to(cr, x + 34, 108);
  cairo_line_to(cr, x + 6, 108);
  cairo_close_path(cr);
  cairo_fill(cr);
  Fill(cr, 0.9, 0.3, 0.2);
  cairo_move_to(cr, x + 20, 98);
  cairo_line_to(cr, x + 20, 72);
  cairo_line_to(cr, x + 36, 96);
  cairo_close_path(cr);
  cairo_fill(cr);
}

struct VideoScene {
  double seconds;
  FramePainter paint;
};

const std::map<std::string_view, VideoScene>& VideoSceneTable() {
  static const std::map<std::string_view, VideoScene> scenes = {
      {"goal", {2.5, PaintGoal}},
      {"boat", {3.0, PaintBoat}},
  };
  return scenes;
}

std::uint8_t Clamp8(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 16L, 240L));
}

YuvFrame RenderFrame(const FramePainter& paint, double t, Rng& rng) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  paint(cr, t, rng);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  if (!ok) {
    cairo_surface_destroy(surface);
    throw std::runtime_error("cairo failed to draw a video frame");
  }
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  auto rgb = [&](int x, int y, double* r, double* g, double* b) {
    const auto px = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
    *r = (px >> 16) & 0xff;
    *g = (px >> 8) & 0xff;
    *b = px & 0xff;
  };
  YuvFrame f;
  f.y.resize(kWidth * kHeight);
  f.u.resize(kWidth * kHeight / 4);
  f.v.resize(kWidth * kHeight / 4);
  // BT.601, limited range (luma 16..235, chroma 16..240; never 0, which early decoders refuse
  // in PCM samples).
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      double r, g, b;
      rgb(x, y, &r, &g, &b);
      f.y[y * kWidth + x] =
          std::min<std::uint8_t>(235, Clamp8(16 + 0.257 * r + 0.504 * g + 0.098 * b));
    }
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      double sr = 0, sg = 0, sb = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          double r, g, b;
          rgb(2 * x + dx, 2 * y + dy, &r, &g, &b);
          sr += r / 4;
          sg += g / 4;
          sb += b / 4;
        }
      }
      f.u[y * kWidth / 2 + x] = Clamp8(128 - 0.148 * sr - 0.291 * sg + 0.439 * sb);
      f.v[y * kWidth / 2 + x] = Clamp8(128 + 0.439 * sr - 0.368 * sg - 0.071 * sb);
    }
  }
  cairo_surface_destroy(surface);
  return f;
}

bool MacroblockDiffers(const YuvFrame& a, const YuvFrame& b, int mx, int my) {
  for (int y = 0; y < 16; ++y) {
    const size_t row = static_cast<size_t>((my * 16 + y) * kWidth + mx * 16);
    if (!std::equal(a.y.begin() + row, a.y.begin() + row + 16, b.y.begin() + row))
      return true;
  }
  for (int y = 0; y < 8; ++y) {
    const size_t row = static_cast<size_t>((my * 8 + y) * (kWidth / 2) + mx * 8);
    if (!std::equal(a.u.begin() + row, a.u.begin() + row + 8, b.u.begin() + row) ||
        !std::equal(a.v.begin() + row, a.v.begin() + row + 8, b.v.begin() + row))
      return true;
  }
  return false;
}

// ---- H.264 bitstream ----

class BitWriter {
 public:
  void Bits(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i)
      Bit((value >> i) & 1);
  }
  void Bit(unsigned bit) {
    current_ = static_cast<std::uint8_t>((current_ << 1) | bit);
    if (++used_ == 8) {
      bytes_.push_back(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  // Exp-Golomb codes.
  void Ue(std::uint32_t value) {
    const std::uint32_t v = value + 1;
    int length = 0;
    while ((v >> length) > 1)
      ++length;
    Bits(0, length);
    Bits(v, length + 1);
  }
  void Se(std::int32_t value) {
    Ue(value > 0 ? static_cast<std::uint32_t>(2 * value - 1)
                 : static_cast<std::uint32_t>(-2 * value));
  }
  bool Aligned() const { return used_ == 0; }
  void AlignZero() {
    while (!Aligned())
      Bit(0);
  }
  void Byte(std::uint8_t b) { Bits(b, 8); }
  // rbsp_trailing_bits: a one, then zeros to the byte boundary.
  void Trailing() {
    Bit(1);
    AlignZero();
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

// A NAL unit: header byte plus the payload with emulation prevention bytes inserted.
Bytes Nal(int refIdc, int type, const Bytes& rbsp) {
  Bytes out = {static_cast<std::uint8_t>((refIdc << 5) | type)};
  int zeros = 0;
  for (std::uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

constexpr std::uint8_t kProfileBaseline = 66;
constexpr std::uint8_t kConstraintFlags = 0xc0;  // constraint_set0 and set1: constrained baseline
constexpr std::uint8_t kLevel = 30;
constexpr int kLog2MaxFrameNum = 4;

Bytes SequenceParameterSet() {
  BitWriter w;
  w.Byte(kProfileBaseline);
  w.Byte(kConstraintFlags);
  w.Byte(kLevel);
  w.Ue(0);                     // seq_parameter_set_id
  w.Ue(kLog2MaxFrameNum - 4);  // log2_max_frame_num_minus4
  w.Ue(2);                     // pic_order_cnt_type: output order = decoding order
  w.Ue(1);                     // max_num_ref_frames
  w.Bit(0);                    // gaps_in_frame_num_value_allowed_flag
  w.Ue(kMbCols - 1);
  w.Ue(kMbRows - 1);
  w.Bit(1);  // frame_mbs_only_flag
  w.Bit(1);  // direct_8x8_inference_flag
  w.Bit(0);  // frame_cropping_flag
  w.Bit(0);  // vui_parameters_present_flag
  w.Trailing();
  return Nal(3, 7, w.bytes());
}

Bytes PictureParameterSet() {
  BitWriter w;
  w.Ue(0);       // pic_parameter_set_id
  w.Ue(0);       // seq_parameter_set_id
  w.Bit(0);      // entropy_coding_mode_flag: CAVLC
  w.Bit(0);      // bottom_field_pic_order_in_frame_present_flag
  w.Ue(0);       // num_slice_groups_minus1
  w.Ue(0);       // num_ref_idx_l0_default_active_minus1
  w.Ue(0);       // num_ref_idx_l1_default_active_minus1
  w.Bit(0);      // weighted_pred_flag
  w.Bits(0, 2);  // weighted_bipred_idc
  w.Se(0);       // pic_init_qp_minus26
  w.Se(0);       // pic_init_qs_minus26
  w.Se(0);       // chroma_qp_index_offset
  w.Bit(1);      // deblocking_filter_control_present_flag
  w.Bit(0);      // constrained_intra_pred_flag
  w.Bit(0);      // redundant_pic_cnt_present_flag
  w.Trailing();
  return Nal(3, 8, w.bytes());
}

void PcmMacroblock(BitWriter& w, const YuvFrame& f, int mx, int my) {
  w.AlignZero();  // pcm_alignment_zero_bit
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x)
      w.Byte(f.y[(my * 16 + y) * kWidth + mx * 16 + x]);
  }
  for (const auto* plane : {&f.u, &f.v}) {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x)
        w.Byte((*plane)[(my * 8 + y) * (kWidth / 2) + mx * 8 + x]);
    }
  }
}

// One frame as one slice. The first frame is an IDR picture of I_PCM macroblocks; the others
// are P pictures predicted from the frame before.
Bytes FrameSlice(const YuvFrame& frame, const YuvFrame* previous, int frameNum) {
  const bool idr = previous == nullptr;
  BitWriter w;
  w.Ue(0);            // first_mb_in_slice
  w.Ue(idr ? 7 : 5);  // slice_type: I or P, the same for every slice of the picture
  w.Ue(0);            // pic_parameter_set_id
  w.Bits(static_cast<std::uint32_t>(frameNum % (1 << kLog2MaxFrameNum)), kLog2MaxFrameNum);
  if (idr) {
    w.Ue(0);  // idr_pic_id
  } else {
    w.Bit(0);  // num_ref_idx_active_override_flag
    w.Bit(0);  // ref_pic_list_modification_flag_l0
  }
  if (idr) {
    w.Bit(0);  // no_output_of_prior_pics_flag
    w.Bit(0);  // long_term_reference_flag
  } else {
    w.Bit(0);  // adaptive_ref_pic_marking_mode_flag: sliding window
  }
  w.Se(0);  // slice_qp_delta
  w.Ue(1);  // disable_deblocking_filter_idc: off, so skipped blocks stay exact copies

  std::uint32_t skipped = 0;
  for (int my = 0; my < kMbRows; ++my) {
    for (int mx = 0; mx < kMbCols; ++mx) {
      if (!idr && !MacroblockDiffers(frame, *previous, mx, my)) {
        ++skipped;
        continue;
      }
      if (!idr) {
        w.Ue(skipped);  // mb_skip_run
        skipped = 0;
      }
      w.Ue(idr ? 25 : 30);  // mb_type I_PCM (intra types follow the five P types in P slices)
      PcmMacroblock(w, frame, mx, my);
    }
  }
  if (skipped > 0)
    w.Ue(skipped);
  w.Trailing();
  return Nal(idr ? 3 : 2, idr ? 5 : 1, w.bytes());
}

// ---- MP4 ----

void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xffff);
}
void PutBytes(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

Bytes Box(const char* type, const Bytes& payload) {
  Bytes b;
  Put32(b, static_cast<std::uint32_t>(8 + payload.size()));
  b.insert(b.end(), type, type + 4);
  PutBytes(b, payload);
  return b;
}

Bytes FullBox(const char* type, std::uint8_t version, std::uint32_t flags, const Bytes& payload) {
  Bytes p;
  Put32(p, (static_cast<std::uint32_t>(version) << 24) | flags);
  PutBytes(p, payload);
  return Box(type, p);
}

void PutMatrix(Bytes& b) {
  const std::uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (std::uint32_t v : m)
    Put32(b, v);
}

Bytes Moov(const Bytes& sps, const Bytes& pps, const std::vector<std::uint32_t>& sizes,
           std::uint32_t mdatPayloadOffset) {
  const auto frames = static_cast<std::uint32_t>(sizes.size());
  const std::uint32_t sampleDelta = kTimescale / kFramesPerSecond;
  const std::uint32_t durationMs = frames * 1000 / kFramesPerSecond;

  Bytes mvhd;
  Put32(mvhd, 0);  // creation time
  Put32(mvhd, 0);  // modification time
  Put32(mvhd, 1000);
  Put32(mvhd, durationMs);
  Put32(mvhd, 0x00010000);  // rate 1.0
  Put16(mvhd, 0x0100);      // volume 1.0
  Put16(mvhd, 0);
  Put32(mvhd, 0);
  Put32(mvhd, 0);
  PutMatrix(mvhd);
  for (int i = 0; i < 6; ++i)
    Put32(mvhd, 0);
  Put32(mvhd, 2);  // next track id

  Bytes tkhd;
  Put32(tkhd, 0);
  Put32(tkhd, 0);
  Put32(tkhd, 1);  // track id
  Put32(tkhd, 0);
  Put32(tkhd, durationMs);
  Put32(tkhd, 0);
  Put32(tkhd, 0);
  Put16(tkhd, 0);  // layer
  Put16(tkhd, 0);  // alternate group
  Put16(tkhd, 0);  // volume: video
  Put16(tkhd, 0);
  PutMatrix(tkhd);
  Put32(tkhd, kWidth << 16);
  Put32(tkhd, kHeight << 16);

  Bytes mdhd;
  Put32(mdhd, 0);
  Put32(mdhd, 0);
  Put32(mdhd, kTimescale);
  Put32(mdhd, frames * sampleDelta);
  Put16(mdhd, 0x55c4);  // language "und"
  Put16(mdhd, 0);

  Bytes hdlr;
  Put32(hdlr, 0);
  hdlr.insert(hdlr.end(), {'v', 'i', 'd', 'e'});
  for (int i = 0; i < 3; ++i)
    Put32(hdlr, 0);
  const std::string handlerName = "VideoHandler";
  hdlr.insert(hdlr.end(), handlerName.begin(), handlerName.end());
  hdlr.push_back(0);

  Bytes vmhd;
  for (int i = 0; i < 4; ++i)
    Put16(vmhd, 0);  // graphics mode, opcolor

  Bytes dref;
  Put32(dref, 1);
  PutBytes(dref, FullBox("url ", 0, 1, {}));  // media data in this file

  Bytes avcc = {1, kProfileBaseline, kConstraintFlags, kLevel, 0xff, 0xe1};
  Put16(avcc, static_cast<std::uint32_t>(sps.size()));
  PutBytes(avcc, sps);
  avcc.push_back(1);
  Put16(avcc, static_cast<std::uint32_t>(pps.size()));
  PutBytes(avcc, pps);

  Bytes avc1(6, 0);
  Put16(avc1, 1);  // data reference index
  for (int i = 0; i < 4; ++i)
    Put32(avc1, 0);  // pre_defined and reserved
  Put16(avc1, kWidth);
  Put16(avc1, kHeight);
  Put32(avc1, 0x00480000);  // 72 dpi
  Put32(avc1, 0x00480000);
  Put32(avc1, 0);
  Put16(avc1, 1);                    // frame count
  avc1.resize(avc1.size() + 32, 0);  // compressor name
  Put16(avc1, 0x0018);               // depth
  Put16(avc1, 0xffff);
  PutBytes(avc1, Box("avcC", avcc));

  Bytes stsd;
  Put32(stsd, 1);
  PutBytes(stsd, Box("avc1", avc1));
  Bytes stts;
  Put32(stts, 1);
  Put32(stts, frames);
  Put32(stts, sampleDelta);
  Bytes stss;
  Put32(stss, 1);
  Put32(stss, 1);  // only the first frame is a sync sample
  Bytes stsc;
  Put32(stsc, 1);
  Put32(stsc, 1);
  Put32(stsc, frames);
  Put32(stsc, 1);
  Bytes stsz;
  Put32(stsz, 0);
  Put32(stsz, frames);
  for (std::uint32_t s : sizes)
    Put32(stsz, s);
  Bytes stco;
  Put32(stco, 1);
  Put32(stco, mdatPayloadOffset);

  Bytes stbl;
  PutBytes(stbl, FullBox("stsd", 0, 0, stsd));
  PutBytes(stbl, FullBox("stts", 0, 0, stts));
  PutBytes(stbl, FullBox("stss", 0, 0, stss));
  PutBytes(stbl, FullBox("stsc", 0, 0, stsc));
  PutBytes(stbl, FullBox("stsz", 0, 0, stsz));
  PutBytes(stbl, FullBox("stco", 0, 0, stco));

  Bytes minf;
  PutBytes(minf, FullBox("vmhd", 0, 1, vmhd));
  PutBytes(minf, Box("dinf", FullBox("dref", 0, 0, dref)));
  PutBytes(minf, Box("stbl", stbl));

  Bytes mdia;
  PutBytes(mdia, FullBox("mdhd", 0, 0, mdhd));
  PutBytes(mdia, FullBox("hdlr", 0, 0, hdlr));
  PutBytes(mdia, Box("minf", minf));

  Bytes trak;
  PutBytes(trak, FullBox("tkhd", 0, 3, tkhd));  // enabled, in movie
  PutBytes(trak, Box("mdia", mdia));

  Bytes moov;
  PutBytes(moov, FullBox("mvhd", 0, 0, mvhd));
  PutBytes(moov, Box("trak", trak));
  return Box("moov", moov);
}

}  // namespace

std::vector<std::string_view> VideoScenes() {
  std::vector<std::string_view> names;
  for (const auto& [name, scene] : VideoSceneTable())
    names.push_back(name);
  return names;
}

Clip VideoMp4(std::string_view scene, std::uint64_t seed) {
  const auto found = VideoSceneTable().find(scene);
  if (found == VideoSceneTable().end())
    throw std::runtime_error("no video scene named \"" + std::string(scene) + "\"");
  const VideoScene& s = found->second;
  const int frames = static_cast<int>(std::lround(s.seconds * kFramesPerSecond));

  Rng rng(seed);
  Bytes mdat;
  std::vector<std::uint32_t> sizes;
  YuvFrame previous;
  for (int i = 0; i < frames; ++i) {
    Rng frameRng = rng;  // the same details in every frame; only time moves
    YuvFrame frame = RenderFrame(s.paint, frames > 1 ? double(i) / (frames - 1) : 0, frameRng);
    const Bytes nal = FrameSlice(frame, i == 0 ? nullptr : &previous, i);
    Put32(mdat, static_cast<std::uint32_t>(nal.size()));  // 4-byte NAL length prefix
    PutBytes(mdat, nal);
    sizes.push_back(static_cast<std::uint32_t>(4 + nal.size()));
    previous = std::move(frame);
  }

  Bytes ftypPayload = {'i', 's', 'o', 'm'};
  Put32(ftypPayload, 0x200);
  for (const char* brand : {"isom", "iso2", "avc1", "mp41"})
    ftypPayload.insert(ftypPayload.end(), brand, brand + 4);
  const Bytes ftyp = Box("ftyp", ftypPayload);

  const Bytes sps = SequenceParameterSet();
  const Bytes pps = PictureParameterSet();
  // The index comes first; its size does not depend on the offset it records.
  const auto moovSize = static_cast<std::uint32_t>(Moov(sps, pps, sizes, 0).size());
  const auto payloadOffset = static_cast<std::uint32_t>(ftyp.size()) + moovSize + 8;

  Clip clip;
  clip.bytes = ftyp;
  PutBytes(clip.bytes, Moov(sps, pps, sizes, payloadOffset));
  PutBytes(clip.bytes, Box("mdat", mdat));
  clip.width = kWidth;
  clip.height = kHeight;
  clip.seconds = static_cast<double>(frames) / kFramesPerSecond;
  return clip;
}

}  // namespace demo_phone
