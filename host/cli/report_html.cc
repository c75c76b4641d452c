// The HTML report: a folder with index.html (the chats) and one chat-<id>.html per chat, for
// reading offline in a browser. Everything that comes from the phone is escaped; media files
// are shown from the backup folder through relative links built here from checked path
// segments, never from a text that could carry a URL scheme. The pages load nothing from the
// network: their content security policy allows only the pages' own inline style and script
// (by nonce) and pictures, sound and video from files.
#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "marrow/utility_sys.h"
#include "report.h"

namespace ostrevan::cli {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMessageImage = 1;
constexpr int64_t kMessageAudio = 2;
constexpr int64_t kMessageVideo = 3;
constexpr int64_t kMessageGif = 13;
constexpr int64_t kMessageSticker = 20;

constexpr char kStyle[] = R"CSS(
:root { color-scheme: light dark; --line: #8884; --muted: #888; --me: #d9fdd3; --them: #fff; }
@media (prefers-color-scheme: dark) { :root { --me: #144d37; --them: #202c33; } }
body { font: 15px/1.45 system-ui, sans-serif; margin: 0 auto; max-width: 60rem; padding: 1rem; }
header { position: sticky; top: 0; background: Canvas; padding: .5rem 0; border-bottom: 1px solid var(--line); }
h1 { font-size: 1.4rem; margin: .2rem 0; }
.sub, .jid, .meta, .found, .missing, .nav { color: var(--muted); font-size: .85rem; }
input[type=search] { width: 100%; box-sizing: border-box; font: inherit; padding: .4rem .6rem; margin-top: .4rem; }
[hidden] { display: none !important; }
table { border-collapse: collapse; width: 100%; margin-top: .5rem; }
th, td { text-align: left; padding: .4rem .5rem; border-bottom: 1px solid var(--line); vertical-align: top; }
td.num { text-align: right; }
.group { font-size: .75rem; border: 1px solid var(--muted); border-radius: .6rem; padding: 0 .4rem; margin-left: .3rem; }
ol.messages { list-style: none; padding: 0; margin: .5rem 0; }
.msg { background: var(--them); border: 1px solid var(--line); border-radius: .5rem; padding: .4rem .6rem; margin: .4rem 3rem .4rem 0; }
.msg.me { background: var(--me); margin: .4rem 0 .4rem 3rem; }
.who { font-weight: 600; color: CanvasText; }
.text { white-space: pre-wrap; overflow-wrap: anywhere; }
.empty { color: var(--muted); font-style: italic; }
.media img, .media video { max-width: 100%; max-height: 24rem; display: block; margin-top: .3rem; }
.media audio { display: block; margin-top: .3rem; }
.caption { white-space: pre-wrap; }
)CSS";

// Filters the page's items ([data-item]) by every word typed into the search box.
constexpr char kScript[] = R"JS(
(function () {
  var box = document.getElementById('search');
  var found = document.getElementById('found');
  var items = document.querySelectorAll('[data-item]');
  box.addEventListener('input', function () {
    var words = box.value.toLowerCase().split(/\s+/).filter(function (w) { return w; });
    var shown = 0;
    for (var i = 0; i < items.length; i++) {
      var text = items[i].textContent.toLowerCase();
      var match = words.every(function (w) { return text.indexOf(w) >= 0; });
      items[i].hidden = !match;
      if (match) shown++;
    }
    found.textContent = words.length ? shown + ' of ' + items.length + ' shown' : '';
  });
})();
)JS";

enum class MediaKind { kImage = 1, kAudio, kVideo, kFile };

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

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

// The display name of a chat: its subject, else the user part of its jid.
std::string ChatTitle(const rapidjson::Value& chat) {
  std::string name = TextMember(chat, "name");
  if (!name.empty()) {
    return name;
  }
  const std::string jid = TextMember(chat, "jid");
  name = jid.substr(0, jid.find('@'));
  return name.empty() ? "(unnamed chat)" : name;
}

// The first and last non-empty "date" of the messages.
void DateRange(const rapidjson::Value& messages, std::string* first, std::string* last) {
  if (!messages.IsArray()) {
    return;
  }
  for (const rapidjson::Value& message : messages.GetArray()) {
    const std::string date = TextMember(message, "date");
    if (date.empty()) {
      continue;
    }
    if (first->empty()) {
      *first = date;
    }
    *last = date;
  }
}

std::string Now() {
  char text[32] = {};
  BASUtilitySys::GetNowDateTime(text, sizeof(text), "%Y-%m-%d %H:%M:%S");
  return text;
}

// One row of the index.
struct ChatEntry {
  std::string page;  // file name, made here from an integer
  std::string title;
  std::string jid;
  bool group = false;
  int64_t messages = 0;
  std::string first;
  std::string last;
};

class HtmlReportWriter : public ReportWriter {
 public:
  explicit HtmlReportWriter(const ReportTarget& target) : target_(target), nonce_(RandomHex(32)) {
    // The device folder is one segment below the backup folder; any other name is not used.
    const std::string& id = target.deviceId;
    deviceFolderUsable_ = !id.empty() && id != "." && id != ".." &&
                          id.find('/') == std::string::npos && IsLinkableRelativePath(id);
  }

  bool Begin(std::string* error) override { return folder_.Begin(target_.out, error); }

  bool Media(const rapidjson::Value& media, std::string* /*error*/) override {
    media_.CopyFrom(media, media_.GetAllocator());
    return true;
  }

  bool Chat(const rapidjson::Value& chat, const rapidjson::Value& messages,
            std::string* error) override {
    ChatEntry entry;
    // Chat ids are the database's row ids; a chat without one gets a name of its own.
    const int64_t id = IntMember(chat, "id", -1);
    entry.page = id >= 0 ? "chat-" + std::to_string(id) + ".html"
                         : "chat-n" + std::to_string(entries_.size()) + ".html";
    entry.title = ChatTitle(chat);
    entry.jid = TextMember(chat, "jid");
    entry.group = IntMember(chat, "is_group", 0) == 1;
    entry.messages = messages.IsArray() ? static_cast<int64_t>(messages.Size()) : 0;
    DateRange(messages, &entry.first, &entry.last);

    std::string page = PageStart(entry.title + " - WhatsApp chat");
    page += "<header>\n<p class=\"nav\"><a href=\"index.html\">All chats</a></p>\n<h1>" +
            HtmlEscape(entry.title) + (entry.group ? " <span class=\"group\">group</span>" : "") +
            "</h1>\n<p class=\"sub\">" + HtmlEscape(entry.jid) + " &middot; " +
            std::to_string(entry.messages) + (entry.messages == 1 ? " message" : " messages") +
            "</p>\n" + SearchBox("Search this chat") + "</header>\n<main>\n";
    if (entry.messages == 0) {
      page += "<p class=\"empty\">No messages.</p>\n";
    } else {
      page += "<ol class=\"messages\">\n";
      for (const rapidjson::Value& message : messages.GetArray()) {
        page += MessageHtml(message, entry.title);
      }
      page += "</ol>\n";
    }
    page += "</main>\n" + PageEnd();
    if (!WriteTextFile(folder_.staging() / entry.page, page, error)) {
      return false;
    }
    entries_.push_back(std::move(entry));
    return true;
  }

  bool Finish(std::string* error) override {
    static const rapidjson::Value kNoDevice(rapidjson::kObjectType);
    const rapidjson::Value& device = target_.device != nullptr ? *target_.device : kNoDevice;
    std::string phone = TextMember(device, "displayName");
    if (phone.empty()) {
      phone = TextMember(device, "productModel");
    }
    int64_t messages = 0;
    for (const ChatEntry& entry : entries_) {
      messages += entry.messages;
    }
    std::string page = PageStart("WhatsApp chats");
    page += "<header>\n<h1>WhatsApp chats</h1>\n<p class=\"sub\">Backup of " +
            HtmlEscape(phone.empty() ? "a phone" : phone) + " (" + HtmlEscape(target_.deviceId) +
            ")";
    const std::string created = TextMember(device, "createDate");
    if (!created.empty()) {
      page += ", made " + HtmlEscape(created);
    }
    page += " &middot; " + std::to_string(entries_.size()) + " chats, " + std::to_string(messages) +
            " messages &middot; exported " + HtmlEscape(Now()) + "</p>\n" +
            SearchBox("Search chats") + "</header>\n<main>\n";
    page +=
        "<table>\n<thead><tr><th>Chat</th><th>Messages</th><th>First</th><th>Last</th></tr>"
        "</thead>\n<tbody>\n";
    for (const ChatEntry& entry : entries_) {
      page += "<tr class=\"chat\" data-item><td><a href=\"" + entry.page + "\">" +
              HtmlEscape(entry.title) + "</a>" +
              (entry.group ? " <span class=\"group\">group</span>" : "") + "<div class=\"jid\">" +
              HtmlEscape(entry.jid) + "</div></td><td class=\"num\">" +
              std::to_string(entry.messages) + "</td><td>" + HtmlEscape(entry.first) + "</td><td>" +
              HtmlEscape(entry.last) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n";
    if (entries_.empty()) {
      page += "<p class=\"empty\">The backup holds no chats.</p>\n";
    }
    page += "</main>\n" + PageEnd();
    return WriteTextFile(folder_.staging() / "index.html", page, error) && folder_.Commit(error);
  }

 private:
  std::string PageStart(const std::string& title) const {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "img-src 'self' file:; media-src 'self' file:; style-src 'nonce-" +
           nonce_ + "'; script-src 'nonce-" + nonce_ +
           "'; base-uri 'none'; form-action 'none'\">\n"
           "<meta name=\"generator\" content=\"ostrevan-cli export\">\n<title>" +
           HtmlEscape(title) + "</title>\n<style nonce=\"" + nonce_ + "\">" + kStyle +
           "</style>\n</head>\n<body>\n";
  }

  std::string PageEnd() const {
    return "<script nonce=\"" + nonce_ + "\">" + kScript + "</script>\n</body>\n</html>\n";
  }

  static std::string SearchBox(const char* label) {
    return std::string("<input type=\"search\" id=\"search\" placeholder=\"") + label +
           "\" aria-label=\"" + label +
           "\" autocomplete=\"off\">\n<div class=\"found\" id=\"found\"></div>\n";
  }

  std::string MessageHtml(const rapidjson::Value& message, const std::string& chatTitle) const {
    const bool mine = IntMember(message, "is_from_me", 0) == 1;
    std::string who;
    std::string whoTitle;
    if (mine) {
      who = "You";
    } else {
      who = TextMember(message, "member_push_name");
      whoTitle = TextMember(message, "member_jid");
      if (who.empty()) {
        who = !whoTitle.empty() ? whoTitle : chatTitle;
      }
    }
    std::string html = std::string("<li class=\"msg") + (mine ? " me" : "") +
                       "\" data-item>\n<div class=\"meta\"><span class=\"who\"";
    if (!whoTitle.empty()) {
      html += " title=\"" + HtmlEscape(whoTitle) + "\"";
    }
    html += ">" + HtmlEscape(who) + "</span> <time>" + HtmlEscape(TextMember(message, "date")) +
            "</time></div>\n";
    const std::string text = TextMember(message, "text");
    if (!text.empty()) {
      html += "<div class=\"text\">" + HtmlEscape(text) + "</div>\n";
    }
    const std::string mediaId = TextMember(message, "media_item");
    const int64_t type = IntMember(message, "message_type", 0);
    if (!mediaId.empty() && media_.IsObject() && media_.HasMember(mediaId.c_str())) {
      html += MediaHtml(media_[mediaId.c_str()], type);
    } else if (type != 0 && text.empty()) {
      html += "<div class=\"empty\">(no text; no media file in the backup)</div>\n";
    }
    return html + "</li>\n";
  }

  // The media file's address relative to the report folder, or empty when it is not linked
  // (an unsafe or unusable path, or no such file in the backup).
  std::string MediaUrl(const std::string& relativePath) const {
    if (!deviceFolderUsable_ || !IsLinkableRelativePath(relativePath)) {
      return std::string();
    }
    const fs::path file =
        (target_.backupDir / target_.deviceId / fs::path(relativePath)).lexically_normal();
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
      return std::string();
    }
    const fs::path relative = file.lexically_relative(target_.out);
    if (relative.empty()) {
      return std::string();
    }
    std::string url;
    for (const fs::path& part : relative) {
      if (!url.empty()) {
        url += '/';
      }
      url += part == ".." ? std::string("..") : PercentEncodeSegment(part.string());
    }
    // A first segment can never read as a scheme (':' is encoded); "./" makes that obvious.
    return url.rfind("../", 0) == 0 ? url : "./" + url;
  }

  std::string MediaHtml(const rapidjson::Value& item, int64_t messageType) const {
    const std::string relativePath = TextMember(item, "relativePath");
    const std::string fileName = relativePath.substr(relativePath.rfind('/') + 1);
    const std::string shown = HtmlEscape(fileName.empty() ? TextMember(item, "name") : fileName);
    const std::string url = MediaUrl(relativePath);
    std::string html = "<div class=\"media\">";
    if (url.empty()) {
      html += "<span class=\"missing\">" + shown +
              (IsLinkableRelativePath(relativePath) ? " (file not in the backup)"
                                                    : " (not linked: unusable file path)") +
              "</span>";
    } else {
      switch (KindOf(TextMember(item, "mine_type"), TextMember(item, "format"), messageType)) {
        case MediaKind::kImage:
          html += "<a href=\"" + url + "\"><img src=\"" + url + "\" alt=\"" + shown +
                  "\" loading=\"lazy\"></a>";
          break;
        case MediaKind::kAudio:
          html += "<audio controls preload=\"none\" src=\"" + url + "\"></audio><a href=\"" + url +
                  "\">" + shown + "</a>";
          break;
        case MediaKind::kVideo:
          html += "<video controls preload=\"metadata\" src=\"" + url + "\"></video><a href=\"" +
                  url + "\">" + shown + "</a>";
          break;
        case MediaKind::kFile:
          html += "<a href=\"" + url + "\">" + shown + "</a>";
          break;
      }
    }
    const std::string caption = TextMember(item, "title");
    if (!caption.empty()) {
      html += "<div class=\"caption\">" + HtmlEscape(caption) + "</div>";
    }
    return html + "</div>\n";
  }

  ReportTarget target_;
  std::string nonce_;
  bool deviceFolderUsable_ = false;
  StagedFolder folder_;
  rapidjson::Document media_;
  std::vector<ChatEntry> entries_;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeHtmlReportWriter(const ReportTarget& target) {
  return std::make_unique<HtmlReportWriter>(target);
}

}  // namespace ostrevan::cli
