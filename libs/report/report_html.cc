// The HTML report: a folder with index.html (the chats) and one chat-<id>.html per chat, for
// reading offline in a browser. Everything that comes from the phone is escaped; media files
// are shown from the backup folder through relative links built here from checked path
// segments, never from a text that could carry a URL scheme. The pages load nothing from the
// network: their content security policy allows only the pages' own inline style and script
// (by nonce) and pictures, sound and video from files.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "marrow/utf8_text.h"
#include "marrow/utility_sys.h"
#include "report.h"
#include "report/media_path.h"
#include "report_data.h"

namespace ostrevan::report {
namespace {

namespace fs = std::filesystem;

// Values of the stream's message_type that KindOf falls back on when a media item names neither a
// MIME type nor a format.
constexpr int64_t kMessageImage = 1;
constexpr int64_t kMessageAudio = 2;
constexpr int64_t kMessageVideo = 3;
constexpr int64_t kMessageGif = 13;
constexpr int64_t kMessageSticker = 20;

// message.status of one's own messages: at the server, on the other phone, read, (voice) played.
constexpr int64_t kStatusSent = 4;
// TickHtml checks these one status at a time; any other status shows no tick.
constexpr int64_t kStatusDelivered = 5;
constexpr int64_t kStatusRead = 13;
constexpr int64_t kStatusPlayed = 8;

// The pages' one stylesheet, inlined in every page under the report's nonce; the classes c0 to c11
// are the twelve colours ColourClass picks from.
constexpr char kStyle[] = R"CSS(
:root { color-scheme: light dark; --line: #8884; --muted: #888; --me: #d9fdd3; --them: #fff; --quote: #0001; --link: #0b6bcb; }
@media (prefers-color-scheme: dark) { :root { --me: #144d37; --them: #202c33; --quote: #fff1; --link: #53bdeb; } }
body { font: 15px/1.45 system-ui, sans-serif; margin: 0 auto; max-width: 60rem; padding: 1rem; }
header { position: sticky; top: 0; background: Canvas; padding: .5rem 0; border-bottom: 1px solid var(--line); z-index: 1; }
h1 { font-size: 1.4rem; margin: .2rem 0; }
a { color: var(--link); }
.sub, .jid, .meta, .found, .missing, .nav, .num, .zone { color: var(--muted); font-size: .85rem; }
input[type=search] { width: 100%; box-sizing: border-box; font: inherit; padding: .4rem .6rem; margin-top: .4rem; }
[hidden] { display: none !important; }
table { border-collapse: collapse; width: 100%; margin-top: .5rem; }
th, td { text-align: left; padding: .4rem .5rem; border-bottom: 1px solid var(--line); vertical-align: top; }
td.num { text-align: right; }
.group { font-size: .75rem; border: 1px solid var(--muted); border-radius: .6rem; padding: 0 .4rem; margin-left: .3rem; }
ol.messages { list-style: none; padding: 0; margin: .5rem 0; }
.msg { background: var(--them); border: 1px solid var(--line); border-radius: .5rem; padding: .4rem .6rem; margin: .4rem 3rem .4rem 0; scroll-margin-top: 9rem; }
.msg.me { background: var(--me); margin: .4rem 0 .4rem 3rem; }
.msg:target { outline: 2px solid var(--link); }
.day { text-align: center; margin: 1rem 0 .5rem; }
.day span, .system span { background: var(--quote); border-radius: .5rem; padding: .15rem .6rem; font-size: .85rem; }
.system { text-align: center; color: var(--muted); margin: .4rem 0; scroll-margin-top: 9rem; }
.who { font-weight: 600; }
.who .num { font-weight: normal; }
.meta .when { float: right; margin-left: .6rem; }
.tick { margin-left: .2rem; letter-spacing: -.25em; }
.tick.read { color: #34b7f1; }
.text { white-space: pre-wrap; overflow-wrap: anywhere; }
.empty, .deleted { color: var(--muted); font-style: italic; }
.quote { display: block; border-left: 3px solid var(--link); background: var(--quote); border-radius: .3rem; padding: .2rem .5rem; margin: .2rem 0 .3rem; color: inherit; text-decoration: none; }
.quote .qt { white-space: pre-wrap; overflow-wrap: anywhere; display: -webkit-box; -webkit-line-clamp: 3; -webkit-box-orient: vertical; overflow: hidden; }
.reactions { margin-top: .2rem; }
.reactions span { background: var(--quote); border-radius: 1rem; padding: 0 .4rem; margin-right: .2rem; }
.media img, .media video { max-width: 100%; max-height: 24rem; display: block; margin-top: .3rem; }
.media audio { display: block; margin-top: .3rem; }
.caption { white-space: pre-wrap; }
.pages { margin: .6rem 0; }
.pages a, .pages strong { margin-right: .5rem; }
.results li { margin: .3rem 0; }
.c0 { color: #c0392b; } .c1 { color: #1e8449; } .c2 { color: #2471a3; } .c3 { color: #af601a; }
.c4 { color: #7d3c98; } .c5 { color: #117a65; } .c6 { color: #b03a2e; } .c7 { color: #2e4053; }
.c8 { color: #9a7d0a; } .c9 { color: #a93226; } .c10 { color: #1a5276; } .c11 { color: #6c3483; }
@media (prefers-color-scheme: dark) { .c0, .c1, .c2, .c3, .c4, .c5, .c6, .c7, .c8, .c9, .c10, .c11 { filter: brightness(1.8); } }
)CSS";

// Filters the page's items ([data-item]) by every word typed into the search box; "#q=words" in
// the address fills the box (the index's search links here with it).
constexpr char kScript[] = R"JS(
(function () {
  var box = document.getElementById('search');
  var found = document.getElementById('found');
  var items = document.querySelectorAll('[data-item]');
  function filter() {
    var words = box.value.toLowerCase().split(/\s+/).filter(function (w) { return w; });
    var shown = 0;
    for (var i = 0; i < items.length; i++) {
      var text = items[i].textContent.toLowerCase();
      var match = words.every(function (w) { return text.indexOf(w) >= 0; });
      items[i].hidden = !match;
      if (match) shown++;
    }
    found.textContent = words.length ? shown + ' / ' + items.length : '';
  }
  box.addEventListener('input', filter);
  var m = /^#q=(.*)$/.exec(location.hash);
  if (m) { box.value = decodeURIComponent(m[1]); filter(); }
})();
)JS";

// The index's search across every chat, over search-data.js (REPORT_SEARCH: one entry per
// message, [page, anchor, chat, sender, time, text]). Results are built as text nodes only.
constexpr char kIndexScript[] = R"JS(
(function () {
  var box = document.getElementById('search');
  var found = document.getElementById('found');
  var list = document.getElementById('results');
  var rows = document.querySelectorAll('[data-item]');
  var data = window.REPORT_SEARCH || [];
  var limit = 300;
  function run() {
    var words = box.value.toLowerCase().split(/\s+/).filter(function (w) { return w; });
    for (var r = 0; r < rows.length; r++) {
      var t = rows[r].textContent.toLowerCase();
      rows[r].hidden = !words.every(function (w) { return t.indexOf(w) >= 0; });
    }
    while (list.firstChild) list.removeChild(list.firstChild);
    if (!words.length) { found.textContent = ''; return; }
    var count = 0;
    for (var i = 0; i < data.length; i++) {
      var e = data[i];
      var text = (e[3] + ' ' + e[5]).toLowerCase();
      if (!words.every(function (w) { return text.indexOf(w) >= 0; })) continue;
      count++;
      if (count > limit) continue;
      var li = document.createElement('li');
      var a = document.createElement('a');
      a.href = e[0] + '#' + e[1];
      a.textContent = e[2];
      var meta = document.createElement('span');
      meta.className = 'meta';
      meta.textContent = ' ' + e[4] + ' ' + e[3] + ': ';
      var body = document.createElement('span');
      body.textContent = e[5].length > 200 ? e[5].slice(0, 200) + '\u2026' : e[5];
      li.appendChild(a); li.appendChild(meta); li.appendChild(body);
      list.appendChild(li);
    }
    found.textContent = count + ' ' + found.getAttribute('data-label') +
        (count > limit ? ' (' + limit + ')' : '');
  }
  box.addEventListener('input', run);
  var m = /^#q=(.*)$/.exec(location.hash);
  if (m) { box.value = decodeURIComponent(m[1]); run(); }
})();
)JS";

// Messages per chat page: a chat of 100,000 messages opens as 100 pages that each open at once.
constexpr size_t kPageSize = 1000;

// The texts a person reads, per language.
struct Words {
  const char* allChats;
  const char* title;  // of the index
  const char* you;
  const char* message;
  const char* messages;
  const char* messagesHeader;
  const char* found;  // after the number of messages the search found
  const char* chats;
  const char* searchChat;
  const char* searchAll;
  const char* noMessages;
  const char* noChats;
  const char* deleted;
  const char* noMedia;
  const char* group;
  const char* chat;
  const char* first;
  const char* last;
  const char* times;  // "Times in"
  const char* page;
  const char* backupOf;
  const char* made;
  const char* exported;
  const char* sent;
  const char* delivered;
  const char* read;
  const char* readBy;  // "%1 of %2"
  const char* original;
  const char* system;
  // Indexed by tm_wday, with 0 as Sunday, and by tm_mon, with 0 as January.
  const char* weekdays[7];
  const char* months[12];
};

// Both tables fill the members of Words by position, so a new member needs a value at the same
// place in each.
constexpr Words kEnglish = {
    "All chats",
    "WhatsApp chats",
    "You",
    "message",
    "messages",
    "Messages",
    "messages found",
    "chats",
    "Search this page",
    "Search all chats",
    "No messages.",
    "The backup holds no chats.",
    "This message was deleted",
    "(no text; no media file in the backup)",
    "group",
    "Chat",
    "First",
    "Last",
    "Times in",
    "Page",
    "Backup of",
    "made",
    "exported",
    "Sent",
    "Delivered",
    "Read",
    "read by",
    "Go to the original message",
    "System message",
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September",
     "October", "November", "December"}};

// The months are bare numbers because DayText itself adds the year, month and day signs around
// them.
constexpr Words kChinese = {"所有聊天",
                            "WhatsApp 聊天记录",
                            "我",
                            "条消息",
                            "条消息",
                            "消息",
                            "条消息符合搜索",
                            "个聊天",
                            "搜索本页",
                            "搜索所有聊天",
                            "没有消息。",
                            "此备份中没有聊天。",
                            "此消息已删除",
                            "（无文字；备份中没有媒体文件）",
                            "群组",
                            "聊天",
                            "最早",
                            "最近",
                            "时区",
                            "页",
                            "备份来自",
                            "备份于",
                            "导出于",
                            "已发送",
                            "已送达",
                            "已读",
                            "已读人数",
                            "转到原消息",
                            "系统消息",
                            {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"},
                            {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}};

// Any language other than Chinese gets the English words.
const Words& WordsOf(ReportLanguage language) {
  return language == ReportLanguage::kChinese ? kChinese : kEnglish;
}

// "Monday, 13 March 2023" / "2023年3月13日 星期一".
std::string DayText(const std::tm& day, ReportLanguage language) {
  const Words& words = WordsOf(language);
  // A field out of range falls back to index 0, so the arrays are never read past their ends.
  const int weekday = day.tm_wday >= 0 && day.tm_wday < 7 ? day.tm_wday : 0;
  const int month = day.tm_mon >= 0 && day.tm_mon < 12 ? day.tm_mon : 0;
  // tm_year counts from 1900 and tm_mon from 0: tm_year 123, tm_mon 2, tm_mday 13 and tm_wday 1
  // give "2023年3月13日 星期一" here, or "Monday, 13 March 2023" below.
  if (language == ReportLanguage::kChinese) {
    return std::to_string(day.tm_year + 1900) + "年" + words.months[month] + "月" +
           std::to_string(day.tm_mday) + "日 " + words.weekdays[weekday];
  }
  return std::string(words.weekdays[weekday]) + ", " + std::to_string(day.tm_mday) + " " +
         words.months[month] + " " + std::to_string(day.tm_year + 1900);
}

// What a system message says, by message_system.action_type (report_data.h), per language.
struct SystemPhrase {
  int64_t action;
  const char* english;
  const char* chinese;
};
// Each entry is looked up by action, and SystemHtml fills in the placeholders in braces; an action
// not listed here is shown as the plain system-message word.
constexpr SystemPhrase kSystemPhrases[] = {
    {kSystemSubjectChanged, "{who} changed the group name to \u201c{text}\u201d",
     "{who} 将群组名称更改为\u201c{text}\u201d"},
    {kSystemGroupCreated, "{who} created the group \u201c{text}\u201d",
     "{who} 创建了群组\u201c{text}\u201d"},
    {kSystemAdded, "{who} added {names}", "{who} 添加了 {names}"},
    {kSystemRemoved, "{who} removed {names}", "{who} 移除了 {names}"},
    {kSystemLeft, "{names} left", "{names} 已退出"},
    {kSystemJoinedByLink, "{names} joined using this group's invite link",
     "{names} 通过此群组的邀请链接加入"},
    {kSystemIconChanged, "{who} changed this group's icon", "{who} 更改了此群组的图标"},
    {kSystemDescriptionChanged, "{who} changed the group description", "{who} 更改了群组简介"},
    {kSystemNumberChanged, "{names} changed their phone number to a new number {number}",
     "{names} 已更换为新号码 {number}"},
    {kSystemEncrypted, "Messages and calls are end-to-end encrypted", "消息和通话已进行端到端加密"},
};

std::string TwoDigits(int value) {
  // Pads only single digits: 7 gives "07", and 12 stays "12".
  return (value < 10 ? "0" : "") + std::to_string(value);
}

// "2023-03-13 18:04".
std::string DateTimeText(const std::tm& time) {
  // tm_mon counts from 0, hence the +1.
  return std::to_string(time.tm_year + 1900) + "-" + TwoDigits(time.tm_mon + 1) + "-" +
         TwoDigits(time.tm_mday) + " " + TwoDigits(time.tm_hour) + ":" + TwoDigits(time.tm_min);
}

// Whether a bidirectional formatting character (Unicode's Bidi_Control: U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) starts at text[at]. In an address one would make the
// shown address read as another while the link goes where the characters say.
bool IsBidiControlAt(std::string_view text, size_t at) {
  // Bytes past the end read as 0, which matches none of the lead bytes below, so a sequence cut
  // off at the end of the text is not a control.
  const auto byte = [&](size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  // U+061C is the two bytes D8 9C in UTF-8.
  if (byte(0) == 0xD8) {
    return byte(1) == 0x9C;
  }
  const unsigned char second = byte(1);
  const unsigned char third = byte(2);
  // The others are three bytes: E2 80 followed by 8E or 8F for U+200E and U+200F, or by AA to AE
  // for U+202A to U+202E; E2 81 followed by A6 to A9 for U+2066 to U+2069.
  return byte(0) == 0xE2 && ((second == 0x80 && (third == 0x8E || third == 0x8F ||
                                                 (third >= 0xAA && third <= 0xAE))) ||
                             (second == 0x81 && third >= 0xA6 && third <= 0xA9));
}

// Texts with their http and https addresses as links. Everything is escaped; an address ends at
// white space, a character that cannot stand in one or a bidirectional control, and trailing
// punctuation stays text. A link is isolated from the text around it (dir="ltr"), so that no
// control before it reorders it either: it reads as the address it goes to.
std::string LinkedText(const std::string& text) {
  std::string out;
  size_t done = 0;
  size_t at = 0;
  // Each pass finds the next "http". `done` marks how much of the text is already in `out`, and
  // the text between links is escaped in one piece when the next link is emitted.
  while (at < text.size()) {
    const size_t http = text.find("http", at);
    if (http == std::string::npos) {
      break;
    }
    const bool secure = text.compare(http, 8, "https://") == 0;
    const bool plain = text.compare(http, 7, "http://") == 0;
    const bool startsWord = http == 0 || !std::isalnum(static_cast<unsigned char>(text[http - 1]));
    if ((!secure && !plain) || !startsWord) {
      // Skipping past "http" lets the search go on after a false hit such as "httpd".
      at = http + 4;
      continue;
    }
    // The address runs from just after the scheme up to the first byte that cannot be part of it.
    size_t end = http + (secure ? 8 : 7);
    while (end < text.size()) {
      const auto c = static_cast<unsigned char>(text[end]);
      if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == '\'' || c == '`' ||
          c == '{' || c == '}' || c == '|' || c == '\\' || c == '^' || IsBidiControlAt(text, end)) {
        break;
      }
      ++end;
    }
    while (end > http && std::string_view(".,;:!?)]").find(text[end - 1]) != std::string::npos) {
      --end;
    }
    if (end <= http + (secure ? 8 : 7)) {
      at = end + 1;
      continue;
    }
    const std::string url = text.substr(http, end - http);
    out += HtmlEscape(std::string_view(text).substr(done, http - done));
    // The same escaped address is both the link target and its visible text, so what is shown is
    // where it goes.
    out += "<a href=\"" + HtmlEscape(url) + "\" dir=\"ltr\" rel=\"noopener noreferrer\">" +
           HtmlEscape(url) + "</a>";
    done = end;
    at = end;
  }
  // Whatever follows the last link, or the whole text when there is none, is escaped as plain
  // text.
  out += HtmlEscape(std::string_view(text).substr(done));
  return out;
}

// A colour class for a sender, the same for the same jid on every page.
std::string ColourClass(const std::string& jid) {
  // A per-byte xor-then-multiply hash over the jid, taken modulo 12. The result depends only on
  // the jid and names one of the classes c0 to c11 in the stylesheet.
  uint32_t hash = 2166136261u;
  for (const char c : jid) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return "c" + std::to_string(hash % 12);
}

// kImage, kAudio and kVideo decide which element MediaHtml shows; kFile is shown as a plain link.
enum class MediaKind { kImage = 1, kAudio, kVideo, kFile };

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// The MIME type decides first, then the file extension, and the message type only when both are
// empty. Both texts are compared lower-cased, so "IMAGE/JPEG" and "JPG" both count.
MediaKind KindOf(const std::string& mimeType, const std::string& format, int64_t messageType) {
  const std::string mime = Lower(mimeType);
  if (mime.rfind("image/", 0) == 0) {
    return MediaKind::kImage;
  }
  if (mime.rfind("audio/", 0) == 0) {
    return MediaKind::kAudio;
  }
  if (mime.rfind("video/", 0) == 0) {
    return MediaKind::kVideo;
  }
  const std::string extension = Lower(format);
  for (const char* image : {"jpg", "jpeg", "png", "gif", "webp", "bmp"}) {
    if (extension == image) {
      return MediaKind::kImage;
    }
  }
  for (const char* audio : {"mp3", "opus", "ogg", "m4a", "aac", "amr", "wav"}) {
    if (extension == audio) {
      return MediaKind::kAudio;
    }
  }
  for (const char* video : {"mp4", "3gp", "mkv", "webm", "mov"}) {
    if (extension == video) {
      return MediaKind::kVideo;
    }
  }
  // A MIME type or extension that is given but not listed, such as "application/pdf", means a
  // plain file; the message type is not consulted then.
  if (!mime.empty() || !extension.empty()) {
    return MediaKind::kFile;
  }
  switch (messageType) {
    case kMessageImage:
    case kMessageSticker:
      return MediaKind::kImage;
    case kMessageAudio:
      return MediaKind::kAudio;
    case kMessageVideo:
    case kMessageGif:
      return MediaKind::kVideo;
    default:
      return MediaKind::kFile;
  }
}

// The display name of a chat: its subject, else its contact's name, else its number.
std::string ChatTitle(const rapidjson::Value& chat, const ContactBook& contacts) {
  std::string name = TextMember(chat, "name");
  if (!name.empty()) {
    return name;
  }
  const std::string jid = TextMember(chat, "jid");
  const JidLabel label = LabelJid(contacts, jid);
  if (!label.name.empty()) {
    return label.name;
  }
  name = jid.substr(0, jid.find('@'));
  return name.empty() ? "(unnamed chat)" : name;
}

std::string Now() {
  // The zeroed buffer gives an empty text if nothing is written into it.
  char text[32] = {};
  BASUtilitySys::GetNowDateTime(text, sizeof(text), "%Y-%m-%d %H:%M:%S");
  return text;
}

// One row of the index.
struct ChatEntry {
  std::string page;  // file name of the first page, made here from an integer
  std::string title;
  std::string number;  // a one-to-one chat's number beside a contact's name
  std::string jid;
  bool group = false;
  int64_t messages = 0;
  // first and last are the time texts of the chat's first and last stream messages that have one,
  // in page order.
  std::string first;
  std::string last;
};

// What one item of a chat page is: a stream message (with its database row when the two line
// up) or a system message from the database alone.
struct PageItem {
  const rapidjson::Value* message = nullptr;  // null for a system row
  const MessageRow* row = nullptr;            // null when the database did not line up
  // "m" plus the database row id when the rows line up, else "i" plus the stream index; it is the
  // element id that quotes and search results link to.
  std::string anchor;
};

class HtmlReportWriter : public ReportWriter {
 public:
  // One nonce serves the whole report: every page shares it, and each page's content security
  // policy admits only style and script that carry it.
  explicit HtmlReportWriter(const ReportTarget& target)
      : target_(target), words_(WordsOf(target.language)), nonce_(RandomHex(32)) {
    // The device folder is one segment below the backup folder; any other name is not used.
    const std::string& id = target.deviceId;
    // Media links are built only when this holds, since the device id becomes a path segment of
    // every media address.
    deviceFolderUsable_ = !id.empty() && id != "." && id != ".." &&
                          id.find('/') == std::string::npos && IsLinkableRelativePath(id);
    // Without a contact book an empty one stands in, so lookups need no null check.
    contacts_ = target.contacts != nullptr ? target.contacts : &noContacts_;
  }

  bool Begin(std::string* error) override {
    if (!target_.messageDatabase.empty()) {
      // A database that does not open is not an error: Read then gives unmatched results, and
      // every chat is shown from the stream alone.
      database_.Open(target_.messageDatabase);
    }
    // The search data is one JavaScript array built up across all chats; Finish closes it and
    // writes it out.
    searchData_ = "window.REPORT_SEARCH = [\n";
    // The staged folder must exist before Chat writes pages into it.
    return folder_.Begin(target_.out, error);
  }

  bool Media(const rapidjson::Value& media, std::string* /*error*/) override {
    // The media map is copied with this document's own allocator, so it outlives the caller's
    // document; MediaItem looks media ids up in it.
    media_.CopyFrom(media, media_.GetAllocator());
    return true;
  }

  bool Chat(const rapidjson::Value& chat, const rapidjson::Value& messages,
            std::string* error) override {
    ChatEntry entry;
    // Chat ids are the database's row ids; a chat without one gets a name of its own.
    const int64_t id = IntMember(chat, "id", -1);
    // A chat with id 42 gets "chat-42.html". A chat without an id gets "chat-n" plus the number of
    // chats already written, such as "chat-n3", and the 'n' keeps that name apart from any id.
    const std::string base =
        id >= 0 ? "chat-" + std::to_string(id) : "chat-n" + std::to_string(entries_.size());
    entry.page = base + ".html";
    entry.title = ChatTitle(chat, *contacts_);
    entry.jid = TextMember(chat, "jid");
    entry.group = IntMember(chat, "is_group", 0) == 1;
    if (!entry.group) {
      const JidLabel label = LabelJid(*contacts_, entry.jid);
      // The number is kept only beside a contact's name; without a name, the title already is the
      // number.
      entry.number = label.name.empty() ? std::string() : label.number;
    }
    entry.messages = messages.IsArray() ? static_cast<int64_t>(messages.Size()) : 0;

    // An absent or non-array message list is read as an empty array, so the code below can index
    // it.
    static const rapidjson::Value kNoMessages(rapidjson::kArrayType);
    const rapidjson::Value& list = messages.IsArray() ? messages : kNoMessages;
    // Only a chat with an id can be looked up in the database.
    const ChatRows rows = id >= 0 ? database_.Read(id, list) : ChatRows();
    std::vector<PageItem> items;
    if (rows.matched) {
      // Read sets matched only when the non-system rows equal the stream's messages in count, so
      // `next` walks the stream in step and stays in range. The items point into `rows` and
      // `list`, which live until this method returns.
      size_t next = 0;
      for (const MessageRow& row : rows.rows) {
        PageItem item;
        item.row = &row;
        item.message = row.system ? nullptr : &list[static_cast<rapidjson::SizeType>(next++)];
        item.anchor = "m" + std::to_string(row.rowId);
        items.push_back(item);
      }
    } else {
      // Without matched rows there are no system items, database times, quotes, reactions or ticks
      // with receipt counts.
      for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
        items.push_back({&list[i], nullptr, "i" + std::to_string(i)});
      }
    }
    // An empty chat still gets one page; 2,500 items give (2500 + 999) / 1000 = 3 pages.
    const size_t pages = items.empty() ? 1 : (items.size() + kPageSize - 1) / kPageSize;
    // Page 0 takes the chat's base name, and the others add their 1-based number: for base
    // "chat-5", pages 0 and 2 are "chat-5.html" and "chat-5-3.html".
    auto pageName = [&base](size_t page) {
      return page == 0 ? base + ".html" : base + "-" + std::to_string(page + 1) + ".html";
    };
    // Where each database row is, for the links from quotes to their originals.
    std::unordered_map<int64_t, size_t> pageOfRow;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].row != nullptr) {
        // Item 1,500 sits on page 1500 / 1000 = 1, the second page.
        pageOfRow.emplace(items[i].row->rowId, i / kPageSize);
      }
    }
    // The index's first and last times come from stream messages only, in page order.
    for (const PageItem& item : items) {
      if (item.message == nullptr) {
        continue;
      }
      const std::string when = WhenText(item);
      if (!when.empty()) {
        if (entry.first.empty()) {
          entry.first = when;
        }
        entry.last = when;
      }
    }

    for (size_t page = 0; page < pages; ++page) {
      std::string html = PageStart(entry.title + " - WhatsApp");
      html += "<header>\n<p class=\"nav\"><a href=\"index.html\">" + std::string(words_.allChats) +
              "</a></p>\n<h1>" + HtmlEscape(entry.title) +
              (entry.group ? " <span class=\"group\">" + std::string(words_.group) + "</span>"
                           : std::string()) +
              "</h1>\n<p class=\"sub\">" +
              HtmlEscape(entry.number.empty() ? entry.jid : entry.number + " · " + entry.jid) +
              " &middot; " + std::to_string(entry.messages) + " " +
              (entry.messages == 1 ? words_.message : words_.messages) + " &middot; " + ZoneText() +
              "</p>\n" + SearchBox(words_.searchChat) + PageLinks(pages, page, pageName) +
              "</header>\n<main>\n";
      if (items.empty()) {
        html += "<p class=\"empty\">" + std::string(words_.noMessages) + "</p>\n";
      } else {
        html += "<ol class=\"messages\">\n";
        std::string day;
        // With 2,500 items, page 1 shows items 1,000 to 1,999, and the last page stops at the item
        // count.
        const size_t end = std::min(items.size(), (page + 1) * kPageSize);
        for (size_t i = page * kPageSize; i < end; ++i) {
          const PageItem& item = items[i];
          // Day headings need a database time, so an unmatched chat has none. `day` starts empty
          // on each page, so each page opens with its own heading.
          std::tm local{};
          if (item.row != nullptr && item.row->timestampMs &&
              ToLocalTime(*item.row->timestampMs, &local)) {
            const std::string itemDay = DayText(local, target_.language);
            if (itemDay != day) {
              html += "<li class=\"day\"><span>" + HtmlEscape(itemDay) + "</span></li>\n";
              day = itemDay;
            }
          }
          if (item.message == nullptr) {
            html += SystemHtml(item);
            continue;
          }
          html += MessageHtml(item, entry, pageOfRow, page, pageName);
          // Only stream messages go into the search data; system rows are found only by the page's
          // own filter.
          searchData_ += SearchEntry(pageName(page), item, entry);
        }
        html += "</ol>\n";
      }
      html += PageLinks(pages, page, pageName) + "</main>\n" + PageEnd(kScript);
      // A failed write returns at once, leaving this chat out of the index and the staged folder
      // uncommitted.
      if (!WriteTextFile(folder_.staging() / pageName(page), html, error)) {
        return false;
      }
    }
    // The index lists a chat only after all its pages are written.
    entries_.push_back(std::move(entry));
    return true;
  }

  bool Finish(std::string* error) override {
    static const rapidjson::Value kNoDevice(rapidjson::kObjectType);
    // A missing device description reads as an empty object, so every TextMember below gives an
    // empty text.
    const rapidjson::Value& device = target_.device != nullptr ? *target_.device : kNoDevice;
    std::string phone = TextMember(device, "displayName");
    if (phone.empty()) {
      phone = TextMember(device, "productModel");
    }
    int64_t messages = 0;
    // The total counts stream messages only, the same numbers the table shows for each chat.
    for (const ChatEntry& entry : entries_) {
      messages += entry.messages;
    }
    std::string page = PageStart(words_.title);
    page += "<header>\n<h1>" + std::string(words_.title) + "</h1>\n<p class=\"sub\">" +
            words_.backupOf + " " + HtmlEscape(phone.empty() ? "a phone" : phone) + " (" +
            HtmlEscape(target_.deviceId) + ")";
    const std::string created = TextMember(device, "createDate");
    if (!created.empty()) {
      page += ", " + std::string(words_.made) + " " + HtmlEscape(created);
    }
    page += " &middot; " + std::to_string(entries_.size()) + " " + words_.chats + ", " +
            std::to_string(messages) + " " + words_.messages + " &middot; " + words_.exported +
            " " + HtmlEscape(Now()) + " &middot; " + ZoneText() + "</p>\n" +
            SearchBox(words_.searchAll) + "</header>\n<main>\n" +
            "<ol class=\"results\" id=\"results\"></ol>\n";
    page += "<table>\n<thead><tr><th>" + std::string(words_.chat) + "</th><th>" +
            words_.messagesHeader + "</th><th>" + words_.first + "</th><th>" + words_.last +
            "</th></tr></thead>\n<tbody>\n";
    for (const ChatEntry& entry : entries_) {
      page +=
          "<tr class=\"chat\" data-item><td><a href=\"" + entry.page + "\">" +
          HtmlEscape(entry.title) + "</a>" +
          (entry.group ? " <span class=\"group\">" + std::string(words_.group) + "</span>"
                       : std::string()) +
          (entry.number.empty() ? std::string()
                                : " <span class=\"num\">" + HtmlEscape(entry.number) + "</span>") +
          "<div class=\"jid\">" + HtmlEscape(entry.jid) + "</div></td><td class=\"num\">" +
          std::to_string(entry.messages) + "</td><td>" + HtmlEscape(entry.first) + "</td><td>" +
          HtmlEscape(entry.last) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n";
    if (entries_.empty()) {
      page += "<p class=\"empty\">" + std::string(words_.noChats) + "</p>\n";
    }
    // search-data.js is loaded before the inline search script, and classic scripts run in
    // document order, so window.REPORT_SEARCH is set when that script reads it. The file needs the
    // nonce like any other script.
    page += "</main>\n<script nonce=\"" + nonce_ + "\" src=\"search-data.js\"></script>\n" +
            PageEnd(kIndexScript);
    // The array's last entry ends with a comma, which a JavaScript array literal allows.
    searchData_ += "];\n";
    // The data file and the index are written before Commit, and each step runs only if the one
    // before succeeded, so a failure leaves the target as it was.
    return WriteTextFile(folder_.staging() / "search-data.js", searchData_, error) &&
           WriteTextFile(folder_.staging() / "index.html", page, error) && folder_.Commit(error);
  }

 private:
  std::string PageStart(const std::string& title) const {
    // The policy forbids everything by default. It then allows pictures and media from the page's
    // own origin and from file: addresses, and style and script only with the nonce; base-uri and
    // form-action 'none' keep any base address or form target from being used.
    return std::string("<!DOCTYPE html>\n<html lang=\"") +
           (target_.language == ReportLanguage::kChinese ? "zh-CN" : "en") +
           "\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "img-src 'self' file:; media-src 'self' file:; style-src 'nonce-" +
           nonce_ + "'; script-src 'nonce-" + nonce_ +
           "'; base-uri 'none'; form-action 'none'\">\n"
           "<meta name=\"generator\" content=\"ostrevan-cli export\">\n<title>" +
           HtmlEscape(title) + "</title>\n<style nonce=\"" + nonce_ + "\">" + kStyle +
           "</style>\n</head>\n<body>\n";
  }

  std::string PageEnd(const char* script) const {
    // Every page ends with its inline script, under the same nonce as its style.
    return "<script nonce=\"" + nonce_ + "\">" + script + "</script>\n</body>\n</html>\n";
  }

  std::string ZoneText() const {
    return "<span class=\"zone\">" + std::string(words_.times) + " " +
           HtmlEscape(target_.timeZone) + "</span>";
  }

  // The label goes in unescaped because both callers pass one of the Words literals; data-label
  // carries the words the index script puts after its count.
  std::string SearchBox(const char* label) const {
    return std::string("<input type=\"search\" id=\"search\" placeholder=\"") + label +
           "\" aria-label=\"" + label +
           "\" autocomplete=\"off\">\n<div class=\"found\" id=\"found\" data-label=\"" +
           words_.found + "\"></div>\n";
  }

  template <typename PageName>
  std::string PageLinks(size_t pages, size_t current, const PageName& pageName) const {
    // A chat of a single page gets no page links.
    if (pages < 2) {
      return std::string();
    }
    std::string html = "<nav class=\"pages\">" + std::string(words_.page) + ": ";
    for (size_t page = 0; page < pages; ++page) {
      html += page == current
                  ? "<strong>" + std::to_string(page + 1) + "</strong>"
                  : "<a href=\"" + pageName(page) + "\">" + std::to_string(page + 1) + "</a>";
    }
    return html + "</nav>\n";
  }

  // The message's local time: from the database's epoch time in the report's zone, else the
  // stream's own text.
  std::string WhenText(const PageItem& item) const {
    std::tm local{};
    if (item.row != nullptr && item.row->timestampMs &&
        ToLocalTime(*item.row->timestampMs, &local)) {
      return DateTimeText(local);
    }
    // Without a database time, the stream's own "date" text is shown as it is; a system row
    // without a time gives an empty text.
    return item.message != nullptr ? TextMember(*item.message, "date") : std::string();
  }

  // A jid as a name with its number beside it, or the number alone.
  std::string PersonHtml(const std::string& jid) const {
    const JidLabel label = LabelJid(*contacts_, jid);
    // Without a contact name, the label's number, or else the jid itself, stands alone.
    if (label.name.empty()) {
      return HtmlEscape(label.number);
    }
    return HtmlEscape(label.name) + " <span class=\"num\">" + HtmlEscape(label.number) + "</span>";
  }

  static std::string NumberHtml(const ChatEntry& chat) {
    return chat.number.empty() ? std::string()
                               : " <span class=\"num\">" + HtmlEscape(chat.number) + "</span>";
  }

  std::string PersonText(const std::string& jid, bool fromMe) const {
    if (fromMe) {
      return words_.you;
    }
    const JidLabel label = LabelJid(*contacts_, jid);
    // For anyone else, the contact's name, or else the number LabelJid derives from the jid.
    return label.name.empty() ? label.number : label.name;
  }

  // The sender of a message in a one-to-one chat that has no sender jid: the chat's partner.
  std::string SenderJid(const rapidjson::Value& message, const ChatEntry& chat) const {
    std::string jid = TextMember(message, "member_jid");
    // In a group, a missing sender stays empty.
    return jid.empty() && !chat.group ? chat.jid : jid;
  }

  std::string SearchEntry(const std::string& page, const PageItem& item,
                          const ChatEntry& chat) const {
    const rapidjson::Value& message = *item.message;
    const bool mine = IntMember(message, "is_from_me", 0) == 1;
    std::string text = TextMember(message, "text");
    const std::string caption = MediaCaption(message);
    // A caption equal to the text is not repeated; a different one is appended on a new line, so
    // both can be found.
    if (!caption.empty() && caption != text) {
      text += text.empty() ? caption : "\n" + caption;
    }
    rapidjson::StringBuffer buffer;
    AssUtf8Writer<rapidjson::Writer<rapidjson::StringBuffer>> writer(buffer);
    // The writer's output is a JSON array, which is also a valid JavaScript array element inside
    // REPORT_SEARCH.
    writer.StartArray();
    for (const std::string& value :
         {page, item.anchor, chat.title, PersonText(SenderJid(message, chat), mine), WhenText(item),
          text}) {
      writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    }
    writer.EndArray();
    // A data file, never parsed as HTML; still, no "</" appears in it.
    std::string line(buffer.GetString(), buffer.GetSize());
    // "<\/" in a JSON string still decodes to "</", so the script sees the text unchanged; the
    // search goes on from the same spot, which no longer matches.
    for (size_t at = line.find("</"); at != std::string::npos; at = line.find("</", at)) {
      line.replace(at, 2, "<\\/");
    }
    return line + ",\n";
  }

  const rapidjson::Value* MediaItem(const rapidjson::Value& message) const {
    // Returns null until Media has stored an object, and also when the message names no media id
    // or an unknown one.
    const std::string mediaId = TextMember(message, "media_item");
    if (mediaId.empty() || !media_.IsObject()) {
      return nullptr;
    }
    const auto found = media_.FindMember(mediaId.c_str());
    return found == media_.MemberEnd() ? nullptr : &found->value;
  }

  std::string MediaCaption(const rapidjson::Value& message) const {
    const rapidjson::Value* item = MediaItem(message);
    return item != nullptr ? TextMember(*item, "title") : std::string();
  }

  std::string SystemHtml(const PageItem& item) const {
    // Only system rows have a null message, and those come from matched rows with their system
    // field set, so both pointers hold here.
    const MessageRow& row = *item.row;
    const SystemEvent& event = *row.system;
    const std::string actor =
        row.fromMe ? std::string(words_.you) : PersonText(row.senderJid, false);
    std::string names;
    for (const std::string& jid : event.participants) {
      // The named people are joined with ", ": participants Ann and Bob give "Ann, Bob".
      names += (names.empty() ? "" : ", ") + PersonText(jid, false);
    }
    // The event's actor stands for {who}, the people it names (or else the actor) for {names},
    // the row's text for {text}, and a new number for {number}.
    std::string phrase = words_.system;
    for (const SystemPhrase& known : kSystemPhrases) {
      // Each action appears once in the table; an action that is not in it keeps the generic word.
      if (known.action == event.action) {
        phrase = target_.language == ReportLanguage::kChinese ? known.chinese : known.english;
      }
    }
    if (event.action == kSystemNumberChanged) {
      // For a number change, the person is taken from the old jid, or from the sender when the old
      // jid is empty, whatever participants the row lists.
      names = PersonText(event.oldJid.empty() ? row.senderJid : event.oldJid, false);
    } else if (names.empty() && (event.action == kSystemAdded || event.action == kSystemRemoved)) {
      names = target_.language == ReportLanguage::kChinese ? "某人" : "someone";
    }
    const std::string number =
        event.newJid.empty() ? std::string() : LabelJid(*contacts_, event.newJid).number;
    // With nobody named, {names} falls back to the actor, so "{names} left" names the sender.
    const std::pair<const char*, const std::string*> fields[] = {
        {"{who}", &actor},
        {"{names}", names.empty() ? &actor : &names},
        {"{text}", &event.text},
        {"{number}", &number}};
    std::string text;
    // The phrase is scanned once from left to right, and filled-in values are not scanned again,
    // so a name that itself contains "{who}" is shown as it is. For "{who} added {names}" with
    // actor "You" and names "Ann, Bob", the text is "You added Ann, Bob".
    for (size_t at = 0; at < phrase.size();) {
      bool replaced = false;
      for (const auto& [field, value] : fields) {
        if (phrase.compare(at, std::strlen(field), field) == 0) {
          text += *value;
          at += std::strlen(field);
          replaced = true;
          break;
        }
      }
      if (!replaced) {
        text += phrase[at++];
      }
    }
    // A group created without a recorded name: no empty quotes.
    for (const char* empty : {" \u201c\u201d", "\u201c\u201d"}) {
      // Removes the first empty pair of quotes together with its leading space, then one left
      // without a space, so "You created the group “”" becomes "You created the group".
      if (const size_t at = text.find(empty); at != std::string::npos) {
        text.erase(at, std::strlen(empty));
      }
    }
    std::tm local{};
    std::string time;
    if (row.timestampMs && ToLocalTime(*row.timestampMs, &local)) {
      // Only the hour and minute are shown, as the day heading above gives the date.
      time = " <time>" + TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min) + "</time>";
    }
    // The text is escaped as a whole; the time markup is added after escaping and holds only
    // digits.
    return "<li class=\"system\" id=\"" + item.anchor + "\" data-item><span>" + HtmlEscape(text) +
           time + "</span></li>\n";
  }

  std::string TickHtml(const rapidjson::Value& message, const MessageRow* row, bool group) const {
    // Read and played both show two marks in the read colour, delivered shows two plain marks and
    // sent shows one; any other status, or none, shows nothing.
    const int64_t status = IntMember(message, "status", 0);
    std::string title;
    std::string cls;
    std::string marks;
    if (status == kStatusRead || status == kStatusPlayed) {
      title = words_.read;
      cls = "tick read";
      marks = "\u2713\u2713";
    } else if (status == kStatusDelivered) {
      title = words_.delivered;
      cls = "tick";
      marks = "\u2713\u2713";
    } else if (status == kStatusSent) {
      title = words_.sent;
      cls = "tick";
      marks = "\u2713";
    } else {
      return std::string();
    }
    // In a group the receipt counts are added: 2 reads among 5 receipt rows give "Read (read by
    // 2/5)".
    if (group && row != nullptr && row->receiptCount > 0) {
      title += " (" + std::string(words_.readBy) + " " + std::to_string(row->readCount) + "/" +
               std::to_string(row->receiptCount) + ")";
    }
    return "<span class=\"" + cls + "\" title=\"" + HtmlEscape(title) + "\" aria-label=\"" +
           HtmlEscape(title) + "\">" + marks + "</span>";
  }

  template <typename PageName>
  std::string MessageHtml(const PageItem& item, const ChatEntry& chat,
                          const std::unordered_map<int64_t, size_t>& pageOfRow, size_t page,
                          const PageName& pageName) const {
    const rapidjson::Value& message = *item.message;
    const MessageRow* row = item.row;
    const bool mine = IntMember(message, "is_from_me", 0) == 1;
    const std::string senderJid = SenderJid(message, chat);
    std::string html = std::string("<li class=\"msg") + (mine ? " me" : "") + "\" id=\"" +
                       item.anchor + "\" data-item>\n<div class=\"meta\">";
    if (mine) {
      html += "<span class=\"who\">" + std::string(words_.you) + "</span>";
    } else {
      // In a one-to-one chat the sender is the chat's partner, already named as its title.
      std::string who = !chat.group || senderJid.empty() ? HtmlEscape(chat.title) + NumberHtml(chat)
                                                         : PersonHtml(senderJid);
      // The colour class is used only in groups, where senders differ; an empty sender jid still
      // hashes to a fixed class.
      html += "<span class=\"who" + (chat.group ? " " + ColourClass(senderJid) : std::string()) +
              "\">" + who + "</span>";
    }
    std::tm local{};
    // The short time needs the database's epoch time; otherwise the stream's date text is shown
    // whole.
    const bool hasTime =
        row != nullptr && row->timestampMs && ToLocalTime(*row->timestampMs, &local);
    html += " <span class=\"when\">";
    if (hasTime) {
      html += "<time title=\"" + HtmlEscape(DateTimeText(local)) + "\">" +
              TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min) + "</time>";
    } else {
      html += "<time>" + HtmlEscape(TextMember(message, "date")) + "</time>";
    }
    // Ticks belong only to one's own messages.
    if (mine) {
      html += TickHtml(message, row, chat.group);
    }
    html += "</span></div>\n";
    if (row != nullptr && row->quoted) {
      html += QuoteHtml(*row->quoted, chat, pageOfRow, page, pageName);
    }
    const int64_t type = IntMember(message, "message_type", 0);
    const std::string text = TextMember(message, "text");
    // A deleted message shows only the note, whatever text or media it still names.
    if (type == kMessageTypeRevoked) {
      html += "<div class=\"deleted\">\u2298 " + std::string(words_.deleted) + "</div>\n";
    } else {
      if (!text.empty()) {
        html += "<div class=\"text\">" + LinkedText(text) + "</div>\n";
      }
      // A message with both text and media shows both. A media message with neither a media item
      // nor text gets the note that the backup has no file, while a text message (type 0) with no
      // text shows nothing.
      if (const rapidjson::Value* media = MediaItem(message)) {
        html += MediaHtml(*media, type, text);
      } else if (type != 0 && text.empty()) {
        html += "<div class=\"empty\">" + std::string(words_.noMedia) + "</div>\n";
      }
    }
    if (row != nullptr && !row->reactions.empty()) {
      html += "<div class=\"reactions\">";
      // Each reaction's sender goes into its title, and the emoji is escaped like any other text
      // from the phone.
      for (const Reaction& reaction : row->reactions) {
        html += "<span title=\"" + HtmlEscape(PersonText(reaction.senderJid, reaction.fromMe)) +
                "\">" + HtmlEscape(reaction.emoji) + "</span>";
      }
      html += "</div>\n";
    }
    return html + "</li>\n";
  }

