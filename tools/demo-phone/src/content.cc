// The engine behind the demo conversations: parses the chat scripts, lays their exchanges out in
// time, and writes messages, replies and media into the database through msgstore_fixture.
#include "content.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "media.h"
#include "msgstore_fixture/fixture.h"
#include "random.h"

namespace demo_phone {
namespace {

namespace fs = std::filesystem;
namespace mf = msgstore_fixture;
using namespace std::chrono;

constexpr std::int64_t kSecondMs = 1000;
constexpr std::int64_t kMinuteMs = 60 * kSecondMs;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// The demo's two years.
constexpr std::string_view kWindowStart = "2023-03-01 00:00";
constexpr std::string_view kWindowEnd = "2025-02-27 22:00";

// WhatsApp's value for a message the sender deleted for everyone.
constexpr std::int64_t kMessageRevoked = 15;
// message.status values: received, delivered to the other phone, read by the other side.
constexpr std::int64_t kStatusReceived = 0;
constexpr std::int64_t kStatusDelivered = 5;
constexpr std::int64_t kStatusRead = 13;

// The tables a real database keeps beside the message table for what happened around the
// messages: reactions (an add-on of type 56 with its emoji), per-recipient receipts of one's
// own group messages, and what a system message says happened (message_system.action_type,
// with the people it names).
constexpr const char* kAroundMessageTables[] = {
    "CREATE TABLE message_add_on (_id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "chat_row_id INTEGER NOT NULL, from_me INTEGER NOT NULL, key_id TEXT NOT NULL, "
    "sender_jid_row_id INTEGER, parent_message_row_id INTEGER NOT NULL, "
    "message_add_on_type INTEGER NOT NULL, timestamp INTEGER, status INTEGER, "
    "received_timestamp INTEGER, receipt_server_timestamp INTEGER)",
    "CREATE TABLE message_add_on_reaction (message_add_on_row_id INTEGER PRIMARY KEY, "
    "reaction TEXT, sender_timestamp INTEGER)",
    "CREATE TABLE receipt_user (_id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "message_row_id INTEGER NOT NULL, receipt_user_jid_row_id INTEGER NOT NULL, "
    "receipt_timestamp INTEGER, read_timestamp INTEGER, played_timestamp INTEGER)",
    "CREATE TABLE message_system (message_row_id INTEGER PRIMARY KEY, "
    "action_type INTEGER NOT NULL)",
    "CREATE TABLE message_system_chat_participant (message_row_id INTEGER NOT NULL, "
    "user_jid_row_id INTEGER NOT NULL)",
    "CREATE TABLE message_system_number_change (message_row_id INTEGER PRIMARY KEY, "
    "old_jid_row_id INTEGER, new_jid_row_id INTEGER)",
    "CREATE INDEX message_add_on_parent_index ON message_add_on (parent_message_row_id)",
    "CREATE INDEX receipt_user_message_index ON receipt_user (message_row_id)",
};
constexpr std::int64_t kAddOnReaction = 56;
constexpr std::int64_t kActionGroupCreated = 11;
constexpr std::int64_t kActionAdded = 12;
constexpr std::int64_t kActionJoinedByLink = 20;
// The reactions people send, most often first.
constexpr const char* kReactions[] = {"\xE2\x9D\xA4\xEF\xB8\x8F", "\xF0\x9F\x98\x82",
                                      "\xF0\x9F\x91\x8D",         "\xF0\x9F\x98\xAE",
                                      "\xF0\x9F\x99\x8F",         "\xF0\x9F\x8E\x89"};

[[noreturn]] void ScriptError(std::string_view chat, int line, std::string_view what) {
  throw std::runtime_error("chat \"" + std::string(chat) + "\", script line " +
                           std::to_string(line) + ": " + std::string(what));
}

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM" to milliseconds since 1970 (the phone's clock, taken as
// UTC). Sets *hasTime when the time of day was given.
std::optional<std::int64_t> ParseDate(std::string_view text, bool* hasTime = nullptr) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  int used = 0;
  const std::string s(text);
  const bool withTime =
      std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d%n", &y, &mo, &d, &h, &mi, &used) == 5 &&
      used == static_cast<int>(s.size());
  if (!withTime) {
    used = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 ||
        used != static_cast<int>(s.size()))
      return std::nullopt;
    h = mi = 0;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59)
    return std::nullopt;
  if (hasTime)
    *hasTime = withTime;
  const auto days = sys_days{ymd}.time_since_epoch().count();
  return days * kDayMs + h * kHourMs + mi * kMinuteMs;
}

