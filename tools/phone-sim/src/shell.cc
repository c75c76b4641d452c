/*
 * Runs a command line the way the phone's shell would, entirely in this process: Tokenize splits
 * the line into words and operators, Parse groups them into pipelines joined by ";", "&&" and
 * "||", and RunShell walks that list, using each status to decide whether the next pipeline runs.
 * RunPipeline runs the commands of a pipeline one after another, handing each command's captured
 * standard output to the next as a string, and applies redirections by pointing the Io routes at
 * the result, a buffer or nowhere. The built-in commands in kCommands reach phone files through
 * the phone's file system, which maps phone paths to host paths. All output lands in ShellResult
 * chunks tagged with descriptor 1 or 2, in the order it was written. A syntax error stops
 * everything before any command runs and gives status 1.
 */
#include "shell.h"

#include <regex.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace phonesim {

namespace fs = std::filesystem;

namespace {

// Prefix of every message the shell itself writes, as opposed to the messages of the commands it
// runs.
constexpr const char* kShellName = "/system/bin/sh";

// ---------------------------------------------------------------------------------------------
// Words and operators.

enum class TokenKind { kWord = 1, kPipe, kAnd, kOr, kSeparator, kRedirect };
// kDuplicate is ">&", which makes one output descriptor go wherever another currently goes.
enum class RedirectKind { kOutput = 1, kAppend, kInput, kDuplicate };

// One word or operator of the command line; `redirect` and `fd` only mean something when `kind` is
// kRedirect.
struct Token {
  TokenKind kind = TokenKind::kWord;
  std::string text;  // the word; for redirections the target (file name or fd digit)
  RedirectKind redirect = RedirectKind::kOutput;
  // Set to 1 for '>' and 0 for '<' unless a single digit word came right before the operator.
  int fd = 1;  // redirected descriptor
};

struct SyntaxError {
  std::string message;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Splits a command line into tokens following the POSIX shell's quoting rules. Returns false
// with `error` set on input the simulator does not accept.
bool Tokenize(std::string_view line, std::vector<Token>* tokens, SyntaxError* error) {
  std::string word;
  bool inWord = false;  // a word has started (an empty quoted word counts)
  bool quoted = false;  // some part of the current word was quoted
  // True while the last token pushed is a redirection that still waits for its target, so the next
  // finished word fills in that target instead of becoming a word of its own.
  bool pendingTarget = false;
  auto finishWord = [&]() {
    if (!inWord)
      return;
    // Example: "echo hi >out" pushes echo, hi and a redirect token; the word "out" then becomes
    // that token's text.
    if (pendingTarget) {
      tokens->back().text = word;
      pendingTarget = false;
    } else {
      tokens->push_back(Token{TokenKind::kWord, word, RedirectKind::kOutput, 1});
    }
    word.clear();
    inWord = false;
    quoted = false;
  };
  // Finishes any pending word first, so "a;b" splits into "a", ";" and "b"; an operator right
  // after a redirection means the redirection never got a target.
  auto pushOperator = [&](TokenKind kind) -> bool {
    finishWord();
    if (pendingTarget) {
      error->message = "syntax error: redirection without a target";
      return false;
    }
    tokens->push_back(Token{kind, "", RedirectKind::kOutput, 1});
    return true;
  };

  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    // Single quotes take everything up to the next single quote literally, with no escapes inside.
    if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) {
        error->message = "syntax error: no closing quote";
        return false;
      }
      word.append(line.substr(i + 1, end - i - 1));
      // Setting inWord here makes an empty pair '' produce an empty word rather than nothing.
      inWord = quoted = true;
      i = end + 1;
    } else if (c == '"') {
      size_t j = i + 1;
      for (;;) {
        if (j >= line.size()) {
          error->message = "syntax error: no closing quote";
          return false;
        }
        char d = line[j];
        if (d == '"')
          break;
        if (d == '\\' && j + 1 < line.size() && std::strchr("$`\"\\\n", line[j + 1]) != nullptr) {
          if (line[j + 1] != '\n')
            word.push_back(line[j + 1]);
          j += 2;
          continue;
        }
        if (d == '`') {
          error->message = "syntax error: command substitution is not supported";
          return false;
        }
        // '$' is copied like any other character, so no parameter expansion happens.
        word.push_back(d);
        ++j;
      }
      inWord = quoted = true;
      i = j + 1;
    } else if (c == '\\') {
      // Outside quotes a backslash makes the next character literal and marks the word as quoted,
      // so "\2>x" is not read as a descriptor number.
      if (i + 1 < line.size()) {
        if (line[i + 1] != '\n') {
          word.push_back(line[i + 1]);
          inWord = quoted = true;
        }
        i += 2;
      } else {
        ++i;  // a trailing backslash is dropped
      }
    } else if (IsBlank(c)) {
      finishWord();
      ++i;
    } else if (c == '\n' || c == ';') {
      if (!pushOperator(TokenKind::kSeparator))
        return false;
      ++i;
    } else if (c == '|') {
      // "||" is checked before a single '|', so "a||b" is an or-list and not two pipes.
      bool isOr = i + 1 < line.size() && line[i + 1] == '|';
      if (!pushOperator(isOr ? TokenKind::kOr : TokenKind::kPipe))
        return false;
      i += isOr ? 2 : 1;
    } else if (c == '&') {
      if (i + 1 < line.size() && line[i + 1] == '&') {
        if (!pushOperator(TokenKind::kAnd))
          return false;
        i += 2;
      } else {
        // A lone '&' would start a background job, which is refused.
        error->message = "syntax error: background jobs are not supported";
        return false;
      }
    } else if (c == '>' || c == '<') {
      // A word made only of digits right before the operator names the descriptor.
      int fd = c == '>' ? 1 : 0;
      // Only a single unquoted digit directly before the operator counts: "2>x" redirects
      // descriptor 2, but in "2 >x" the blank has already finished the word "2", and "12>x" keeps
      // "12" as a word.
      if (inWord && !quoted && word.size() == 1 && word[0] >= '0' && word[0] <= '9') {
        fd = word[0] - '0';
        word.clear();
        inWord = false;
      }
      // Any other word before the operator, as in "abc>f", becomes an ordinary word, or fills the
      // target of an earlier redirection as in ">a>b".
      finishWord();
      // Catches two redirections in a row, such as "> >b".
      if (pendingTarget) {
        error->message = "syntax error: redirection without a target";
        return false;
      }
      Token token{TokenKind::kRedirect, "", RedirectKind::kOutput, fd};
      ++i;
      // '<' is always an input redirection; "<<" fails because the second '<' arrives while the
      // first still waits for a target.
      if (c == '<') {
        token.redirect = RedirectKind::kInput;
      } else if (i < line.size() && line[i] == '>') {
        token.redirect = RedirectKind::kAppend;
        ++i;
      } else if (i < line.size() && line[i] == '&') {
        // Example: "2>&1" gives fd 2, kind kDuplicate and, after the next word, target "1".
        token.redirect = RedirectKind::kDuplicate;
        ++i;
      }
      tokens->push_back(token);
      pendingTarget = true;
    } else if (c == '(' || c == ')' || c == '`') {
      error->message = std::string("syntax error: '") + c + "' is not supported";
      return false;
    } else if (c == '#' && !inWord) {
      size_t end = line.find('\n', i);
      i = end == std::string_view::npos ? line.size() : end;
    } else {
      // Glob characters such as '*' and '?' are kept literally; no file name expansion is done.
      word.push_back(c);
      inWord = true;
      ++i;
    }
  }
  finishWord();
  // A line ending in a redirection operator, such as "ls >", has no target.
  if (pendingTarget) {
    error->message = "syntax error: redirection without a target";
    return false;
  }
  return true;
}

