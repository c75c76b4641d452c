// ostrevan-cli export against a backup folder made here (Device.json, a message database with
// hostile texts, media files). The HTML pages are read back with libxml2's HTML parser, so
// every check sees what a browser would build from them.
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace {

using namespace cli_test;  // NOLINT(build/namespaces): the fixture's helpers

constexpr char kDevice[] = "R58M";

// Message texts that must reach the page as text, exactly, and nothing else.
struct HostileText {
  const char* name;
  std::string text;
  std::string shown;  // the text a browser shows
};
const HostileText kHostileTexts[] = {
    {"script element", "<script>alert(1)</script>", "<script>alert(1)</script>"},
    {"closing the list", "</li></ol><h1>injected</h1>", "</li></ol><h1>injected</h1>"},
    {"quotes and ampersand", "Tom & Jerry \"quoted\" 'single'", "Tom & Jerry \"quoted\" 'single'"},
    {"references stay text", "&amp; &lt;b&gt; &#60;", "&amp; &lt;b&gt; &#60;"},
    {"event handler", "<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},
    {"scheme", "javascript:alert(document.cookie)", "javascript:alert(document.cookie)"},
    {"line breaks", "line one\nline two\n\ttabbed", "line one\nline two\n\ttabbed"},
    {"comment and CDATA", "<!-- x --> <![CDATA[ y ]]>", "<!-- x --> <![CDATA[ y ]]>"},
    {"emoji and bidi", "emoji \xF0\x9F\x98\x80 and \xE2\x80\xAE reversed",
     "emoji \xF0\x9F\x98\x80 and \xE2\x80\xAE reversed"},
    {"control characters", "bell\x07 escape\x1b", "bell\xEF\xBF\xBD escape\xEF\xBF\xBD"},
};

// A jid whose user part would break out of an attribute or start an element.
constexpr char kHostileUser[] = "\"><svg onload=alert(1)>";
constexpr char kGroupSubject[] = "<b>Family & \"friends\"</b> 'at home'";
constexpr char kHostileCaption[] = "<script>alert('caption')</script>";

// How a media message must appear.
enum class Shown { kImage = 1, kAudio, kVideo, kLink, kNotLinked, kNotInBackup };

// How a link to a media file behaves when clicked.
enum class Click { kOpens = 1, kDownloads };

struct MediaMessage {
  const char* name;
  int64_t type;
  const char* filePath;  // as the database stores it
  const char* mime;
  bool fileInBackup;  // the file exists below the device folder
  Shown shown;
  // Only pictures, sounds and videos open; any other file (a page or an SVG drawing would run
  // as a page of its own, outside the report's policy) has the download attribute.
  Click click;
};
const MediaMessage kMediaMessages[] = {
    {"image with odd characters", msgstore_fixture::kMessageImage,
     "Media/WhatsApp Images/IMG 0001 #1?%41.jpg", "image/jpeg", true, Shown::kImage, Click::kOpens},
    {"voice note", msgstore_fixture::kMessageAudio, "Media/WhatsApp Voice Notes/PTT-0001.opus",
     "audio/ogg; codecs=opus", true, Shown::kAudio, Click::kOpens},
    {"video with a colon", msgstore_fixture::kMessageVideo, "Media/WhatsApp Video/VID:0001.mp4",
     "video/mp4", true, Shown::kVideo, Click::kOpens},
    {"document with quotes", msgstore_fixture::kMessageDocument,
     "Media/WhatsApp Documents/report \"final\" <1>.pdf", "application/pdf", true, Shown::kLink,
     Click::kDownloads},
    {"a scheme as the path", msgstore_fixture::kMessageDocument, "javascript:alert(1)",
     "application/octet-stream", true, Shown::kLink, Click::kDownloads},
    {"an HTML page", msgstore_fixture::kMessageDocument, "Media/WhatsApp Documents/page.html",
     "text/html", true, Shown::kLink, Click::kDownloads},
    {"an SVG drawing as an image", msgstore_fixture::kMessageImage,
     "Media/WhatsApp Images/drawing.svg", "image/svg+xml", true, Shown::kImage, Click::kDownloads},
    {"a page said to be a picture", msgstore_fixture::kMessageImage,
     "Media/WhatsApp Images/IMG-2.jpg.htm", "image/jpeg", true, Shown::kImage, Click::kDownloads},
    {"climbing out", msgstore_fixture::kMessageImage, "../../outside.jpg", "image/jpeg", false,
     Shown::kNotLinked, Click::kOpens},
    {"absolute path", msgstore_fixture::kMessageImage, "/etc/hostname", "image/jpeg", false,
     Shown::kNotLinked, Click::kOpens},
    {"not pulled", msgstore_fixture::kMessageImage, "Media/WhatsApp Images/gone.jpg", "image/jpeg",
     false, Shown::kNotInBackup, Click::kOpens},
};

// --- reading the pages ------------------------------------------------------------------------

struct HtmlPage {
  explicit HtmlPage(const std::string& text)
      : doc(htmlReadMemory(text.data(), static_cast<int>(text.size()), "page.html", "UTF-8",
                           HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET)) {}
  ~HtmlPage() { xmlFreeDoc(doc); }
  HtmlPage(const HtmlPage&) = delete;
  HtmlPage& operator=(const HtmlPage&) = delete;

  // Every element below `from` (the whole page for null) for which `match` holds, in order.
  std::vector<xmlNodePtr> Find(const std::function<bool(xmlNodePtr)>& match,
                               xmlNodePtr from = nullptr) const {
    std::vector<xmlNodePtr> found;
    std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr node) {
      for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && match(node)) {
          found.push_back(node);
        }
        walk(node->children);
      }
    };
    walk(from != nullptr ? from->children : xmlDocGetRootElement(doc));
    return found;
  }
  std::vector<xmlNodePtr> Elements(const char* name, xmlNodePtr from = nullptr) const {
    return Find([name](xmlNodePtr node) { return Name(node) == name; }, from);
  }
  std::vector<xmlNodePtr> WithClass(const char* cls, xmlNodePtr from = nullptr) const {
    return Find(
        [cls](xmlNodePtr node) {
          const std::string classes = " " + Attr(node, "class") + " ";
          return classes.find(std::string(" ") + cls + " ") != std::string::npos;
        },
        from);
  }

  static std::string Name(xmlNodePtr node) { return reinterpret_cast<const char*>(node->name); }
  static std::string Attr(xmlNodePtr node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
  }
  static bool HasAttr(xmlNodePtr node, const char* name) {
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
  }
  static std::string Text(xmlNodePtr node) {
    xmlChar* value = xmlNodeGetContent(node);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
  }

  htmlDocPtr doc;
};

std::string PercentDecode(const std::string& url) {
  std::string out;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      out += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

// Rules every page keeps, whatever the backup holds: one script, the page's own (its nonce is
// the one the page's policy names), no event handler attributes, no address with a scheme
// (every address is a page of the report or a relative path into the backup), and the search
// box.
void CheckPageRules(const HtmlPage& page, const std::string& name) {
  SCOPED_TRACE(name);
  ASSERT_NE(page.doc, nullptr);
  // The index also loads its search data, under the same nonce.
  const auto scripts = page.Elements("script");
  ASSERT_EQ(scripts.size(), name == "index.html" ? 2u : 1u);
  const std::string nonce = HtmlPage::Attr(scripts.back(), "nonce");
  EXPECT_GE(nonce.size(), 16u);
  for (xmlNodePtr script : scripts) {
    EXPECT_EQ(HtmlPage::Attr(script, "nonce"), nonce);
    const std::string source = HtmlPage::Attr(script, "src");
    EXPECT_TRUE(source.empty() || source == "search-data.js") << source;
  }
  bool policyFound = false;
  for (xmlNodePtr meta : page.Elements("meta")) {
    if (HtmlPage::Attr(meta, "http-equiv") == "Content-Security-Policy") {
      policyFound = true;
      const std::string policy = HtmlPage::Attr(meta, "content");
      EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
      EXPECT_NE(policy.find("script-src 'nonce-" + nonce + "'"), std::string::npos) << policy;
    }
  }
  EXPECT_TRUE(policyFound);
  for (xmlNodePtr node : page.Find([](xmlNodePtr) { return true; })) {
    for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
      const std::string attrName = reinterpret_cast<const char*>(attr->name);
      EXPECT_NE(attrName.rfind("on", 0), 0u) << HtmlPage::Name(node) << " " << attrName;
      // Links written in messages are the only addresses with a scheme: http and https.
      if (attrName == "href" || attrName == "src") {
        const std::string url = HtmlPage::Attr(node, attrName.c_str());
        const bool web = HtmlPage::Name(node) == "a" && attrName == "href" &&
                         (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0);
        EXPECT_TRUE(web || url.find(':') == std::string::npos) << url;
      }
    }
  }
  const auto boxes = page.Find([](xmlNodePtr node) {
    return HtmlPage::Name(node) == "input" && HtmlPage::Attr(node, "id") == "search";
  });
  EXPECT_EQ(boxes.size(), 1u);
}

class ExportTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    backup_ = root_ / "backup";
    WriteText(backup_ / "Device.json",
              std::string("{\"productModel\": \"Pixel <7>\", \"displayName\": \"Anna's & phone\", "
                          "\"createDate\": \"2024-05-01 10:00:00\", \"deviceId\": \"") +
                  kDevice + "\", \"key\": \"" + kKey + "\", \"version\": \"1.0\"}");
    WriteBackupDatabase(backup_ / kDevice / "Databases" / "msgstore.db");
    for (const MediaMessage& media : kMediaMessages) {
      if (media.fileInBackup) {
        WriteText(backup_ / kDevice / media.filePath, std::string("bytes of ") + media.name);
      }
    }
    // What "../../outside.jpg" would reach from the device folder: present, still not linked.
    WriteText(root_ / "outside.jpg", "outside");
  }

  void WriteBackupDatabase(const fs::path& file) {
    fs::create_directories(file.parent_path());
    fixture::Builder builder(file, fixture::Layout::kModern);
    fixture::JidRow hostile;
    hostile.user = std::string(kHostileUser);
    hostile.server = std::string("s.whatsapp.net");
    hostile.type = fixture::kJidTypeUser;
    hostile.rawString = std::string(kHostileUser) + "@s.whatsapp.net";
    const int64_t hostileJid = builder.AddJid(hostile);
    const int64_t ben = builder.AddJid(fixture::JidRow::User("4915100000002"));
    const int64_t group = builder.AddJid(fixture::JidRow::Group("120363000000000001"));

    fixture::ChatRow chat;
    chat.createdTimestamp = int64_t{1600000000000};
    chat.jidRowId = hostileJid;
    hostileChat_ = builder.AddChat(chat);
    chat.jidRowId = group;
    chat.subject = std::string(kGroupSubject);
    groupChat_ = builder.AddChat(chat);
    chat.jidRowId = ben;
    chat.subject = fixture::kNull;
    emptyChat_ = builder.AddChat(chat);

    // The hostile texts, inserted in reverse: the page must follow sort_id, not the row order.
    const int64_t count = static_cast<int64_t>(std::size(kHostileTexts));
    for (int64_t i = count - 1; i >= 0; --i) {
      fixture::MessageRow row;
      row.chatRowId = hostileChat_;
      row.fromMe = i % 3 == 0 ? 1 : 0;
      row.timestamp = int64_t{1600000100000} + i * 60000;
      row.receivedTimestamp = row.timestamp;
      row.textData = kHostileTexts[i].text;
      row.sortId = 1000 + i;
      builder.AddMessage(row);
    }
    int64_t time = 1600000500000;
    for (const MediaMessage& media : kMediaMessages) {
      fixture::MessageRow row;
      row.chatRowId = groupChat_;
      row.senderJidRowId = ben;
      row.timestamp = time;
      row.receivedTimestamp = time;
      time += 60000;
      row.messageType = media.type;
      const int64_t id = builder.AddMessage(row);
      fixture::MediaRow item;
      item.messageRowId = id;
      item.chatRowId = groupChat_;
      item.filePath = std::string(media.filePath);
      item.fileLength = int64_t{100};
      item.mimeType = std::string(media.mime);
      item.mediaCaption = std::string(kHostileCaption);
      builder.AddMedia(item);
    }
    fixture::MessageRow mine;
    mine.chatRowId = groupChat_;
    mine.fromMe = 1;
    mine.timestamp = time;
    mine.receivedTimestamp = time;
    mine.textData = std::string("see you");
    builder.AddMessage(mine);
    builder.Finish();
  }

  fs::path backup_;
  int64_t hostileChat_ = 0;
  int64_t groupChat_ = 0;
  int64_t emptyChat_ = 0;
};

