// ChatStore for the layout of phones from late 2022 on (DatabaseLayout::kJidChatMessage).
#ifndef OSTREVAN_REPORT_STORE_JID_CHAT_MESSAGE_STORE_H_
#define OSTREVAN_REPORT_STORE_JID_CHAT_MESSAGE_STORE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrevan/readonly_database.h"
#include "report/chat_store.h"

namespace ostrevan::report {

// Only declared here; the store holds it through contacts_, so users of this header need no
// complete type.
class ContactNames;

// Chosen for databases whose layout probes as kJidChatMessage; every read method reports failure
// through its `error` argument.
class JidChatMessageStore final : public ChatStore {
 public:
  // `db`: open read-only on files.messageDatabase, probed as kJidChatMessage.
  JidChatMessageStore(Database db, BackupFiles files, ContactNames contacts);
  // Not defined inline: destroying contacts_ and queries_ needs ContactNames and Queries complete,
  // and this header only declares them.
  ~JidChatMessageStore() override;

  DatabaseLayout layout() const override { return DatabaseLayout::kJidChatMessage; }
  // An empty filter is expected to list every chat that is listed at all, hidden and status chats
  // excepted.
  std::vector<ChatSummary> Chats(std::string_view filter, std::string* error) override;
  MessagePage FirstPage(int64_t chatId, size_t size, std::string* error) override;
  MessagePage LastPage(int64_t chatId, size_t size, std::string* error) override;
  MessagePage PageAroundMessage(int64_t chatId, int64_t messageRowId, size_t size,
                                std::string* error) override;
  MessagePage PageAroundDate(int64_t chatId, int64_t millis, size_t size,
                             std::string* error) override;
  // Both take the key of a message already shown, the page's first or last; walking them in turn
  // is expected to visit each message once, even where messages share a sort_id.
  MessagePage PageBefore(int64_t chatId, MessageKey key, size_t size, std::string* error) override;
  MessagePage PageAfter(int64_t chatId, MessageKey key, size_t size, std::string* error) override;
  // An unknown row id gives no message and leaves `error` empty, as the tests expect.
  std::optional<Message> Details(int64_t messageRowId, std::string* error) override;
  MediaPage ChatMedia(int64_t chatId, std::optional<int64_t> before, size_t size,
                      std::string* error) override;
  SearchResult Search(std::string_view query, std::optional<int64_t> chatId, size_t limit,
                      std::string* error) override;

 private:
  // Statements and their set are declared only, keeping SQL and handles out of the header;
  // queries_ owns the one set.
  class Query;
  struct Queries;

  void Fail(std::string* error, std::string_view what) const;
  sqlite3_stmt* Required(Query& query, std::string* error);
  bool Finished(int step, std::string* error);
  Person SenderOf(bool fromMe, std::string_view senderJid, std::string_view chatJid,
                  bool group) const;
  Message ReadMessage(sqlite3_stmt* row, size_t textBytes) const;
  std::optional<Media> ReadMedia(sqlite3_stmt* row, int first, int64_t type) const;
  void AddDetails(Message& message, std::string_view chatJid, bool group);
  void Decorate(MessagePage& page);
  bool ChatJid(int64_t chatId, std::string* jid, bool* group);
  bool ReadRows(Query& query, int64_t chatId, MessageKey key, size_t limit,
                std::vector<Message>* out, std::string* error);
  bool Exists(Query& query, int64_t chatId, MessageKey key, std::string* error);
  MessagePage PageBeside(int64_t chatId, MessageKey key, size_t size, bool after,
                         std::string* error);
  MessagePage PageAround(int64_t chatId, MessageKey anchor, size_t size, std::string* error);

  Database db_;
  BackupFiles files_;
  std::unique_ptr<ContactNames> contacts_;
  // Prepared once, reused by every call; finalized before db_ closes (declared after it).
  std::unique_ptr<Queries> queries_;
};

}  // namespace ostrevan::report

#endif  // OSTREVAN_REPORT_STORE_JID_CHAT_MESSAGE_STORE_H_