struct Redirect {
  RedirectKind kind = RedirectKind::kOutput;
  int fd = 1;
  std::string target;
};

// Redirections keep their order of appearance because ApplyRedirects applies them one after
// another and the order changes the result.
struct Command {
  std::vector<std::string> words;
  std::vector<Redirect> redirects;
};

// A pipeline, and how the next pipeline of the list depends on this one's status.
struct ListItem {
  std::vector<Command> pipeline;
  // The operator that ended this pipeline; it decides whether the following pipeline runs.
  TokenKind next = TokenKind::kSeparator;
};

// Builds the list in one pass: words and redirections collect in `command`, '|' closes a command
// into `item`, and ';', "&&" or "||" close the whole pipeline into `list`.
bool Parse(const std::vector<Token>& tokens, std::vector<ListItem>* list, SyntaxError* error) {
  ListItem item;
  Command command;
  auto unexpected = [&](TokenKind kind) {
    const char* text = kind == TokenKind::kPipe  ? "|"
                       : kind == TokenKind::kAnd ? "&&"
                       : kind == TokenKind::kOr  ? "||"
                                                 : ";";
    error->message = std::string("syntax error: '") + text + "' unexpected";
    return false;
  };
  // A command with only redirections, such as ">f", is not empty.
  auto commandEmpty = [&]() { return command.words.empty() && command.redirects.empty(); };
  for (const Token& token : tokens) {
    switch (token.kind) {
      case TokenKind::kWord:
        command.words.push_back(token.text);
        break;
      case TokenKind::kRedirect:
        command.redirects.push_back(Redirect{token.redirect, token.fd, token.text});
        break;
      case TokenKind::kPipe:
        if (commandEmpty())
          return unexpected(token.kind);
        // "| b" and "a | | b" fail here because there is no command before the pipe.
        item.pipeline.push_back(std::move(command));
        command = Command();
        break;
      case TokenKind::kAnd:
      case TokenKind::kOr:
      case TokenKind::kSeparator:
        if (commandEmpty()) {
          // "a ;" and an empty line are fine; "a | ;" and "&& b" are not.
          if (token.kind == TokenKind::kSeparator && item.pipeline.empty())
            break;
          return unexpected(token.kind);
        }
        item.pipeline.push_back(std::move(command));
        command = Command();
        item.next = token.kind;
        list->push_back(std::move(item));
        item = ListItem();
        break;
    }
  }
  // At the end, "a |" and "a &&" are errors, while "a ;" and an empty line are accepted.
  if (!commandEmpty()) {
    item.pipeline.push_back(std::move(command));
    list->push_back(std::move(item));
  } else if (!item.pipeline.empty()) {
    error->message = "syntax error: unexpected end of command";
    return false;
  } else if (!list->empty() && list->back().next != TokenKind::kSeparator) {
    error->message = "syntax error: unexpected end of command";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Running commands.

// Where one output descriptor of a command goes.
struct Route {
  // kResult appends to the result under `fd`, kBuffer appends to `buffer`, and kDiscard drops the
  // text.
  enum class Kind { kResult = 1, kBuffer, kDiscard };
  Kind kind = Kind::kResult;
  int fd = 1;                     // kResult: the result stream
  std::string* buffer = nullptr;  // kBuffer: a pipe or a file being written
};

// What one command reads from and writes to. Routes are plain values, so copying one route over
// another makes the two descriptors share a destination from then on.
class Io {
 public:
  Io(ShellResult* result, std::string_view in) : result_(result), in_(in) {}

  std::string_view in() const { return in_; }
  void set_in(std::string_view in) { in_ = in; }

  void Out(std::string_view text) { Emit(out_, text); }
  void Err(std::string_view text) { Emit(err_, text); }

  Route& out() { return out_; }
  Route& err() { return err_; }

 private:
  // Consecutive writes to the same descriptor merge into one chunk: writing "a" and then "b" to
  // stdout and "x" to stderr gives the chunks {1,"ab"} and {2,"x"}.
  void Emit(const Route& route, std::string_view text) {
    if (text.empty())
      return;
    switch (route.kind) {
      case Route::Kind::kResult:
        if (!result_->chunks.empty() && result_->chunks.back().fd == route.fd) {
          result_->chunks.back().data.append(text);
        } else {
          result_->chunks.push_back(OutputChunk{route.fd, std::string(text)});
        }
        break;
      case Route::Kind::kBuffer:
        // `buffer` must still be alive; ApplyRedirects and RunPipeline keep it alive for the
        // duration of the command.
        route.buffer->append(text);
        break;
      case Route::Kind::kDiscard:
        break;
    }
  }

  ShellResult* result_;
  // Only a view: the string it points into must outlive this Io.
  std::string_view in_;
  Route out_{Route::Kind::kResult, 1, nullptr};
  Route err_{Route::Kind::kResult, 2, nullptr};
};

// Shared by every command of one command line; `state` is the snapshot RunShell takes before
// running anything.
struct Context {
  const Phone& phone;
  const PhoneState& state;
};

using Args = std::vector<std::string>;

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// Why a host path cannot be written, as an errno value (0 when it can be).
int WriteError(const fs::path& host) {
  std::error_code ec;
  if (!fs::is_directory(host.parent_path(), ec))
    return ENOENT;
  if (fs::is_directory(host, ec))
    return EISDIR;
  return 0;
}

bool WriteHostFile(const fs::path& path, std::string_view data, bool append) {
  // Without `append`, the file is truncated before writing.
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!out)
    return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// Reads a phone file named on a command line. On failure writes "<tool>: <name>: <reason>" to
// standard error and returns false.
bool ReadPhoneFile(const Context& ctx, Io& io, const char* tool, const std::string& name,
                   std::string* data) {
  // Follows a final symlink, so reading a link reads its target.
  ResolvedPath path = ctx.phone.fs().Resolve(name, LastLink::kFollow);
  int error = path.error;
  std::error_code ec;
  if (error == 0 && !fs::exists(path.hostPath, ec))
    error = ENOENT;
  if (error == 0 && fs::is_directory(path.hostPath, ec))
    error = EISDIR;
  // Any failure to read the host file is reported as EACCES, whatever caused it.
  if (error == 0 && !ReadHostFile(path.hostPath, data))
    error = EACCES;
  if (error != 0) {
    io.Err(std::string(tool) + ": " + name + ": " + ErrnoText(error) + "\n");
    return false;
  }
  return true;
}

int CmdTrue(const Context&, const Args&, Io&) {
  return 0;
}
int CmdFalse(const Context&, const Args&, Io&) {
  return 1;
}

int CmdEcho(const Context&, const Args& args, Io& io) {
  // Only "-n" in the first position is an option: "echo -e x" prints "-e x".
  size_t first = 1;
  bool newline = true;
  if (args.size() > 1 && args[1] == "-n") {
    newline = false;
    first = 2;
  }
  std::string text;
  for (size_t i = first; i < args.size(); ++i) {
    if (i > first)
      text.push_back(' ');
    text += args[i];
  }
  if (newline)
    text.push_back('\n');
  io.Out(text);
  return 0;
}

int CmdGetprop(const Context& ctx, const Args& args, Io& io) {
  if (args.size() == 1) {
    std::string text;
    for (const auto& [name, value] : ctx.state.properties) {
      text += "[" + name + "]: [" + value + "]\n";
    }
    io.Out(text);
    return 0;
  }
  // An unknown property prints the default given as the next argument, or an empty line, and still
  // returns 0.
  auto it = ctx.state.properties.find(args[1]);
  std::string value = it != ctx.state.properties.end() ? it->second
                      : args.size() > 2                ? args[2]
                                                       : std::string();
  io.Out(value + "\n");
  return 0;
}

int CmdPm(const Context& ctx, const Args& args, Io& io) {
  if (args.size() >= 3 && args[1] == "list" && (args[2] == "packages" || args[2] == "package")) {
    // Options such as -3 or -e select by attributes this phone does not model: ignored.
    std::string filter;
    for (size_t i = 3; i < args.size(); ++i) {
      // The last argument that is not an option becomes the filter, matched as a substring
      // anywhere in the package name; with no filter every package is listed.
      if (!args[i].empty() && args[i][0] != '-')
        filter = args[i];
    }
    std::string text;
    for (const std::string& name : ctx.state.packages) {
      if (name.find(filter) != std::string::npos)
        text += "package:" + name + "\n";
    }
    io.Out(text);
    return 0;
  }
  io.Err("pm: this phone only answers \"pm list packages\"\n");
  return 1;
}

int CmdDumpsys(const Context& ctx, const Args& args, Io& io) {
  // "dumpsys package <name>" for an unknown name prints nothing, and an unknown service still
  // exits with 0 after its message.
  if (args.size() >= 2 && args[1] == "package") {
    if (args.size() >= 3) {
      auto it = ctx.state.dumpsys.find(args[2]);
      if (it != ctx.state.dumpsys.end())
        io.Out(it->second);
    }
    return 0;
  }
  io.Err("Can't find service: " + (args.size() >= 2 ? args[1] : std::string()) + "\n");
  return 0;
}

int CmdCat(const Context& ctx, const Args& args, Io& io) {
  // Without arguments cat copies its standard input, which is the previous command's output in a
  // pipe.
  if (args.size() == 1) {
    io.Out(io.in());
    return 0;
  }
  // A file that cannot be read does not stop the others; it only makes the status 1.
  int status = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string data;
    if (ReadPhoneFile(ctx, io, "cat", args[i], &data)) {
      io.Out(data);
    } else {
      status = 1;
    }
  }
  return status;
}

int CmdRm(const Context& ctx, const Args& args, Io& io) {
  bool force = false;
  bool recursive = false;
  std::vector<std::string> operands;
  bool options = true;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      for (size_t j = 1; j < arg.size(); ++j) {
        if (arg[j] == 'f') {
          force = true;
        } else if (arg[j] == 'r' || arg[j] == 'R') {
          recursive = true;
        } else {
          io.Err(std::string("rm: Unknown option '") + arg[j] + "'\n");
          return 1;
        }
      }
    } else {
      operands.push_back(arg);
    }
  }
  // "rm -f" with no operands succeeds and does nothing.
  if (operands.empty() && !force) {
    io.Err("rm: Need 1 argument\n");
    return 1;
  }
  int status = 0;
  for (const std::string& name : operands) {
    // The final link is not followed, so removing a symlink removes the link and not its target.
    ResolvedPath path = ctx.phone.fs().Resolve(name, LastLink::kNoFollow);
    int error = path.error;
    // The phone's root directory is refused.
    if (error == 0 && path.phonePath == "/")
      error = EACCES;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path.hostPath, ec);
    if (error == 0 && !fs::exists(st)) {
      // With -f, a name that does not exist is skipped without a message.
      if (force)
        continue;
      error = ENOENT;
    }
    if (error == 0 && fs::is_directory(st) && !recursive)
      error = EISDIR;
    if (error == 0) {
      // remove_all handles files and whole trees alike; the -r check above is what keeps
      // directories safe without -r.
      fs::remove_all(path.hostPath, ec);
      if (ec)
        error = ec.value();
    }
    if (error != 0) {
      io.Err("rm: " + name + ": " + ErrnoText(error) + "\n");
      status = 1;
    }
  }
  return status;
}