  template <typename PageName>
  std::string QuoteHtml(const QuotedMessage& quoted, const ChatEntry& chat,
                        const std::unordered_map<int64_t, size_t>& pageOfRow, size_t page,
                        const PageName& pageName) const {
    // A quote without a sender in a one-to-one chat comes from the chat's partner.
    std::string who =
        quoted.fromMe
            ? std::string(words_.you)
            : PersonText(quoted.senderJid.empty() && !chat.group ? chat.jid : quoted.senderJid,
                         false);
    std::string text = quoted.text;
    if (text.empty()) {
      // An empty quote of a non-text message shows a paperclip sign.
      text = quoted.type == 0 ? std::string() : "\U0001F4CE";
    }
    const std::string inner = "<span class=\"who\">" + HtmlEscape(who) +
                              "</span><span class=\"qt\">" + HtmlEscape(text) + "</span>";
    const auto found = pageOfRow.find(quoted.originalRowId);
    // The quote links only when the original is one of this chat's database rows; 0 means the
    // original was not found.
    if (quoted.originalRowId == 0 || found == pageOfRow.end()) {
      return "<div class=\"quote\">" + inner + "</div>\n";
    }
    // On the same page the link is just "#m<id>"; otherwise the page name comes first, as in
    // "chat-5-2.html#m812".
    const std::string href = (found->second == page ? std::string() : pageName(found->second)) +
                             "#m" + std::to_string(quoted.originalRowId);
    return "<a class=\"quote\" href=\"" + href + "\" title=\"" + words_.original + "\">" + inner +
           "</a>\n";
  }

