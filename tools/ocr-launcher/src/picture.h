// The few picture operations the launcher needs to hand Tesseract clean key lines: load a PNG or
// JPEG as grey levels, cut one line out of it (turned straight and enlarged), make it black on
// white, write it as a PGM that Tesseract reads.
#ifndef OCR_LAUNCHER_PICTURE_H_
#define OCR_LAUNCHER_PICTURE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace ocr_launcher {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row by row, 0 black .. 255 white

  bool Empty() const { return width <= 0 || height <= 0; }
  uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  uint8_t& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

GrayImage MakeImage(int width, int height, uint8_t fill);

// A PNG or JPEG file (told apart by their first bytes) as grey levels. False with `error` set
// when the file is neither or does not decode.
bool LoadGray(const std::string& path, GrayImage* image, std::string* error);

// Writes a binary PGM; false when the file cannot be written.
bool WritePgm(const GrayImage& image, const std::string& path);

// A `width` x `height` picture whose middle is (`centerX`, `centerY`) of `source`, turned by
// `angle` radians (the content turns the other way) and enlarged `scale` times, with bilinear
// sampling; outside `source` the nearest edge pixel is repeated.
GrayImage Resample(const GrayImage& source, double centerX, double centerY, int width, int height,
                   double scale, double angle);

// Otsu's threshold of the grey levels: the level that best splits them into two classes.
int OtsuThreshold(const GrayImage& image);

// True when most pixels lie on the dark side of Otsu's threshold: light text on a dark page.
bool HasDarkBackground(const GrayImage& image);

// The image with every level turned over (255 - level).
GrayImage Inverted(GrayImage image);

// Black text on white at Otsu's threshold, whatever the polarity before (the larger class is
// taken as the background).
GrayImage Binarize(const GrayImage& image);

// The tallest run of rows holding black pixels of `binary` (after Binarize), as [first, end);
// all rows when none is black. What lies outside it are slivers of neighbouring lines that a
// line's box caught.
struct RowRange {
  int first = 0;
  int end = 0;
};
RowRange MainRows(const GrayImage& binary);

// Rows [first, end) of `image` with `padding` white rows and columns around them.
GrayImage PaddedRows(const GrayImage& image, RowRange rows, int padding);

// The images one below the other, left aligned, `gap` white rows between them, on white.
GrayImage Stack(const std::vector<GrayImage>& images, int gap);

}  // namespace ocr_launcher

#endif  // OCR_LAUNCHER_PICTURE_H_