// The image is a host file in the phone's directory named by the phone state; without a file
// operand it is written to standard output.
int CmdScreencap(const Context& ctx, const Args& args, Io& io) {
  std::string file;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-p" || arg == "-j" || arg == "-a")
      continue;
    if (arg == "-d") {
      // Skips the argument after "-d" as well.
      ++i;  // display id: this phone has one screen
      continue;
    }
    if (!arg.empty() && arg[0] == '-') {
      io.Err("screencap: unknown option '" + arg + "'\n");
      return 1;
    }
    file = arg;
  }
  std::string image;
  if (!ReadHostFile(ctx.phone.dir() / ctx.state.screen, &image)) {
    io.Err("Error: this phone has no screen image\n");
    return 1;
  }
  if (file.empty()) {
    io.Out(image);
    return 0;
  }
  ResolvedPath path = ctx.phone.fs().Resolve(file, LastLink::kFollow);
  int error = path.error != 0 ? path.error : WriteError(path.hostPath);
  if (error == 0 && !WriteHostFile(path.hostPath, image, false))
    error = EACCES;
  if (error != 0) {
    io.Err("Error opening file: " + file + " (" + ErrnoText(error) + ")\n");
    return 1;
  }
  return 0;
}

// ls -----------------------------------------------------------------------------------------

