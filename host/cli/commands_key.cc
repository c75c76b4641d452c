// ostrevan-cli key-capture and key-ocr: the backup key taken from the phone's screen. The
// screenshot and the OCR run in the backend; this file asks for them and explains failures.
// The key read is printed only by key-ocr (showing it is that command's purpose) and never
// logged.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "commands.h"
#include "marrow/json_util.h"
#include "marrow/owned_text.h"
#include "marrow/utility_app.h"
#include "marrow/utility_file.h"
#include "marrow/utility_string.h"

namespace ostrevan::cli {
namespace {

constexpr char kPictureName[] = "64DigitKey.png";
constexpr size_t kGroupSize = 4;
constexpr size_t kGroupsPerLine = 4;

// The OCR program the backend runs: the product's program folder + "tesseract/tesseract".
std::string OcrProgramPath() {
  return BASUtilityString::ToUtf8(BASTakeWide(BASUtilityApp::GetProductBinDir())) +
         "tesseract/tesseract";
}

// The single envelope of a screenshot or OCR command: its "result" object's text member
// `name` when the status is success.
bool ResultText(const std::string& payload, const char* name, std::string* value) {
  Answer answer;
  ParseAnswer(payload, &answer);
  const rapidjson::Value* result = answer.Member("result");
  if (answer.Int("status") != kStatusSuccess || result == nullptr || !result->IsObject()) {
    return false;
  }
  std::optional<std::string> text = AssJsonUtil::FindMemberText(*result, name);
  if (!text.has_value()) {
    return false;
  }
  *value = std::move(*text);
  return true;
}

size_t CountHexDigits(const std::string& key) {
  size_t count = 0;
  for (const char c : key) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      ++count;
    }
  }
  return count;
}

}  // namespace

bool IsBackupKey(const std::string& key) {
  return key.size() == kKeyDigits && CountHexDigits(key) == kKeyDigits;
}

std::string GroupedKey(const std::string& key, const std::string& indent) {
  std::string text;
  for (size_t i = 0; i < key.size(); i += kGroupSize) {
    const size_t group = i / kGroupSize;
    if (group % kGroupsPerLine == 0) {
      text += indent;
    }
    text += key.substr(i, kGroupSize);
    const bool lineEnds =
        group % kGroupsPerLine == kGroupsPerLine - 1 || i + kGroupSize >= key.size();
    text += lineEnds ? "\n" : " ";
  }
  return text;
}

KeyStepResult CaptureKeyPicture(const std::string& device, const std::string& outputDir,
                                void (*echo)(std::string_view payload)) {
  KeyStepResult step;
  std::string last;
  const RequestResult result =
      RunRequest(fernhook::kCommandDoScreencapKey,
                 JsonParams({{"deviceId", device}, {"outputDir", outputDir}}), true,
                 [&](std::string_view payload) {
                   if (echo != nullptr) {
                     echo(payload);
                   }
                   last.assign(payload);
                 });
  step.stopRequested = result.stopRequested;
  if (result.answers == 0) {
    step.why = "no answer to the screenshot command: " + NoAnswerReason();
  } else if (ResultText(last, "path", &step.value)) {
    step.ok = true;
  } else if (!CliHost::IsModuleLoaded("AndroidBridge")) {
    step.why =
        "the screen could not be captured: the Android bridge module (AndroidBridge) is not "
        "installed in this product tree, so no phone is reachable";
  } else {
    step.why = "the screen of device " + device +
               " could not be captured: is the phone connected and allowed (USB debugging, see "
               "'adb devices'), and can " +
               outputDir + " be written?";
  }
  return step;
}