std::int64_t MustParseDate(std::string_view text) {
  const auto ms = ParseDate(text);
  if (!ms)
    throw std::runtime_error("bad date \"" + std::string(text) + "\"");
  return *ms;
}

year_month_day CivilDay(std::int64_t ms) {
  return year_month_day{sys_days{days{ms / kDayMs}}};
}

std::string DayStamp(std::int64_t ms) {
  const auto ymd = CivilDay(ms);
  char out[16];
  std::snprintf(out, sizeof(out), "%04d%02u%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return out;
}

// ISO 8601 year and week ("202418"), as the voice-note folders are named.
std::string IsoWeekStamp(std::int64_t ms) {
  const sys_days day{days{ms / kDayMs}};
  const weekday wd{day};
  const int isoDay = static_cast<int>(wd.iso_encoding());  // Monday 1 .. Sunday 7
  const sys_days thursday = day + days{4 - isoDay};
  const year_month_day thursdayYmd{thursday};
  const sys_days yearStart{thursdayYmd.year() / January / 1};
  const auto week = (thursday - yearStart).count() / 7 + 1;
  char out[16];
  std::snprintf(out, sizeof(out), "%04d%02d", static_cast<int>(thursdayYmd.year()),
                static_cast<int>(week));
  return out;
}

bool IsWeekend(std::int64_t ms) {
  const weekday wd{sys_days{days{ms / kDayMs}}};
  return wd == Saturday || wd == Sunday;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos)
    return "";
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// ---- Scripts ----

enum class Kind { kText, kPhoto, kVoice, kVideo, kDocument, kLostPhoto, kDeleted, kSystem };

struct LineSpec {
  int lineNo = 0;
  std::string speaker;
  int quoteBack = 0;        // 0: no quote
  std::int64_t gapMs = -1;  // -1: a random gap
  Kind kind = Kind::kText;
  std::string argument;  // scene, seconds or file name
  std::string body;      // text or caption, alternatives not yet chosen
};

// When in the day an exchange happens.
enum class DayPart { kAny, kMorning, kEvening, kOffice };

struct Exchange {
  int lineNo = 0;
  bool once = false;
  DayPart part = DayPart::kAny;
  std::optional<std::int64_t> atMs;
  bool timeGiven = false;
  std::vector<LineSpec> lines;
};

std::int64_t ParseGap(std::string_view chat, int lineNo, std::string_view text) {
  if (text.size() < 2)
    ScriptError(chat, lineNo, "bad gap");
  std::int64_t n = 0;
  for (char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9')
      ScriptError(chat, lineNo, "bad gap \"" + std::string(text) + "\"");
    n = n * 10 + (c - '0');
  }
  switch (text.back()) {
    case 's':
      return n * kSecondMs;
    case 'm':
      return n * kMinuteMs;
    case 'h':
      return n * kHourMs;
    case 'd':
      return n * kDayMs;
    default:
      ScriptError(chat, lineNo, "bad gap unit in \"" + std::string(text) + "\"");
  }
}

LineSpec ParseLine(std::string_view chat, int lineNo, std::string_view line) {
  LineSpec spec;
  spec.lineNo = lineNo;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos)
    ScriptError(chat, lineNo, "expected \"SPEAKER: text\"");
  spec.speaker = Trim(line.substr(0, colon));
  std::string_view rest = line.substr(colon + 1);
  while (!rest.empty() && rest.front() == ' ')
    rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '^') {
    rest.remove_prefix(1);
    spec.quoteBack = 1;
    if (!rest.empty() && rest.front() >= '1' && rest.front() <= '9') {
      spec.quoteBack = rest.front() - '0';
      rest.remove_prefix(1);
    }
    while (!rest.empty() && rest.front() == ' ')
      rest.remove_prefix(1);
  }
  if (rest.substr(0, 2) == "[+") {
    const auto close = rest.find(']');
    if (close == std::string_view::npos)
      ScriptError(chat, lineNo, "unclosed gap");
    spec.gapMs = ParseGap(chat, lineNo, rest.substr(2, close - 2));
    rest.remove_prefix(close + 1);
    while (!rest.empty() && rest.front() == ' ')
      rest.remove_prefix(1);
  }
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos)
      ScriptError(chat, lineNo, "unclosed marker");
    const auto words = SplitWords(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    static const std::map<std::string_view, std::pair<Kind, bool /*takes argument*/>> kMarkers = {
        {"photo", {Kind::kPhoto, true}},      {"voice", {Kind::kVoice, true}},
        {"video", {Kind::kVideo, true}},      {"doc", {Kind::kDocument, true}},
        {"deleted", {Kind::kDeleted, false}}, {"system", {Kind::kSystem, false}}};
    if (words.size() == 2 && words[0] == "lost" && words[1] == "photo") {
      spec.kind = Kind::kLostPhoto;
    } else {
      const auto found = words.empty() ? kMarkers.end() : kMarkers.find(words[0]);
      if (found == kMarkers.end() || words.size() != (found->second.second ? 2u : 1u))
        ScriptError(chat, lineNo, "unknown marker");
      spec.kind = found->second.first;
      if (found->second.second)
        spec.argument = words[1];
    }
  }
  spec.body = Trim(rest);
  if (spec.kind == Kind::kText && spec.body.empty())
    ScriptError(chat, lineNo, "empty message");
  if ((spec.kind == Kind::kDeleted || spec.kind == Kind::kSystem) && !spec.body.empty())
    ScriptError(chat, lineNo, "deleted and system messages carry no text");
  return spec;
}