std::string ModeText(mode_t mode) {
  // Example: mode 0104755 (regular file, set-user-ID, permissions 755) gives "-rwsr-xr-x".
  std::string text(10, '-');
  if (S_ISDIR(mode))
    text[0] = 'd';
  if (S_ISLNK(mode))
    text[0] = 'l';
  if (S_ISCHR(mode))
    text[0] = 'c';
  if (S_ISBLK(mode))
    text[0] = 'b';
  if (S_ISFIFO(mode))
    text[0] = 'p';
  if (S_ISSOCK(mode))
    text[0] = 's';
  const char* rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) {
    // 0400 >> i walks the permission bits from owner read (i = 0) down to others execute (i = 8).
    if (mode & (0400 >> i))
      text[i + 1] = rwx[i];
  }
  // A special bit shows in lower case when the execute bit at the same place is set and in upper
  // case when it is not.
  auto special = [&text](int pos, bool set, char lower, char upper) {
    if (set)
      text[pos] = text[pos] == '-' ? upper : lower;
  };
  special(3, mode & S_ISUID, 's', 'S');
  special(6, mode & S_ISGID, 's', 'S');
  special(9, mode & S_ISVTX, 't', 'T');
  return text;
}

// Lines of "ls -l" with the columns aligned the way toybox aligns them: numbers to the right,
// names to the left. Times are shown in UTC, the phone's clock zone here.
std::string LongListing(const Context& ctx, const std::vector<FolderEntry>& entries) {
  // Widths come from this one listing only, so each directory's block is aligned on its own; owner
  // and group are the same for every entry.
  size_t linkWidth = 0, sizeWidth = 0;
  size_t ownerWidth = ctx.state.fileOwner.size(), groupWidth = ctx.state.fileGroup.size();
  for (const FolderEntry& e : entries) {
    linkWidth = std::max(linkWidth, std::to_string(e.st.st_nlink).size());
    sizeWidth = std::max(sizeWidth, std::to_string(e.st.st_size).size());
  }
  auto pad = [](std::string text, size_t width, bool right) {
    if (text.size() < width) {
      text.insert(right ? text.begin() : text.end(), width - text.size(), ' ');
    }
    return text;
  };
  std::string out;
  for (const FolderEntry& e : entries) {
    char date[32];
    struct tm tm {};
    time_t mtime = e.st.st_mtime;
    gmtime_r(&mtime, &tm);
    strftime(date, sizeof(date), "%Y-%m-%d %H:%M", &tm);
    out += ModeText(e.st.st_mode) + " " + pad(std::to_string(e.st.st_nlink), linkWidth, true) +
           " " + pad(ctx.state.fileOwner, ownerWidth, false) + " " +
           pad(ctx.state.fileGroup, groupWidth, false) + " " +
           pad(std::to_string(e.st.st_size), sizeWidth, true) + " " + date + " " + e.name;
    if (S_ISLNK(e.st.st_mode)) {
      std::error_code ec;
      // On a failed read_symlink, ec is set and an empty target is printed after the arrow.
      out += " -> " + fs::read_symlink(e.hostPath, ec).string();
    }
    out += "\n";
  }
  return out;
}

