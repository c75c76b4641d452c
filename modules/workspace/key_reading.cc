/*
 * Works out what the recover page's key step shows and enables from the field's text and the
 * step's state. It also reads the key off the phone: the backend takes a screenshot into a fresh
 * owner-only folder, the PNG bytes are loaded and the OCR answer is taken, then the folder is
 * deleted.
 */
#include "key_reading.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "key_text.h"
#include "ostrevan/fernhook_protocol.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;

constexpr char kKeyPictureFolder[] = "key-picture-";

}  // namespace

KeyFieldView DescribeKeyField(const KeyFieldInput& input) {
  // Bad characters take precedence over the digit count, so 64 digits plus one "g" show
  // "key-bad-characters" with count 1, not "key-complete".
  const KeyCheck check = CheckKeyText(input.text);
  KeyFieldView view;
  if (check.badCharacters != 0) {
    view.countKey = "key-bad-characters";
    view.count = check.badCharacters;
  } else if (check.complete()) {
    view.countKey = "key-complete";
  } else {
    view.countKey = "key-count";
    view.count = check.digits.size();
  }
  view.askToCheck = input.keyRead && check.complete();
  // KeyLines always returns four lines; empty ones are skipped so a short key gives fewer lines
  // and no trailing blank ones.
  for (const std::string& line : KeyLines(check.digits)) {
    if (!line.empty())
      view.lines += (view.lines.empty() ? "" : "\n") + line;
  }
  view.showConfirm = input.keyRead && check.complete();
  view.readKeyEnabled = input.phoneReady && !input.busy;
  // A key read from the screen must first be confirmed (keyRead false) before a backup is allowed.
  view.backupEnabled = input.phoneReady && check.complete() && !input.keyRead && !input.busy;
  return view;
}

const char* KeyReadMessage(std::string_view key) {
  if (key.empty())
    return "key-not-read";
  return CheckKeyText(key).complete() ? "key-read" : "key-read-partly";
}

KeyReading ReadKeyFromPhone(const std::string& serial, const fs::path& temporaryFolder,
                            uint64_t nonce, const KeyReadingCalls& calls) {
  KeyReading reading;
  if (temporaryFolder.empty())
    return reading;
  // The nonce makes the folder name distinct; create_directory fails on an existing name, so a
  // taken name reads nothing rather than sharing a folder.
  const fs::path folder = temporaryFolder / (kKeyPictureFolder + std::to_string(nonce));
  std::error_code error;
  if (!fs::create_directory(folder, error))
    return reading;
  fs::permissions(folder, fs::perms::owner_all, error);
  const SingleAnswer shot = calls.screenshot(serial, FolderText(folder));
  const std::string path = MemberText(shot.result, "path");
  // The picture is loaded and OCR asked only when the screenshot succeeded and named a path.
  if (shot.status == fernhook::kStatusSuccess && !path.empty()) {
    std::ifstream in(path, std::ios::binary);
    reading.pictureBytes.assign(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
    const SingleAnswer read = calls.read(path);
    if (read.status == fernhook::kStatusSuccess)
      reading.key = MemberText(read.result, "key");
  }
  // Runs on every path once the folder exists, including a failed screenshot or read, so the clear
  // picture never outlives the call.
  fs::remove_all(folder, error);
  return reading;
}

}  // namespace workspace
