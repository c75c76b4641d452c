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
// OSTREVAN_TEST_CHECKS (comma-separated: "images", "queue", "services", "maximize").
#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
}