std::string ShortListing(const std::vector<FolderEntry>& entries) {
  std::string out;
  for (const FolderEntry& e : entries)
    out += e.name + "\n";
  return out;
}

int CmdLs(const Context& ctx, const Args& args, Io& io) {
  bool longFormat = false, all = false, directoryItself = false;
  std::vector<std::string> operands;
  bool options = true;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      for (size_t j = 1; j < arg.size(); ++j) {
        switch (arg[j]) {
          case 'l':
            longFormat = true;
            break;
          case 'a':
            all = true;
            break;
          case 'd':
            directoryItself = true;
            break;
          case '1':
            break;
          default:
            io.Err(std::string("ls: Unknown option '") + arg[j] + "'\n");
            return 1;
        }
      }
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.empty())
    operands.push_back(".");

  int status = 0;
  std::vector<FolderEntry> files;
  std::vector<FolderEntry> dirs;
  // With -l or -d a symlink operand is shown as the link itself; otherwise a link to a directory
  // is listed as that directory's contents.
  LastLink last = longFormat || directoryItself ? LastLink::kNoFollow : LastLink::kFollow;
  for (const std::string& name : operands) {
    ResolvedPath path = ctx.phone.fs().Resolve(name, last);
    // The entry keeps the name as typed, so output shows operands the way the user wrote them.
    FolderEntry entry{name, path.hostPath, {}};
    int error = path.error;
    if (error == 0 && lstat(path.hostPath.c_str(), &entry.st) != 0)
      error = errno;
    if (error != 0) {
      io.Err("ls: " + name + ": " + ErrnoText(error) + "\n");
      status = 1;
      continue;
    }
    (S_ISDIR(entry.st.st_mode) && !directoryItself ? dirs : files).push_back(std::move(entry));
  }

  auto byName = [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; };
  std::sort(files.begin(), files.end(), byName);
  std::sort(dirs.begin(), dirs.end(), byName);
  // File operands come first, in one block, followed by each directory operand.
  std::string out = longFormat ? LongListing(ctx, files) : ShortListing(files);
  // Headers are chosen from the number of operands, so they appear even when some of the operands
  // failed.
  bool headers = operands.size() > 1;
  for (size_t d = 0; d < dirs.size(); ++d) {
    const FolderEntry& dir = dirs[d];
    std::vector<FolderEntry> entries;
    int error = ctx.phone.fs().ListFolder(dir.hostPath,
                                          all ? DotEntries::kInclude : DotEntries::kOmit, &entries);
    if (error != 0) {
      io.Err("ls: " + dir.name + ": " + ErrnoText(error) + "\n");
      status = 1;
      continue;
    }
    if (!all) {
      // Relies on every entry name being non-empty.
      std::erase_if(entries, [](const FolderEntry& e) { return e.name[0] == '.'; });
    }
    std::sort(entries.begin(), entries.end(), byName);
    if (headers) {
      if (!out.empty())
        out += "\n";
      out += dir.name + ":\n";
    }
    if (longFormat) {
      long long blocks = 0;
      for (const FolderEntry& e : entries)
        blocks += e.st.st_blocks;
      // st_blocks counts 512-byte units and "total" shows 1024-byte blocks: entries with 8 blocks
      // in all give "total 4".
      out += "total " + std::to_string(blocks / 2) + "\n" + LongListing(ctx, entries);
    } else {
      out += ShortListing(entries);
    }
  }
  io.Out(out);
  return status;
}

