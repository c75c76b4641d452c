// ostrevan-cli: the command-line front end of the host core, for scripts, servers and tests.
// Argument parsing and dispatch; the subcommands live in commands_*.cc.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli_args.h"
#include "commands.h"
#include "marrow/utility_sys.h"
#include "ostrevan/product_identity.h"

namespace ostrevan::cli {
namespace {

constexpr char kUsage[] =
    "Usage: ostrevan-cli [OPTIONS] COMMAND [ARGS]\n"
    "\n"
    "Loads the product's modules the way the desktop program does, sends backend commands and\n"
    "shows their answers.\n"
    "\n"
    "Commands:\n"
    "  send COMMAND PARAMS-JSON [--no-task]\n"
    "                     send one backend command; print each answer as one JSON line\n"
    "  probe --device SERIAL\n"
    "                     is WhatsApp installed, are Google Play services present, is there an\n"
    "                     encrypted backup on the phone?\n"
    "  key-capture --device SERIAL --out DIR\n"
    "                     save the phone's screen (showing its backup key) as a picture in DIR\n"
    "  key-ocr --image FILE\n"
    "                     read the 64-digit backup key from such a picture\n"
    "  backup --device SERIAL --dir DIR (--key KEY | --key-file FILE | --key-from-screen)\n"
    "                     pull the phone's encrypted backup into DIR and decrypt it\n"
    "  scan --dir DIR [--db FILE]\n"
    "                     read a backup's message database; count media items, chats, messages\n"
    "  export --dir DIR [--format html|json] [--out PATH] [--time-zone ZONE] [--language en|zh]\n"
    "         [--copy-media] [--chat JID]\n"
    "                     turn a backup's chats (or one chat) into an offline HTML report or\n"
    "                     one JSON file\n"
    "  list --top DIR     list the backups stored in the folders directly below DIR\n"
    "  show --dir DIR     describe one stored backup\n"
    "\n"
    "Options (before or after the command):\n"
    "  --product-root DIR the product tree (default: the folder above this program's bin\n"
    "                     folder, or $OSTREVAN_PRODUCT_ROOT)\n"
    "  --settings FILE    a host settings file (ANDROID_SERVER_PATH, ANDROID_SERVICE_PATH)\n"
    "  --verbose          log to standard error instead of the log folder\n"
    "  --json             (probe, key-capture, key-ocr, backup, scan, list, show) print the\n"
    "                     backend's answers as JSON lines instead of text\n"
    "  -h, --help         show this help; 'ostrevan-cli COMMAND --help' for one command\n"
    "  --version          show the product version\n"
    "\n"
    "Ctrl-C asks a running command to stop; a second Ctrl-C quits at once.\n"
    "Exit status: 0 success, 1 the command failed or got no answer, 2 usage error, 130 stopped\n"
    "by Ctrl-C (even when the command could still finish).\n";

constexpr char kSendHelp[] =
    "Usage: ostrevan-cli send COMMAND PARAMS-JSON [--no-task]\n"
    "\n"
    "Sends COMMAND (for example LIBMODULE_WHATSAPP_DO_QUERY_BACKUP_LIST) with PARAMS-JSON (for\n"
    "example '{\"backupTopDir\":\"/data/backups/\"}') as its parameters and a fresh task, and\n"
    "prints every answer of that task exactly as received, one JSON line each, in order. Folder\n"
    "parameters must be absolute and end with '/'. This is the stable interface for scripts;\n"
    "answers are not altered (a stored backup's description includes its key).\n"
    "\n"
    "  --no-task   send with a task id that names no task\n"
    "\n"
    "Exit status: 0 when the last answer has \"status\" 1, 1 otherwise or when nothing answered,\n"
    "2 usage error.\n";

constexpr char kProbeHelp[] =
    "Usage: ostrevan-cli probe --device SERIAL [--json]\n"
    "\n"
    "Asks the phone with adb serial SERIAL three questions: is WhatsApp installed, are Google\n"
    "Play services present (needed for encrypted backups), and is there an end-to-end\n"
    "encrypted backup on the phone. Needs the Android bridge module.\n"
    "\n"
    "Exit status: 0 when all three were answered, 1 otherwise, 2 usage error.\n";

constexpr char kBackupHelp[] =
    "Usage: ostrevan-cli backup --device SERIAL --dir DIR\n"
    "                           (--key KEY | --key-file FILE | --key-from-screen) [--json]\n"
    "\n"
    "Pulls the encrypted WhatsApp backup of the phone with adb serial SERIAL into the backup\n"
    "folder DIR, decrypts it with the 64-digit backup key, pulls the media files it names and\n"
    "writes DIR/Device.json.\n"
    "\n"
    "  --key KEY          the key's 64 hexadecimal digits. They stay visible in the process\n"
    "                     list (ps, /proc) to every user of this computer for the whole run:\n"
    "                     prefer --key-file\n"
    "  --key-file FILE    read the key from FILE ('-' for standard input), which keeps it out\n"
    "                     of the process list; keep FILE readable by you alone\n"
    "  --key-from-screen  take a screenshot of the phone while it shows the key (WhatsApp:\n"
    "                     Settings > Chats > Chat backup > End-to-end encrypted backup) and\n"
    "                     read the key by OCR. At a terminal the key read is shown so that you\n"
    "                     can press Enter to use it or type the correct one; otherwise it is\n"
    "                     used as read. The screenshot is deleted afterwards. When the key\n"
    "                     as read does not decrypt the backup, the digits OCR confuses (8/B,\n"
    "                     6/B, 0/D, 1/7) are tried one at a time against the start of the\n"
    "                     backup; if exactly one correction fits, the backup runs again with\n"
    "                     it and the corrected digit is named.\n"
    "\n"
    "The key is never logged, and printed only for that confirmation.\n"
    "\n"
    "Exit status: 0 when the backup is complete, 1 otherwise, 2 usage error.\n";

constexpr char kKeyCaptureHelp[] =
    "Usage: ostrevan-cli key-capture --device SERIAL --out DIR [--json]\n"
    "\n"
    "Takes a screenshot of the phone with adb serial SERIAL and saves it as DIR/64DigitKey.png\n"
    "(DIR is created when missing); prints the picture's path. Open WhatsApp's key screen first\n"
    "(Settings > Chats > Chat backup > End-to-end encrypted backup). The picture shows the key:\n"
    "delete it when done.\n"
    "\n"
    "Exit status: 0 when the picture was saved, 1 otherwise, 2 usage error.\n";

constexpr char kKeyOcrHelp[] =
    "Usage: ostrevan-cli key-ocr --image FILE [--json]\n"
    "\n"
    "Reads the 64-digit backup key from a picture of the phone's key screen (as key-capture\n"
    "saves it) with the product's OCR program and shows it in groups of four digits. OCR may\n"
    "misread digits: compare the key with the phone's screen before using it. --json prints the\n"
    "backend's answer, key included.\n"
    "\n"
    "Exit status: 0 when 64 hexadecimal digits were read, 1 otherwise, 2 usage error.\n";

constexpr char kExportHelp[] =
    "Usage: ostrevan-cli export --dir DIR [--format html|json] [--out PATH]\n"
    "                           [--time-zone ZONE] [--language en|zh] [--copy-media]\n"
    "                           [--chat JID]\n"
    "\n"
    "Reads the backup in DIR through the backend's chat export and writes what it holds:\n"
    "\n"
    "  html (default)  an offline report folder, PATH (default DIR/report/): index.html lists\n"
    "                  the chats and searches all of them, chat-<id>.html shows one chat's\n"
    "                  messages by day (long chats in pages of 1,000), with senders by name,\n"
    "                  replies linked to their originals, reactions, ticks, system messages\n"
    "                  and media. Media are shown from the backup folder, which must stay where\n"
    "                  it is relative to the report; with --copy-media they are copied into\n"
    "                  PATH/media/ and the report can be moved or shared on its own. Open\n"
    "                  index.html in a browser; it needs no network.\n"
    "  json            one JSON document, PATH (default DIR/report.json): the backup's\n"
    "                  description without its key, the time zone, the chats with their\n"
    "                  messages (local times and epoch milliseconds), the media items.\n"
    "\n"
    "Names come from the backup's contacts (wa.db, decrypted by the backup command); without\n"
    "them phone numbers are shown. Times are local to ZONE (an IANA name such as\n"
    "Europe/London; default: this computer's zone), which every page names. --language\n"
    "writes the page texts and dates in English (en, default) or Simplified Chinese (zh).\n"
    "\n"
    "--chat JID exports only the chat with that jid (for example 4915112345678@s.whatsapp.net\n"
    "or 120363000000000001@g.us, as 'scan --dir DIR --json' lists them): the index lists it\n"
    "alone and searches only it, the JSON holds only it and the media items it names. A jid\n"
    "the backup does not have is an error and nothing is written.\n"
    "\n"
    "An existing report at PATH is replaced only once the new one is complete; a folder that\n"
    "is not a report is never replaced.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

constexpr char kScanHelp[] =
    "Usage: ostrevan-cli scan --dir DIR [--db FILE] [--json]\n"
    "\n"
    "Reads the decrypted message database of the backup in DIR (the one its Device.json names,\n"
    "or FILE) and prints how many media items, chats and messages it holds. With --json the\n"
    "backend's whole answer stream is printed: media items, then each chat with its messages.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

constexpr char kListHelp[] =
    "Usage: ostrevan-cli list --top DIR [--json]\n"
    "\n"
    "Lists the backups stored in the folders directly below DIR (each holds a Device.json).\n"
    "\n"
    "Exit status: 0 when backups were found, 1 otherwise, 2 usage error.\n";

constexpr char kShowHelp[] =
    "Usage: ostrevan-cli show --dir DIR [--json]\n"
    "\n"
    "Describes the backup stored in DIR: every member of its Device.json (the key hidden), its\n"
    "size and folder.\n"
    "\n"
    "Exit status: 0 when DIR holds a backup, 1 otherwise, 2 usage error.\n";

struct Subcommand {
  const char* name;
  const char* help;
  OptionSpec options;  // besides the global ones
  int (*run)(const ParsedArgs& args);
};

const std::vector<Subcommand>& Subcommands() {
  static const std::vector<Subcommand> commands = {
      {"send", kSendHelp, {{}, {"--no-task"}}, &RunSend},
      {"probe", kProbeHelp, {{"--device"}, {"--json"}}, &RunProbe},
      {"backup",
       kBackupHelp,
       {{"--device", "--dir", "--key", "--key-file"}, {"--json", "--key-from-screen"}},
       &RunBackup},
      {"scan", kScanHelp, {{"--dir", "--db"}, {"--json"}}, &RunScan},
      {"list", kListHelp, {{"--top"}, {"--json"}}, &RunList},
      {"show", kShowHelp, {{"--dir"}, {"--json"}}, &RunShow},
      {"key-capture", kKeyCaptureHelp, {{"--device", "--out"}, {"--json"}}, &RunKeyCapture},
      {"key-ocr", kKeyOcrHelp, {{"--image"}, {"--json"}}, &RunKeyOcr},
      {"export",
       kExportHelp,
       {{"--dir", "--format", "--out", "--time-zone", "--language", "--chat"}, {"--copy-media"}},
       &RunExport},
  };
  return commands;
}

const Subcommand* FindSubcommand(const std::string& name) {
  for (const Subcommand& command : Subcommands()) {
    if (name == command.name) {
      return &command;
    }
  }
  return nullptr;
}

int TopLevelUsageError(const std::string& message) {
  std::fprintf(stderr, "ostrevan-cli: %s\nTry 'ostrevan-cli --help'.\n", message.c_str());
  return kExitUsage;
}

int Main(const std::vector<std::string>& args) {
  // The command is the first argument that is neither a global option nor its value.
  OptionSpec global = GlobalOptions();
  global.flags.insert("--version");
  size_t commandIndex = args.size();
  for (size_t i = 0; i < args.size(); ++i) {
    if (global.withValue.count(args[i]) != 0) {
      ++i;
    } else if (args[i].empty() || args[i][0] != '-') {
      commandIndex = i;
      break;
    }
  }

  if (commandIndex == args.size()) {
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, global, &parsed, &error)) {
      return TopLevelUsageError(error);
    }
    if (parsed.Has("--help") || parsed.Has("-h")) {
      std::fputs(kUsage, stdout);
      return kExitSuccess;
    }
    if (parsed.Has("--version")) {
      std::printf("ostrevan-cli (%s %s)\n", ProductDisplayName().c_str(), ProductVersion().c_str());
      return kExitSuccess;
    }
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }

