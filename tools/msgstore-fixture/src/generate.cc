// Bulk and edge-case data for a message database.
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "content.h"
#include "msgstore_fixture/fixture.h"
#include "random.h"

namespace msgstore_fixture {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Independent streams, so that e.g. a different media share leaves names and numbers alone.
enum Stream : std::uint64_t { kStructure = 1, kContent = 2, kMessages = 3, kEdge = 4 };

Rng StreamRng(std::uint64_t seed, Stream stream) {
  return Rng(Mix64(seed * 0x100000001B3ULL + stream));
}

void Validate(const FixtureOptions& o) {
  auto share = [](double value, const char* name) {
    if (!(value >= 0.0 && value <= 1.0)) {
      throw std::invalid_argument(std::string(name) + " must lie in 0..1");
    }
  };
  if (o.chats < 0)
    throw std::invalid_argument("chats must not be negative");
  if (o.messagesPerChat < 0)
    throw std::invalid_argument("messagesPerChat must not be negative");
  if (o.totalMessages && *o.totalMessages < 0) {
    throw std::invalid_argument("totalMessages must not be negative");
  }
  if (o.totalMessages && *o.totalMessages > 0 && o.chats == 0) {
    throw std::invalid_argument("messages need at least one chat");
  }
  share(o.mediaShare, "mediaShare");
  share(o.groupShare, "groupShare");
  share(o.systemShare, "systemShare");
  share(o.replyShare, "replyShare");
  if (o.endMillis <= o.startMillis) {
    throw std::invalid_argument("endMillis must lie after startMillis");
  }
}

std::int64_t Share(double share, std::int64_t of) {
  return static_cast<std::int64_t>(std::llround(share * static_cast<double>(of)));
}

// Exactly `count` of `n` positions, every subset equally likely (selection sampling).
std::vector<bool> ChooseExactly(Rng& rng, std::int64_t n, std::int64_t count) {
  std::vector<bool> chosen(static_cast<std::size_t>(n), false);
  std::int64_t left = std::min(count, n);
  for (std::int64_t i = 0; i < n && left > 0; ++i) {
    if (rng.Uniform(0, n - i) < left) {
      chosen[static_cast<std::size_t>(i)] = true;
      --left;
    }
  }
  return chosen;
}

// Message rows per bulk chat. A total is spread unevenly, as real chats are: a few busy ones,
// many quiet ones.
std::vector<std::int64_t> SplitMessages(Rng& rng, const FixtureOptions& o) {
  const auto n = static_cast<std::size_t>(o.chats);
  std::vector<std::int64_t> counts(n, o.messagesPerChat);
  if (!o.totalMessages || n == 0)
    return counts;
  std::vector<double> weights(n);
  double sum = 0;
  for (double& w : weights) {
    const double u = rng.Unit();
    w = u * u * u + 0.02;
    sum += w;
  }
  const std::int64_t total = *o.totalMessages;
  std::int64_t given = 0;
  for (std::size_t i = 0; i < n; ++i) {
    counts[i] =
        static_cast<std::int64_t>(std::floor(static_cast<double>(total) * weights[i] / sum));
    given += counts[i];
  }
  for (std::size_t i = 0; given < total; i = (i + 1) % n, ++given)
    ++counts[i];
  return counts;
}

std::int64_t PickMediaType(Rng& rng) {
  const double roll = rng.Unit();
  if (roll < 0.55)
    return kMessageImage;
  if (roll < 0.67)
    return kMessageVideo;
  if (roll < 0.82)
    return kMessageAudio;
  if (roll < 0.88)
    return kMessageDocument;
  if (roll < 0.96)
    return kMessageSticker;
  return kMessageGif;
}

// Status of an own message: read, delivered to the phone, or reached the server.
std::int64_t PickOwnStatus(Rng& rng) {
  const double roll = rng.Unit();
  if (roll < 0.7)
    return 13;
  if (roll < 0.9)
    return 5;
  return 4;
}

SqlValue TextOrNull(const std::string& text) {
  return text.empty() ? SqlValue(kNull) : SqlValue(text);
}

// Forwards to the builder and keeps the summary's counts.
class Writer {
 public:
  Writer(Builder& builder, GenerateSummary& summary, bool createdTimestampsNull)
      : builder_(builder), summary_(summary), createdTimestampsNull_(createdTimestampsNull) {}

