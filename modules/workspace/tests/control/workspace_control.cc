// A test plug-in that drives the workspace window from its GUI tests with real input events
// (wxUIActionSimulator). It is no part of the product: only the GUI tests' own product tree
// (workspace_gui_test.sh) names it in its manifest, after the Workspace, and the host sends it
// its create command once the workspace window exists; it then finds that window by its name.
//
// Environment: OSTREVAN_WORKSPACE_TEST_CONTROL names a folder of request files,
// OSTREVAN_WORKSPACE_TEST_RECORD the file the control reports to ("ready" once it watches).
// Without both, or without the workspace window, it does nothing.
//
// Requests, one file each, acted on in name order and then removed; each ends with a line
// "done NAME" in the record:
//   click       a control's name: a left click in its middle
//   dclick      likewise, a double click
//   row         "NAME\nROW": a click on row ROW of the list NAME
//   drow        likewise, a double click
//   type        "NAME\nTEXT": a click into the control, everything in it selected, TEXT typed
//   key         "return" or "escape": that key
//   dialog      a button id of the host's shown dialog (5051 first, 5052 second): a click on it
//   page        a page number of the workspace's notebook: a click on its tab
//   report      writes "state NAME=VALUE" for every named control (labels, texts, list rows
//               joined with " | ", rows with " ;; ", a radio button's label with " (chosen)"
//               when it is), "selected NAME=ROW" for lists, and
//               "dialog TITLE second=LABEL" for each shown dialog
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ostrevan/module_abi.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPollMs = 100;
// The host dialogs' second button (Cancel, then OK, in the progress dialog).
constexpr int kSecondButtonId = 5052;
constexpr char kControlVariable[] = "OSTREVAN_WORKSPACE_TEST_CONTROL";
constexpr char kRecordVariable[] = "OSTREVAN_WORKSPACE_TEST_RECORD";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string OneLine(const wxString& text) {
  std::string line = text.utf8_string();
  for (char& c : line) {
    if (c == '\n' || c == '\r')
      c = ' ';
  }
  return line;
}

class TestHook : public wxTimer {
 public:
  TestHook(wxWindow* window, wxNotebook* book, fs::path control, std::string record)
      : window_(window), book_(book), control_(std::move(control)), record_(std::move(record)) {}

  void Notify() override {
    // The simulated input is processed inside wxYield, where this timer may fire again.
    if (acting_)
      return;
    acting_ = true;
    std::error_code error;
    std::set<fs::path> requests;
    for (const auto& entry : fs::directory_iterator(control_, error)) {
      // A name starting with a dot is a request still being written.
      if (entry.path().filename().string().front() != '.')
        requests.insert(entry.path());
    }
    for (const fs::path& request : requests) {
      std::ifstream in(request);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      fs::remove(request, error);
      const std::string name = request.filename().string();
      Act(name.substr(name.find('-') + 1), content);
      Record("done " + name);
    }
    acting_ = false;
  }

 private:
  void Record(const std::string& line) {
    std::ofstream out(record_, std::ios::app);
    out << line << "\n";
  }

  wxWindow* Named(const std::string& name) {
    return wxWindow::FindWindowByName(wxString::FromUTF8(name), window_);
  }

  void ClickAt(const wxPoint& point, bool twice) {
    wxUIActionSimulator simulator;
    simulator.MouseMove(point);
    wxYield();
    if (twice)
      simulator.MouseDblClick();
    else
      simulator.MouseClick();
    wxYield();
  }

  static wxPoint Middle(wxWindow* window) {
    const wxRect rect = window->GetScreenRect();
    return wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
  }