std::vector<Exchange> ParseScript(std::string_view chat, std::string_view script) {
  std::vector<Exchange> out;
  int lineNo = 0;
  size_t pos = 0;
  while (pos <= script.size()) {
    const auto end = std::min(script.find('\n', pos), script.size());
    const std::string_view raw = script.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#')
      continue;
    if (line.rfind("---", 0) == 0) {
      Exchange ex;
      ex.lineNo = lineNo;
      const auto words = SplitWords(std::string_view(line).substr(3));
      std::string date;
      for (const std::string& w : words) {
        if (w == "once") {
          ex.once = true;
        } else if (w == "morning") {
          ex.part = DayPart::kMorning;
        } else if (w == "evening") {
          ex.part = DayPart::kEvening;
        } else if (date.empty()) {
          date = w;
        } else {
          date += " " + w;
        }
      }
      if (!date.empty()) {
        ex.atMs = ParseDate(date, &ex.timeGiven);
        if (!ex.atMs)
          ScriptError(chat, lineNo, "bad date \"" + date + "\"");
        ex.once = true;
      }
      out.push_back(std::move(ex));
      continue;
    }
    if (out.empty())
      ScriptError(chat, lineNo, "a message before the first \"---\"");
    out.back().lines.push_back(ParseLine(chat, lineNo, line));
  }
  for (const Exchange& ex : out) {
    if (ex.lines.empty())
      ScriptError(chat, ex.lineNo, "an exchange without messages");
    for (size_t i = 0; i < ex.lines.size(); ++i) {
      if (ex.lines[i].quoteBack > static_cast<int>(i))
        ScriptError(chat, ex.lines[i].lineNo, "quotes a message before the exchange");
    }
  }
  return out;
}

// Picks one alternative of every "{a|b|c}" and turns "\n" into a line break.
std::string Realize(std::string_view chat, int lineNo, std::string_view body, Rng& rng) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else if (body[i] == '{') {
      const auto close = body.find('}', i);
      if (close == std::string_view::npos)
        ScriptError(chat, lineNo, "unclosed \"{\"");
      std::vector<std::string_view> options;
      std::string_view inner = body.substr(i + 1, close - i - 1);
      if (inner.find('{') != std::string_view::npos)
        ScriptError(chat, lineNo, "nested \"{\"");
      for (size_t start = 0;;) {
        const auto bar = inner.find('|', start);
        options.push_back(
            inner.substr(start, bar == std::string_view::npos ? inner.npos : bar - start));
        if (bar == std::string_view::npos)
          break;
        start = bar + 1;
      }
      out += options[rng.Index(options.size())];
      i = close;
    } else {
      out += body[i];
    }
  }
  return out;
}

// ---- Layout in time ----

struct Event {
  std::int64_t timeMs = 0;
  size_t chat = 0;
  size_t seq = 0;       // order within the chat
  std::string speaker;  // "me" or a person key
  Kind kind = Kind::kText;
  std::string argument;
  std::string text;
  std::optional<size_t> quotes;  // index into the chat's events
};

