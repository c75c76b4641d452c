#include "contact_names.h"

#include <sqlite3.h>

#include <system_error>

#include "ostrevan/readonly_database.h"
#include "store_text.h"

namespace ostrevan::report {
namespace {

// Newer files keep the WhatsApp profile name apart from the address book's; older ones have only
// display_name.
constexpr char kContactsQuery[] = "SELECT jid, display_name, wa_name, number FROM wa_contacts";
constexpr char kOlderContactsQuery[] = "SELECT jid, display_name, NULL, number FROM wa_contacts";

}  // namespace

ContactNames ContactNames::Load(const std::filesystem::path& path, std::string* problem) {
  ContactNames book;
  std::error_code missing;
  if (path.empty() || !std::filesystem::exists(path, missing))
    return book;
  std::string error;
  Database db = OpenReadOnlyDatabase(path.string(), &error);
  Statement statement;
  if (db != nullptr) {
    statement = PrepareStatement(db.get(), kContactsQuery, &error);
    if (statement == nullptr)
      statement = PrepareStatement(db.get(), kOlderContactsQuery, &error);
  }
  if (statement == nullptr) {
    if (problem != nullptr)
      *problem = path.string() + " cannot be read (" + error + ")";
    return book;
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    std::string jid = ColumnString(statement.get(), 0);
    if (jid.empty())
      continue;
    Entry entry{ColumnString(statement.get(), 1), ColumnString(statement.get(), 3)};
    if (entry.name.empty())
      entry.name = ColumnString(statement.get(), 2);
    book.byJid_.emplace(std::move(jid), std::move(entry));
  }
  if (step != SQLITE_DONE) {
    if (problem != nullptr)
      *problem = path.string() + " is damaged (" + sqlite3_errmsg(db.get()) + ")";
    book.byJid_.clear();
  }
  return book;
}

Person ContactNames::Label(std::string_view jid) const {
  Person person;
  if (jid.empty())
    return person;
  person.jid = std::string(jid);
  const auto found = byJid_.find(person.jid);
  if (found != byJid_.end()) {
    person.name = found->second.name;
    person.number = found->second.number;
  }
  if (person.number.empty()) {
    const size_t at = jid.find('@');
    if (at != std::string_view::npos && jid.substr(at) == "@s.whatsapp.net")
      person.number = "+" + std::string(jid.substr(0, at));
  }
  return person;
}

}  // namespace ostrevan::report
