// The contact names of a backup: its decrypted contacts database "wa.db", read read-only, and
// how a jid is shown with them. Reports and the chats a front end lists use the same book.
// A loaded book is not changed again and may be read from any thread.
#ifndef REPORT_CONTACTS_H_
#define REPORT_CONTACTS_H_

#include <string>
#include <string_view>
#include <unordered_map>

namespace ostrevan::report {

struct Contact {
  std::string name;    // as the phone's address book shows it; may be empty
  std::string number;  // as stored ("+44 7700 900101"); may be empty
};

// The contacts of a "wa.db", by jid.
class ContactBook {
 public:
  // Reads `path`. A missing file gives an empty book (a backup without contacts, or made
  // before they were decrypted); a damaged one or one without the contacts table gives an empty
  // book with the reason in *problem (left alone otherwise).
  static ContactBook Load(const std::string& path, std::string* problem);

  const Contact* Find(std::string_view jid) const;
  size_t size() const { return byJid_.size(); }

 private:
  std::unordered_map<std::string, Contact> byJid_;
};

// How a jid is shown: the contact's name (else empty) and a phone number (the contact's, else
// "+" and the user part of a personal jid, else the jid itself).
struct JidLabel {
  std::string name;
  std::string number;
};
JidLabel LabelJid(const ContactBook& contacts, std::string_view jid);

}  // namespace ostrevan::report

#endif  // REPORT_CONTACTS_H_