// A random moment of a day, in ms after midnight; without a part: mostly evenings, some daytime.
std::int64_t TimeOfDay(Rng& rng, DayPart part) {
  switch (part) {
    case DayPart::kOffice:
      return 9 * kHourMs + static_cast<std::int64_t>(rng.Real() * 8.5 * kHourMs);
    case DayPart::kMorning:
      return 7 * kHourMs + static_cast<std::int64_t>(rng.Real() * 3.5 * kHourMs);
    case DayPart::kEvening:
      return 18 * kHourMs + static_cast<std::int64_t>(rng.Real() * 4.5 * kHourMs);
    case DayPart::kAny:
      break;
  }
  if (rng.Chance(0.65))
    return 17 * kHourMs + static_cast<std::int64_t>(rng.Real() * 6.25 * kHourMs);
  return 7 * kHourMs + 30 * kMinuteMs + static_cast<std::int64_t>(rng.Real() * 9.5 * kHourMs);
}

std::int64_t RandomMoment(Rng& rng, std::int64_t fromMs, std::int64_t untilMs, DayPart part,
                          bool weekdaysOnly) {
  const std::int64_t firstDay = fromMs / kDayMs;
  const std::int64_t lastDay = std::max(firstDay, untilMs / kDayMs - 1);
  for (int attempt = 0;; ++attempt) {
    const std::int64_t day = rng.Between(firstDay, lastDay);
    if (weekdaysOnly && IsWeekend(day * kDayMs) && attempt < 20)
      continue;
    const std::int64_t t = day * kDayMs + TimeOfDay(rng, part);
    if ((t >= fromMs && t < untilMs) || attempt >= 20)
      return std::clamp(t, fromMs, std::max(fromMs, untilMs - kHourMs));
  }
}

// A pause between two messages of one exchange: seconds usually, sometimes minutes.
std::int64_t RandomGap(Rng& rng) {
  const double r = rng.Real();
  return 8 * kSecondMs + static_cast<std::int64_t>(r * r * r * 25 * kMinuteMs) +
         rng.Between(0, 50) * kSecondMs;
}

struct ChatPlan {
  const ChatSpec* spec = nullptr;
  std::vector<std::string> members;
  std::vector<Event> events;
};

