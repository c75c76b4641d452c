// key-screen: draws a 64-digit backup key as a PNG, bare or on a phone-screen-like page, for the
// OCR tests, the OCR benchmark and the demo phone's screen. Prints the drawn key (64 digits, no
// spaces) on standard output.
//
// Exit status: 0 written, 1 the picture could not be written, 2 bad command line.
#include <cctype>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "render.h"
#include "tool_options/options.h"

namespace {

constexpr std::string_view kUsage =
    "usage: key-screen --out FILE [--key HEX64 | --seed N] [--style bare|phone]\n"
    "                  [--font FAMILY] [--size N] [--case lower|upper] [--gap EM]\n"
    "                  [--width PX] [--height PX] [--scale F] [--dark]\n"
    "                  [--jpeg-quality Q] [--photo]\n"
    "\n"
    "  --out FILE         PNG file to write\n"
    "  --key HEX64        the key: 64 hexadecimal digits (spaces are ignored)\n"
    "  --seed N           a random key made from N (default: seed 1)\n"
    "  --style NAME       bare: the key alone (default); phone: a whole phone screen\n"
    "  --font FAMILY      font of the key (default \"DejaVu Sans Mono\")\n"
    "  --size N           key size: points at 96 dpi for bare (default 16), dp for phone\n"
    "                     (default 20)\n"
    "  --case NAME        lower (default) or upper case letters\n"
    "  --gap EM           space between groups in ems (default 0.6)\n"
    "  --width, --height  picture size in pixels (bare: fitted to the key; phone: 1080 x 2400)\n"
    "  --scale F          bare: size multiplier (default 1); phone: pixels per dp\n"
    "                     (default width / 411.43)\n"
    "  --dark             light text on a dark background\n"
    "  --jpeg-quality Q   write a JPEG of quality Q (1-100) instead of a PNG\n"
    "  --photo            make it look like a photo of the screen: slightly turned, lit\n"
    "                     unevenly, soft and noisy (drawn from the seed)\n";

using tool_options::ParseNumber;
using tool_options::UsageError;

double ParsePositive(std::string_view option, std::string_view text) {
  const auto value = ParseNumber<double>(option, text);
  if (!(value > 0))
    throw UsageError(std::string(option) + " must be positive");
  return value;
}

std::string ParseKey(std::string_view text) {
  std::string key;
  for (char ch : text) {
    if (ch == ' ')
      continue;
    if (!std::isxdigit(static_cast<unsigned char>(ch))) {
      throw UsageError(std::string("--key holds a non-hexadecimal character '") + ch + "'");
    }
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  if (key.size() != 64)
    throw UsageError("--key needs 64 hexadecimal digits, got " + std::to_string(key.size()));
  return key;
}

struct CommandLine {
  key_screen::RenderOptions options;
  std::string out;
  std::optional<std::string> key;
  uint64_t seed = 1;
  bool upper = false;
  bool sizeGiven = false;
  bool help = false;
};

CommandLine Parse(int argc, char** argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      cl.help = true;
      return cl;
    }
    if (arg == "--dark") {
      cl.options.dark = true;
      continue;
    }
    if (arg == "--photo") {
      cl.options.photo = true;
      continue;
    }
    if (i + 1 >= argc)
      throw UsageError(std::string(arg) + " needs a value");
    const std::string_view value = argv[++i];
    if (arg == "--out") {
      cl.out = value;
    } else if (arg == "--key") {
      cl.key = ParseKey(value);
    } else if (arg == "--seed") {
      cl.seed = ParseNumber<uint64_t>(arg, value);
    } else if (arg == "--style") {
      if (value == "bare") {
        cl.options.style = key_screen::Style::kBare;
      } else if (value == "phone") {
        cl.options.style = key_screen::Style::kPhone;
      } else {
        throw UsageError("--style is bare or phone");
      }
    } else if (arg == "--font") {
      cl.options.keyFont = value;
    } else if (arg == "--size") {
      cl.options.keySize = ParsePositive(arg, value);
      cl.sizeGiven = true;
    } else if (arg == "--case") {
      if (value != "lower" && value != "upper")
        throw UsageError("--case is lower or upper");
      cl.upper = value == "upper";
    } else if (arg == "--gap") {
      cl.options.groupGapEm = ParseNumber<double>(arg, value);
      if (cl.options.groupGapEm < 0)
        throw UsageError("--gap must not be negative");
    } else if (arg == "--width") {
      cl.options.width = static_cast<int>(ParsePositive(arg, value));
    } else if (arg == "--height") {
      cl.options.height = static_cast<int>(ParsePositive(arg, value));
    } else if (arg == "--jpeg-quality") {
      cl.options.jpegQuality = ParseNumber<int>(arg, value);
      if (cl.options.jpegQuality < 1 || cl.options.jpegQuality > 100)
        throw UsageError("--jpeg-quality is 1 to 100");
    } else if (arg == "--scale") {
      cl.options.scale = ParsePositive(arg, value);
    } else {
      throw UsageError("unknown option " + std::string(arg));
    }
  }
  if (cl.out.empty())
    throw UsageError("--out is required");
  if (cl.options.width > 20000 || cl.options.height > 20000)
    throw UsageError("--width and --height are at most 20000");
  return cl;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine cl;
  try {
    cl = Parse(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "key-screen: " << e.message() << "\n" << kUsage;
    return 2;
  }
  if (cl.help) {
    std::cout << kUsage;
    return 0;
  }
  std::string key = cl.key ? *cl.key : key_screen::RandomKey(cl.seed);
  if (cl.upper) {
    for (char& ch : key)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  cl.options.key = key;
  cl.options.photoSeed = cl.seed;
  if (!cl.sizeGiven && cl.options.style == key_screen::Style::kPhone)
    cl.options.keySize = 20;

  const std::string error = key_screen::RenderKeyImage(cl.options, cl.out);
  if (!error.empty()) {
    std::cerr << "key-screen: " << error << "\n";
    return 1;
  }
  std::cout << key << "\n";
  return 0;
}
