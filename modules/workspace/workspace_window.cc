#include "workspace_window.h"

#include <rapidjson/document.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "background.h"
#include "backups_panel.h"
#include "bus.h"
#include "chats_panel.h"
#include "marrow/task.h"
#include "recover_panel.h"
#include "ui_kit.h"

namespace workspace {
namespace {

constexpr int kBackupsPage = 1;
constexpr int kChatsPage = 2;

class WorkspaceWindow;
WorkspaceWindow* gWindow = nullptr;

// The window: a notebook of the three pages, which it wires together. The pages' background
// work runs through the one Background the window owns; closing the window stops that work and
// waits for it before the pages go.
class WorkspaceWindow : public wxPanel {
 public:
  WorkspaceWindow(wxWindow* parent, const wxRect& rect)
      : wxPanel(parent, wxID_ANY, rect.GetPosition(), rect.GetSize()),
        background_(
            &PostToMain,
            [](std::function<void()> work) { DhTaskPool::Get()->Submit(std::move(work)); },
            [] { SetBackendStopped(true); }) {
    SetName("workspace");
    SetBackendStopped(false);
    wxTranslations* translations = wxTranslations::Get();
    if (translations != nullptr)
      translations->AddCatalog(kDomain);
    if (const wxFont* font = HostFont("font:14:normal"); font != nullptr)
      SetFont(*font);
    const Kit kit(DisplayScale());
    book_ = new wxNotebook(this, wxID_ANY);
    book_->SetName("pages");
    recover_ = new RecoverPanel(book_, kit, &background_, [this] { backups_->Refresh(); });
    book_->AddPage(recover_, Tr("page-recover"));
    backups_ = new BackupsPanel(
        book_, kit, &background_,
        BackupsPanel::Links{
            .top = [this] { return recover_->BackupsTop(); },
            .open =
                [this](const std::string& dir, const std::string& title) {
                  book_->SetSelection(kChatsPage);
                  chats_->OpenBackup(dir, title);
                },
            .removed = [this](const std::string& dir) { chats_->BackupRemoved(dir); }});
    book_->AddPage(backups_, Tr("page-backups"));
    chats_ = new ChatsPanel(book_, kit, &background_);
    book_->AddPage(chats_, Tr("page-chats"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(book_, 1, wxEXPAND | wxALL, kit.Scaled(kGap));
    SetSizer(sizer);
    Layout();

    book_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
      if (event.GetSelection() == kBackupsPage)
        backups_->Refresh();
      event.Skip();
    });
    recover_->Start();
  }

  ~WorkspaceWindow() override {
    // Before the pages go: their work ends and what it would still post is dropped.
    background_.StopAndWait();
    if (gWindow == this)
      gWindow = nullptr;
  }

  bool BackupRunning() const { return recover_->BackupRunning(); }

 private:
  Background background_;
  wxNotebook* book_ = nullptr;
  RecoverPanel* recover_ = nullptr;
  BackupsPanel* backups_ = nullptr;
  ChatsPanel* chats_ = nullptr;
};

wxRect RectOf(const std::string& parameters) {
  rapidjson::Document document;
  document.Parse(parameters.c_str());
  wxRect rect;
  if (document.HasParseError() || !document.IsObject())
    return rect;
  const auto found = document.FindMember("rect");
  if (found == document.MemberEnd() || !found->value.IsArray() || found->value.Size() != 4)
    return rect;
  int values[4] = {};
  for (rapidjson::SizeType i = 0; i < 4; ++i)
    values[i] = found->value[i].IsInt() ? found->value[i].GetInt() : 0;
  return wxRect(values[0], values[1], values[2], values[3]);
}

}  // namespace

wxWindow* CreateWorkspaceWindow(wxWindow* parent, const std::string& parameters) {
  if (parent == nullptr || gWindow != nullptr)
    return nullptr;
  wxInitAllImageHandlers();
  gWindow = new WorkspaceWindow(parent, RectOf(parameters));
  return gWindow;
}

void ResizeWorkspaceWindow(int width, int height) {
  if (gWindow != nullptr)
    gWindow->SetSize(width, height);
}

bool WorkspaceVetoesClose() {
  return gWindow != nullptr && gWindow->BackupRunning();
}

}  // namespace workspace
