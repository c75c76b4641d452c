#include "ui_kit.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include "bus.h"

namespace workspace {
namespace {

// A fixed label sized by its text in its own font: GTK measures a label on a notebook page
// that is not shown yet before that font applies, which clipped the labels of the later pages.
wxStaticText* FitToText(wxStaticText* text) {
  text->SetMinSize(text->GetTextExtent(text->GetLabel()));
  return text;
}

}  // namespace

wxString Tr(const char* key) {
  return wxGetTranslation(wxString::FromUTF8(key), kDomain);
}

wxString Fill(const char* key, std::initializer_list<std::pair<const char*, wxString>> values) {
  wxString text = Tr(key);
  for (const auto& [name, value] : values)
    text.Replace(wxString::FromUTF8(name), value);
  return text;
}

wxString Utf8(const std::string& text) {
  return wxString::FromUTF8(text.data(), text.size());
}

wxStaticText* Kit::Label(wxWindow* parent, const char* key) const {
  return FitToText(new wxStaticText(parent, wxID_ANY, Tr(key)));
}

wxStaticText* Kit::Heading(wxWindow* parent, const char* key) const {
  auto* text = new wxStaticText(parent, wxID_ANY, Tr(key));
  if (const wxFont* font = HostFont("font:16:bold"); font != nullptr)
    text->SetFont(*font);
  return FitToText(text);
}

wxStaticText* Kit::Note(wxWindow* parent, const char* name, int wrapWidth) const {
  auto* text = new wxStaticText(parent, wxID_ANY, wxString());
  text->SetName(name);
  text->Wrap(Scaled(wrapWidth));
  return text;
}

wxButton* Kit::Button(wxWindow* parent, const char* name, const char* key) const {
  auto* button = new wxButton(parent, wxID_ANY, Tr(key));
  button->SetName(name);
  return button;
}

wxListCtrl* Kit::List(wxWindow* parent, const char* name,
                      std::initializer_list<std::pair<const char*, int>> columns) const {
  auto* list = new wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxLC_REPORT | wxLC_SINGLE_SEL);
  list->SetName(name);
  for (const auto& [key, width] : columns)
    list->AppendColumn(Tr(key), wxLIST_FORMAT_LEFT, Scaled(width));
  return list;
}

}  // namespace workspace
