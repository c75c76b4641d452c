// The product's OCR program, bin/tesseract/tesseract: reads the backup key from a picture with
// the system's Tesseract, tuned for groups of hexadecimal digits (see key_reader.h).
//
//   tesseract IMAGE OUTBASE     writes the recognized text to OUTBASE.txt
//
// Beside it, only when some key group was read with low confidence, OUTBASE.uncertain: the
// numbers of those groups (see key_correction.h), for the correction of a key that fails.
//
// Exit status: 0 written; Tesseract's own status when it failed; 1 for any other failure (no
// picture, no Tesseract, the text file not writable); 2 for a bad command line.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "key_correction.h"
#include "key_reader.h"
#include "marrow/owned_text.h"
#include "marrow/utility_app.h"
#include "marrow/utility_string.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: tesseract IMAGE OUTBASE\n"
    "Reads the text of IMAGE, tuned for a 64-digit backup key, and writes it to OUTBASE.txt.\n";

std::string OwnPath() {
  return BASUtilityString::ToUtf8(BASTakeWide(BASUtilityApp::GetAppModule()));
}

int Fail(const std::string& message, int status) {
  std::cerr << "tesseract: " << message << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc != 3) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string image = argv[1];
  const std::string outBase = argv[2];

  std::error_code ec;
  if (!fs::is_regular_file(image, ec))
    return Fail("cannot read the picture \"" + image + "\": no such file", 1);

  std::string error;
  const std::string program = ocr_launcher::FindTesseract(OwnPath(), &error);
  if (program.empty())
    return Fail(error, 1);

  // A mark left by an earlier reading must not be taken for this one's.
  const std::string uncertainPath = outBase + std::string(ostrevan::cli::kUncertainGroupsSuffix);
  fs::remove(uncertainPath, ec);

  const ocr_launcher::ReadResult read =
      ocr_launcher::ReadKeyText(program, image, ocr_launcher::ReadSettings{});
  if (!read.ok)
    return Fail(read.error, read.exitCode);

  const std::string textPath = outBase + ".txt";
  std::ofstream out(textPath, std::ios::binary | std::ios::trunc);
  out << read.text;
  out.close();
  if (!out)
    return Fail("cannot write \"" + textPath + "\"", 1);

  if (!read.uncertainGroups.empty()) {
    std::ofstream marks(uncertainPath, std::ios::trunc);
    for (size_t i = 0; i < read.uncertainGroups.size(); ++i)
      marks << (i == 0 ? "" : " ") << read.uncertainGroups[i];
    marks << "\n";
    marks.close();
    // The text is what callers need; without the marks a failing key is only corrected less.
    if (!marks)
      std::cerr << "tesseract: cannot write \"" << uncertainPath << "\"\n";
  }
  return 0;
}
