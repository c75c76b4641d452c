// A module with a window, for the desktop host's GUI tests. It creates a panel in the view on
// its create command, appends what it receives and what it finds to a record file, answers
// "LIBPLATFORM_COMMAND_CLOSE_ENSURE" as the test tells it and, when asked, checks some of the
// host's window services from inside the running program.
//
// Environment: OSTREVAN_TEST_RECORD (record file, one line per event), OSTREVAN_TEST_CONTROL
// (a folder the module watches: a file "veto" makes the next close request fail and is then
// removed; a file "close" makes the module ask the frame to close and is then removed; a file
// "maximize" makes it send "LIBPLATFORM_COMMAND_PRESS_MAX_OR_RESET"; "crash" makes it write
// through a null pointer at once, "crash-at-exit" when the process exits),
// OSTREVAN_TEST_CHECKS (comma-separated: "images", "queue", "services", "maximize", and
// "load-ask": while the module loads, a thread of its own asks for the update check's window
// until the host answers, then for the maximize toggle; the answer is recorded on the create
// command as "load-ask window=view|none|unanswered").
//
// Dialog commands: each file named after an action in the control folder sends one dialog
// command (see DialogActions), from the user-interface thread or from a worker thread as the
// name says, and is then removed. While dialogs show, the module records each one once
// ("dialog title=... first=x,y ...", screen points at the middle of its controls, for the test
// to click) and records when it goes ("dialog-closed title=...").
#include <rapidjson/document.h>
#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "marrow/auto_release.h"
#include "ostrevan/module_abi.h"
#include "pane/dispatch_queue.h"

namespace {

constexpr char kCreateCommand[] = "TESTWINDOW_COMMAND_CREATE";
constexpr char kCloseEnsure[] = "LIBPLATFORM_COMMAND_CLOSE_ENSURE";
constexpr char kSizeChange[] = "LIBWINDOW_COMMAND_SIZE_CHANGE";
constexpr char kReadyStartServer[] = "LIBCOMM_COMMAND_READY_START_SERVER";
constexpr int kThreads = 4;
constexpr int kClosuresPerThread = 25;

PluginRegistration* g_registration = nullptr;
bool g_vetoNext = false;

// The load-time asks ("load-ask"): the thread RegisterModule starts, joined on the create
// command, and what it learnt (written by it before it ends, read after the join).
std::thread g_loadAsker;
bool g_loadAskAnswered = false;
void* g_loadAskWindow = nullptr;
// Until the host's commands are registered a send reaches no one and leaves this mark.
char g_unansweredMark;
// Asking stops after this long: the host registers its commands within moments of the load.
constexpr std::chrono::seconds kLoadAskLimit{20};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void Record(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::ofstream out(Env("OSTREVAN_TEST_RECORD"), std::ios::app);
  out << line << "\n";
}

bool Wants(const char* check) {
  const std::string checks = "," + Env("OSTREVAN_TEST_CHECKS") + ",";
  return checks.find(std::string(",") + check + ",") != std::string::npos;
}

void Send(CommandMessage* message) {
  message->sender = g_registration->moduleHandle;
  g_registration->sendEntry(message);
}

void* FindImage(const char* name) {
  CommandMessage message{};
  message.command = "LIBPLATFORM_COMMAND_FIND_IMAGE";
  message.text = name;
  Send(&message);
  return message.object;
}

void CheckImages() {
  void* first = FindImage("close-normal.png");
  void* second = FindImage("close-normal.png");
  void* refused = FindImage("../x");
  void* refusedToo = FindImage("a/b.png");
  void* missing = FindImage("no-such-image.png");
  std::ostringstream line;
  line << "images same=" << (first != nullptr && first == second)
       << " ok=" << (first != nullptr && static_cast<wxBitmap*>(first)->IsOk())
       << " refused-nonnull=" << (refused != nullptr)
       << " refused-shared=" << (refused == refusedToo)
       << " refused-drawn=" << (refused != nullptr && static_cast<wxBitmap*>(refused)->IsOk())
       << " missing-same=" << (missing != nullptr && missing == FindImage("no-such-image.png"))
       << " missing-drawn=" << (missing != nullptr && static_cast<wxBitmap*>(missing)->IsOk());
  Record(line.str());
}

// Four module threads ask for the same names at once, none loaded before: each name must give
// one pointer to all of them (the table loads it once).
void CheckImagesFromThreads() {
  const char* const names[] = {"alert.png", "logo-title.png", "close-pressed.png",
                               "backup-restore.png", "no-such-image-either.png"};
  constexpr int kNames = sizeof names / sizeof names[0];
  void* found[kThreads][kNames] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&found, &names, t] {
      for (int n = 0; n < kNames; ++n) {
        found[t][n] = FindImage(names[(n + t) % kNames]);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  bool same = true;
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kNames; ++n) {
      same = same && found[t][n] != nullptr && found[t][n] == found[0][(n + t) % kNames];
    }
  }
  Record(std::string("images-threads same=") + (same ? "1" : "0"));
}