TEST_F(ExportTest, HtmlReportShowsEveryChatEscapedWithRelativeMediaLinks) {
  const CliRun run = Run({"export", "--dir", "backup"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const fs::path report = backup_ / "report";
  EXPECT_NE(
      run.out.find("3 chats, " +
                   std::to_string(std::size(kHostileTexts) + std::size(kMediaMessages) + 1) +
                   " messages, " + std::to_string(std::size(kMediaMessages)) + " media items\n"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Report: " + (report / "index.html").string() + "\n"), std::string::npos)
      << run.out;

  // The index: one row per chat, with its title, count, and a link to its page.
  const HtmlPage index(ReadText(report / "index.html"));
  CheckPageRules(index, "index.html");
  const auto rows = index.WithClass("chat");
  ASSERT_EQ(rows.size(), 3u);
  std::map<std::string, xmlNodePtr> byPage;
  for (xmlNodePtr row : rows) {
    const auto links = index.Elements("a", row);
    ASSERT_EQ(links.size(), 1u);
    byPage[HtmlPage::Attr(links[0], "href")] = row;
    EXPECT_TRUE(fs::is_regular_file(report / HtmlPage::Attr(links[0], "href")));
  }
  struct ChatRowCase {
    int64_t id;
    std::string title;
    size_t messages;
    bool group;
  };
  const ChatRowCase chatRows[] = {
      {hostileChat_, kHostileUser, std::size(kHostileTexts), false},
      {groupChat_, kGroupSubject, std::size(kMediaMessages) + 1, true},
      {emptyChat_, "4915100000002", 0, false},
  };
  for (const ChatRowCase& c : chatRows) {
    SCOPED_TRACE(c.title);
    const std::string page = "chat-" + std::to_string(c.id) + ".html";
    ASSERT_EQ(byPage.count(page), 1u);
    xmlNodePtr row = byPage[page];
    EXPECT_EQ(HtmlPage::Text(index.Elements("a", row)[0]), c.title);
    const auto cells = index.Elements("td", row);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(HtmlPage::Text(cells[1]), std::to_string(c.messages));
    EXPECT_EQ(index.WithClass("group", row).size(), c.group ? 1u : 0u);
  }

  // The hostile texts, in sort order, as text.
  {
    const HtmlPage chat(ReadText(report / ("chat-" + std::to_string(hostileChat_) + ".html")));
    CheckPageRules(chat, "hostile chat");
    EXPECT_EQ(HtmlPage::Text(chat.Elements("h1")[0]), kHostileUser);
    const auto messages = chat.WithClass("msg");
    ASSERT_EQ(messages.size(), std::size(kHostileTexts));
    for (size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE(kHostileTexts[i].name);
      const auto texts = chat.WithClass("text", messages[i]);
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(HtmlPage::Text(texts[0]), kHostileTexts[i].shown);
      const auto who = chat.WithClass("who", messages[i]);
      ASSERT_EQ(who.size(), 1u);
      EXPECT_EQ(HtmlPage::Text(who[0]), i % 3 == 0 ? "You" : kHostileUser);
    }
  }

  // The media, shown inline or linked through relative addresses that reach the files.
  const HtmlPage chat(ReadText(report / ("chat-" + std::to_string(groupChat_) + ".html")));
  CheckPageRules(chat, "group chat");
  const auto messages = chat.WithClass("msg");
  ASSERT_EQ(messages.size(), std::size(kMediaMessages) + 1);
  for (size_t i = 0; i < std::size(kMediaMessages); ++i) {
    const MediaMessage& media = kMediaMessages[i];
    SCOPED_TRACE(media.name);
    EXPECT_EQ(HtmlPage::Text(chat.WithClass("who", messages[i])[0]), "+4915100000002");
    const auto captions = chat.WithClass("caption", messages[i]);
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_EQ(HtmlPage::Text(captions[0]), kHostileCaption);
    const char* element = nullptr;
    switch (media.shown) {
      case Shown::kImage:
        element = "img";
        break;
      case Shown::kAudio:
        element = "audio";
        break;
      case Shown::kVideo:
        element = "video";
        break;
      default:
        break;
    }
    const auto links = chat.Elements("a", messages[i]);
    if (media.shown == Shown::kNotLinked || media.shown == Shown::kNotInBackup) {
      EXPECT_TRUE(links.empty());
      const auto missing = chat.WithClass("missing", messages[i]);
      ASSERT_EQ(missing.size(), 1u);
      EXPECT_NE(HtmlPage::Text(missing[0])
                    .find(media.shown == Shown::kNotLinked ? "not linked" : "not in the backup"),
                std::string::npos);
      continue;
    }
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(HtmlPage::HasAttr(links[0], "download"), media.click == Click::kDownloads);
    std::vector<std::string> urls = {HtmlPage::Attr(links[0], "href")};
    if (element != nullptr) {
      const auto shown = chat.Elements(element, messages[i]);
      ASSERT_EQ(shown.size(), 1u);
      urls.push_back(HtmlPage::Attr(shown[0], "src"));
    }
    for (const std::string& url : urls) {
      EXPECT_EQ(url.rfind("../", 0), 0u) << url;
      const fs::path target = (report / PercentDecode(url)).lexically_normal();
      EXPECT_EQ(target, (backup_ / kDevice / media.filePath).lexically_normal()) << url;
      EXPECT_EQ(ReadText(target), std::string("bytes of ") + media.name);
    }
  }
  EXPECT_EQ(HtmlPage::Text(chat.WithClass("who", messages.back())[0]), "You");

  // Nothing of the backup's key, and no staging folders left beside the report.
  for (const auto& entry : fs::recursive_directory_iterator(report)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(ReadText(entry.path()).find(kKey), std::string::npos) << entry.path();
    }
  }
  for (const auto& entry : fs::directory_iterator(backup_)) {
    EXPECT_NE(entry.path().filename().string().rfind(".report", 0), 0u) << entry.path();
  }
}

TEST_F(ExportTest, JsonExportHoldsWhatTheScanStreams) {
  const CliRun run = Run({"export", "--dir", "backup", "--format", "json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Report: " + (backup_ / "report.json").string() + "\n"), std::string::npos)
      << run.out;
  rapidjson::Document exported;
  exported.Parse(ReadText(backup_ / "report.json").c_str());
  ASSERT_FALSE(exported.HasParseError());
  ASSERT_TRUE(exported.IsObject());

  // The description without its key.
  rapidjson::Document description;
  description.Parse(ReadText(backup_ / "Device.json").c_str());
  description.RemoveMember("key");
  EXPECT_TRUE(exported["device"] == description);
  EXPECT_FALSE(exported["device"].HasMember("key"));

  // Chats, messages and media exactly as the scan streams them.
  const CliRun scan = Run({"scan", "--dir", "backup", "--json"});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  std::vector<rapidjson::Document> chats;
  std::vector<rapidjson::Document> messages;
  rapidjson::Document media;
  for (const std::string& line : Lines(scan.out)) {
    const Json answer(line);
    if (!answer.document.HasMember("result")) {
      continue;
    }
    const int stage = answer.Int("stage");
    const int type = answer.Int("type");
    rapidjson::Document copy;
    copy.CopyFrom(answer.Result(), copy.GetAllocator());
    if (type == 1 && stage == 2) {
      media.Swap(copy);
    } else if (type == 0 && stage == 2) {
      chats.push_back(std::move(copy));
      messages.emplace_back().SetArray();
    } else if (type == 0 && stage == 3) {
      messages.back().Swap(copy);
    }
  }
  ASSERT_EQ(chats.size(), 3u);
  const rapidjson::Value& exportedChats = exported["chats"];
  ASSERT_EQ(exportedChats.Size(), chats.size());
  for (size_t i = 0; i < chats.size(); ++i) {
    SCOPED_TRACE(i);
    rapidjson::Document chat;
    chat.CopyFrom(exportedChats[static_cast<rapidjson::SizeType>(i)], chat.GetAllocator());
    ASSERT_TRUE(chat.HasMember("messages"));
    // Each message as streamed, with its epoch time added.
    for (auto& message : chat["messages"].GetArray()) {
      ASSERT_TRUE(message.HasMember("timestamp") && message["timestamp"].IsInt64());
      message.RemoveMember("timestamp");
    }
    EXPECT_TRUE(chat["messages"] == messages[i]);
    EXPECT_EQ(chat["messages"].Size(), chat["message_count"].GetUint64());
    chat.RemoveMember("messages");
    EXPECT_TRUE(chat == chats[i]);
  }
  // The media items as streamed, "mine_type" named plainly.
  for (auto& item : exported["media"].GetObject()) {
    EXPECT_FALSE(item.value.HasMember("mine_type"));
    ASSERT_TRUE(item.value.HasMember("mime_type"));
    rapidjson::Value mime(item.value["mime_type"], exported.GetAllocator());
    item.value.RemoveMember("mime_type");
    item.value.AddMember("mine_type", mime, exported.GetAllocator());
  }
  EXPECT_TRUE(exported["media"] == media);
  ASSERT_TRUE(exported.HasMember("time_zone") && exported["time_zone"].IsString());
  EXPECT_EQ(exported["media"].MemberCount(), std::size(kMediaMessages));
  EXPECT_EQ(ReadText(backup_ / "report.json").find(kKey), std::string::npos);
}

// A description holding numbers that parse as infinity (a long significand with a large
// exponent) still gives a whole JSON file, those numbers as null; the writer used to stop there
// and leave the file cut off in the middle of "device".
TEST_F(ExportTest, ANumberBeyondTheDoubleRangeInTheDescriptionIsWrittenAsNull) {
  const std::string huge = "477777777777777777777777777777777777772E287";
  WriteText(backup_ / "Device.json", std::string("{\"deviceId\": \"") + kDevice +
                                         "\", \"battery\": " + huge + ", \"storage\": [1, -" +
                                         huge + "], \"productModel\": \"Pixel\"}");
  const CliRun run = Run({"export", "--dir", "backup", "--format", "json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  rapidjson::Document exported;
  exported.Parse(ReadText(backup_ / "report.json").c_str());
  ASSERT_FALSE(exported.HasParseError()) << ReadText(backup_ / "report.json").substr(0, 200);
  const rapidjson::Value& device = exported["device"];
  EXPECT_TRUE(device["battery"].IsNull());
  ASSERT_TRUE(device["storage"].IsArray() && device["storage"].Size() == 2);
  EXPECT_EQ(device["storage"][0].GetInt(), 1);
  EXPECT_TRUE(device["storage"][1].IsNull());
  EXPECT_STREQ(device["productModel"].GetString(), "Pixel");
  EXPECT_EQ(exported["chats"].Size(), 3u);
}

// --chat: the report and the JSON hold that chat alone, with only the media its messages name;
// the jid is matched as text, so one made of markup is exported like any other.
TEST_F(ExportTest, OneChatIsExportedAlone) {
  struct Case {
    const char* name;
    std::string jid;
    int64_t chatId;
    size_t messages;
    size_t media;
  };
  const Case cases[] = {
      {"group with the media", "120363000000000001@g.us", groupChat_, std::size(kMediaMessages) + 1,
       std::size(kMediaMessages)},
      {"jid made of markup", std::string(kHostileUser) + "@s.whatsapp.net", hostileChat_,
       std::size(kHostileTexts), 0},
      {"chat without messages", "4915100000002@s.whatsapp.net", emptyChat_, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = "chat-" + std::to_string(c.chatId) + ".html";
    const CliRun html = Run({"export", "--dir", "backup", "--chat", c.jid, "--out", "one"});
    ASSERT_EQ(html.exitCode, 0) << html.err;
    EXPECT_NE(html.out.find("1 chats, " + std::to_string(c.messages) + " messages, " +
                            std::to_string(c.media) + " media items\n"),
              std::string::npos)
        << html.out;
    const fs::path report = root_ / "one";
    const HtmlPage index(ReadText(report / "index.html"));
    CheckPageRules(index, "index.html");
    const auto rows = index.WithClass("chat");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(HtmlPage::Attr(index.Elements("a", rows[0])[0], "href"), page);
    EXPECT_EQ(HtmlPage::Text(index.WithClass("jid", rows[0])[0]), c.jid);
    std::vector<std::string> pages;
    for (const auto& entry : fs::directory_iterator(report)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("chat-", 0) == 0) {
        pages.push_back(name);
      }
    }
    EXPECT_EQ(pages, std::vector<std::string>{page});
    // The index's search: one entry per message of this chat, each leading to its page.
    size_t entries = 0;
    for (std::string line : Lines(ReadText(report / "search-data.js"))) {
      if (line.empty() || line.front() != '[') {
        continue;
      }
      line.pop_back();  // the comma between entries
      const Json entry("{\"e\": " + line + "}");
      ASSERT_TRUE(entry.Valid()) << line;
      EXPECT_EQ(entry.document["e"][0].GetString(), page);
      ++entries;
    }
    EXPECT_EQ(entries, c.messages);

    const CliRun json = Run(
        {"export", "--dir", "backup", "--chat", c.jid, "--format", "json", "--out", "one.json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    rapidjson::Document exported;
    exported.Parse(ReadText(root_ / "one.json").c_str());
    ASSERT_TRUE(exported.IsObject());
    ASSERT_EQ(exported["chats"].Size(), 1u);
    EXPECT_EQ(std::string(exported["chats"][0]["jid"].GetString()), c.jid);
    EXPECT_EQ(exported["chats"][0]["messages"].Size(), c.messages);
    EXPECT_EQ(exported["media"].MemberCount(), c.media);
    // Every media item the chat's messages name ("" for none) is there.
    for (const auto& message : exported["chats"][0]["messages"].GetArray()) {
      if (message["media_item"].GetStringLength() != 0) {
        EXPECT_TRUE(exported["media"].HasMember(message["media_item"])) << c.name;
      }
    }
  }
}

// A jid the backup does not have is a failure that writes nothing; whatever it holds stays text
// (no path, no query is made of it). An empty one is a usage error.
TEST_F(ExportTest, AnUnknownChatWritesNothing) {
  for (const std::string jid : {"4915199999999@s.whatsapp.net", "' OR 1=1 --", "../../Device.json",
                                "120363000000000001@g.us "}) {
    SCOPED_TRACE(jid);
    for (const char* format : {"html", "json"}) {
      const CliRun run = Run({"export", "--dir", "backup", "--chat", jid, "--format", format});
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_NE(run.err.find("has no chat with the jid '" + jid + "'"), std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(backup_)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Device.json", kDevice})) << "beside the backup";

  const CliRun empty = Run({"export", "--dir", "backup", "--chat", ""});
  EXPECT_EQ(empty.exitCode, 2);
  EXPECT_NE(empty.err.find("--chat needs a chat's jid"), std::string::npos) << empty.err;
}

TEST_F(ExportTest, AnEarlierReportIsReplacedAndNothingElse) {
  ASSERT_EQ(Run({"export", "--dir", "backup"}).exitCode, 0);
  WriteText(backup_ / "report" / "stale.html", "from an earlier report");
  const CliRun again = Run({"export", "--dir", "backup", "--out", "backup/report/"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_FALSE(fs::exists(backup_ / "report" / "stale.html"));
  EXPECT_TRUE(fs::exists(backup_ / "report" / "index.html"));
  // The earlier report is gone, not left beside the new one under a staging name.
  for (const auto& entry : fs::directory_iterator(backup_)) {
    EXPECT_NE(entry.path().filename().string().rfind(".report", 0), 0u) << entry.path();
  }

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  WriteText(root_ / "documents" / "letter.txt", "not a report");
  WriteText(root_ / "a-file", "a file");
  const Case cases[] = {
      {"a folder of something else", {"--out", "documents"}, "it is not replaced"},
      {"a file where the folder goes", {"--out", "a-file"}, "exists and is not a folder"},
      {"a folder where the file goes", {"--format", "json", "--out", "documents"}, "is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"export", "--dir", "backup"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun run = Run(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadText(root_ / "documents" / "letter.txt"), "not a report");
  EXPECT_EQ(ReadText(root_ / "a-file"), "a file");
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

TEST_F(ExportTest, ABackupThatCannotBeReadLeavesNoReport) {
  fs::remove(backup_ / kDevice / "Databases" / "msgstore.db");
  const CliRun unreadable = Run({"export", "--dir", "backup"});
  EXPECT_EQ(unreadable.exitCode, 1);
  EXPECT_NE(unreadable.err.find("(R58M/Databases/msgstore.db) could not be opened"),
            std::string::npos)
      << unreadable.err;
  EXPECT_FALSE(fs::exists(backup_ / "report"));

  const CliRun undescribed = Run({"export", "--dir", "elsewhere", "--format", "json"});
  EXPECT_EQ(undescribed.exitCode, 1);
  EXPECT_NE(undescribed.err.find("no usable backup description"), std::string::npos)
      << undescribed.err;
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "report.json"));

  // A description nested a hundred thousand levels deep is unusable, not a stack overflow.
  WriteText(root_ / "deep" / "Device.json", std::string(100000, '[') + std::string(100000, ']'));
  const CliRun deep = Run({"export", "--dir", "deep", "--format", "json"});
  EXPECT_EQ(deep.exitCode, 1);
  EXPECT_NE(deep.err.find("no usable backup description"), std::string::npos) << deep.err;
  EXPECT_FALSE(fs::exists(root_ / "deep" / "report.json"));
}

// A new message database in place of the fixture's: one group chat, "Family" and its subject
// `subject`, with one message from 4915100000001 per text, in order; the first quoted by a last
// message "re". Returns the chat's id.
int64_t WriteGroupOfTexts(const fs::path& file, const std::string& subject,
                          const std::vector<std::string>& texts) {
  fs::remove(file);
  fixture::Builder builder(file, fixture::Layout::kModern);
  const int64_t anna = builder.AddJid(fixture::JidRow::User("4915100000001"));
  fixture::ChatRow chat;
  chat.createdTimestamp = int64_t{1600000000000};
  chat.jidRowId = builder.AddJid(fixture::JidRow::Group("120363000000000009"));
  chat.subject = subject;
  const int64_t group = builder.AddChat(chat);
  int64_t time = 1600000100000;
  int64_t first = 0;
  for (const std::string& text : texts) {
    fixture::MessageRow row;
    row.chatRowId = group;
    row.senderJidRowId = anna;
    row.timestamp = time;
    row.receivedTimestamp = time;
    time += 60000;
    row.textData = text;
    const int64_t id = builder.AddMessage(row);
    first = first == 0 ? id : first;
  }
  fixture::MessageRow reply;
  reply.chatRowId = group;
  reply.fromMe = 1;
  reply.timestamp = time;
  reply.textData = std::string("re");
  builder.AddReply(builder.AddMessage(reply), first);
  builder.Finish();
  return group;
}

// A phone's database holds whatever bytes it was given. The reports are UTF-8 all the same, read
// here by a strict reader (python3's json over the files decoded as strict UTF-8): each
// ill-formed piece of a text is one U+FFFD, whichever way it came (the scan stream, the message
// database, the contacts, the backup's description), and nothing after a NUL byte is lost.
TEST_F(ExportTest, ReportsAreWellFormedUtf8AndKeepWholeTexts) {
  const std::string r = "\xEF\xBF\xBD";
  const std::string nul("\0", 1);
  struct Case {
    const char* name;
    std::string text;  // as stored
    std::string json;  // as the JSON report and the search data hold it
    std::string html;  // as the page shows it
  };
  const Case cases[] = {
      {"0xFF",
       "a\xFF"
       "b",
       "a" + r + "b", "a" + r + "b"},
      {"cut short", "end \xE2\x82", "end " + r, "end " + r},
      {"overlong", "\xC0\xAF/", r + r + "/", r + r + "/"},
      {"encoded surrogates", "\xED\xA0\xBD\xED\xB8\x80!", r + r + r + r + r + r + "!",
       r + r + r + r + r + r + "!"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, r + r + r + r},
      {"a NUL byte", "before" + nul + "after", "before" + nul + "after", "before" + r + "after"},
      {"well-formed", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    texts.push_back(c.text);
  }
  const int64_t group =
      WriteGroupOfTexts(backup_ / kDevice / "Databases" / "msgstore.db", "Family \xFF", texts);
  WriteText(backup_ / "Device.json", std::string("{\"deviceId\": \"") + kDevice +
                                         "\", \"displayName\": \"Pixel \xFF\xFE\"}");
  sqlite3* contacts = nullptr;
  ASSERT_EQ(sqlite3_open((backup_ / kDevice / "Databases" / "wa.db").c_str(), &contacts),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(contacts,
                         "CREATE TABLE wa_contacts (jid TEXT, display_name TEXT, wa_name TEXT, "
                         "number TEXT); INSERT INTO wa_contacts VALUES "
                         "('4915100000001@s.whatsapp.net', 'Anna ' || x'C3', NULL, NULL)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(contacts);
  ASSERT_EQ(Run({"export", "--dir", "backup", "--format", "json"}).exitCode, 0);
  const CliRun html = Run({"export", "--dir", "backup"});
  ASSERT_EQ(html.exitCode, 0) << html.err;

  // python3 reads every file as strict UTF-8 and prints what it found, as ASCII JSON.
  const std::string script = R"PY(
import json, sys
def read(path):
    with open(path, encoding='utf-8', errors='strict') as f:
        return f.read()
report = json.loads(read(sys.argv[1]))
search = [json.loads(line.rstrip(',')) for line in read(sys.argv[2]).splitlines()
          if line.startswith('[')]
for page in sys.argv[3:]:
    read(page)
chat = report['chats'][0]
print(json.dumps({'device': report['device']['displayName'], 'chat': chat['name'],
                  'texts': [m['text'] for m in chat['messages']],
                  'names': [m.get('member_name', '') for m in chat['messages']],
                  'search': [e[5] for e in search], 'senders': [e[3] for e in search]}))
)PY";
  const fs::path report = backup_ / "report";
  std::vector<std::string> argv = {CLI_TEST_PYTHON, "-c", script,
                                   (backup_ / "report.json").string(),
                                   (report / "search-data.js").string()};
  for (const auto& entry : fs::directory_iterator(report)) {
    if (entry.path().extension() == ".html") {
      argv.push_back(entry.path().string());
    }
  }
  BASProcessOptions options;
  options.outputMode = BASProcessOutput::kSeparate;
  options.timeoutMs = 60000;
  const BASProcessResult python = BASProcess::Run(argv, options);
  ASSERT_TRUE(python.Succeeded()) << python.error << python.errorOutput;
  const Json read(python.output);
  ASSERT_TRUE(read.Valid()) << python.output;
  const rapidjson::Value& found = read.document;
  auto text = [](const rapidjson::Value& value) {
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength())
                            : std::string("<not text>");
  };
  EXPECT_EQ(text(found["device"]), "Pixel " + r + r);
  EXPECT_EQ(text(found["chat"]), "Family " + r);
  ASSERT_EQ(found["texts"].Size(), std::size(cases) + 1);
  ASSERT_EQ(found["search"].Size(), std::size(cases) + 1);
  for (rapidjson::SizeType i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(text(found["texts"][i]), cases[i].json);
    EXPECT_EQ(text(found["search"][i]), cases[i].json);
    EXPECT_EQ(text(found["names"][i]), "Anna " + r);
    EXPECT_EQ(text(found["senders"][i]), "Anna " + r);
  }

  // The pages show the same, the quote (read from the database by the report itself) too.
  const HtmlPage chat(ReadText(report / ("chat-" + std::to_string(group) + ".html")));
  CheckPageRules(chat, "chat");
  EXPECT_EQ(HtmlPage::Text(chat.Elements("h1")[0]).rfind("Family " + r, 0), 0u);
  const auto messages = chat.WithClass("msg");
  ASSERT_EQ(messages.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto shown = chat.WithClass("text", messages[i]);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(HtmlPage::Text(shown[0]), cases[i].html);
    EXPECT_EQ(HtmlPage::Text(chat.WithClass("who", messages[i])[0]).rfind("Anna " + r, 0), 0u);
  }
  const auto quote = chat.WithClass("qt", messages.back());
  ASSERT_EQ(quote.size(), 1u);
  EXPECT_EQ(HtmlPage::Text(quote[0]), cases[0].html);
  const HtmlPage index(ReadText(report / "index.html"));
  EXPECT_NE(HtmlPage::Text(index.WithClass("sub")[0]).find("Pixel " + r + r), std::string::npos);
}

// A bidirectional control inside an address would make the address shown read as another
// (U+202E turns "gpj.exe" into "exe.jpg" on the screen, not in the link). A link ends before
// one, and is isolated from the text around it (dir="ltr"), so that it reads as where it goes;
// the text itself, controls included, is all still there.
TEST_F(ExportTest, LinksEndAtBidirectionalControls) {
  struct Case {
    const char* name;
    std::string text;
    const char* href;  // null: no link
  };
  const Case cases[] = {
      {"right-to-left override", "see https://example.org/\xE2\x80\xAEgpj.exe now",
       "https://example.org/"},
      {"left-to-right override",
       "https://a.test/x\xE2\x80\xAD"
       "y",
       "https://a.test/x"},
      {"right-to-left embedding",
       "http://b.test/\xE2\x80\xAB"
       "q",
       "http://b.test/"},
      {"left-to-right embedding",
       "http://b.test/p\xE2\x80\xAA"
       "q",
       "http://b.test/p"},
      {"pop directional formatting",
       "http://c.test/a\xE2\x80\xAC"
       "b",
       "http://c.test/a"},
      {"left-to-right isolate",
       "https://d.test/x\xE2\x81\xA6"
       "y\xE2\x81\xA9",
       "https://d.test/x"},
      {"right-to-left isolate",
       "https://d.test/\xE2\x81\xA7"
       "y",
       "https://d.test/"},
      {"first strong isolate", "https://d.test/z\xE2\x81\xA8", "https://d.test/z"},
      {"pop directional isolate", "https://d.test/w\xE2\x81\xA9", "https://d.test/w"},
      {"left-to-right mark",
       "https://e.test/p\xE2\x80\x8E"
       "q",
       "https://e.test/p"},
      {"right-to-left mark", "https://e.test/\xE2\x80\x8Fpath", "https://e.test/"},
      {"Arabic letter mark", "https://f.test/\xD8\x9Cz", "https://f.test/"},
      {"override right after the scheme", "https://\xE2\x80\xAEmoc.elpmaxe", nullptr},
      {"override before the address", "\xE2\x80\xAEhttps://g.test/abc", "https://g.test/abc"},
      {"Hebrew letters stay in the address", "https://h.test/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
       "https://h.test/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
  };
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    texts.push_back(c.text);
  }
  const int64_t group =
      WriteGroupOfTexts(backup_ / kDevice / "Databases" / "msgstore.db", "Links", texts);
  const CliRun run = Run({"export", "--dir", "backup"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const HtmlPage chat(ReadText(backup_ / "report" / ("chat-" + std::to_string(group) + ".html")));
  CheckPageRules(chat, "chat");
  const auto messages = chat.WithClass("msg");
  ASSERT_EQ(messages.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto shown = chat.WithClass("text", messages[i]);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(HtmlPage::Text(shown[0]), c.text);
    const auto links = chat.Elements("a", shown[0]);
    ASSERT_EQ(links.size(), c.href != nullptr ? 1u : 0u);
    if (c.href != nullptr) {
      EXPECT_EQ(HtmlPage::Attr(links[0], "href"), c.href);
      EXPECT_EQ(HtmlPage::Text(links[0]), c.href);
      EXPECT_EQ(HtmlPage::Attr(links[0], "dir"), "ltr");
    }
  }
}

// A page among the attachments, clicked in a real browser (headless Chromium), is not opened:
// it is a download, so no page outside the report's policy runs. The test page drives the
// report in a frame (file pages are one origin with --allow-file-access-from-files, so the
// attachment could reach the test page if it ran) and writes its verdict into its own DOM.
TEST_F(ExportTest, BrowserDownloadsAPageAttachmentInsteadOfOpeningIt) {
  WriteText(backup_ / kDevice / "Media" / "WhatsApp Documents" / "page.html",
            "<!DOCTYPE html><script>parent.document.getElementById('log').textContent = "
            "'OPENED';</script>");
  ASSERT_EQ(Run({"export", "--dir", "backup"}).exitCode, 0);
  const std::string script = R"JS(
var frame = document.getElementById('f');
var log = document.getElementById('log');
frame.onload = function () {
  frame.onload = function () { if (log.textContent === 'RUNNING') log.textContent = 'NAVIGATED'; };
  var link = frame.contentDocument.querySelector('a[href$="page.html"]');
  if (!link) { log.textContent = 'NO LINK'; return; }
  link.click();
  setTimeout(function () {
    if (log.textContent === 'RUNNING') log.textContent = 'STAYED';
  }, 2000);
};
)JS";
  WriteText(root_ / "harness.html",
            "<!DOCTYPE html>\n<html><body><pre id=\"log\">RUNNING</pre>\n"
            "<iframe id=\"f\" width=\"1000\" height=\"700\" src=\"backup/report/chat-" +
                std::to_string(groupChat_) + ".html\"></iframe>\n<script>" + script +
                "</script></body></html>\n");
  BASProcessOptions options;
  options.outputMode = BASProcessOutput::kSeparate;
  options.timeoutMs = 120000;
  // The download lands in $HOME/Downloads: the fixture's, not the user's (an existing folder,
  // or the browser falls back on the account's home).
  fs::create_directories(root_ / "home");
  options.extraEnvironment = {"HOME=" + (root_ / "home").string()};
  const BASProcessResult browser = BASProcess::Run(
      {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
       "--user-data-dir=" + (root_ / "tmp" / "chromium").string(), "--allow-file-access-from-files",
       "--virtual-time-budget=10000", "--dump-dom", "file://" + (root_ / "harness.html").string()},
      options);
  ASSERT_TRUE(browser.started) << browser.error << " (Debian package chromium)";
  EXPECT_NE(browser.output.find("<pre id=\"log\">STAYED</pre>"), std::string::npos)
      << browser.output.substr(0, 400) << browser.errorOutput.substr(0, 2000);
}

}  // namespace

// A backup as a phone of today keeps it: the contacts companion beside the message database, and
// beside the messages the tables of quotes, reactions, receipts and system events.
class RichReportTest : public CliTest {
 protected:
  static constexpr int64_t kStart = 1600000000000;  // Sunday, 13 September 2020, 12:26:40 UTC
  static constexpr int64_t kLongChatMessages = 2500;

  void SetUp() override {
    CliTest::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    backup_ = root_ / "backup";
    WriteText(backup_ / "Device.json", std::string("{\"deviceId\": \"") + kDevice + "\"}");
    const fs::path databases = backup_ / kDevice / "Databases";
    fs::create_directories(databases);
    WriteText(backup_ / kDevice / "Media" / "WhatsApp Images" / "IMG-1.jpg", "jpeg bytes");
    fixture::Builder builder(databases / "msgstore.db", fixture::Layout::kModern);
    for (const char* sql :
         {"CREATE TABLE message_add_on (_id INTEGER PRIMARY KEY AUTOINCREMENT, chat_row_id "
          "INTEGER NOT NULL, from_me INTEGER NOT NULL, key_id TEXT NOT NULL, sender_jid_row_id "
          "INTEGER, parent_message_row_id INTEGER NOT NULL, message_add_on_type INTEGER NOT NULL, "
          "timestamp INTEGER)",
          "CREATE TABLE message_add_on_reaction (message_add_on_row_id INTEGER PRIMARY KEY, "
          "reaction TEXT, sender_timestamp INTEGER)",
          "CREATE TABLE receipt_user (_id INTEGER PRIMARY KEY AUTOINCREMENT, message_row_id "
          "INTEGER NOT NULL, receipt_user_jid_row_id INTEGER NOT NULL, receipt_timestamp INTEGER, "
          "read_timestamp INTEGER, played_timestamp INTEGER)",
          "CREATE TABLE message_system (message_row_id INTEGER PRIMARY KEY, action_type INTEGER "
          "NOT NULL)",
          "CREATE TABLE message_system_chat_participant (message_row_id INTEGER NOT NULL, "
          "user_jid_row_id INTEGER NOT NULL)"}) {
      builder.Execute(sql);
    }
    const int64_t anna = builder.AddJid(fixture::JidRow::User("447700900101"));
    const int64_t ben = builder.AddJid(fixture::JidRow::User("4915100000002"));
    const int64_t groupJid = builder.AddJid(fixture::JidRow::Group("120363000000000001"));
    fixture::ChatRow chat;
    chat.createdTimestamp = kStart;
    chat.jidRowId = groupJid;
    chat.subject = std::string("Flat");
    group_ = builder.AddChat(chat);
    chat.jidRowId = anna;
    chat.subject = fixture::kNull;
    long_ = builder.AddChat(chat);

    int64_t time = kStart;
    auto add = [&](int64_t chatId, int64_t sender, int64_t fromMe, int64_t type,
                   fixture::SqlValue text, int64_t status = 0) {
      fixture::MessageRow row;
      row.chatRowId = chatId;
      row.fromMe = fromMe;
      row.senderJidRowId = sender;
      row.timestamp = time;
      row.receivedTimestamp = time;
      row.messageType = type;
      row.textData = std::move(text);
      row.status = status;
      time += 60000;
      return builder.AddMessage(row);
    };
    created_ = add(group_, anna, 0, fixture::kMessageSystem, std::string("Flat"));
    builder.Execute("INSERT INTO message_system VALUES (" + std::to_string(created_) + ", 11)");
    linked_ = add(group_, anna, 0, fixture::kMessageText,
                  std::string("see https://example.org/a?b=1&c=2. and javascript:alert(1) "
                              "or http://x.test/<b>"));
    reply_ = add(group_, ben, 0, fixture::kMessageText, std::string("agreed"));
    builder.AddReply(reply_, linked_);
    builder.Execute(
        "INSERT INTO message_add_on (chat_row_id, from_me, key_id, sender_jid_row_id, "
        "parent_message_row_id, message_add_on_type, timestamp) VALUES (" +
        std::to_string(group_) + ", 1, 'r1', 0, " + std::to_string(linked_) + ", 56, 0)");
    builder.Execute(
        "INSERT INTO message_add_on_reaction VALUES (last_insert_rowid(), '\xF0\x9F\x91\x8D', 0)");
    mine_ = add(group_, 0, 1, fixture::kMessageText, std::string("mine"), 13);
    for (const int64_t jid : {anna, ben}) {
      builder.Execute(
          "INSERT INTO receipt_user (message_row_id, receipt_user_jid_row_id, "
          "receipt_timestamp, read_timestamp) VALUES (" +
          std::to_string(mine_) + ", " + std::to_string(jid) + ", 1, " + (jid == anna ? "2" : "0") +
          ")");
    }
    photo_ = add(group_, anna, 0, fixture::kMessageImage, std::string("our kitchen"));
    fixture::MediaRow media;
    media.messageRowId = photo_;
    media.chatRowId = group_;
    media.filePath = std::string("Media/WhatsApp Images/IMG-1.jpg");
    media.fileLength = int64_t{10};
    media.mimeType = std::string("image/jpeg");
    media.mediaCaption = std::string("our kitchen");
    builder.AddMedia(media);
    deleted_ = add(group_, ben, 0, 15, fixture::kNull);
    added_ = add(group_, anna, 0, fixture::kMessageSystem, fixture::kNull);
    builder.Execute("INSERT INTO message_system VALUES (" + std::to_string(added_) + ", 12)");
    builder.Execute("INSERT INTO message_system_chat_participant VALUES (" +
                    std::to_string(added_) + ", " + std::to_string(ben) + ")");

    // A long chat whose last message quotes its first, three pages away.
    time = kStart;
    for (int64_t i = 0; i < kLongChatMessages; ++i) {
      const int64_t id = add(long_, 0, i % 2, fixture::kMessageText,
                             std::string("long message ") + std::to_string(i));
      if (i == 0) {
        longFirst_ = id;
      }
      if (i == kLongChatMessages - 1) {
        longLast_ = id;
        builder.AddReply(id, longFirst_);
      }
    }
    builder.Finish();
  }

  // The contacts companion: Anna has a name, Ben does not.
  void WriteContacts(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((backup_ / kDevice / "Databases" / "wa.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  HtmlPage Page(const std::string& name) const {
    return HtmlPage(ReadText(backup_ / "report" / name));
  }

  std::string ChatPage(int64_t chat, int page = 1) const {
    return "chat-" + std::to_string(chat) + (page == 1 ? "" : "-" + std::to_string(page)) + ".html";
  }

  // The list item with the id "m<row>".
  static xmlNodePtr Item(const HtmlPage& page, int64_t row) {
    const auto found = page.Find(
        [row](xmlNodePtr node) { return HtmlPage::Attr(node, "id") == "m" + std::to_string(row); });
    return found.size() == 1 ? found[0] : nullptr;
  }

  fs::path backup_;
  int64_t group_ = 0, long_ = 0;
  int64_t created_ = 0, linked_ = 0, reply_ = 0, mine_ = 0, photo_ = 0, deleted_ = 0, added_ = 0;
  int64_t longFirst_ = 0, longLast_ = 0;
};

// Names from wa.db where a jid has one, numbers otherwise; a damaged or missing wa.db is only a
// warning.
TEST_F(RichReportTest, SendersAndChatsByContactName) {
  struct Case {
    const char* name;
    std::string contacts;  // SQL run on wa.db; no wa.db when empty, a damaged one for "damaged"
    bool named;
    const char* warning;
  };
  const Case cases[] = {
      {"contacts",
       "CREATE TABLE wa_contacts (jid TEXT, display_name TEXT, wa_name TEXT, number "
       "TEXT); INSERT INTO wa_contacts VALUES ('447700900101@s.whatsapp.net', "
       "'Anna <Becker>', NULL, '+44 7700 900101')",
       true, nullptr},
      {"older contacts without wa_name",
       "CREATE TABLE wa_contacts (jid TEXT, display_name TEXT, number TEXT); INSERT INTO "
       "wa_contacts VALUES ('447700900101@s.whatsapp.net', 'Anna <Becker>', '+44 7700 900101')",
       true, nullptr},
      {"no contacts table", "CREATE TABLE other (x)", false, "cannot be read"},
      {"damaged", "damaged", false, "warning: no contact names ("},
      {"missing", "", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path contacts = backup_ / kDevice / "Databases" / "wa.db";
    fs::remove(contacts);
    if (c.contacts == "damaged") {
      WriteContacts(cases[0].contacts);
      std::string bytes = ReadText(contacts);
      for (size_t i = 100; i < bytes.size(); i += 7) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
      }
      WriteText(contacts, bytes);
    } else if (!c.contacts.empty()) {
      WriteContacts(c.contacts);
    }
    const CliRun run = Run({"export", "--dir", "backup"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (c.warning != nullptr) {
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    }
    const HtmlPage index = Page("index.html");
    CheckPageRules(index, "index.html");
    const HtmlPage chat = Page(ChatPage(group_));
    CheckPageRules(chat, "group");
    const auto who = chat.WithClass("who", Item(chat, linked_));
    ASSERT_EQ(who.size(), 1u);
    EXPECT_EQ(HtmlPage::Text(who[0]), c.named ? "Anna <Becker> +44 7700 900101" : "+447700900101");
    EXPECT_EQ(HtmlPage::Text(chat.WithClass("who", Item(chat, reply_))[0]), "+4915100000002");
    // The one-to-one chat is titled by the name, its number beside it.
    const HtmlPage longChat = Page(ChatPage(long_));
    EXPECT_EQ(HtmlPage::Text(longChat.Elements("h1")[0]),
              c.named ? "Anna <Becker>" : "447700900101");
    EXPECT_EQ(HtmlPage::Text(longChat.WithClass("sub")[0])
                  .rfind(c.named ? "+44 7700 900101" : "447700900101@", 0),
              0u);
  }
}

// What a chat app shows around the messages: system messages, links, quotes with a link to the
// original, reactions, ticks, deleted messages, one caption, days and short times.
TEST_F(RichReportTest, ChatPageShowsWhatAChatAppShows) {
  const CliRun run = Run({"export", "--dir", "backup", "--time-zone", "UTC"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const HtmlPage chat = Page(ChatPage(group_));
  CheckPageRules(chat, "group");

  const auto systems = chat.WithClass("system");
  ASSERT_EQ(systems.size(), 2u);
  EXPECT_EQ(HtmlPage::Text(systems[0]),
            "+447700900101 created the group \u201c"
            "Flat\u201d 12:26");
  EXPECT_EQ(HtmlPage::Text(systems[1]), "+447700900101 added +4915100000002 12:32");

  // Only the http and https addresses are links, escaped, without trailing punctuation.
  const auto links = chat.Elements("a", chat.WithClass("text", Item(chat, linked_))[0]);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(HtmlPage::Attr(links[0], "href"), "https://example.org/a?b=1&c=2");
  EXPECT_EQ(HtmlPage::Attr(links[1], "href"), "http://x.test/");
  EXPECT_EQ(HtmlPage::Text(chat.WithClass("text", Item(chat, linked_))[0]),
            "see https://example.org/a?b=1&c=2. and javascript:alert(1) or http://x.test/<b>");

  const auto quote = chat.WithClass("quote", Item(chat, reply_));
  ASSERT_EQ(quote.size(), 1u);
  EXPECT_EQ(HtmlPage::Attr(quote[0], "href"), "#m" + std::to_string(linked_));
  EXPECT_NE(HtmlPage::Text(quote[0]).find("see https://example.org"), std::string::npos);

  const auto reactions = chat.WithClass("reactions", Item(chat, linked_));
  ASSERT_EQ(reactions.size(), 1u);
  EXPECT_EQ(HtmlPage::Text(reactions[0]), "\xF0\x9F\x91\x8D");

  const auto tick = chat.WithClass("tick", Item(chat, mine_));
  ASSERT_EQ(tick.size(), 1u);
  EXPECT_EQ(HtmlPage::Attr(tick[0], "class"), "tick read");
  EXPECT_EQ(HtmlPage::Attr(tick[0], "title"), "Read (read by 1/2)");

  EXPECT_EQ(HtmlPage::Text(chat.WithClass("deleted", Item(chat, deleted_))[0]),
            "\u2298 This message was deleted");
  EXPECT_TRUE(chat.WithClass("empty", Item(chat, deleted_)).empty());

  // The caption equal to the text is shown once.
  EXPECT_EQ(chat.WithClass("text", Item(chat, photo_)).size(), 1u);
  EXPECT_TRUE(chat.WithClass("caption", Item(chat, photo_)).empty());

  const auto days = chat.WithClass("day");
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(HtmlPage::Text(days[0]), "Sunday, 13 September 2020");
  EXPECT_EQ(HtmlPage::Text(chat.Elements("time", Item(chat, linked_))[0]), "12:27");
  EXPECT_NE(HtmlPage::Text(chat.WithClass("sub")[0]).find("Times in UTC"), std::string::npos);
}

TEST_F(RichReportTest, TimeZoneAndLanguageChooseDaysAndTimes) {
  struct Case {
    const char* zone;
    const char* language;
    const char* day;
    const char* time;
    const char* added;  // the system message that adds Ben
  };
  const Case cases[] = {
      {"UTC", "en", "Sunday, 13 September 2020", "12:27",
       "+447700900101 added +4915100000002 12:32"},
      {"Asia/Tokyo", "en", "Sunday, 13 September 2020", "21:27",
       "+447700900101 added +4915100000002 21:32"},
      {"Pacific/Kiritimati", "en", "Monday, 14 September 2020", "02:27",
       "+447700900101 added +4915100000002 02:32"},
      {"UTC", "zh", "2020年9月13日 星期日", "12:27", "+447700900101 添加了 +4915100000002 12:32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.language);
    const CliRun run =
        Run({"export", "--dir", "backup", "--time-zone", c.zone, "--language", c.language});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& name : {std::string("index.html"), ChatPage(group_)}) {
      const HtmlPage page = Page(name);
      EXPECT_NE(HtmlPage::Text(page.WithClass("zone")[0]).find(c.zone), std::string::npos);
    }
    const HtmlPage chat = Page(ChatPage(group_));
    EXPECT_EQ(HtmlPage::Text(chat.WithClass("day")[0]), c.day);
    EXPECT_EQ(HtmlPage::Text(chat.Elements("time", Item(chat, linked_))[0]), c.time);
    EXPECT_EQ(HtmlPage::Text(Item(chat, added_)), c.added);
  }
  const CliRun unknown = Run({"export", "--dir", "backup", "--time-zone", "../../etc/passwd"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("unknown time zone"), std::string::npos) << unknown.err;
}

// A long chat comes in pages; a quote links to its original on another page, and the index's
// search data holds every message of every page.
TEST_F(RichReportTest, LongChatsArePagedAndSearchedAsAWhole) {
  const CliRun run = Run({"export", "--dir", "backup"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const size_t pages = (kLongChatMessages + 999) / 1000;
  for (size_t page = 1; page <= pages; ++page) {
    const HtmlPage html = Page(ChatPage(long_, static_cast<int>(page)));
    CheckPageRules(html, ChatPage(long_, static_cast<int>(page)));
    EXPECT_EQ(html.WithClass("msg").size(),
              page < pages ? 1000u : static_cast<size_t>(kLongChatMessages % 1000));
    EXPECT_EQ(html.WithClass("pages").size(), 2u);
  }
  EXPECT_FALSE(fs::exists(backup_ / "report" / ChatPage(long_, static_cast<int>(pages) + 1)));
  const HtmlPage last = Page(ChatPage(long_, static_cast<int>(pages)));
  const auto quote = last.WithClass("quote", Item(last, longLast_));
  ASSERT_EQ(quote.size(), 1u);
  EXPECT_EQ(HtmlPage::Attr(quote[0], "href"), ChatPage(long_) + "#m" + std::to_string(longFirst_));
  EXPECT_NE(Item(Page(ChatPage(long_)), longFirst_), nullptr);

  const std::string search = ReadText(backup_ / "report" / "search-data.js");
  EXPECT_NE(search.find("\"" + ChatPage(long_, 3) + "\",\"m" + std::to_string(longLast_) + "\""),
            std::string::npos);
  EXPECT_NE(search.find("long message 1234"), std::string::npos);
}

TEST_F(RichReportTest, CopyMediaMakesASelfContainedReport) {
  const CliRun run = Run({"export", "--dir", "backup", "--copy-media", "--out", "elsewhere"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const fs::path report = root_ / "elsewhere";
  const HtmlPage chat(ReadText(report / ChatPage(group_)));
  const auto images = chat.Elements("img", Item(chat, photo_));
  ASSERT_EQ(images.size(), 1u);
  const std::string src = HtmlPage::Attr(images[0], "src");
  EXPECT_EQ(src, "./media/Media/WhatsApp%20Images/IMG-1.jpg");
  EXPECT_EQ(ReadText(report / PercentDecode(src)), "jpeg bytes");
  // Moved away from the backup, the report still shows it.
  fs::rename(report, root_ / "moved");
  EXPECT_EQ(ReadText(root_ / "moved" / PercentDecode(src)), "jpeg bytes");
}

// A picture in the backup that is a link out of it (to another of the person's files) is neither
// copied into the report nor linked from it; the rest of the report is written.
TEST_F(RichReportTest, MediaLinkedOutOfTheBackupIsLeftOut) {
  const fs::path picture = backup_ / kDevice / "Media" / "WhatsApp Images" / "IMG-1.jpg";
  WriteText(root_ / "private.txt", "not the backup's");
  fs::remove(picture);
  fs::create_symlink(root_ / "private.txt", picture);
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "--copy-media" : "linked");
    std::vector<std::string> args = {"export", "--dir", "backup", "--out", "out"};
    if (copy)
      args.push_back("--copy-media");
    const CliRun run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const fs::path report = root_ / "out";
    const HtmlPage chat(ReadText(report / ChatPage(group_)));
    EXPECT_TRUE(chat.Elements("img", Item(chat, photo_)).empty());
    EXPECT_FALSE(fs::exists(report / "media" / "Media" / "WhatsApp Images" / "IMG-1.jpg"));
    EXPECT_EQ(ReadText(report / ChatPage(group_)).find("private.txt"), std::string::npos);
  }
}

// The report in a real browser (headless Chromium): the index's search finds a message, its
// result opens the message in its chat, the quote there jumps to the original, and a media link
// reaches its file. A test page drives the report in a frame (file pages are one origin with
// --allow-file-access-from-files) and writes its verdict into its own DOM, which --dump-dom
// prints once the page's timers have run (--virtual-time-budget).
TEST_F(RichReportTest, BrowserSearchesFollowsQuotesAndOpensMedia) {
  ASSERT_EQ(Run({"export", "--dir", "backup"}).exitCode, 0);
  const std::string chat = ChatPage(group_);
  const std::string script = R"JS(
var frame = document.getElementById('f');
var log = document.getElementById('log');
var steps = [];
function verdict(text) { log.textContent = text; }
function check(ok, what) { if (!ok) throw new Error(what); }
function after(ms, fn) { setTimeout(function () { try { fn(); } catch (e) { verdict('FAIL ' + e.message); } }, ms); }
frame.onload = function () {
  frame.onload = null;
  after(200, function () {
    var doc = frame.contentDocument;
    var box = doc.getElementById('search');
    box.value = 'agreed';
    box.dispatchEvent(new Event('input'));
    var results = doc.querySelectorAll('#results a');
    check(results.length === 1, 'search found ' + results.length + ' results');
    check(results[0].getAttribute('href') === 'CHAT#mREPLY', 'result links to ' + results[0].getAttribute('href'));
    frame.onload = onChat;
    results[0].click();
  });
};
function onChat() {
  frame.onload = null;
  after(200, function () {
    var win = frame.contentWindow, doc = frame.contentDocument;
    check(win.location.hash === '#mREPLY', 'opened at ' + win.location.hash);
    check(doc.querySelector(':target').id === 'mREPLY', 'reply is not the target');
    doc.querySelector('#mREPLY a.quote').click();
    after(200, function () {
      check(win.location.hash === '#mLINKED', 'quote jumped to ' + win.location.hash);
      var original = doc.querySelector(':target');
      check(original && original.id === 'mLINKED', 'original is not the target');
      var box = original.getBoundingClientRect();
      check(box.top >= 0 && box.top < win.innerHeight, 'original not in view: ' + box.top);
      var media = doc.querySelector('#mPHOTO .media a');
      check(media !== null, 'no media link');
      var request = new XMLHttpRequest();
      request.open('GET', media.href, false);
      request.send();
      check(request.responseText === 'jpeg bytes', 'media link gave ' + request.responseText.length + ' bytes');
      verdict('PASS');
    });
  });
}
)JS";
  std::string page =
      "<!DOCTYPE html>\n<html><body><pre id=\"log\">RUNNING</pre>\n"
      "<iframe id=\"f\" width=\"1000\" height=\"700\" "
      "src=\"backup/report/index.html\"></iframe>\n<script>" +
      script + "</script></body></html>\n";
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"CHAT", chat},
                                                        {"REPLY", std::to_string(reply_)},
                                                        {"LINKED", std::to_string(linked_)},
                                                        {"PHOTO", std::to_string(photo_)}}) {
    for (size_t at = page.find(from); at != std::string::npos; at = page.find(from, at)) {
      page.replace(at, from.size(), to);
      at += to.size();
    }
  }
  WriteText(root_ / "harness.html", page);
  BASProcessOptions options;
  options.outputMode = BASProcessOutput::kSeparate;
  options.timeoutMs = 120000;
  const BASProcessResult browser = BASProcess::Run(
      {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
       "--user-data-dir=" + (root_ / "tmp" / "chromium").string(), "--allow-file-access-from-files",
       "--virtual-time-budget=10000", "--dump-dom", "file://" + (root_ / "harness.html").string()},
      options);
  ASSERT_TRUE(browser.started) << browser.error << " (Debian package chromium)";
  EXPECT_NE(browser.output.find("<pre id=\"log\">PASS</pre>"), std::string::npos)
      << browser.output.substr(0, 400) << browser.errorOutput.substr(0, 2000);
}
