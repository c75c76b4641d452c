// ostrevan-cli export against a backup folder made here (Device.json, a message database with
// hostile texts, media files). The HTML pages are read back with libxml2's HTML parser, so
// every check sees what a browser would build from them.
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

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

struct MediaMessage {
  const char* name;
  int64_t type;
  const char* filePath;  // as the database stores it
  const char* mime;
  bool fileInBackup;  // the file exists below the device folder
  Shown shown;
};
const MediaMessage kMediaMessages[] = {
    {"image with odd characters", msgstore_fixture::kMessageImage,
     "Media/WhatsApp Images/IMG 0001 #1?%41.jpg", "image/jpeg", true, Shown::kImage},
    {"voice note", msgstore_fixture::kMessageAudio, "Media/WhatsApp Voice Notes/PTT-0001.opus",
     "audio/ogg; codecs=opus", true, Shown::kAudio},
    {"video with a colon", msgstore_fixture::kMessageVideo, "Media/WhatsApp Video/VID:0001.mp4",
     "video/mp4", true, Shown::kVideo},
    {"document with quotes", msgstore_fixture::kMessageDocument,
     "Media/WhatsApp Documents/report \"final\" <1>.pdf", "application/pdf", true, Shown::kLink},
    {"a scheme as the path", msgstore_fixture::kMessageDocument, "javascript:alert(1)",
     "application/octet-stream", true, Shown::kLink},
    {"climbing out", msgstore_fixture::kMessageImage, "../../outside.jpg", "image/jpeg", false,
     Shown::kNotLinked},
    {"absolute path", msgstore_fixture::kMessageImage, "/etc/hostname", "image/jpeg", false,
     Shown::kNotLinked},
    {"not pulled", msgstore_fixture::kMessageImage, "Media/WhatsApp Images/gone.jpg", "image/jpeg",
     false, Shown::kNotInBackup},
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
  const auto scripts = page.Elements("script");
  ASSERT_EQ(scripts.size(), 1u);
  const std::string nonce = HtmlPage::Attr(scripts[0], "nonce");
  EXPECT_GE(nonce.size(), 16u);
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
      if (attrName == "href" || attrName == "src") {
        const std::string url = HtmlPage::Attr(node, attrName.c_str());
        EXPECT_EQ(url.find(':'), std::string::npos) << url;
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
  EXPECT_NE(run.out.find("3 chats, " +
                         std::to_string(std::size(kHostileTexts) + std::size(kMediaMessages) + 1) +
                         " messages, 8 media items\n"),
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
    EXPECT_EQ(HtmlPage::Text(chat.WithClass("who", messages[i])[0]), "4915100000002");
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
    EXPECT_TRUE(chat["messages"] == messages[i]);
    EXPECT_EQ(chat["messages"].Size(), chat["message_count"].GetUint64());
    chat.RemoveMember("messages");
    EXPECT_TRUE(chat == chats[i]);
  }
  EXPECT_TRUE(exported["media"] == media);
  EXPECT_EQ(exported["media"].MemberCount(), std::size(kMediaMessages));
  EXPECT_EQ(ReadText(backup_ / "report.json").find(kKey), std::string::npos);
}

TEST_F(ExportTest, AnEarlierReportIsReplacedAndNothingElse) {
  ASSERT_EQ(Run({"export", "--dir", "backup"}).exitCode, 0);
  WriteText(backup_ / "report" / "stale.html", "from an earlier report");
  const CliRun again = Run({"export", "--dir", "backup", "--out", "backup/report/"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_FALSE(fs::exists(backup_ / "report" / "stale.html"));
  EXPECT_TRUE(fs::exists(backup_ / "report" / "index.html"));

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

}  // namespace