// A module thread announces its server with a text it frees as soon as the send returns; the
// host re-sends the announcement on the main thread with its own copy, to every receiver.
void AnnounceServerFromThread() {
  std::thread([] {
    std::string text = "server-port:5037";
    CommandMessage message{};
    message.command = kReadyStartServer;
    message.text = text.c_str();
    Send(&message);
    text.assign(text.size(), 'x');  // the sender's copy is gone
  }).join();
}

void CheckServices(wxWindow* panel) {
  CommandMessage scale{};
  scale.command = "LIBPLATFORM_COMMAND_GET_DPI_SCALE_PERCENT";
  Send(&scale);
  std::ostringstream line;
  line << "dpi=" << (scale.object == nullptr ? -1.0f : *static_cast<float*>(scale.object));
  std::free(scale.object);

  CommandMessage font{};
  font.command = "LIBPLATFORM_COMMAND_GET_FONT";
  font.text = "font:16:normal";
  Send(&font);
  CommandMessage unknownFont{};
  unknownFont.command = "LIBPLATFORM_COMMAND_GET_GDIPLUS_FONT";
  unknownFont.text = "font:gdiplus:99:normal";
  Send(&unknownFont);
  line << " font=" << (font.object != nullptr && static_cast<wxFont*>(font.object)->IsOk())
       << " unknown-font-null=" << (unknownFont.object == nullptr);

  CommandMessage handle{};
  handle.command = "LIBPLATFORM_COMMAND_GET_MODULE_HWND";
  handle.text = "testPanel";
  Send(&handle);
  line << " hwnd-is-panel=" << (handle.window == panel);
  Record(line.str());
  AnnounceServerFromThread();
}

