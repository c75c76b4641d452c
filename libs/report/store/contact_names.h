// The names of a backup's contacts database ("wa.db"), by jid, for the reader's store: the
// report's ContactBook, with the store's way of showing a jid.
#ifndef OSTREVAN_REPORT_STORE_CONTACT_NAMES_H_
#define OSTREVAN_REPORT_STORE_CONTACT_NAMES_H_

#include <string>
#include <string_view>
#include <utility>

#include "report/chat_store.h"
#include "report/contacts.h"

namespace ostrevan::report {

class ContactNames {
 public:
  // Reads the contacts of `path` read-only. A missing file gives an empty book; a damaged one,
  // or one without the contacts table, an empty book with the reason in *problem.
  static ContactNames Load(const std::filesystem::path& path, std::string* problem);

  // How `jid` is shown: the contact's name (address book, else profile name), and a number (the
  // contact's, else "+" and the user part of a personal jid). An empty jid gives an empty person.
  Person Label(std::string_view jid) const;

 private:
  explicit ContactNames(ContactBook book) : book_(std::move(book)) {}

  ContactBook book_;
};

}  // namespace ostrevan::report

#endif  // OSTREVAN_REPORT_STORE_CONTACT_NAMES_H_
