// Independent checks that a media file is what its name and mime type promise: each one parses
// the whole container and, where a decoder is at hand (libjpeg, libopus), decodes every frame.
// Each returns a description of the first fault found, or an empty `error` when the file is good.
#ifndef DEMO_PHONE_TESTS_MEDIA_CHECKS_H_
#define DEMO_PHONE_TESTS_MEDIA_CHECKS_H_

#include <string>

namespace demo_phone_test {

struct MediaCheck {
  std::string error;  // empty: the file is good
  int width = 0;
  int height = 0;
  double seconds = 0;
};

// Decodes a baseline or progressive JPEG completely.
MediaCheck CheckJpeg(const std::string& bytes);

// Parses every Ogg page (checksums, sequence numbers, first and last page flags), reads the
// Opus headers and decodes every audio packet; `seconds` is the length the stream announces.
MediaCheck CheckOggOpus(const std::string& bytes);

// Walks the MP4 box tree: one H.264 video track whose sample table matches the media data, and
// whose samples are well-formed length-prefixed NAL units starting with an IDR picture.
MediaCheck CheckMp4(const std::string& bytes);

// Checks the PDF header, trailer and that every cross-reference entry points at its object.
MediaCheck CheckPdf(const std::string& bytes);

}  // namespace demo_phone_test

#endif  // DEMO_PHONE_TESTS_MEDIA_CHECKS_H_