// Four threads each queue numbered closures; the closures note their thread, number and
// whether they run on the main thread. An empty closure in between must not end the program.
// A last closure, queued after all threads are done, reports what it saw.
void CheckQueue() {
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<int, int>> order;
    bool allOnMain = true;
  };
  auto* seen = new Seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([seen, t] {
      for (int i = 0; i < kClosuresPerThread; ++i) {
        DispatchQueue::DispatchAsync(
            DispatchQueue::DispatchGetMainQueue(), new DispatchQueue::Closure([seen, t, i] {
              std::lock_guard<std::mutex> lock(seen->mutex);
              seen->order.emplace_back(t, i);
              seen->allOnMain = seen->allOnMain && DispatchQueue::IsCurrentMainThread();
            }));
        if (t == 0 && i == kClosuresPerThread / 2) {
          DispatchQueue::DispatchAsync(DispatchQueue::DispatchGetMainQueue(),
                                       new DispatchQueue::Closure());
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  DispatchQueue::DispatchAsync(DispatchQueue::DispatchGetMainQueue(),
                               new DispatchQueue::Closure([seen] {
                                 std::vector<int> next(kThreads, 0);
                                 bool inOrder = true;
                                 for (const auto& [t, i] : seen->order) {
                                   inOrder = inOrder && next[t] == i;
                                   next[t] = i + 1;
                                 }
                                 std::ostringstream line;
                                 line << "queue count=" << seen->order.size()
                                      << " in-order=" << inOrder << " on-main=" << seen->allOnMain;
                                 Record(line.str());
                                 delete seen;
                               }));
}

std::string RectText(const wxRect& rect) {
  std::ostringstream text;
  text << rect.x << "," << rect.y << "," << rect.width << "x" << rect.height;
  return text.str();
}

void PressMaxOrReset() {
  CommandMessage message{};
  message.command = "LIBPLATFORM_COMMAND_PRESS_MAX_OR_RESET";
  Send(&message);
}

// Runs on a thread of the module's own from the moment it is loaded: asks for the update
// check's window until someone answers, and then for the maximize toggle.
void AskWhileLoading() {
  // As often as the thread gets to run: an answer given between the host's registrations and
  // the publishing of its windows is the one that would show them missing.
  const auto limit = std::chrono::steady_clock::now() + kLoadAskLimit;
  while (std::chrono::steady_clock::now() < limit) {
    CommandMessage message{};
    message.command = "LIBPLATFORM_COMMAND_CHECK_FOR_UPDATE";
    message.window = &g_unansweredMark;
    Send(&message);
    if (message.window != &g_unansweredMark) {
      g_loadAskAnswered = true;
      g_loadAskWindow = message.window;
      PressMaxOrReset();
      return;
    }
    std::this_thread::yield();
  }
}

// What the load-time asks learnt, once their thread has ended.
const char* LoadAskAnswer(const wxWindow* view) {
  if (!g_loadAskAnswered)
    return "unanswered";
  if (g_loadAskWindow == nullptr)
    return "none";
  return g_loadAskWindow == view ? "view" : "other";
}

// The toggle asked for from a module thread must reach the frame on the main thread; asked for
// again on the main thread it brings the frame back to where it was.
void CheckMaximize(wxWindow* panel) {
  wxWindow* frame = wxGetTopLevelParent(panel);
  const std::string before = RectText(frame->GetScreenRect());
  std::thread(PressMaxOrReset).join();
  DispatchQueue::DispatchAsync(DispatchQueue::DispatchGetMainQueue(),
                               new DispatchQueue::Closure([frame, before] {
                                 const std::string maximized = RectText(frame->GetScreenRect());
                                 PressMaxOrReset();
                                 Record("maximize before=" + before + " maximized=" + maximized +
                                        " restored=" + RectText(frame->GetScreenRect()));
                               }));
}

// ---- Dialog commands

std::string Utf8(const wchar_t* text) {
  return text == nullptr ? std::string() : wxString(text).utf8_string();
}

void SendNamed(const char* command, const wchar_t* wideText = nullptr, int64_t result = 0,
               void* object = nullptr, void* payload = nullptr, int64_t payloadLength = 0) {
  CommandMessage message{};
  message.command = command;
  message.wideText = wideText;
  message.result = result;
  message.object = object;
  message.payload = payload;
  message.payloadLength = payloadLength;
  Send(&message);
}

// The answer callable records each call and release with its number and thread.
void AnswerCall(void* context, int32_t accepted) {
  Record("answer " + std::to_string(reinterpret_cast<intptr_t>(context)) +
         " accepted=" + std::to_string(accepted) +
         " main=" + std::to_string(DispatchQueue::IsCurrentMainThread()));
}

void AnswerRelease(void* context) {
  Record("release " + std::to_string(reinterpret_cast<intptr_t>(context)));
}

OstrevanAnswerCallable* NewAnswer(int number) {
  auto* answer = static_cast<OstrevanAnswerCallable*>(std::malloc(sizeof(OstrevanAnswerCallable)));
  answer->call = &AnswerCall;
  answer->release = &AnswerRelease;
  answer->context = reinterpret_cast<void*>(static_cast<intptr_t>(number));
  return answer;
}

// The link handler answers what its context says (0 keep open, 1 accept).
int32_t LinkCall(void* context, const char* url) {
  Record(std::string("link-handler ") + url);
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(context));
}

void LinkRelease(void*) {
  Record("link-release");
}

OstrevanLinkCallable* NewLinkHandler(int answer) {
  auto* handler = static_cast<OstrevanLinkCallable*>(std::malloc(sizeof(OstrevanLinkCallable)));
  handler->call = &LinkCall;
  handler->release = &LinkRelease;
  handler->context = reinterpret_cast<void*>(static_cast<intptr_t>(answer));
  return handler;
}

void OnWorker(std::function<void()> work) {
  std::thread(std::move(work)).join();
}

void SendLinkAlert(const std::string& json, OstrevanLinkCallable* handler) {
  // The sender's text is gone once the send returns: the host must have copied it.
  std::string text = json;
  SendNamed("LIBPLATFORM_COMMAND_OPEN_LINK_ALERT_MESSAGE", nullptr, 0, handler, text.data(),
            static_cast<int64_t>(text.size()));
  text.assign(text.size(), 'x');
}

constexpr char kLinkJson[] =
    "{\"link\":\"<a href=\\\"https://ostrevan.example/help\\\">Open the help page</a> "
    "before you go on; it explains each step.\",\"width\":460,\"height\":220,"
    "\"title\":\"Link title\",\"sub_title\":\"A heading\"}";

void SendSheetTip(int show, const char* text) {
  rapidjson::Document payload(rapidjson::kObjectType);
  payload.AddMember("show", show, payload.GetAllocator());
  payload.AddMember("message", rapidjson::StringRef(text), payload.GetAllocator());
  SendNamed("LIBPLATFORM_COMMAND_SHOW_SHEET_TIP", nullptr, 0, nullptr, &payload);
}

// The same parameters as JSON text with its length, in a buffer overwritten once the send
// returns.
void SendSheetTipText(const std::string& json) {
  std::string text = json;
  SendNamed("LIBPLATFORM_COMMAND_SHOW_SHEET_TIP", nullptr, 0, nullptr, text.data(),
            static_cast<int64_t>(text.size()));
  text.assign(text.size(), 'x');
}

void SendInput(const char* label) {
  const wchar_t* mine = L"Type the password of the backup";
  CommandMessage message{};
  message.command = "LIBPLATFORM_COMMAND_OPEN_INPUT_DIALOG";
  message.wideText = mine;
  message.payload = const_cast<wchar_t*>(L"The password is the one you chose on the phone.");
  Send(&message);
  const bool changed = message.wideText != mine;
  Record(std::string(label) + " result=" + std::to_string(message.result) + " text=[" +
         (changed ? Utf8(message.wideText) : std::string()) + "] changed=" + (changed ? "1" : "0"));
  if (changed)
    std::free(const_cast<wchar_t*>(message.wideText));
}

wxDialog* ShownDialog() {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = wxDynamicCast(window, wxDialog);
    if (dialog != nullptr && dialog->IsShown())
      return dialog;
  }
  return nullptr;
}

std::string Middle(wxWindow* window) {
  const wxRect rect = window->GetScreenRect();
  return std::to_string(rect.x + rect.width / 2) + "," + std::to_string(rect.y + rect.height / 2);
}

std::string Geometry(const wxRect& rect) {
  return std::to_string(rect.x) + "," + std::to_string(rect.y) + "," + std::to_string(rect.width) +
         "x" + std::to_string(rect.height);
}

// One line per dialog that has come up since the last look, one per dialog that has gone.
void ReportDialogs() {
  static std::map<wxWindow*, std::string> known;
  std::set<wxWindow*> shown;
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = wxDynamicCast(window, wxDialog);
    if (dialog == nullptr || !dialog->IsShown())
      continue;
    shown.insert(dialog);
    if (known.count(dialog) != 0)
      continue;
    const std::string title = dialog->GetTitle().utf8_string();
    known[dialog] = title;
    std::ostringstream line;
    line << "dialog title=" << title << " rect=" << Geometry(dialog->GetScreenRect());
    const std::pair<const char*, int> controls[] = {
        {"close", 5050}, {"first", 5051}, {"second", 5052}, {"combo", 5053}};
    for (const auto& [name, id] : controls) {
      wxWindow* control = dialog->FindWindow(id);
      if (control != nullptr && control->IsShown())
        line << " " << name << "=" << Middle(control);
    }
    if (wxWindow* link = dialog->FindWindow(5054); link != nullptr) {
      const wxRect rect = link->GetScreenRect();
      // On the first letters of the first line, where the test messages put their link.
      line << " link=" << rect.x + 8 << "," << rect.y + 6;
    }
    for (wxWindow* child : dialog->GetChildren()) {
      if (wxDynamicCast(child, wxTextCtrl) != nullptr)
        line << " edit=" << Middle(child);
    }
    if (wxWindow* first = dialog->FindWindow(5051); first != nullptr)
      line << " first-enabled=" << first->IsEnabled();
    Record(line.str());
  }
  for (auto it = known.begin(); it != known.end();) {
    if (shown.count(it->first) == 0) {
      Record("dialog-closed title=" + it->second);
      it = known.erase(it);
    } else {
      ++it;
    }
  }
}