// grep -----------------------------------------------------------------------------------------

// A POSIX regular expression, compiled as the phone's own grep (toybox) compiles its patterns.
// Not std::regex: its backtracking takes exponential time on patterns such as "w***t".
class PosixRegex {
 public:
  PosixRegex() = default;
  ~PosixRegex() {
    if (compiled_)
      regfree(&re_);
  }
  PosixRegex(const PosixRegex&) = delete;
  PosixRegex& operator=(const PosixRegex&) = delete;

  // compiled_ is only true after a successful regcomp, so the destructor never frees a regex that
  // was not built.
  bool Compile(const std::string& pattern, int flags) {
    compiled_ = regcomp(&re_, pattern.c_str(), flags) == 0;
    return compiled_;
  }

  // Whether `line` (which may hold NUL bytes) holds a match; with `whole`, one spanning it all.
  // POSIX matching finds the leftmost, then longest match, so a match of the whole line, when
  // there is one, is the one found.
  bool Matches(const std::string& line, bool whole) const {
    // With REG_STARTEND, regexec takes the range to search from match[0] instead of stopping at a
    // NUL byte.
    regmatch_t match[1];
    match[0].rm_so = 0;
    match[0].rm_eo = static_cast<regoff_t>(line.size());
    if (regexec(&re_, line.data(), 1, match, REG_STARTEND) != 0)
      return false;
    return !whole || (match[0].rm_so == 0 && match[0].rm_eo == static_cast<regoff_t>(line.size()));
  }

 private:
  regex_t re_{};
  bool compiled_ = false;
};

