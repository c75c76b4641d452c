// msgstore-fixture: writes a synthetic message database for tests, benchmarks and demos.
//
// Exit status: 0 written, 1 the file could not be written, 2 bad command line.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "msgstore_fixture/fixture.h"
#include "tool_options/options.h"

namespace {

namespace fixture = msgstore_fixture;

constexpr std::string_view kUsage =
    "usage: msgstore-fixture --out FILE [--seed N] [--chats N]\n"
    "                        [--messages-per-chat N | --messages N] [--media-share F]\n"
    "                        [--group-share F]\n"
    "                        [--layout modern|no-media|legacy|messages-table]\n"
    "                        [--legacy-layout] [--omit-column TABLE.COLUMN]...\n"
    "                        [--no-created-timestamps] [--edge-cases] [--force]\n"
    "       msgstore-fixture --print-schema [--layout NAME | --legacy-layout]\n"
    "                        [--omit-column TABLE.COLUMN]...\n"
    "\n"
    "  --out FILE             database file to create; an existing file is kept unless --force\n"
    "  --seed N               seed of the generated content (default 1)\n"
    "  --chats N              bulk chats (default 20)\n"
    "  --messages-per-chat N  message rows per bulk chat (default 50)\n"
    "  --messages N           bulk message rows in all, spread unevenly over the chats\n"
    "  --media-share F        share of messages with a media row, 0..1 (default 0.1)\n"
    "  --group-share F        share of chats that are groups, 0..1 (default 0.2)\n"
    "  --layout NAME          modern (default), no-media (no message_media table), legacy\n"
    "                         (old messages and chat_list tables only) or messages-table\n"
    "                         (as modern, but the messages in the old messages table)\n"
    "  --legacy-layout        same as --layout legacy\n"
    "  --omit-column NAME     leave out message_media.media_caption or\n"
    "                         chat.display_message_sort_id, as older phones did (repeatable)\n"
    "  --no-created-timestamps\n"
    "                         every chat's created_timestamp NULL, as older phones left it\n"
    "  --edge-cases           add the rows of every edge case the exporter distinguishes\n"
    "  --force                replace an existing file\n"
    "  --print-schema         print the layout's CREATE statements and exit\n";

struct CommandLine {
  std::optional<std::filesystem::path> out;
  fixture::FixtureOptions options;
  bool force = false;
  bool printSchema = false;
  bool help = false;
};

using tool_options::ParseNumber;
using tool_options::UsageError;

std::int64_t ParseCount(std::string_view option, std::string_view text) {
  const auto value = ParseNumber<std::int64_t>(option, text);
  if (value < 0)
    throw UsageError(std::string(option) + " must not be negative");
  return value;
}

double ParseShare(std::string_view option, std::string_view text) {
  const auto value = ParseNumber<double>(option, text);
  if (!(value >= 0.0 && value <= 1.0))
    throw UsageError(std::string(option) + " must lie in 0..1");
  return value;
}

CommandLine Parse(int argc, char** argv) {
  CommandLine cl;
  bool perChat = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> inlineValue;
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    auto value = [&]() -> std::string_view {
      if (inlineValue)
        return *inlineValue;
      if (i + 1 >= argc)
        throw UsageError(std::string(arg) + " needs a value");
      return argv[++i];
    };
    auto flag = [&] {
      if (inlineValue)
        throw UsageError(std::string(arg) + " takes no value");
    };
    if (arg == "--out") {
      cl.out = std::filesystem::path(std::string(value()));
    } else if (arg == "--seed") {
      cl.options.seed = ParseNumber<std::uint64_t>(arg, value());
    } else if (arg == "--chats") {
      cl.options.chats = ParseCount(arg, value());
    } else if (arg == "--messages-per-chat") {
      cl.options.messagesPerChat = ParseCount(arg, value());
      perChat = true;
    } else if (arg == "--messages") {
      cl.options.totalMessages = ParseCount(arg, value());
    } else if (arg == "--media-share") {
      cl.options.mediaShare = ParseShare(arg, value());
    } else if (arg == "--group-share") {
      cl.options.groupShare = ParseShare(arg, value());
    } else if (arg == "--layout") {
      const std::string_view name = value();
      const auto layout = fixture::ParseLayout(name);
      if (!layout)
        throw UsageError("unknown layout \"" + std::string(name) + "\"");
      cl.options.layout = *layout;
    } else if (arg == "--omit-column") {
      const std::string_view name = value();
      const auto column = fixture::ParseOmittedColumn(name);
      if (!column)
        throw UsageError("unknown column \"" + std::string(name) + "\" for --omit-column");
      cl.options.omittedColumns.push_back(*column);
    } else if (arg == "--no-created-timestamps") {
      flag();
      cl.options.allCreatedTimestampsNull = true;
    } else if (arg == "--legacy-layout") {
      flag();
      cl.options.layout = fixture::Layout::kLegacy;
    } else if (arg == "--edge-cases") {
      flag();
      cl.options.EnableAllEdgeCases();
    } else if (arg == "--force") {
      flag();
      cl.force = true;
    } else if (arg == "--print-schema") {
      flag();
      cl.printSchema = true;
    } else if (arg == "--help" || arg == "-h") {
      cl.help = true;
    } else {
      throw UsageError("unknown argument \"" + std::string(arg) + "\"");
    }
  }
  if (perChat && cl.options.totalMessages) {
    throw UsageError("--messages-per-chat and --messages exclude each other");
  }
  if (cl.options.totalMessages && *cl.options.totalMessages > 0 && cl.options.chats == 0) {
    throw UsageError("--messages needs at least one chat");
  }
  if (!cl.help && !cl.printSchema && !cl.out)
    throw UsageError("--out is required");
  try {
    fixture::SchemaStatements(cl.options.layout, cl.options.omittedColumns);
  } catch (const fixture::FixtureError& e) {
    throw UsageError(e.what());
  }
  return cl;
}