void ReportSheet(wxWindow* panel) {
  wxWindow* sheet = wxWindow::FindWindowByName("sheet-tip", wxGetTopLevelParent(panel));
  if (sheet == nullptr) {
    Record("sheet none");
    return;
  }
  const wxRect rect = sheet->GetRect();
  std::string line = "sheet shown=" + std::to_string(sheet->IsShown()) + " rect=" + Geometry(rect);
  wxWindow* text = sheet->FindWindow(5051);
  if (sheet->IsShown() && text != nullptr && text->IsShown()) {
    // A point on the first letters of the text, for the test to click.
    const wxRect area = text->GetScreenRect();
    line += " text=" + std::to_string(area.x + 10) + "," + std::to_string(area.y + area.height / 2);
  }
  Record(line);
}

// The progress dialog's close callback: the two values it was started with.
void ProgressClosed(intptr_t first, intptr_t second) {
  Record("progress-closed " + std::to_string(first) + " " + std::to_string(second) +
         " main=" + std::to_string(DispatchQueue::IsCurrentMainThread()));
}

// Starts a run with a picture the module frees as soon as the send returns; the close
// callback gets `first` and `second`.
void StartProgress(int autoClose = 0, intptr_t first = 7, intptr_t second = 9) {
  rapidjson::Document payload(rapidjson::kObjectType);
  auto& allocator = payload.GetAllocator();
  payload.AddMember("device_id", "dev-1", allocator);
  payload.AddMember("title", "Backing up", allocator);
  const std::string folder = Env("OSTREVAN_TEST_CONTROL");
  payload.AddMember("output_dir", rapidjson::Value(folder.c_str(), allocator), allocator);
  payload.AddMember("desc", "Reading the phone", allocator);
  payload.AddMember("auto_close_when_finish", autoClose, allocator);
  auto* picture = new wxBitmap(48, 48);
  {
    wxMemoryDC dc(*picture);
    dc.SetBackground(*wxBLUE_BRUSH);
    dc.Clear();
  }
  OstrevanProgressBlock block{&ProgressClosed, first, second, picture};
  CommandMessage message{};
  message.command = "LIBPLATFORM_COMMAND_START_PROGRESS";
  message.object = &block;
  message.payload = &payload;
  Send(&message);
  delete picture;
  Record("progress-started");
}