  // The media file's address relative to the report folder, or empty when it is not linked
  // (an unsafe or unusable path, or no such file in the backup). With copyMedia the file is
  // copied into the report's media folder first.
  std::string MediaUrl(const std::string& relativePath) const {
    if (!deviceFolderUsable_ || !IsLinkableRelativePath(relativePath)) {
      return std::string();
    }
    // A link in the backup that leads out of its device folder is neither linked nor copied.
    if (ResolveMediaPath(target_.backupDir / target_.deviceId, relativePath).state !=
        MediaPathState::kFound) {
      return std::string();
    }
    const fs::path file =
        (target_.backupDir / target_.deviceId / fs::path(relativePath)).lexically_normal();
    std::error_code error;
    fs::path relative;
    if (target_.copyMedia) {
      // Copies keep the backup-relative path below "media", so "Media/IMG 1.jpg" lands at
      // media/Media/IMG 1.jpg in the report.
      relative = fs::path("media") / fs::path(relativePath);
      const fs::path copy = folder_.staging() / relative;
      // A file already copied for an earlier message is reused; a failed folder creation or copy
      // gives no link.
      if (!fs::exists(copy, error)) {
        fs::create_directories(copy.parent_path(), error);
        if (error || !fs::copy_file(file, copy, error) || error) {
          return std::string();
        }
      }
    } else {
      // Links point to where the pages will be once Commit moves the staged folder to target_.out,
      // not to the staging folder: with out "/r/report" and the file at "/b/dev/Media/x.jpg", the
      // path is "../../b/dev/Media/x.jpg".
      relative = file.lexically_relative(target_.out);
    }
    // A file that has no relative form from the report folder gets no link.
    if (relative.empty()) {
      return std::string();
    }
    std::string url;
    for (const fs::path& part : relative) {
      if (!url.empty()) {
        url += '/';
      }
      // Each segment is percent-encoded on its own and ".." is kept as it is, so "Media/a b.jpg"
      // becomes "Media/a%20b.jpg", and the joining '/' is the only separator.
      url += part == ".." ? std::string("..") : PercentEncodeSegment(part.string());
    }
    // A first segment can never read as a scheme (':' is encoded); "./" makes that obvious.
    return url.rfind("../", 0) == 0 ? url : "./" + url;
  }