ChatPlan PlanChat(size_t chatIndex, const ChatSpec& spec, Rng& rng) {
  ChatPlan plan;
  plan.spec = &spec;
  plan.members = SplitWords(spec.members);
  const bool group = spec.subject != nullptr;
  const std::vector<Exchange> exchanges = ParseScript(spec.key, spec.script);

  const std::int64_t windowStart = MustParseDate(kWindowStart);
  const std::int64_t windowEnd = MustParseDate(kWindowEnd);
  const std::int64_t created = MustParseDate(spec.created);
  const std::int64_t from =
      std::max({windowStart, created, spec.activeFrom ? MustParseDate(spec.activeFrom) : 0});
  const std::int64_t until = spec.activeUntil ? MustParseDate(spec.activeUntil) : windowEnd;

  struct Instance {
    const Exchange* exchange;
    std::int64_t startMs;
    bool fixed;
  };
  std::vector<Instance> instances;
  size_t planned = 0;
  auto partOf = [&](const Exchange& ex) {
    return ex.part == DayPart::kAny && spec.officeHours ? DayPart::kOffice : ex.part;
  };
  std::vector<const Exchange*> repeatable;
  for (const Exchange& ex : exchanges) {
    if (ex.atMs) {
      const std::int64_t at = ex.timeGiven ? *ex.atMs : *ex.atMs + TimeOfDay(rng, ex.part);
      instances.push_back({&ex, at, true});
      planned += ex.lines.size();
    } else if (ex.once) {
      instances.push_back(
          {&ex, RandomMoment(rng, from, until, partOf(ex), spec.officeHours), false});
      planned += ex.lines.size();
    } else {
      repeatable.push_back(&ex);
    }
  }
  // Decide how often each routine exchange happens, then spread each one's occurrences evenly
  // over the chat's time (a random moment in each equal slice), so that repeats stay far apart.
  std::vector<int> occurrences(repeatable.size(), 0);
  while (!repeatable.empty() && planned < static_cast<size_t>(spec.messages)) {
    const size_t pick = rng.Index(repeatable.size());
    ++occurrences[pick];
    planned += repeatable[pick]->lines.size();
  }
  for (size_t i = 0; i < repeatable.size(); ++i) {
    const std::int64_t slice = (until - from) / std::max(1, occurrences[i]);
    for (int n = 0; n < occurrences[i]; ++n) {
      const std::int64_t sliceStart = from + n * slice;
      instances.push_back({repeatable[i],
                           RandomMoment(rng, sliceStart, sliceStart + slice, partOf(*repeatable[i]),
                                        spec.officeHours),
                           false});
    }
  }
  std::stable_sort(instances.begin(), instances.end(),
                   [](const Instance& a, const Instance& b) { return a.startMs < b.startMs; });

  std::int64_t lastEnd = 0;
  for (const Instance& inst : instances) {
    std::int64_t t = inst.startMs;
    // Exchanges do not interleave: a random one waits until the one before has ended.
    if (!inst.fixed && t < lastEnd + 10 * kMinuteMs)
      t = lastEnd + 10 * kMinuteMs + rng.Between(0, 90) * kMinuteMs;
    std::string lastSpeaker;
    const size_t firstEvent = plan.events.size();
    // "?" stands for somebody not named in the exchange, so nobody answers their own question.
    std::set<std::string> named;
    for (const LineSpec& line : inst.exchange->lines)
      named.insert(line.speaker == "them" ? plan.members.front() : line.speaker);
    for (size_t i = 0; i < inst.exchange->lines.size(); ++i) {
      const LineSpec& line = inst.exchange->lines[i];
      if (i > 0)
        t += line.gapMs >= 0 ? line.gapMs : RandomGap(rng);
      Event e;
      e.timeMs = t;
      e.chat = chatIndex;
      e.seq = plan.events.size();
      if (line.speaker == "me") {
        e.speaker = "me";
      } else if (line.speaker == "them") {
        if (group)
          ScriptError(spec.key, line.lineNo, "\"them\" in a group");
        e.speaker = plan.members.front();
      } else if (line.speaker == "?") {
        std::vector<std::string> choices;
        for (const std::string& m : plan.members) {
          if (m != lastSpeaker && !named.count(m))
            choices.push_back(m);
        }
        if (choices.empty()) {
          for (const std::string& m : plan.members) {
            if (m != lastSpeaker)
              choices.push_back(m);
          }
        }
        if (choices.empty())
          choices = plan.members;
        e.speaker = choices[rng.Index(choices.size())];
      } else {
        if (std::find(plan.members.begin(), plan.members.end(), line.speaker) == plan.members.end())
          ScriptError(spec.key, line.lineNo, "\"" + line.speaker + "\" is not in this chat");
        e.speaker = line.speaker;
      }
      lastSpeaker = e.speaker;
      e.kind = line.kind;
      e.argument = line.argument;
      e.text = Realize(spec.key, line.lineNo, line.body, rng);
      if (line.quoteBack > 0)
        e.quotes = firstEvent + i - static_cast<size_t>(line.quoteBack);
      plan.events.push_back(std::move(e));
    }
    lastEnd = std::max(lastEnd, t);
  }
  return plan;
}

// ---- Writing ----

void WriteFile(const fs::path& path, const Bytes& bytes, std::int64_t timeMs) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
      throw std::runtime_error("cannot write " + path.string());
  }
  const auto sys = time_point<system_clock, milliseconds>{milliseconds{timeMs}};
  fs::last_write_time(path, file_clock::from_sys(sys));
}

class MediaWriter {
 public:
  MediaWriter(const fs::path& root, std::uint64_t seed) : root_(root), seed_(seed) {}

  struct Written {
    std::string relativePath;
    std::string mime;
    std::int64_t length = 0;
    std::optional<std::int64_t> width, height;
    std::int64_t durationSeconds = 0;
    std::optional<std::string> mediaName;
  };