int Run(const CommandLine& cl) {
  const std::filesystem::path& out = *cl.out;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(out, ec);
  if (std::filesystem::exists(status)) {
    if (std::filesystem::is_directory(status)) {
      std::cerr << "msgstore-fixture: " << out.string() << " is a directory\n";
      return 1;
    }
    if (!cl.force) {
      std::cerr << "msgstore-fixture: refusing to overwrite " << out.string() << " (use --force)\n";
      return 1;
    }
    if (!std::filesystem::remove(out, ec)) {
      std::cerr << "msgstore-fixture: cannot remove " << out.string() << ": " << ec.message()
                << "\n";
      return 1;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  const fixture::GenerateSummary s = fixture::WriteFixture(out, cl.options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  const bool edge = s.chats != s.bulkChats || s.messages != s.bulkMessages;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", took.count());
  std::cout << "msgstore-fixture: wrote " << out.string() << ": "
            << fixture::LayoutName(cl.options.layout) << " layout, seed " << cl.options.seed << ", "
            << s.chats << " chats (" << s.groupChats << " groups), " << s.messages << " messages, "
            << s.mediaRows << " media rows, " << s.replies << " replies, " << s.jids
            << " jids, edge cases " << (edge ? "on" : "off") << ", " << seconds << " s\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine cl;
  try {
    cl = Parse(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "msgstore-fixture: " << e.message() << "\n" << kUsage;
    return 2;
  }
  if (cl.help) {
    std::cout << kUsage;
    return 0;
  }
  if (cl.printSchema) {
    for (const std::string& sql :
         fixture::SchemaStatements(cl.options.layout, cl.options.omittedColumns)) {
      std::cout << sql << ";\n";
    }
    return 0;
  }
  try {
    return Run(cl);
  } catch (const std::exception& e) {
    std::cerr << "msgstore-fixture: " << e.what() << "\n";
    return 1;
  }
}