  std::string MediaHtml(const rapidjson::Value& item, int64_t messageType,
                        const std::string& text) const {
    const std::string relativePath = TextMember(item, "relativePath");
    // Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is the file name;
    // an empty result falls back to the item's name.
    const std::string fileName = relativePath.substr(relativePath.rfind('/') + 1);
    const std::string shown = HtmlEscape(fileName.empty() ? TextMember(item, "name") : fileName);
    const std::string url = MediaUrl(relativePath);
    // A link opens only a picture, a sound or a video (by the file's extension, as the browser
    // goes by it). Any other file, a page or an SVG drawing above all, would open as a page of
    // its own outside this page's policy: it is linked for download instead.
    const size_t dot = fileName.rfind('.');
    // Only the file name's extension is checked here, with no MIME type or message type, so a name
    // without a known picture, sound or video extension is linked as a download.
    const bool media =
        dot != std::string::npos && KindOf("", fileName.substr(dot + 1), 0) != MediaKind::kFile;
    const std::string open = "<a href=\"" + url + (media ? "\">" : "\" download>");
    std::string html = "<div class=\"media\">";
    // The two notes tell a path that fails the path check apart from one that passed it but has no
    // usable file.
    if (url.empty()) {
      html += "<span class=\"missing\">" + shown +
              (IsLinkableRelativePath(relativePath) ? " (file not in the backup)"
                                                    : " (not linked: unusable file path)") +
              "</span>";
    } else {
      // The element shown depends on the media item's own type fields and the message type, not
      // only on the extension that decided the link.
      switch (KindOf(TextMember(item, "mine_type"), TextMember(item, "format"), messageType)) {
        case MediaKind::kImage:
          // Lazy loading keeps a long page from fetching every picture at once.
          html += open + "<img src=\"" + url + "\" alt=\"" + shown + "\" loading=\"lazy\"></a>";
          break;
        case MediaKind::kAudio:
          // Audio loads nothing until it is played, and video loads only its metadata, such as
          // size and length, until then.
          html += "<audio controls preload=\"none\" src=\"" + url + "\"></audio>" + open + shown +
                  "</a>";
          break;
        case MediaKind::kVideo:
          html += "<video controls preload=\"metadata\" src=\"" + url + "\"></video>" + open +
                  shown + "</a>";
          break;
        case MediaKind::kFile:
          html += open + shown + "</a>";
          break;
      }
    }
    // WhatsApp keeps a media message's caption both as its text and as the media's caption;
    // it is shown once.
    const std::string caption = TextMember(item, "title");
    if (!caption.empty() && caption != text) {
      html += "<div class=\"caption\">" + LinkedText(caption) + "</div>";
    }
    return html + "</div>\n";
  }

  // The writer keeps its own copy of the target; words_ refers to one of the static tables, not to
  // the target.
  ReportTarget target_;
  const Words& words_;
  std::string nonce_;
  bool deviceFolderUsable_ = false;
  ContactBook noContacts_;
  const ContactBook* contacts_ = nullptr;
  MessageDatabase database_;
  StagedFolder folder_;
  rapidjson::Document media_;
  // In the order Chat was called, which is the order of the index's rows.
  std::vector<ChatEntry> entries_;
  std::string searchData_;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeHtmlReportWriter(const ReportTarget& target) {
  // Chat writes into the folder that Begin stages and reads the media that Media stored, and
  // Finish commits, so Begin comes first and Finish last.
  return std::make_unique<HtmlReportWriter>(target);
}

}  // namespace ostrevan::report