  const std::string name = args[commandIndex];
  const Subcommand* command = FindSubcommand(name);
  if (command == nullptr) {
    return TopLevelUsageError("unknown command '" + name + "'");
  }
  std::vector<std::string> rest(args.begin(), args.begin() + commandIndex);
  rest.insert(rest.end(), args.begin() + commandIndex + 1, args.end());
  OptionSpec spec = GlobalOptions();
  spec.withValue.insert(command->options.withValue.begin(), command->options.withValue.end());
  spec.flags.insert(command->options.flags.begin(), command->options.flags.end());
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(rest, spec, &parsed, &error)) {
    return UsageError(name, error);
  }
  if (parsed.Has("--help") || parsed.Has("-h")) {
    std::fputs(command->help, stdout);
    return kExitSuccess;
  }
  const int status = command->run(parsed);
  // The user asked to stop: a calling script must learn that, even from a command that
  // could still finish its work.
  return WasInterrupted() ? kExitInterrupted : status;
}

}  // namespace
}  // namespace ostrevan::cli

int main(int argc, char** argv) {
  // Backups, decrypted databases and reports hold a person's chats; adb and the decrypter,
  // which write some of them, inherit this.
  BASUtilitySys::KeepNewFilesPrivate();
  try {
    return ostrevan::cli::Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrevan-cli: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "ostrevan-cli: unexpected failure\n");
  }
  return ostrevan::cli::kExitFailure;
}
