// The picture operations behind the cut-out key lines: threshold and polarity, the main run of
// rows, resampling, and refusing what is no picture.
#include "picture.h"

#include <gtest/gtest.h>
#include <unistd.h>  // getpid

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace ocr_launcher {
namespace {

namespace fs = std::filesystem;

// A `width` x `height` page of level `page` with a block of level `ink` in rows [top, bottom)
// and columns [left, right).
GrayImage Page(int width, int height, uint8_t page, uint8_t ink, int left, int top, int right,
               int bottom) {
  GrayImage image = MakeImage(width, height, page);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x)
      image.At(x, y) = ink;
  }
  return image;
}

TEST(BinarizeTest, MakesTextBlackOnWhiteWhateverThePolarity) {
  const struct {
    const char* name;
    uint8_t page, ink;
  } cases[] = {
      {"dark text on a light page", 200, 40},
      {"light text on a dark page", 30, 220},
      {"low contrast, unevenly lit", 120, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GrayImage page = Page(20, 10, c.page, c.ink, 5, 2, 9, 6);
    const int threshold = OtsuThreshold(page);
    EXPECT_GE(threshold, std::min(c.page, c.ink));
    EXPECT_LT(threshold, std::max(c.page, c.ink));
    EXPECT_EQ(HasDarkBackground(page), c.page < c.ink);
    const GrayImage binary = Binarize(page);
    EXPECT_EQ(binary.At(6, 3), 0) << "ink";
    EXPECT_EQ(binary.At(0, 0), 255) << "page";
    EXPECT_EQ(binary.At(19, 9), 255) << "page";
  }
}

TEST(MainRowsTest, KeepsTheTallestRunOfInkedRows) {
  // A sliver of the line above (rows 0-1), the line itself (rows 5-12), a speck below (row 15).
  GrayImage binary = Page(30, 18, 255, 0, 3, 5, 25, 13);
  binary.At(10, 0) = binary.At(11, 1) = binary.At(4, 15) = 0;
  const RowRange rows = MainRows(binary);
  EXPECT_EQ(rows.first, 5);
  EXPECT_EQ(rows.end, 13);

  const GrayImage padded = PaddedRows(binary, rows, 4);
  EXPECT_EQ(padded.width, 30 + 8);
  EXPECT_EQ(padded.height, 8 + 8);
  EXPECT_EQ(padded.At(0, 0), 255);
  EXPECT_EQ(padded.At(4 + 3, 4), 0) << "the line's first inked pixel";

  const RowRange blank = MainRows(MakeImage(7, 9, 255));
  EXPECT_EQ(blank.first, 0);
  EXPECT_EQ(blank.end, 9);
}

TEST(ResampleTest, EnlargesAndTurnsAroundTheGivenMiddle) {
  // A black square in the top left quarter of a white 20 x 20 page.
  const GrayImage page = Page(20, 20, 255, 0, 0, 0, 10, 10);
  const GrayImage twice = Resample(page, 10, 10, 40, 40, 2.0, 0.0);
  ASSERT_EQ(twice.width, 40);
  EXPECT_EQ(twice.At(5, 5), 0);
  EXPECT_EQ(twice.At(15, 15), 0);
  EXPECT_EQ(twice.At(25, 25), 255);
  // Turned a quarter (the page's x axis runs down the output): the output's bottom left
  // quarter shows the page's top left one.
  const GrayImage turned = Resample(page, 10, 10, 20, 20, 1.0, M_PI / 2);
  EXPECT_EQ(turned.At(5, 15), 0);
  EXPECT_EQ(turned.At(5, 5), 255);
  EXPECT_EQ(turned.At(15, 5), 255);
}

TEST(StackTest, PutsImagesBelowEachOtherOnWhite) {
  const GrayImage stacked =
      Stack({Page(4, 2, 0, 0, 0, 0, 0, 0), Page(6, 3, 100, 100, 0, 0, 0, 0)}, 5);
  EXPECT_EQ(stacked.width, 6);
  EXPECT_EQ(stacked.height, 2 + 5 + 3);
  EXPECT_EQ(stacked.At(0, 0), 0);
  EXPECT_EQ(stacked.At(5, 0), 255) << "beside the narrower image";
  EXPECT_EQ(stacked.At(0, 4), 255) << "the gap";
  EXPECT_EQ(stacked.At(5, 9), 100);
}

TEST(LoadGrayTest, RefusesWhatIsNoPicture) {
  const fs::path dir = fs::temp_directory_path() / ("ocr-picture-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "text.png") << "not a picture at all";
  std::ofstream(dir / "short.jpg") << "\xff\xd8\xff\xe0 cut off";
  const struct {
    const char* name;
    fs::path path;
  } cases[] = {
      {"missing", dir / "missing.png"},
      {"text", dir / "text.png"},
      {"a JPEG cut short", dir / "short.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrayImage image;
    std::string error;
    EXPECT_FALSE(LoadGray(c.path.string(), &image, &error));
    EXPECT_NE(error.find(c.path.string()), std::string::npos) << error;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ocr_launcher