  Written Write(const Event& e, bool fromMe, std::uint64_t itemSeed) {
    const std::string day = DayStamp(e.timeMs);
    char counter[16];
    std::snprintf(counter, sizeof(counter), "WA%04d", counters_[day]++);
    const std::string sent = fromMe ? "Sent/" : "";
    Written w;
    Bytes bytes;
    switch (e.kind) {
      case Kind::kPhoto: {
        Picture p = PhotoJpeg(e.argument, seed_ ^ itemSeed);
        bytes = std::move(p.bytes);
        w.width = p.width;
        w.height = p.height;
        w.mime = "image/jpeg";
        w.relativePath = "Media/WhatsApp Images/" + sent + "IMG-" + day + "-" + counter + ".jpg";
        break;
      }
      case Kind::kVoice: {
        double seconds = std::stod(e.argument);
        Rng r(itemSeed);
        seconds *= r.Real(0.8, 1.2);
        bytes = VoiceNoteOpus(seconds, seed_ ^ itemSeed);
        w.durationSeconds = std::max<std::int64_t>(1, std::llround(seconds));
        w.mime = "audio/ogg; codecs=opus";
        w.relativePath = "Media/WhatsApp Voice Notes/" + IsoWeekStamp(e.timeMs) + "/PTT-" + day +
                         "-" + counter + ".opus";
        break;
      }
      case Kind::kVideo: {
        Clip c = VideoMp4(e.argument, seed_ ^ itemSeed);
        bytes = std::move(c.bytes);
        w.width = c.width;
        w.height = c.height;
        w.durationSeconds = std::max<std::int64_t>(1, std::llround(c.seconds));
        w.mime = "video/mp4";
        w.relativePath = "Media/WhatsApp Video/" + sent + "VID-" + day + "-" + counter + ".mp4";
        break;
      }
      case Kind::kDocument: {
        bytes = PdfDocument(e.argument, DocumentPages(e.argument));
        w.mime = "application/pdf";
        std::string name = e.argument;
        const std::string folder = "Media/WhatsApp Documents/" + sent;
        // A second file of the same name gets " (1)", as the phone does.
        for (int n = 1; !usedNames_.insert(folder + name).second; ++n) {
          const auto dot = e.argument.rfind('.');
          name =
              e.argument.substr(0, dot) + " (" + std::to_string(n) + ")" + e.argument.substr(dot);
        }
        w.mediaName = name;
        w.relativePath = folder + name;
        break;
      }
      default:
        throw std::logic_error("not a media message");
    }
    WriteFile(root_ / w.relativePath, bytes, e.timeMs);
    w.length = static_cast<std::int64_t>(bytes.size());
    return w;
  }

 private:
  fs::path root_;
  std::uint64_t seed_;
  std::map<std::string, int> counters_;
  std::set<std::string> usedNames_;
};

mf::SqlValue TextOrNull(const std::string& s) {
  return s.empty() ? mf::SqlValue{mf::kNull} : mf::SqlValue{s};
}

}  // namespace