int CmdGrep(const Context& ctx, const Args& args, Io& io) {
  bool ignoreCase = false, invert = false, count = false, quiet = false, fixed = false;
  bool extended = false, wholeLine = false, numbers = false;
  std::vector<std::string> operands;
  std::string pattern;
  bool havePattern = false;
  bool options = true;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      for (size_t j = 1; j < arg.size(); ++j) {
        switch (arg[j]) {
          case 'i':
            ignoreCase = true;
            break;
          case 'v':
            invert = true;
            break;
          case 'c':
            count = true;
            break;
          case 'q':
            quiet = true;
            break;
          case 'F':
            fixed = true;
            break;
          case 'E':
            extended = true;
            break;
          case 'x':
            wholeLine = true;
            break;
          case 'n':
            numbers = true;
            break;
          case 'e':
            // Accepts both "-efoo" and "-e foo"; setting j to the end stops the letter loop
            // because the rest of the argument was the pattern.
            if (j + 1 < arg.size()) {
              pattern = arg.substr(j + 1);
            } else if (i + 1 < args.size()) {
              pattern = args[++i];
            } else {
              io.Err("grep: option 'e' needs an argument\n");
              return 2;
            }
            havePattern = true;
            j = arg.size();
            break;
          default:
            io.Err(std::string("grep: Unknown option '") + arg[j] + "'\n");
            return 2;
        }
      }
    } else if (!havePattern) {
      pattern = arg;
      havePattern = true;
    } else {
      operands.push_back(arg);
    }
  }
  if (!havePattern) {
    io.Err("grep: Need 1 argument\n");
    return 2;
  }

  PosixRegex re;
  // With -F no regex is built, and -i is handled by lowercasing both the pattern and each line.
  if (!fixed &&
      !re.Compile(pattern, (extended ? REG_EXTENDED : 0) | (ignoreCase ? REG_ICASE : 0))) {
    io.Err("grep: bad regex '" + pattern + "'\n");
    return 2;
  }
  auto lower = [](std::string text) {
    for (char& c : text)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::string needle = ignoreCase ? lower(pattern) : pattern;
  auto matches = [&](const std::string& line) {
    if (fixed) {
      std::string hay = ignoreCase ? lower(line) : line;
      return wholeLine ? hay == needle : hay.find(needle) != std::string::npos;
    }
    return re.Matches(line, wholeLine);
  };

  bool any = false;
  bool failed = false;
  auto scan = [&](std::string_view text, const std::string& label) {
    size_t selected = 0;
    size_t lineNumber = 0;
    size_t pos = 0;
    std::string out;
    // A trailing newline does not make an extra empty line: "a\nb\n" gives two lines and "a\n\nb"
    // gives three.
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos)
        end = text.size();
      std::string line(text.substr(pos, end - pos));
      pos = end + 1;
      ++lineNumber;
      // matches == invert skips matching lines under -v and non-matching lines otherwise.
      if (matches(line) == invert)
        continue;
      ++selected;
      if (!count && !quiet) {
        if (!label.empty())
          out += label + ":";
        if (numbers)
          out += std::to_string(lineNumber) + ":";
        out += line + "\n";
      }
    }
    // -c prints one count per input; -q prints nothing at all.
    if (count && !quiet) {
      out += (label.empty() ? std::string() : label + ":") + std::to_string(selected) + "\n";
    }
    io.Out(out);
    if (selected > 0)
      any = true;
  };
  if (operands.empty()) {
    scan(io.in(), "");
  } else {
    for (const std::string& name : operands) {
      std::string data;
      if (!ReadPhoneFile(ctx, io, "grep", name, &data)) {
        failed = true;
        continue;
      }
      // Lines are prefixed with the file name only when more than one file was named.
      scan(data, operands.size() > 1 ? name : "");
    }
  }
  // 0 when some line was selected and no file failed, or with -q when some line was selected even
  // though a file failed; otherwise 2 if a file could not be read and 1 if nothing was selected.
  if (any && (quiet || !failed))
    return 0;
  return failed ? 2 : 1;
}

// ---------------------------------------------------------------------------------------------

using CommandFn = int (*)(const Context&, const Args&, Io&);

struct CommandEntry {
  const char* name;
  CommandFn fn;
};

// The commands this shell knows; any other command name gets status 127.
constexpr CommandEntry kCommands[] = {
    {"cat", CmdCat},         {"dumpsys", CmdDumpsys},     {"echo", CmdEcho}, {"false", CmdFalse},
    {"getprop", CmdGetprop}, {"grep", CmdGrep},           {"ls", CmdLs},     {"pm", CmdPm},
    {"rm", CmdRm},           {"screencap", CmdScreencap}, {"true", CmdTrue},
};

// Strips a "/system/bin/" or "/system/xbin/" prefix, so "/system/bin/ls" finds ls, while "/bin/ls"
// finds nothing.
CommandFn FindCommand(const std::string& word) {
  std::string_view name = word;
  for (std::string_view dir : {"/system/bin/", "/system/xbin/"}) {
    if (name.substr(0, dir.size()) == dir)
      name.remove_prefix(dir.size());
  }
  for (const CommandEntry& entry : kCommands) {
    if (name == entry.name)
      return entry.fn;
  }
  return nullptr;
}

// Output redirected into a phone file, written when the command has finished.
struct FileSink {
  fs::path host;
  bool append = false;
  std::string data;
};

// Applies the command's redirections to `io`. Returns false (with the shell's message written)
// when one of them cannot be set up; the command is then not run.
bool ApplyRedirects(const Context& ctx, const Command& command, Io& io, std::string* input,
                    std::vector<std::unique_ptr<FileSink>>* sinks) {
  for (const Redirect& r : command.redirects) {
    if (r.kind == RedirectKind::kDuplicate) {
      // Only descriptors 1 and 2 can be duplicated, on either side of ">&".
      Route* from = r.fd == 2 ? &io.err() : r.fd == 1 ? &io.out() : nullptr;
      Route* to = r.target == "1" ? &io.out() : r.target == "2" ? &io.err() : nullptr;
      if (from == nullptr || to == nullptr) {
        io.Err(std::string(kShellName) + ": " + r.target + ": bad file descriptor\n");
        return false;
      }
      *from = *to;
      continue;
    }
    if (r.kind == RedirectKind::kInput) {
      if (r.target == "/dev/null") {
        // Input from /dev/null is empty, not read from a file.
        input->clear();
      } else if (!ReadPhoneFile(ctx, io, kShellName, r.target, input)) {
        return false;
      }
      // Points at `input`, which the caller keeps alive for the whole command.
      io.set_in(*input);
      continue;
    }
    Route* route = r.fd == 1 ? &io.out() : r.fd == 2 ? &io.err() : nullptr;
    if (route == nullptr)
      continue;  // other descriptors are never written to
    if (r.target == "/dev/null") {
      *route = Route{Route::Kind::kDiscard, 0, nullptr};
      continue;
    }
    ResolvedPath path = ctx.phone.fs().Resolve(r.target, LastLink::kFollow);
    int error = path.error != 0 ? path.error : WriteError(path.hostPath);
    if (error != 0) {
      io.Err(std::string(kShellName) + ": can't create " + r.target + ": " + ErrnoText(error) +
             "\n");
      return false;
    }
    // Held through unique_ptr so the buffer address stored in the route stays valid when the
    // vector grows.
    sinks->push_back(std::make_unique<FileSink>(
        FileSink{path.hostPath, r.kind == RedirectKind::kAppend, std::string()}));
    *route = Route{Route::Kind::kBuffer, 0, &sinks->back()->data};
  }
  return true;
}