KeyStepResult ReadKeyFromPicture(const std::string& path, void (*echo)(std::string_view payload)) {
  KeyStepResult step;
  std::string last;
  const RequestResult result =
      RunRequest(fernhook::kCommandDoOcrKeyScreenshot, JsonParams({{"path", path}}), true,
                 [&](std::string_view payload) {
                   if (echo != nullptr) {
                     echo(payload);
                   }
                   last.assign(payload);
                 });
  step.stopRequested = result.stopRequested;
  if (result.answers == 0) {
    step.why = "no answer to the OCR command: " + NoAnswerReason();
  } else if (ResultText(last, "key", &step.value)) {
    step.ok = true;
  } else if (std::error_code error; !std::filesystem::exists(OcrProgramPath(), error)) {
    step.why = "no key was read: the OCR program " + OcrProgramPath() + " is not installed";
  } else if (!CliHost::IsModuleLoaded("AndroidBridge")) {
    step.why =
        "no key was read: the OCR program is started by the Android bridge module "
        "(AndroidBridge), which is not installed in this product tree";
  } else {
    step.why = "no key was read from " + path +
               ": the OCR program found no groups of four hexadecimal digits. Does the picture "
               "show the phone's 64-digit key (WhatsApp: Settings > Chats > Chat backup > "
               "End-to-end encrypted backup)?";
  }
  return step;
}

int RunKeyCapture(const ParsedArgs& args) {
  const std::string device = args.Value("--device").value_or("");
  const std::string out = args.Value("--out").value_or("");
  if (device.empty()) {
    return UsageError("key-capture", "needs --device SERIAL");
  }
  if (out.empty()) {
    return UsageError("key-capture", "needs --out DIR (the folder for the picture)");
  }
  if (!args.positionals.empty()) {
    return UsageError("key-capture", "unexpected argument '" + args.positionals[0] + "'");
  }
  const bool json = args.Has("--json");
  const std::string outputDir = AbsoluteFolder(out);
  // The picture shows the key: folders made for it are the user's alone (one that exists keeps
  // its mode), and the picture itself is 0600.
  std::string why;
  if (!BASUtilityFile::CreatePrivateFolders(outputDir.c_str(), &why)) {
    PrintError("cannot create the folder " + outputDir + " (" + why + ")");
    return kExitFailure;
  }
  CliHost host;
  if (!StartHost(args, &host)) {
    return kExitFailure;
  }
  const KeyStepResult picture = CaptureKeyPicture(device, outputDir, json ? &PrintLine : nullptr);
  std::fflush(stdout);
  if (!picture.ok) {
    PrintError(picture.stopRequested ? "stopped" : picture.why);
    return kExitFailure;
  }
  if (!json) {
    std::printf("%s\n", picture.value.c_str());
  }
  return kExitSuccess;
}

int RunKeyOcr(const ParsedArgs& args) {
  const std::string image = args.Value("--image").value_or("");
  if (image.empty()) {
    return UsageError(
        "key-ocr", std::string("needs --image FILE (a screenshot such as ") + kPictureName + ")");
  }
  if (!args.positionals.empty()) {
    return UsageError("key-ocr", "unexpected argument '" + args.positionals[0] + "'");
  }
  const std::string path = AbsoluteFile(image);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return UsageError("key-ocr", "no picture at " + path);
  }
  const bool json = args.Has("--json");
  CliHost host;
  if (!StartHost(args, &host)) {
    return kExitFailure;
  }
  // The raw form is the backend's answer itself, key included: that is what was asked for.
  const KeyStepResult key = ReadKeyFromPicture(path, json ? &PrintLine : nullptr);
  std::fflush(stdout);
  if (!key.ok) {
    PrintError(key.stopRequested ? "stopped" : key.why);
    return kExitFailure;
  }
  if (json) {
    return IsBackupKey(key.value) ? kExitSuccess : kExitFailure;
  }
  std::printf("Key read from %s:\n\n%s\n", path.c_str(), GroupedKey(key.value, "    ").c_str());
  std::printf(
      "OCR may misread digits (8 and B, 0 and D, 1 and 7 look alike): compare the key with the\n"
      "phone's screen before using it.\n");
  if (!IsBackupKey(key.value)) {
    std::printf(
        "This is not a complete backup key: a key has %zu hexadecimal digits; %zu characters "
        "were read, %zu of them hexadecimal digits.\n",
        kKeyDigits, key.value.size(), CountHexDigits(key.value));
    std::fflush(stdout);
    return kExitFailure;
  }
  std::fflush(stdout);
  return kExitSuccess;
}

}  // namespace ostrevan::cli