// The actions the control folder can ask for; each runs on the user-interface thread (the
// timer's), sending from there or from a worker thread. Modal ones are sent through CallAfter
// so that the timer keeps running (and reporting) while they show.
void DialogAction(const std::string& action, wxWindow* panel) {
  static int confirmNumber = 0;
  if (action == "alert-worker") {
    OnWorker([] {
      std::wstring text = L"The backup on the phone is older than a week.";
      SendNamed("LIBPLATFORM_COMMAND_OPEN_ALERT_MESSAGE", text.c_str(), 400);
      text.assign(text.size(), L'x');
    });
    Record("alert-sent");
  } else if (action == "confirm-worker") {
    const int number = ++confirmNumber;
    OnWorker([number] {
      SendNamed("LIBPLATFORM_COMMAND_OPEN_CONFIRM_MESSAGE", L"Delete the old backup?", 360,
                NewAnswer(number));
    });
    Record("confirm-sent " + std::to_string(number));
  } else if (action == "confirm-then-close") {
    // Queued, then the program ends before the queue reaches it: the host must still answer
    // it and release it.
    const int number = ++confirmNumber;
    SendNamed("LIBPLATFORM_COMMAND_OPEN_CONFIRM_MESSAGE", L"Never answered", 360,
              NewAnswer(number));
    Record("confirm-sent " + std::to_string(number));
    wxGetTopLevelParent(panel)->Close();
  } else if (action == "input") {
    panel->CallAfter([] { SendInput("input"); });
  } else if (action == "input-worker") {
    OnWorker([] { SendInput("input-worker"); });
  } else if (action == "write-text") {
    // Text that arrives without any key release (as a paste with the mouse does).
    if (wxDialog* dialog = ShownDialog(); dialog != nullptr) {
      for (wxWindow* child : dialog->GetChildren()) {
        if (auto* edit = wxDynamicCast(child, wxTextCtrl); edit != nullptr) {
          edit->WriteText("pasted");
          wxWindow* first = dialog->FindWindow(5051);
          Record(std::string("after-write first-enabled=") +
                 (first != nullptr && first->IsEnabled() ? "1" : "0") +
                 " length=" + std::to_string(edit->GetValue().length()));
          edit->Clear();
          Record(std::string("after-clear first-enabled=") +
                 (first != nullptr && first->IsEnabled() ? "1" : "0"));
        }
      }
    }
  } else if (action == "write-tab") {
    if (wxDialog* dialog = ShownDialog(); dialog != nullptr) {
      for (wxWindow* child : dialog->GetChildren()) {
        if (auto* edit = wxDynamicCast(child, wxTextCtrl); edit != nullptr)
          edit->WriteText("\t");
      }
    }
  } else if (action == "fill-long") {
    // A 64-digit key in groups of four, and more than the box takes.
    if (wxDialog* dialog = ShownDialog(); dialog != nullptr) {
      for (wxWindow* child : dialog->GetChildren()) {
        if (auto* edit = wxDynamicCast(child, wxTextCtrl); edit != nullptr) {
          std::string key;
          for (int group = 0; group < 16; ++group)
            key += (group == 0 ? "" : " ") + std::string("1234");
          edit->SetValue("");
          edit->WriteText(key);
          const size_t keyLength = edit->GetValue().length();
          edit->WriteText(std::string(128 - keyLength, '9'));
          const size_t full = edit->GetValue().length();
          edit->WriteText("9");
          Record("long key=" + std::to_string(keyLength) + " full=" + std::to_string(full) +
                 " limited=" + std::to_string(edit->GetValue().length()));
          edit->SetValue("");
        }
      }
    }
  } else if (action == "link-none") {
    OnWorker([] { SendLinkAlert(kLinkJson, nullptr); });
    Record("link-sent");
  } else if (action == "link-false") {
    OnWorker([] { SendLinkAlert(kLinkJson, NewLinkHandler(0)); });
    Record("link-sent");
  } else if (action == "link-true") {
    OnWorker([] { SendLinkAlert(kLinkJson, NewLinkHandler(1)); });
    Record("link-sent");
  } else if (action == "link-bad") {
    OnWorker([] { SendLinkAlert("{\"link\": not json", NewLinkHandler(1)); });
    Record("link-bad-sent");
  } else if (action == "link-refused") {
    OnWorker([] {
      SendLinkAlert(
          "{\"link\":\"<a href=\\\"file:///etc/passwd\\\">a file</a>\","
          "\"width\":400,\"height\":200}",
          nullptr);
    });
    Record("link-sent");
  } else if (action == "sheet-show") {
    SendSheetTip(1, "A notice from the test module");
  } else if (action == "sheet-hide") {
    SendSheetTip(0, "");
  } else if (action == "sheet-text-show") {
    SendSheetTipText(R"({"show":1,"message":"A notice sent as text"})");
  } else if (action == "sheet-text-hide") {
    SendSheetTipText(R"({"show":0,"message":""})");
  } else if (action == "sheet-text-bad") {
    SendSheetTipText(R"({"show":1,"message":)");
    Record("sheet-text-bad-sent");
  } else if (action == "sheet-worker") {
    OnWorker([] { SendSheetTip(1, "Sent from a worker"); });
    Record("sheet-worker-sent");
  } else if (action == "sheet-report") {
    ReportSheet(panel);
  } else if (action == "crash-worker") {
    OnWorker([] { SendNamed("LIBCOMM_COMMAND_SERVER_CRASH"); });
    Record("crash-sent");
  } else if (action == "about-worker") {
    OnWorker([] { SendNamed("LIBPLATFORM_COMMAND_OPEN_ABOUT"); });
    Record("about-sent");
  } else if (action == "settings") {
    panel->CallAfter([] {
      SendNamed("LIBPLATFORM_COMMAND_OPEN_SETTING");
      Record("settings-returned");
    });
  } else if (action == "progress-start") {
    panel->CallAfter([] { StartProgress(); });
  } else if (action == "progress-start-auto") {
    // Closes by itself once it has finished without an error.
    panel->CallAfter([] { StartProgress(1); });
  } else if (action == "progress-restart") {
    // A second start while a run shows, with other callback values.
    panel->CallAfter([] { StartProgress(0, 8, 10); });
  } else if (action == "progress-start-worker") {
    // Refused off the user-interface thread: nothing shows.
    OnWorker([] { StartProgress(); });
    Record("progress-start-worker-sent");
  } else if (action == "progress-feed-worker") {
    // Drawn here (windows and drawing belong to this thread), sent from a worker, freed after.
    wxBitmap picture(32, 32);
    {
      wxMemoryDC dc(picture);
      dc.SetBackground(*wxGREEN_BRUSH);
      dc.Clear();
    }
    OnWorker([&picture] {
      std::wstring text = L"Copying media: 37 of 200 files";
      CommandMessage message{};
      message.command = "LIBPLATFORM_COMMAND_NOTIFY_PROGRESS";
      message.progressDone = 37;
      message.progressTotal = 200;
      message.object = text.data();
      message.payload = &picture;
      Send(&message);
      text.assign(text.size(), L'x');  // the host keeps its own copy
    });
    Record("progress-fed");
  } else if (action == "progress-finish-worker") {
    OnWorker([] {
      std::wstring text = L"Copying media: 200 of 200 files";
      CommandMessage message{};
      message.command = "LIBPLATFORM_COMMAND_NOTIFY_PROGRESS";
      message.progressDone = 200;
      message.progressTotal = 200;
      message.object = text.data();
      Send(&message);
      CommandMessage finish{};
      finish.command = "LIBPLATFORM_COMMAND_NOTIFY_PROGRESS_FINISH";
      Send(&finish);
    });
    Record("progress-finished-sent");
  } else if (action == "progress-fail-worker") {
    OnWorker([] {
      CommandMessage message{};
      message.command = "LIBPLATFORM_COMMAND_NOTIFY_PROGRESS_FINISH";
      message.result = 3;
      Send(&message);
    });
    Record("progress-failed-sent");
  } else if (action == "progress-cancel-worker") {
    OnWorker([] {
      CommandMessage message{};
      message.command = "LIBPLATFORM_COMMAND_CANCEL_PROGRESS";
      message.text = "dev-1";
      Send(&message);
    });
    Record("progress-cancel-sent");
  } else if (action == "progress-cancel-other-worker") {
    // Another device's run: the one shown is not touched.
    OnWorker([] {
      CommandMessage message{};
      message.command = "LIBPLATFORM_COMMAND_CANCEL_PROGRESS";
      message.text = "dev-2";
      Send(&message);
    });
    Record("progress-cancel-other-sent");
  } else if (action == "tracked-report") {
    // The objects the host's task tracker holds at this moment.
    Record("tracked " + std::to_string(AutoRelease::PoolObjectCount()));
  } else if (action == "progress-report") {
    for (wxWindow* window : wxTopLevelWindows) {
      auto* dialog = wxDynamicCast(window, wxDialog);
      wxWindow* second = dialog == nullptr ? nullptr : dialog->FindWindow(5052);
      if (dialog != nullptr && dialog->GetTitle() == "Backing up" && second != nullptr) {
        wxWindow* first = dialog->FindWindow(5051);
        Record("progress shown=" + std::to_string(dialog->IsShown()) +
               " second=" + second->GetLabel().utf8_string() +
               " first-shown=" + std::to_string(first != nullptr && first->IsShown()));
      }
    }
  } else if (action == "update-check" || action == "update-check-all") {
    // From a worker, twice in a row: the two requests make one check.
    const int64_t showAll = action == "update-check-all" ? 1 : 0;
    OnWorker([showAll] {
      for (int request = 0; request < 2; ++request) {
        CommandMessage message{};
        message.command = "LIBPLATFORM_COMMAND_CHECK_FOR_UPDATE";
        message.result = showAll;
        Send(&message);
        Record(std::string("update-check-sent view=") + (message.window != nullptr ? "1" : "0"));
      }
    });
  } else if (action == "update-report") {
    for (wxWindow* window : wxTopLevelWindows) {
      auto* dialog = wxDynamicCast(window, wxDialog);
      auto* notes =
          dialog == nullptr ? nullptr : wxDynamicCast(dialog->FindWindow(5054), wxTextCtrl);
      if (notes != nullptr) {
        std::string text = notes->GetValue().utf8_string();
        std::string escaped;
        for (const char c : text)
          escaped += c == '\r'   ? std::string("\\r")
                     : c == '\n' ? std::string("\\n")
                                 : std::string(1, c);
        Record("update-list shown=" + std::to_string(dialog->IsShown()) + " notes=[" + escaped +
               "]");
      }
    }
  } else if (action == "choose-english") {
    if (wxDialog* dialog = ShownDialog(); dialog != nullptr) {
      if (auto* combo = wxDynamicCast(dialog->FindWindow(5053), wxChoice); combo != nullptr) {
        Record("combo selected=" + combo->GetStringSelection().utf8_string() +
               " items=" + std::to_string(combo->GetCount()));
        combo->SetStringSelection("English");
      }
    }
  }
}

