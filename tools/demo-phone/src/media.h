// The demo phone's media files, made in code so that each one really opens in an ordinary
// viewer or player: JPEG photos drawn with cairo, Ogg Opus voice notes of synthesized babble, a
// short H.264 MP4 clip, PDF documents and a ZIP archive.
//
// Every function is deterministic: the same arguments give the same bytes. Failures (an unknown
// scene, a library error) throw std::runtime_error naming what failed.
#ifndef DEMO_PHONE_MEDIA_H_
#define DEMO_PHONE_MEDIA_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace demo_phone {

using Bytes = std::vector<std::uint8_t>;

struct Picture {
  Bytes bytes;
  int width = 0;
  int height = 0;
};

// Names of the photo scenes PhotoJpeg knows ("sunset", "cake", ...).
std::vector<std::string_view> PhotoScenes();
// A JPEG photo of `scene`; `seed` varies its details. Throws on an unknown scene.
Picture PhotoJpeg(std::string_view scene, std::uint64_t seed);

// An Ogg Opus voice note (mono, 16 kHz input) of about `seconds` of speech-like sound.
Bytes VoiceNoteOpus(double seconds, std::uint64_t seed);

struct Clip {
  Bytes bytes;
  int width = 0;
  int height = 0;
  double seconds = 0;
};

// Names of the video scenes VideoMp4 knows.
std::vector<std::string_view> VideoScenes();
// A short silent MP4 (H.264 baseline, lossless PCM macroblocks) of `scene`.
Clip VideoMp4(std::string_view scene, std::uint64_t seed);

// A PDF with one page per entry of `pages`; each page holds a title line and text lines
// (UTF-8; characters outside Latin-1 are shown as '?').
struct PdfPage {
  std::string title;
  std::vector<std::string> lines;
};
Bytes PdfDocument(std::string_view documentTitle, const std::vector<PdfPage>& pages);

// A ZIP archive holding the given files uncompressed ("stored"), with a fixed date.
Bytes ZipStored(const std::vector<std::pair<std::string, Bytes>>& files);

}  // namespace demo_phone

#endif  // DEMO_PHONE_MEDIA_H_