BuildSummary BuildMessageDatabase(const fs::path& dbPath, const fs::path& whatsappRoot,
                                  std::uint64_t seed) {
  Rng rng(seed);
  std::map<std::string, const Person*> people;
  for (const Person& p : People()) {
    if (!people.emplace(p.key, &p).second)
      throw std::runtime_error(std::string("person \"") + p.key + "\" listed twice");
  }

  std::vector<ChatPlan> plans;
  for (size_t i = 0; i < Chats().size(); ++i) {
    const ChatSpec& spec = Chats()[i];
    Rng chatRng = rng.Fork();
    plans.push_back(PlanChat(i, spec, chatRng));
    for (const std::string& m : plans.back().members) {
      if (!people.count(m))
        throw std::runtime_error("chat \"" + std::string(spec.key) + "\": no person \"" + m + "\"");
    }
  }

  mf::Builder builder(dbPath, mf::Layout::kModern);
  for (const char* sql : kAroundMessageTables)
    builder.Execute(sql);
  BuildSummary summary;
  // Reactions and receipts draw from their own generator, so that they do not move anything
  // else the seed decides.
  Rng aroundRng(seed ^ 0x7265616374ULL);
  std::int64_t addOnKey = 0;
  auto addReaction = [&](std::int64_t chatRow, std::int64_t parentRow, bool fromMe,
                         std::int64_t senderJid, std::int64_t timeMs) {
    const char* emoji = kReactions[aroundRng.Index(std::size(kReactions))];
    builder.Execute(
        "INSERT INTO message_add_on (chat_row_id, from_me, key_id, sender_jid_row_id, "
        "parent_message_row_id, message_add_on_type, timestamp, status, received_timestamp) "
        "VALUES (" +
        std::to_string(chatRow) + ", " + std::to_string(fromMe ? 1 : 0) + ", 'R" +
        std::to_string(++addOnKey) + "', " + std::to_string(senderJid) + ", " +
        std::to_string(parentRow) + ", " + std::to_string(kAddOnReaction) + ", " +
        std::to_string(timeMs) + ", 0, " + std::to_string(timeMs) + ")");
    builder.Execute(
        "INSERT INTO message_add_on_reaction (message_add_on_row_id, reaction, "
        "sender_timestamp) VALUES (last_insert_rowid(), '" +
        std::string(emoji) + "', " + std::to_string(timeMs) + ")");
  };

  std::map<std::string, std::int64_t> personJid;
  for (const Person& p : People()) {
    personJid[p.key] = builder.AddJid(mf::JidRow::User(p.phone));
    summary.contacts.push_back({std::string(p.phone) + "@s.whatsapp.net", p.displayName,
                                p.givenName, p.familyName, p.phone, p.about, p.business});
  }

  std::vector<std::int64_t> chatRowIds;
  for (const ChatPlan& plan : plans) {
    const ChatSpec& spec = *plan.spec;
    const std::int64_t created = MustParseDate(spec.created);
    std::int64_t jid = 0;
    if (std::string_view(spec.key) == "status") {
      jid = builder.AddJid(mf::JidRow::StatusBroadcast());
    } else if (spec.subject) {
      const std::string id = std::string(people.at(plan.members.front())->phone) + "-" +
                             std::to_string(created / kSecondMs);
      jid = builder.AddJid(mf::JidRow::Group(id));
      summary.groups.push_back({id + "@g.us", spec.subject, created, spec.key});
    } else {
      jid = personJid.at(plan.members.front());
    }
    mf::ChatRow row;
    row.jidRowId = jid;
    row.subject = spec.subject ? mf::SqlValue{std::string(spec.subject)} : mf::SqlValue{mf::kNull};
    row.createdTimestamp = created;
    row.archived = std::int64_t{spec.archived ? 1 : 0};
    chatRowIds.push_back(builder.AddChat(row));
  }
  summary.chats = static_cast<std::int64_t>(chatRowIds.size());

  // Every message of every chat in the order the phone received them, so that row ids, sort ids
  // and the per-day media counters run in time order as on a real phone.
  std::vector<const Event*> timeline;
  for (const ChatPlan& plan : plans) {
    for (const Event& e : plan.events)
      timeline.push_back(&e);
  }
  std::stable_sort(timeline.begin(), timeline.end(), [](const Event* a, const Event* b) {
    if (a->timeMs != b->timeMs)
      return a->timeMs < b->timeMs;
    return a->chat != b->chat ? a->chat < b->chat : a->seq < b->seq;
  });

  const std::int64_t lastMs = timeline.empty() ? 0 : timeline.back()->timeMs;
  MediaWriter media(whatsappRoot, seed);
  std::map<const Event*, std::int64_t> rowIds;
  std::uint64_t mediaIndex = 0;
  for (const Event* e : timeline) {
    const ChatPlan& plan = plans[e->chat];
    const bool group =
        plan.spec->subject != nullptr || std::string_view(plan.spec->key) == "status";
    const bool fromMe = e->speaker == "me";
    mf::MessageRow m;
    m.chatRowId = chatRowIds[e->chat];
    m.fromMe = fromMe ? 1 : 0;
    m.senderJidRowId = (group && !fromMe) ? personJid.at(e->speaker) : 0;
    m.timestamp = e->timeMs;
    m.receivedTimestamp = e->timeMs + (fromMe ? 0 : rng.Between(300, 4000));
    if (fromMe) {
      m.status = lastMs - e->timeMs < kDayMs ? kStatusDelivered : kStatusRead;
    } else {
      m.status = kStatusReceived;
    }
    switch (e->kind) {
      case Kind::kText:
        m.messageType = mf::kMessageText;
        break;
      case Kind::kPhoto:
      case Kind::kLostPhoto:
        m.messageType = mf::kMessageImage;
        break;
      case Kind::kVoice:
        m.messageType = mf::kMessageAudio;
        break;
      case Kind::kVideo:
        m.messageType = mf::kMessageVideo;
        break;
      case Kind::kDocument:
        m.messageType = mf::kMessageDocument;
        break;
      case Kind::kDeleted:
        m.messageType = kMessageRevoked;
        break;
      case Kind::kSystem:
        m.messageType = mf::kMessageSystem;
        break;
    }
    m.textData = TextOrNull(e->text);
    // A group's first system message is its creation, which names the group.
    const bool creation = e->kind == Kind::kSystem && e->seq == 0 && plan.spec->subject;
    if (creation)
      m.textData = std::string(plan.spec->subject);
    const std::int64_t row = builder.AddMessage(m);
    rowIds[e] = row;
    ++summary.messages;
    if (e->quotes)
      builder.AddReply(row, rowIds.at(&plan.events[*e->quotes]));
    if (e->kind == Kind::kSystem) {
      // Later system messages add someone: the first person who speaks afterwards and had not
      // spoken before; without one, the speaker joined by the invite link.
      std::int64_t action = creation ? kActionGroupCreated : kActionJoinedByLink;
      std::string added;
      if (!creation) {
        std::set<std::string> spoken;
        for (const Event& other : plan.events) {
          if (other.seq < e->seq) {
            spoken.insert(other.speaker);
          } else if (other.seq > e->seq && other.speaker != "me" && other.speaker != e->speaker &&
                     !spoken.count(other.speaker)) {
            added = other.speaker;
            break;
          }
        }
        if (!added.empty())
          action = kActionAdded;
      }
      builder.Execute("INSERT INTO message_system (message_row_id, action_type) VALUES (" +
                      std::to_string(row) + ", " + std::to_string(action) + ")");
      if (!added.empty()) {
        builder.Execute(
            "INSERT INTO message_system_chat_participant (message_row_id, user_jid_row_id) "
            "VALUES (" +
            std::to_string(row) + ", " + std::to_string(personJid.at(added)) + ")");
      }
    }
    if (e->kind != Kind::kSystem && e->kind != Kind::kDeleted &&
        std::string_view(plan.spec->key) != "status") {
      // Now and then the other side (or in a group, someone) reacts within a few minutes.
      if (aroundRng.Chance(group ? 0.07 : 0.05)) {
        std::vector<std::string> others;
        for (const std::string& member : plan.members) {
          if (member != e->speaker)
            others.push_back(member);
        }
        if (!fromMe)
          others.push_back("me");
        if (!others.empty()) {
          const std::string& who = others[aroundRng.Index(others.size())];
          addReaction(chatRowIds[e->chat], row, who == "me", who == "me" ? 0 : personJid.at(who),
                      e->timeMs + aroundRng.Between(20, 900) * kSecondMs);
        }
      }
      // One's own group messages are delivered to and read by every other member.
      if (group && fromMe) {
        for (const std::string& member : plan.members) {
          const std::int64_t delivered = e->timeMs + aroundRng.Between(1, 60) * kSecondMs;
          const bool read = lastMs - e->timeMs >= kDayMs;
          builder.Execute(
              "INSERT INTO receipt_user (message_row_id, receipt_user_jid_row_id, "
              "receipt_timestamp, read_timestamp, played_timestamp) VALUES (" +
              std::to_string(row) + ", " + std::to_string(personJid.at(member)) + ", " +
              std::to_string(delivered) + ", " +
              (read ? std::to_string(delivered + aroundRng.Between(1, 240) * kMinuteMs)
                    : std::string("0")) +
              ", 0)");
        }
      }
    }

    if (e->kind == Kind::kLostPhoto) {
      // A photo the phone never downloaded: its row names no file.
      mf::MediaRow r;
      r.messageRowId = row;
      r.chatRowId = chatRowIds[e->chat];
      r.fileLength = std::int64_t{rng.Between(90000, 250000)};
      r.mediaKeyTimestamp = e->timeMs;
      r.mimeType = std::string("image/jpeg");
      r.transferred = std::int64_t{0};
      r.mediaCaption = TextOrNull(e->text);
      builder.AddMedia(r);
    } else if (e->kind == Kind::kPhoto || e->kind == Kind::kVoice || e->kind == Kind::kVideo ||
               e->kind == Kind::kDocument) {
      const auto w = media.Write(*e, fromMe, ++mediaIndex * 0x9e3779b97f4a7c15ULL);
      mf::MediaRow r;
      r.messageRowId = row;
      r.chatRowId = chatRowIds[e->chat];
      r.filePath = w.relativePath;
      r.fileLength = w.length;
      // Now and then the key time is missing, as in old rows; readers then use the message's.
      r.mediaKeyTimestamp =
          mediaIndex % 23 == 5 ? mf::SqlValue{mf::kNull} : mf::SqlValue{e->timeMs};
      r.width = w.width ? mf::SqlValue{*w.width} : mf::SqlValue{mf::kNull};
      r.height = w.height ? mf::SqlValue{*w.height} : mf::SqlValue{mf::kNull};
      r.mimeType = w.mime;
      r.mediaName = w.mediaName ? mf::SqlValue{*w.mediaName} : mf::SqlValue{mf::kNull};
      r.mediaCaption = TextOrNull(e->text);
      r.mediaDuration = w.durationSeconds;
      builder.AddMedia(r);
      ++summary.mediaFiles;
      summary.mediaBytes += w.length;
    }
  }
  builder.Finish();
  summary.lastMessageMs = lastMs;
  return summary;
}

}  // namespace demo_phone