constexpr const char* kDialogActions[] = {
    "progress-start",
    "progress-start-worker",
    "progress-feed-worker",
    "progress-fail-worker",
    "progress-finish-worker",
    "progress-cancel-worker",
    "progress-start-auto",
    "progress-restart",
    "progress-cancel-other-worker",
    "progress-report",
    "tracked-report",
    "alert-worker",
    "confirm-worker",
    "confirm-then-close",
    "input",
    "input-worker",
    "write-text",
    "write-tab",
    "fill-long",
    "link-none",
    "link-false",
    "link-true",
    "link-bad",
    "link-refused",
    "sheet-show",
    "sheet-hide",
    "sheet-text-show",
    "sheet-text-hide",
    "sheet-text-bad",
    "sheet-worker",
    "sheet-report",
    "crash-worker",
    "about-worker",
    "settings",
    "choose-english",
    "update-check",
    "update-check-all",
    "update-report",
};

// A deliberate fault, for the crash reporting tests.
void CrashNow() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

// Watches the control folder for the test's requests.
class Controller : public wxTimer {
 public:
  explicit Controller(wxWindow* panel) : panel_(panel) {}

  void Notify() override {
    const std::filesystem::path folder = Env("OSTREVAN_TEST_CONTROL");
    std::error_code error;
    if (std::filesystem::remove(folder / "veto", error)) {
      g_vetoNext = true;
    }
    ReportDialogs();
    for (const char* action : kDialogActions) {
      if (std::filesystem::remove(folder / action, error))
        DialogAction(action, panel_);
    }
    if (std::filesystem::remove(folder / "crash", error)) {
      CrashNow();
    }
    if (std::filesystem::remove(folder / "crash-at-exit", error)) {
      // Runs after the host's main has returned, once shutdown has begun.
      std::atexit(CrashNow);
    }
    if (std::filesystem::remove(folder / "maximize", error)) {
      PressMaxOrReset();
    }
    if (std::filesystem::remove(folder / "close", error)) {
      wxWindow* frame = wxGetTopLevelParent(panel_);
      const bool closed = frame->Close();
      // When the close is refused the frame stays; report that it is still shown.
      if (!closed) {
        Record(std::string("after-veto shown=") + (frame->IsShown() ? "1" : "0"));
      }
    }
  }