// Runs one pipeline and returns its status (the last command's). `lastStatus` is the status
// of the previous pipeline; `exitRequested` is set by the "exit" builtin.
int RunPipeline(const Context& ctx, const std::vector<Command>& pipeline, int lastStatus,
                ShellResult* result, bool* exitRequested) {
  // Holds the previous command's captured standard output; empty for the first command.
  std::string input;
  int status = 0;
  for (size_t i = 0; i < pipeline.size(); ++i) {
    const Command& command = pipeline[i];
    std::string piped;
    std::string redirectedInput;
    std::vector<std::unique_ptr<FileSink>> sinks;
    Io io(result, input);
    // A command that is not last writes its stdout into `piped`; its own '>' redirection, applied
    // next, takes precedence.
    if (i + 1 < pipeline.size())
      io.out() = Route{Route::Kind::kBuffer, 0, &piped};
    // Redirections are set up before the command runs; if one fails the command is skipped with
    // status 1.
    if (!ApplyRedirects(ctx, command, io, &redirectedInput, &sinks)) {
      status = 1;
    } else if (command.words.empty()) {
      status = 0;
    } else if (command.words[0] == "exit" && pipeline.size() == 1) {
      status = command.words.size() > 1 ? std::atoi(command.words[1].c_str()) & 0xff : lastStatus;
      *exitRequested = true;
    } else if (CommandFn fn = FindCommand(command.words[0])) {
      status = fn(ctx, command.words, io);
    } else {
      io.Err(std::string(kShellName) + ": " + command.words[0] + ": inaccessible or not found\n");
      status = 127;
    }
    // Sinks added before a failing redirection are still written, so their files are created or
    // truncated anyway.
    for (const auto& sink : sinks) {
      if (!WriteHostFile(sink->host, sink->data, sink->append)) {
        io.Err(std::string(kShellName) + ": write error on " + sink->host.filename().string() +
               "\n");
        status = 1;
      }
    }
    // Each command runs to completion before the next starts; the next one reads everything this
    // one wrote to the pipe.
    input = std::move(piped);
  }
  return status;
}

}  // namespace

// Only descriptor 1 chunks, in order; descriptor 2 text is left out.
std::string ShellResult::Stdout() const {
  std::string text;
  for (const OutputChunk& chunk : chunks) {
    if (chunk.fd == 1)
      text += chunk.data;
  }
  return text;
}

std::string ShellResult::Stderr() const {
  std::string text;
  for (const OutputChunk& chunk : chunks) {
    if (chunk.fd == 2)
      text += chunk.data;
  }
  return text;
}

// Keeps the order in which stdout and stderr text was written.
std::string ShellResult::Merged() const {
  std::string text;
  for (const OutputChunk& chunk : chunks)
    text += chunk.data;
  return text;
}

// A syntax error anywhere in the line means no part of it runs.
ShellResult RunShell(const Phone& phone, std::string_view commandLine) {
  ShellResult result;
  std::vector<Token> tokens;
  std::vector<ListItem> list;
  SyntaxError error;
  if (!Tokenize(commandLine, &tokens, &error) || !Parse(tokens, &list, &error)) {
    result.chunks.push_back(OutputChunk{2, std::string(kShellName) + ": " + error.message + "\n"});
    result.exitCode = 1;
    return result;
  }
  // One snapshot of the phone state serves the whole line, so every command sees the same
  // properties and packages.
  PhoneState state = phone.State();
  Context ctx{phone, state};
  int status = 0;
  TokenKind previous = TokenKind::kSeparator;
  bool exitRequested = false;
  for (const ListItem& item : list) {
    // Example: in "false && echo a || echo b", false sets status 1, "echo a" is skipped and the
    // status stays 1, so the "||" lets "echo b" run.
    bool run = previous == TokenKind::kSeparator || (previous == TokenKind::kAnd && status == 0) ||
               (previous == TokenKind::kOr && status != 0);
    if (run)
      status = RunPipeline(ctx, item.pipeline, status, &result, &exitRequested);
    if (exitRequested)
      break;
    // Updated even for a pipeline that was skipped, so the next pipeline is judged by this
    // operator and the status it inherited.
    previous = item.next;
  }
  // The status of the last pipeline that ran, or the exit code given to "exit".
  result.exitCode = status;
  return result;
}

}  // namespace phonesim
