/*
 * Wraps a ContactBook loaded from the contacts database and turns a jid into a Person with a name
 * and a number.
 */
#include "contact_names.h"

namespace ostrevan::report {

ContactNames ContactNames::Load(const std::filesystem::path& path, std::string* problem) {
  std::string why;
  ContactNames names(ContactBook::Load(path.string(), &why));
  if (problem != nullptr && !why.empty())
    *problem = std::move(why);
  return names;
}

Person ContactNames::Label(std::string_view jid) const {
  Person person;
  if (jid.empty())
    return person;
  person.jid = std::string(jid);
  if (const Contact* contact = book_.Find(jid)) {
    person.name = contact->name;
    person.number = contact->number;
  }
  if (person.number.empty()) {
    const size_t at = jid.find('@');
    if (at != std::string_view::npos && jid.substr(at) == "@s.whatsapp.net")
      person.number = "+" + std::string(jid.substr(0, at));
  }
  return person;
}

}  // namespace ostrevan::report