 private:
  wxWindow* panel_;
};

void CreateWindow(CommandMessage* message) {
  Record(std::string("create ") + (message->text == nullptr ? "" : message->text));
  wxWindow* parent = static_cast<wxWindow*>(message->window);
  Record(std::string("parent ") + (parent == nullptr ? "none" : "view"));
  if (g_loadAsker.joinable()) {
    g_loadAsker.join();
    Record(std::string("load-ask window=") + LoadAskAnswer(parent));
  }
  if (parent == nullptr) {
    return;
  }
  int rect[4] = {0, 0, 0, 0};
  if (message->text != nullptr) {
    const char* start = std::strstr(message->text, "\"rect\":[");
    if (start != nullptr) {
      std::sscanf(start, "\"rect\":[%d,%d,%d,%d]", &rect[0], &rect[1], &rect[2], &rect[3]);
    }
  }
  auto* panel = new wxPanel(parent, wxID_ANY, wxPoint(rect[0], rect[1]), wxSize(rect[2], rect[3]));
  panel->SetBackgroundColour(wxColour(222, 235, 250));
  new wxStaticText(panel, wxID_ANY, "Test module window", wxPoint(12, 12));
  message->window = panel;

  auto* controller = new Controller(panel);
  controller->Start(100);
  panel->Bind(wxEVT_DESTROY, [controller](wxWindowDestroyEvent& event) {
    controller->Stop();
    delete controller;
    event.Skip();
  });
  panel->CallAfter([panel] {
    if (Wants("images")) {
      CheckImages();
      CheckImagesFromThreads();
    }
    if (Wants("services")) {
      CheckServices(panel);
    }
    if (Wants("queue")) {
      CheckQueue();
    }
    if (Wants("maximize")) {
      CheckMaximize(panel);
    }
    Record("ready");
  });
}

