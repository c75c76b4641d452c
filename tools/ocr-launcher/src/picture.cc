/*
 * Loads PNG and JPEG files as 8-bit grey pictures, one byte per pixel row by row, and works on
 * them to cut clean key lines for Tesseract: turning and enlarging by bilinear resampling, Otsu's
 * threshold with a polarity test to make text black on white, finding a line's tallest inked band,
 * padding it and stacking several pictures into one. LoadGray picks the decoder by the file's
 * first eight bytes. Every operation after loading takes GrayImage values and returns new ones, so
 * nothing is shared between calls. MainRows expects the black-and-white output of Binarize.
 */
#include "picture.h"

#include <png.h>
// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
#include <csetjmp>
#include <cstdio>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <memory>

namespace ocr_launcher {
namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

bool LoadPng(const std::string& path, GrayImage* image, std::string* error) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
    *error = "cannot read the PNG \"" + path + "\": " + png.message;
    return false;
  }
  // Asking for PNG_FORMAT_GRAY before finishing makes libpng convert colour and palette pictures
  // to one grey byte per pixel, matching the width * height buffer made next.
  png.format = PNG_FORMAT_GRAY;
  *image = MakeImage(static_cast<int>(png.width), static_cast<int>(png.height), 255);
  // Transparent pixels over white, as a viewer shows them.
  png_color white{255, 255, 255};
  // A row stride of 0 tells libpng the rows are packed at the picture's width; the white
  // background is what pixels with alpha are blended over, since the grey format keeps no alpha.
  if (png_image_finish_read(&png, &white, image->pixels.data(), 0, nullptr) == 0) {
    *error = "cannot decode the PNG \"" + path + "\": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

// libjpeg ends the process on a bad file unless its error handler jumps out.
struct JpegErrors {
  // The manager must stay the first member: libjpeg hands JpegFail a pointer to it, which is cast
  // back to the whole struct to reach `jump`.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void JpegFail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

bool LoadJpeg(const std::string& path, GrayImage* image, std::string* error) {
  FilePtr file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    *error = "cannot open \"" + path + "\"";
    return false;
  }
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegFail;
  // Any libjpeg error after this point lands here with a nonzero value; the file itself is closed
  // by FilePtr on this and every other return.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    *error = "cannot decode the JPEG \"" + path + "\"";
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file.get());
  jpeg_read_header(&cinfo, TRUE);
  // Set between reading the header and starting, so that libjpeg converts colour to one grey
  // component and each scanline is exactly `width` bytes.
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  image->width = static_cast<int>(cinfo.output_width);
  image->height = static_cast<int>(cinfo.output_height);
  image->pixels.assign(static_cast<size_t>(image->width) * image->height, 255);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row[1] = {image->pixels.data() +
                       static_cast<size_t>(cinfo.output_scanline) * image->width};
    jpeg_read_scanlines(&cinfo, row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Bilinear interpolation between the four pixels around (x, y); clamping first repeats the edge
// pixels outside the picture. Example: x = 2.25, y = 0 gives 0.75 * At(2, 0) + 0.25 * At(3, 0).
double Sample(const GrayImage& image, double x, double y) {
  x = std::clamp(x, 0.0, image.width - 1.0);
  y = std::clamp(y, 0.0, image.height - 1.0);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  // At the last column or row x1 or y1 stays on it, so the weight fx or fy multiplies the same
  // pixel and nothing past the edge is read.
  const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
  const double fx = x - x0, fy = y - y0;
  const double top = image.At(x0, y0) * (1 - fx) + image.At(x1, y0) * fx;
  const double bottom = image.At(x0, y1) * (1 - fx) + image.At(x1, y1) * fx;
  return top * (1 - fy) + bottom * fy;
}

}  // namespace

GrayImage MakeImage(int width, int height, uint8_t fill) {
  GrayImage image;
  image.width = std::max(0, width);
  image.height = std::max(0, height);
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, fill);
  return image;
}

bool LoadGray(const std::string& path, GrayImage* image, std::string* error) {
  std::array<unsigned char, 8> head{};
  {
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) {
      *error = "cannot read the picture \"" + path + "\"";
      return false;
    }
  }
  if (png_sig_cmp(head.data(), 0, head.size()) == 0)
    return LoadPng(path, image, error);
  if (head[0] == 0xff && head[1] == 0xd8)
    return LoadJpeg(path, image, error);
  *error = "\"" + path + "\" is neither a PNG nor a JPEG picture";
  return false;
}

bool WritePgm(const GrayImage& image, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P5\n" << image.width << " " << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.pixels.data()),
            static_cast<std::streamsize>(image.pixels.size()));
  out.close();
  return static_cast<bool>(out);
}

