// The key step of the recover page without its display: what the key field's state shows and
// allows, and reading the key from the phone's screen (a screenshot into a private folder, read
// by OCR, the folder removed). Safe from any thread; nothing here logs or keeps a key.
#ifndef WORKSPACE_KEY_READING_H_
#define WORKSPACE_KEY_READING_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "answers.h"

namespace workspace {

// What the key step knows besides the text in the field.
struct KeyFieldInput {
  std::string_view text;    // the field's text (UTF-8)
  bool keyRead = false;     // the field holds a key read from the screen, not yet confirmed
  bool phoneReady = false;  // the chosen phone is usable and its probes are back
  bool busy = false;        // a key reading or a backup runs
};

// What the key step shows and allows.
struct KeyFieldView {
  // The line under the field: "key-bad-characters" ({count} = count), "key-complete", or
  // "key-count" ({count} = count, {total} = the digits of a key).
  const char* countKey = "key-count";
  size_t count = 0;
  bool askToCheck = false;  // "key-check-read" follows the line: a key read waits for the person
  std::string lines;        // the digits as the phone shows them, lines joined with '\n'
  bool showConfirm = false;
  bool readKeyEnabled = false;
  bool backupEnabled = false;
};

KeyFieldView DescribeKeyField(const KeyFieldInput& input);

// The message key for what a reading found ("key-not-read", "key-read-partly", "key-read").
const char* KeyReadMessage(std::string_view key);

// How the reading reaches the backend (each call blocks until the answer is in).
struct KeyReadingCalls {
  // The screenshot of phone `serial` into `outputDir` (ending in '/'); its result names the
  // picture's "path".
  std::function<SingleAnswer(const std::string& serial, const std::string& outputDir)> screenshot;
  // The key read from the picture at `path`; its result holds the "key".
  std::function<SingleAnswer(const std::string& path)> read;
};

struct KeyReading {
  std::string pictureBytes;  // the screenshot (PNG); empty when none was taken
  std::string key;           // as OCR read it; empty when it could not
};

// Reads the key of phone `serial`. The picture shows the key in the clear: it lives only in a
// folder of its own below `temporaryFolder`, made private (owner only, named with `nonce`) and
// removed before returning. An empty or unusable `temporaryFolder` reads nothing. The caller
// wipes the result when done with it.
KeyReading ReadKeyFromPhone(const std::string& serial, const std::filesystem::path& temporaryFolder,
                            uint64_t nonce, const KeyReadingCalls& calls);

}  // namespace workspace

#endif  // WORKSPACE_KEY_READING_H_