void Receive(CommandMessage* message) {
  if (message == nullptr || message->command == nullptr) {
    return;
  }
  if (std::strcmp(message->command, kCreateCommand) == 0) {
    CreateWindow(message);
  } else if (std::strcmp(message->command, kCloseEnsure) == 0) {
    message->result = g_vetoNext ? 1 : 0;
    Record(std::string("close-ensure ") + (g_vetoNext ? "veto" : "agree"));
    g_vetoNext = false;
  } else if (std::strcmp(message->command, kReadyStartServer) == 0) {
    Record(std::string("ready-start-server text=") +
           (message->text == nullptr ? "(null)" : message->text) +
           " on-main=" + (DispatchQueue::IsCurrentMainThread() ? "1" : "0"));
  } else if (std::strcmp(message->command, kSizeChange) == 0 && message->payload != nullptr) {
    const int32_t* size = static_cast<const int32_t*>(message->payload);
    Record("size " + std::to_string(size[0]) + " " + std::to_string(size[1]));
  }
}

}  // namespace

extern "C" OSTREVAN_MODULE_EXPORT void RegisterModule(PluginRegistration* registration) {
  g_registration = registration;
  registration->receiveEntry = &Receive;
  if (Wants("load-ask")) {
    g_loadAsker = std::thread(AskWhileLoading);
  }
}