GrayImage Resample(const GrayImage& source, double centerX, double centerY, int width, int height,
                   double scale, double angle) {
  GrayImage out = MakeImage(width, height, 255);
  if (source.Empty() || scale <= 0)
    return out;
  const double c = std::cos(angle), s = std::sin(angle);
  for (int v = 0; v < height; ++v) {
    for (int u = 0; u < width; ++u) {
      // The output pixel's centre as an offset from the output's middle, shrunk by `scale` into
      // source pixels, then turned by `angle` around the source point; the -0.5 moves from pixel
      // centres to the integer grid Sample indexes.
      const double dx = (u + 0.5 - width / 2.0) / scale, dy = (v + 0.5 - height / 2.0) / scale;
      const double x = centerX + c * dx - s * dy - 0.5, y = centerY + s * dx + c * dy - 0.5;
      out.At(u, v) = static_cast<uint8_t>(std::lround(Sample(source, x, y)));
    }
  }
  return out;
}

int OtsuThreshold(const GrayImage& image) {
  std::array<double, 256> histogram{};
  for (uint8_t p : image.pixels)
    histogram[p] += 1;
  const double total = static_cast<double>(image.pixels.size());
  double sumAll = 0;
  for (int i = 0; i < 256; ++i)
    sumAll += i * histogram[i];
  double weightBelow = 0, sumBelow = 0, best = -1;
  int threshold = 127;
  // Level t counts in the lower class. Levels that leave one class empty are skipped, so a picture
  // of one grey level, or none, keeps 127.
  for (int t = 0; t < 256; ++t) {
    weightBelow += histogram[t];
    sumBelow += t * histogram[t];
    const double weightAbove = total - weightBelow;
    if (weightBelow == 0 || weightAbove == 0)
      continue;
    const double meanBelow = sumBelow / weightBelow;
    const double meanAbove = (sumAll - sumBelow) / weightAbove;
    // The between-class variance without dividing by total squared, which has the same maximum.
    const double between =
        weightBelow * weightAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
    if (between > best) {
      best = between;
      threshold = t;
    }
  }
  return threshold;
}

bool HasDarkBackground(const GrayImage& image) {
  const int threshold = OtsuThreshold(image);
  size_t dark = 0;
  for (uint8_t p : image.pixels)
    dark += p <= threshold;
  return 2 * dark > image.pixels.size();
}

GrayImage Inverted(GrayImage image) {
  for (uint8_t& p : image.pixels)
    p = static_cast<uint8_t>(255 - p);
  return image;
}

GrayImage Binarize(const GrayImage& image) {
  const int threshold = OtsuThreshold(image);
  const bool darkBackground = HasDarkBackground(image);
  GrayImage out = image;
  for (uint8_t& p : out.pixels) {
    const bool isDark = p <= threshold;
    // On a light page the dark class becomes black; on a dark page the light class does, so the
    // text ends black on white either way.
    p = (isDark != darkBackground) ? 0 : 255;
  }
  return out;
}

RowRange MainRows(const GrayImage& binary) {
  auto inked = [&](int row) {
    for (int x = 0; x < binary.width; ++x) {
      if (binary.At(x, row) == 0)
        return true;
    }
    return false;
  };
  RowRange best{0, binary.height};
  int bestRun = 0;
  for (int y = 0; y < binary.height;) {
    if (!inked(y)) {
      ++y;
      continue;
    }
    const int first = y;
    while (y < binary.height && inked(y))
      ++y;
    // A strictly longer run is needed, so of runs of equal height the topmost wins.
    if (y - first > bestRun) {
      bestRun = y - first;
      best = {first, y};
    }
  }
  return best;
}

GrayImage PaddedRows(const GrayImage& image, RowRange rows, int padding) {
  // Clamping makes an out-of-range band empty instead of reading outside the picture. Example:
  // rows {-5, 10}, padding 2, on a 100 x 20 picture give a 104 x 14 result.
  rows.first = std::clamp(rows.first, 0, image.height);
  rows.end = std::clamp(rows.end, rows.first, image.height);
  padding = std::max(0, padding);
  GrayImage out = MakeImage(image.width + 2 * padding, rows.end - rows.first + 2 * padding, 255);
  for (int y = rows.first; y < rows.end; ++y) {
    std::copy_n(&image.pixels[static_cast<size_t>(y) * image.width], image.width,
                &out.pixels[static_cast<size_t>(y - rows.first + padding) * out.width + padding]);
  }
  return out;
}

GrayImage Stack(const std::vector<GrayImage>& images, int gap) {
  int width = 0, height = 0;
  for (const GrayImage& image : images) {
    width = std::max(width, image.width);
    height += image.height + gap;
  }
  // Every picture added its height plus one gap, so the last gap is taken off; narrower pictures
  // leave white on their right, and an empty list gives 0 x 0.
  GrayImage out = MakeImage(width, std::max(0, height - gap), 255);
  int top = 0;
  for (const GrayImage& image : images) {
    for (int y = 0; y < image.height; ++y) {
      std::copy_n(&image.pixels[static_cast<size_t>(y) * image.width], image.width,
                  &out.pixels[static_cast<size_t>(top + y) * out.width]);
    }
    top += image.height + gap;
  }
  return out;
}

}  // namespace ocr_launcher