  // Request names are "NN-action" so that a test can queue several in order.
  void Act(const std::string& action, const std::string& content) {
    std::istringstream lines(content);
    std::string target;
    std::getline(lines, target);
    std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    if (action == "click" || action == "dclick") {
      if (wxWindow* control = Named(target); control != nullptr)
        ClickAt(Middle(control), action == "dclick");
      else
        Record("missing " + target);
    } else if (action == "row" || action == "drow") {
      auto* list = wxDynamicCast(Named(target), wxListCtrl);
      const long row = std::atol(rest.c_str());
      wxRect rect;
      if (list == nullptr || !list->GetItemRect(row, rect)) {
        Record("missing " + target + " row " + rest);
        return;
      }
      list->EnsureVisible(row);
      list->GetItemRect(row, rect);
      const wxPoint point =
          list->ClientToScreen(wxPoint(rect.x + rect.height, rect.y + rect.height / 2));
      const wxRect screen = list->GetScreenRect();
      Record("row-at " + std::to_string(point.x) + "," + std::to_string(point.y) + " list " +
             std::to_string(screen.x) + "," + std::to_string(screen.y) + " " +
             std::to_string(screen.width) + "x" + std::to_string(screen.height));
      ClickAt(point, action == "drow");
    } else if (action == "type") {
      wxWindow* control = Named(target);
      if (auto* picker = wxDynamicCast(control, wxDirPickerCtrl); picker != nullptr)
        control = picker->GetTextCtrl();
      auto* edit = wxDynamicCast(control, wxTextCtrl);
      if (edit == nullptr) {
        Record("missing " + target);
        return;
      }
      ClickAt(Middle(edit), false);
      edit->SetFocus();
      edit->SelectAll();
      wxUIActionSimulator simulator;
      if (rest.empty())
        simulator.Char(WXK_DELETE);
      else
        simulator.Text(rest.c_str());
      wxYield();
    } else if (action == "key") {
      wxUIActionSimulator simulator;
      simulator.Char(target == "escape" ? WXK_ESCAPE : WXK_RETURN);
      wxYield();
    } else if (action == "dialog") {
      const int id = std::atoi(target.c_str());
      for (wxWindow* top : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(top, wxDialog);
        wxWindow* button =
            dialog == nullptr || !dialog->IsShown() ? nullptr : dialog->FindWindow(id);
        if (button != nullptr && button->IsShown()) {
          ClickAt(Middle(button), false);
          return;
        }
      }
      Record("missing dialog button " + target);
    } else if (action == "page") {
      const int page = std::atoi(target.c_str());
      // The tab's place is GTK's business; its label is a fixed point of the notebook's top
      // edge, found by hit-testing along it.
      const wxRect rect = book_->GetScreenRect();
      for (int x = 4; x < rect.width; x += 4) {
        long flags = 0;
        const wxPoint inside(x, 8);
        if (book_->HitTest(inside, &flags) == page) {
          ClickAt(book_->ClientToScreen(inside), false);
          return;
        }
      }
      Record("missing page " + target);
    } else if (action == "report") {
      Report(window_);
      for (wxWindow* top : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(top, wxDialog);
        if (dialog == nullptr || !dialog->IsShown())
          continue;
        wxWindow* second = dialog->FindWindow(kSecondButtonId);
        Record("dialog " + OneLine(dialog->GetTitle()) + " second=" +
               (second != nullptr && second->IsShown() ? OneLine(second->GetLabel()) : ""));
      }
    }
  }

  void Report(wxWindow* window) {
    const std::string name = window->GetName().utf8_string();
    if (auto* list = wxDynamicCast(window, wxListCtrl); list != nullptr) {
      std::string rows;
      for (long row = 0; row < list->GetItemCount(); ++row) {
        rows += row == 0 ? "" : " ;; ";
        for (int column = 0; column < list->GetColumnCount(); ++column)
          rows += (column == 0 ? "" : " | ") + OneLine(list->GetItemText(row, column));
      }
      Record("state " + name + "=" + rows);
      Record("selected " + name + "=" +
             std::to_string(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)));
      return;
    }
    if (auto* edit = wxDynamicCast(window, wxTextCtrl); edit != nullptr) {
      Record("state " + name + "=" + OneLine(edit->GetValue()));
      return;
    }
    if (auto* radio = wxDynamicCast(window, wxRadioButton); radio != nullptr) {
      Record("state " + name + "=" + OneLine(radio->GetLabel()) +
             (radio->GetValue() ? " (chosen)" : "") + (radio->IsEnabled() ? "" : " (disabled)"));
      return;
    }
    if (wxDynamicCast(window, wxStaticText) != nullptr ||
        wxDynamicCast(window, wxButton) != nullptr) {
      if (name != "staticText" && name != "button")
        Record("state " + name + "=" + OneLine(window->GetLabel()) +
               (window->IsEnabled() ? "" : " (disabled)") + (window->IsShown() ? "" : " (hidden)"));
      return;
    }
    for (wxWindow* child : window->GetChildren())
      Report(child);
  }

  wxWindow* window_;
  wxNotebook* book_;
  fs::path control_;
  std::string record_;
  bool acting_ = false;
};

constexpr char kCreateCommand[] = "WORKSPACETESTCONTROL_COMMAND_CREATE";

// Starts the control for the workspace window when the environment asks for it; it stops with
// the window.
void StartControl() {
  const std::string control = Env(kControlVariable);
  const std::string record = Env(kRecordVariable);
  if (control.empty() || record.empty())
    return;
  wxWindow* window = wxWindow::FindWindowByName("workspace");
  auto* book = window == nullptr
                   ? nullptr
                   : wxDynamicCast(wxWindow::FindWindowByName("pages", window), wxNotebook);
  if (book == nullptr) {
    std::ofstream(record, std::ios::app) << "no workspace window\n";
    return;
  }
  auto* hook = new TestHook(window, book, control, record);
  hook->Start(kPollMs);
  window->Bind(wxEVT_DESTROY, [window, hook](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == window) {
      hook->Stop();
      delete hook;
    }
    event.Skip();
  });
  std::ofstream(record, std::ios::app) << "ready\n";
}

void Receive(CommandMessage* message) {
  if (message == nullptr || message->command == nullptr ||
      std::strcmp(message->command, kCreateCommand) != 0)
    return;
  // No window of its own; the host's manifest pass runs this on the user-interface thread.
  message->window = nullptr;
  try {
    StartControl();
  } catch (const std::exception& e) {
    std::ofstream(Env(kRecordVariable), std::ios::app) << "control failed: " << e.what() << "\n";
  }
}

}  // namespace

extern "C" OSTREVAN_MODULE_EXPORT void RegisterModule(PluginRegistration* registration) {
  if (registration != nullptr)
    registration->receiveEntry = &Receive;
}