  std::int64_t Jid(const JidRow& row) {
    ++summary_.jids;
    return builder_.AddJid(row);
  }
  std::int64_t Chat(const ChatRow& row, bool group) {
    ++summary_.chats;
    if (group)
      ++summary_.groupChats;
    if (createdTimestampsNull_) {
      ChatRow withoutCreation = row;
      withoutCreation.createdTimestamp = kNull;
      return builder_.AddChat(withoutCreation);
    }
    return builder_.AddChat(row);
  }
  std::int64_t Message(const MessageRow& row) {
    ++summary_.messages;
    return builder_.AddMessage(row);
  }
  std::int64_t Media(const MediaRow& row) {
    ++summary_.mediaRows;
    return builder_.AddMedia(row);
  }
  void Reply(std::int64_t reply, std::int64_t quoted) {
    ++summary_.replies;
    builder_.AddReply(reply, quoted);
  }
  bool HasMediaTable() const { return builder_.layout() != Layout::kNoMediaTable; }

 private:
  Builder& builder_;
  GenerateSummary& summary_;
  bool createdTimestampsNull_;
};

MediaRow MediaRowOf(const MediaFile& f, std::int64_t messageId, std::int64_t chatId,
                    std::int64_t keyMillis, const SqlValue& caption) {
  MediaRow row;
  row.messageRowId = messageId;
  row.chatRowId = chatId;
  row.filePath = f.filePath;
  row.fileLength = f.fileLength;
  row.mediaKeyTimestamp = keyMillis;
  row.width = f.width;
  row.height = f.height;
  row.mimeType = f.mimeType;
  row.mediaName = TextOrNull(f.mediaName);
  row.mediaCaption = caption;
  row.mediaDuration = f.durationSeconds;
  return row;
}

void GenerateBulk(Writer& w, Content& content, const FixtureOptions& o,
                  std::vector<std::int64_t>& personJids) {
  Rng structure = StreamRng(o.seed, kStructure);
  Rng rng = StreamRng(o.seed, kMessages);
  const std::int64_t chats = o.chats;
  const std::int64_t groups = Share(o.groupShare, chats);
  const std::vector<bool> isGroup = ChooseExactly(structure, chats, groups);
  const std::vector<std::int64_t> counts = SplitMessages(structure, o);

  // One contact per one-to-one chat, plus people met only in groups.
  const std::int64_t people = (chats - groups) + std::min<std::int64_t>(groups * 5, 20'000);
  std::vector<std::string> phones;
  for (std::int64_t i = 0; i < people; ++i) {
    phones.push_back(content.PhoneNumber());
    personJids.push_back(w.Jid(JidRow::User(phones.back())));
  }

  const std::int64_t span = o.endMillis - o.startMillis;
  std::vector<std::int64_t> chatIds(static_cast<std::size_t>(chats));
  std::vector<std::int64_t> created(static_cast<std::size_t>(chats));
  std::vector<std::vector<std::int64_t>> participants(static_cast<std::size_t>(chats));
  std::size_t nextContact = 0;
  for (std::size_t c = 0; c < chatIds.size(); ++c) {
    created[c] = structure.Uniform(o.startMillis, o.startMillis + span * 8 / 10 + 1);
    ChatRow row;
    row.createdTimestamp = created[c];
    row.archived = std::int64_t{structure.Chance(0.04) ? 1 : 0};
    if (isGroup[c]) {
      const auto creator = static_cast<std::size_t>(structure.Uniform(0, people));
      row.jidRowId = w.Jid(JidRow::Group(content.GroupId(phones[creator], created[c])));
      row.subject = content.GroupSubject();
      const std::int64_t size = structure.Uniform(2, std::min<std::int64_t>(people, 25) + 1);
      auto& members = participants[c];
      while (static_cast<std::int64_t>(members.size()) < size) {
        const std::int64_t jid = personJids[static_cast<std::size_t>(structure.Uniform(0, people))];
        if (std::find(members.begin(), members.end(), jid) == members.end()) {
          members.push_back(jid);
        }
      }
    } else {
      row.jidRowId = personJids[nextContact++];
    }
    chatIds[c] = w.Chat(row, isGroup[c]);
  }

  // Messages are written in time order over all chats, as the phone writes them, so row ids
  // and sort ids grow with time.
  struct Event {
    std::int64_t millis;
    std::int64_t chat;
    bool operator<(const Event& other) const {
      return millis != other.millis ? millis < other.millis : chat < other.chat;
    }
  };
  std::vector<Event> events;
  std::int64_t total = 0;
  for (std::int64_t n : counts)
    total += n;
  events.reserve(static_cast<std::size_t>(total));
  const std::int64_t gap = std::min<std::int64_t>(kMinute, span / 10);
  for (std::size_t c = 0; c < counts.size(); ++c) {
    for (std::int64_t i = 0; i < counts[c]; ++i) {
      events.push_back({rng.Uniform(created[c] + gap, o.endMillis), static_cast<std::int64_t>(c)});
    }
  }
  std::sort(events.begin(), events.end());
  const std::vector<bool> withMedia =
      ChooseExactly(rng, total, w.HasMediaTable() ? Share(o.mediaShare, total) : 0);

  // The last few quotable messages of each chat.
  constexpr std::size_t kRing = 8;
  std::vector<std::array<std::int64_t, kRing>> recent(chatIds.size());
  std::vector<std::size_t> recentCount(chatIds.size(), 0);

  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto c = static_cast<std::size_t>(events[i].chat);
    const std::int64_t millis = events[i].millis;
    const bool group = isGroup[c];
    const bool media = withMedia[i];
    MessageRow row;
    row.chatRowId = chatIds[c];
    bool fromMe = rng.Chance(0.4);
    std::int64_t type = kMessageText;
    if (media) {
      type = PickMediaType(rng);
    } else if (group && rng.Chance(o.systemShare)) {
      type = kMessageSystem;
      fromMe = false;
    }
    row.fromMe = fromMe ? 1 : 0;
    row.messageType = type;
    const auto& members = participants[c];
    if (group && !fromMe) {
      row.senderJidRowId = members[static_cast<std::size_t>(
          rng.Uniform(0, static_cast<std::int64_t>(members.size())))];
    }
    row.status = type == kMessageSystem ? 6 : fromMe ? PickOwnStatus(rng) : 0;
    row.timestamp = millis;
    row.receivedTimestamp = millis + (fromMe ? rng.Uniform(100, 2'000) : rng.Uniform(300, 90'000));
    SqlValue caption = kNull;
    if (type == kMessageText) {
      row.textData = content.MessageText();
    } else if (media && rng.Chance(0.15)) {
      caption = content.Caption();
      row.textData = caption;
    }
    const std::int64_t id = w.Message(row);
    if (media) {
      const std::int64_t keyMillis = fromMe ? millis : millis - rng.Uniform(500, 60'000);
      w.Media(MediaRowOf(content.Media(type, millis, fromMe), id, chatIds[c], keyMillis, caption));
    }
    if (type == kMessageSystem)
      continue;
    if (recentCount[c] > 0 && rng.Chance(o.replyShare)) {
      const std::size_t available = std::min(recentCount[c], kRing);
      w.Reply(id, recent[c][static_cast<std::size_t>(
                      rng.Uniform(0, static_cast<std::int64_t>(available)))]);
    }
    recent[c][recentCount[c]++ % kRing] = id;
  }
}

// Rows that each show one rule of the reader. They are written after the bulk data, near the
// end of the time range, into chats of their own.
class EdgeWriter {
 public:
  EdgeWriter(Writer& w, Content& content, const FixtureOptions& o)
      : w_(w), content_(content), rng_(StreamRng(o.seed, kEdge)), now_(o.endMillis - 30 * kDay) {}

  std::int64_t Tick() {
    now_ += rng_.Uniform(kMinute, 3 * kHour);
    return now_;
  }

  std::int64_t Person() { return w_.Jid(JidRow::User(content_.PhoneNumber())); }

  std::int64_t OneToOne(SqlValue hidden = std::int64_t{0}) {
    ChatRow row;
    row.jidRowId = Person();
    row.hidden = std::move(hidden);
    row.createdTimestamp = Tick();
    return w_.Chat(row, false);
  }

  std::int64_t Group(const std::string& subject) {
    ChatRow row;
    row.jidRowId = w_.Jid(
        JidRow::Group("120363" + std::to_string(rng_.Uniform(100'000'000'000, 999'999'999'999))));
    row.subject = subject;
    row.createdTimestamp = Tick();
    return w_.Chat(row, true);
  }

  std::int64_t Text(std::int64_t chat, SqlValue text, bool fromMe = false,
                    SqlValue sender = std::int64_t{0}) {
    MessageRow row;
    row.chatRowId = chat;
    row.fromMe = fromMe ? 1 : 0;
    row.senderJidRowId = std::move(sender);
    row.status = fromMe ? 13 : 0;
    row.timestamp = Tick();
    row.receivedTimestamp = now_ + 500;
    row.textData = std::move(text);
    return w_.Message(row);
  }

  std::int64_t System(std::int64_t chat) {
    MessageRow row;
    row.chatRowId = chat;
    row.status = 6;
    row.timestamp = Tick();
    row.receivedTimestamp = now_;
    row.messageType = kMessageSystem;
    return w_.Message(row);
  }

  // A media message with its media row; `change` adjusts the row before it is written.
  template <typename Change>
  std::int64_t MediaMessage(std::int64_t chat, std::int64_t type, Change change) {
    MessageRow row;
    row.chatRowId = chat;
    row.timestamp = Tick();
    row.receivedTimestamp = now_ + 800;
    row.messageType = type;
    const std::int64_t id = w_.Message(row);
    const std::int64_t fileType = type == kMessageText ? kMessageImage : type;
    MediaRow media =
        MediaRowOf(content_.Media(fileType, now_, false), id, chat, now_ - 2'000, kNull);
    change(media);
    w_.Media(media);
    return id;
  }

  void Write(const FixtureOptions& o, EdgeCaseRows& e) {
    if (o.hiddenChat) {
      e.hiddenChat = OneToOne(std::int64_t{1});
      Text(e.hiddenChat, std::string("This chat is hidden"));
      Text(e.hiddenChat, std::string("Still hidden"), true);
    }
    if (o.nullHiddenChat) {
      e.nullHiddenChat = OneToOne(kNull);
      Text(e.nullHiddenChat, std::string("hidden is NULL here"));
    }
    if (o.statusBroadcast) {
      ChatRow status;
      status.jidRowId = w_.Jid(JidRow::StatusBroadcast());
      status.createdTimestamp = Tick();
      e.statusBroadcastChat = w_.Chat(status, false);
      const std::int64_t poster = Person();
      Text(e.statusBroadcastChat, std::string("My status update ☀️"), false, poster);
      Text(e.statusBroadcastChat, std::string("Another status"), true);
      JidRow suffix = JidRow::User("491701234567");
      suffix.server = std::string("status");
      suffix.rawString = std::string("491701234567@status");
      ChatRow suffixChat;
      suffixChat.jidRowId = w_.Jid(suffix);
      suffixChat.createdTimestamp = Tick();
      e.statusSuffixChat = w_.Chat(suffixChat, false);
      Text(e.statusSuffixChat, std::string("Status reply"));
    }
    if (o.nullCreatedTimestamp) {
      ChatRow row;
      row.jidRowId = Person();
      e.nullCreatedChat = w_.Chat(row, false);
      Text(e.nullCreatedChat, std::string("Chat without creation time"));
    }
    if (o.missingJidRow) {
      ChatRow row;
      row.jidRowId = std::int64_t{999'999'999};  // no jid row has this id
      row.createdTimestamp = Tick();
      e.missingJidChat = w_.Chat(row, false);
      Text(e.missingJidChat, std::string("Chat whose jid row is gone"));
    }
    if (o.emptyChat)
      e.emptyChat = OneToOne();
    if (o.systemMessages) {
      e.systemChat = OneToOne();
      Text(e.systemChat, std::string("Before the security code changed"));
      e.systemMessages.push_back(System(e.systemChat));
      Text(e.systemChat, std::string("Between two system messages"), true);
      e.systemMessages.push_back(System(e.systemChat));
      Text(e.systemChat, std::string("After"));
    }
    if (o.oddText)
      WriteOddText(e);
    if (o.unknownSender) {
      const std::int64_t chat = Group("Unknown senders");
      const std::int64_t member = Person();
      Text(chat, std::string("From a known member"), false, member);
      e.nullSenderMessage = Text(chat, std::string("Sender NULL"), false, kNull);
      e.unknownSenderMessage = Text(chat, std::string("Sender row missing"), false,
                                    std::int64_t{999'999'998});  // no jid row has this id
    }
    if (o.nullMessageFields) {
      const std::int64_t chat = OneToOne();
      MessageRow row;
      row.chatRowId = chat;
      row.status = kNull;
      row.messageType = kNull;
      row.textData = std::string("status, type and times are NULL");
      e.nullFieldsMessage = w_.Message(row);
    }
    if (o.outOfOrderSortIds) {
      e.outOfOrderChat = OneToOne();
      // Written third, second, first: row ids grow while sort ids say otherwise.
      std::array<std::int64_t, 3> ids{};
      const std::array<const char*, 3> texts = {"third", "first", "second"};
      const std::array<std::int64_t, 3> sortIds = {3, 1, 2};
      for (std::size_t i = 0; i < 3; ++i) {
        MessageRow row;
        row.chatRowId = e.outOfOrderChat;
        row.timestamp = Tick();
        row.receivedTimestamp = now_;
        row.textData = std::string(texts[i]);
        row.sortId = 4'000'000'000'000 + sortIds[i];
        ids[i] = w_.Message(row);
      }
      e.outOfOrderMessages = {ids[1], ids[2], ids[0]};
    }
    if (o.jidWithoutRawString) {
      JidRow nullRaw = JidRow::User(content_.PhoneNumber());
      nullRaw.rawString = kNull;
      e.nullRawStringJid = w_.Jid(nullRaw);
      JidRow emptyRaw = JidRow::User(content_.PhoneNumber());
      emptyRaw.rawString = std::string();
      e.emptyRawStringJid = w_.Jid(emptyRaw);
      const std::int64_t chat = Group("Senders without jid text");
      Text(chat, std::string("raw_string NULL"), false, e.nullRawStringJid);
      Text(chat, std::string("raw_string empty"), false, e.emptyRawStringJid);
    }
    if (o.mediaEdgeCases && w_.HasMediaTable())
      WriteMedia(e);
  }

 private:
  void WriteOddText(EdgeCaseRows& e) {
    e.oddTextChat = Group("Odd \"text\" 'chat' 🧪");
    const std::int64_t member = Person();
    const std::array<SqlValue, 12> texts = {
        std::string("He said \"hi\" and 'bye'"),
        std::string("Emoji 😀👍🏽👨‍👩‍👧‍👦🏳️‍🌈"),
        std::string("line one\nline two\r\nline three\n"),
        std::string("zero\u200Bwidth, soft\u00ADhyphen, nbsp\u00A0here, BOM\uFEFF"),
        std::string("مرحبا بالعالم — שלום — 你好 — Ελληνικά"),
        std::string("e\u0301 combining, \u2028line separator\u2029paragraph"),
        std::string("back\\slash C:\\Users\\me and tab\there"),
        std::string("100% %s %d %n {\"json\": [1, 2]} <b>&amp;</b>"),
        std::string("𝔘𝔫𝔦𝔠𝔬𝔡𝔢 outside the BMP 𝄞"),
        std::string("   leading and trailing spaces   "),
        std::string(),
        kNull,
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const bool fromMe = i % 2 == 1;
      e.oddTextMessages.push_back(
          Text(e.oddTextChat, texts[i], fromMe, fromMe ? std::int64_t{0} : member));
    }
  }

  void WriteMedia(EdgeCaseRows& e) {
    e.mediaChat = OneToOne();
    Text(e.mediaChat, std::string("Media edge cases follow"));
    e.zeroLengthMedia = MediaMessage(e.mediaChat, kMessageImage,
                                     [](MediaRow& m) { m.fileLength = std::int64_t{0}; });
    e.nullLengthMedia =
        MediaMessage(e.mediaChat, kMessageImage, [](MediaRow& m) { m.fileLength = kNull; });
    e.nullPathMedia = MediaMessage(e.mediaChat, kMessageImage, [](MediaRow& m) {
      m.filePath = kNull;
      m.transferred = std::int64_t{0};
    });
    // No extension in file_path and no media_name: only the mime type tells the format.
    auto withoutExtension = [this, &e](std::int64_t type, const char* folder, const char* prefix,
                                       SqlValue mime) {
      const std::string date = DateStamp(now_ + kHour);
      return MediaMessage(e.mediaChat, type, [&](MediaRow& m) {
        m.filePath = std::string(folder) + prefix + date + "-WA0" + std::to_string(900 + type);
        m.mediaName = kNull;
        m.mimeType = mime;
      });
    };
    e.opusWithoutExtension = withoutExtension(kMessageAudio, "Media/WhatsApp Voice Notes/", "PTT-",
                                              std::string("audio/ogg; codecs=opus"));
    e.videoWithoutExtension =
        withoutExtension(kMessageVideo, "Media/WhatsApp Video/", "VID-", std::string("video/mp4"));
    e.imageWithoutExtension = withoutExtension(kMessageImage, "Media/WhatsApp Images/", "IMG-",
                                               std::string("image/jpeg"));
    e.unknownMimeWithoutExtension =
        withoutExtension(kMessageDocument, "Media/WhatsApp Documents/", "DOC-",
                         std::string("application/octet-stream"));
    e.nullMimeWithoutExtension = MediaMessage(e.mediaChat, kMessageDocument, [](MediaRow& m) {
      m.filePath = std::string("Media/WhatsApp Documents/README");
      m.mediaName = kNull;
      m.mimeType = kNull;
    });
    e.mediaNameExtension = MediaMessage(e.mediaChat, kMessageDocument, [](MediaRow& m) {
      m.filePath = std::string("Media/WhatsApp Documents/Quarterly report");
      m.mediaName = std::string("Quarterly report.pdf");
      m.mimeType = std::string("application/pdf");
    });
    e.nullMediaDate =
        MediaMessage(e.mediaChat, kMessageImage, [](MediaRow& m) { m.mediaKeyTimestamp = kNull; });
    e.zeroMediaDate = MediaMessage(e.mediaChat, kMessageImage,
                                   [](MediaRow& m) { m.mediaKeyTimestamp = std::int64_t{0}; });
    e.blankMediaDate = MediaMessage(e.mediaChat, kMessageImage, [](MediaRow& m) {
      m.mediaKeyTimestamp = std::string(" \r\n");
    });
    e.mediaOnTextMessage = MediaMessage(e.mediaChat, kMessageText, [](MediaRow&) {});
  }

  Writer& w_;
  Content& content_;
  Rng rng_;
  std::int64_t now_;
};

}  // namespace

void FixtureOptions::EnableAllEdgeCases() {
  hiddenChat = nullHiddenChat = statusBroadcast = nullCreatedTimestamp = missingJidRow = true;
  emptyChat = systemMessages = oddText = unknownSender = nullMessageFields = true;
  outOfOrderSortIds = jidWithoutRawString = mediaEdgeCases = true;
}

GenerateSummary Generate(Builder& builder, const FixtureOptions& options) {
  Validate(options);
  GenerateSummary summary;
  Writer writer(builder, summary, options.allCreatedTimestampsNull);
  Rng contentRng = StreamRng(options.seed, kContent);
  Content content(contentRng);
  std::vector<std::int64_t> personJids;
  GenerateBulk(writer, content, options, personJids);
  summary.bulkChats = summary.chats;
  summary.bulkMessages = summary.messages;
  summary.bulkMediaRows = summary.mediaRows;
  EdgeWriter(writer, content, options).Write(options, summary.edge);
  return summary;
}

GenerateSummary WriteFixture(const std::filesystem::path& path, const FixtureOptions& options) {
  Validate(options);
  Builder builder(path, options.layout, options.omittedColumns);
  try {
    GenerateSummary summary = Generate(builder, options);
    builder.Finish();
    return summary;
  } catch (...) {
    builder.Abandon();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    throw;
  }
}

}  // namespace msgstore_fixture
