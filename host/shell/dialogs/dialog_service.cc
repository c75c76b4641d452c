/*
 * Turns module commands into the host's dialogs and answers. HandleCommand matches each command by
 * name and runs its work on the user-interface thread, either at once or queued. Callables a
 * module hands over are wrapped in a Callable and kept weakly in a pending list, so the service's
 * destructor can finish any whose queued work never ran. Modal dialogs live on the heap behind
 * Modal, which survives their owner destroying them. The sheet tip and the progress dialog must
 * first be made by CreateSheetTip and CreateProgressDialog; later commands find them through the
 * registry and the detachable progress link.
 */
#include "shell/dialogs/dialog_service.h"

#include <glog/logging.h>
#include <rapidjson/document.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/image.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <memory>

#include "marrow/user_defaults.h"
#include "marrow/utility_app.h"
#include "marrow/utility_string.h"
#include "ostrevan/platform_commands.h"
#include "ostrevan/product_identity.h"
#include "pane/dispatch_queue.h"
#include "shell/catalogue.h"
#include "shell/command_payload.h"
#include "shell/dialogs/message_dialogs.h"
#include "shell/dialogs/sheet_and_settings.h"

namespace ostrevan::shell {
namespace {

// The progress dialog's size, scaled.
constexpr int kProgressWidth = 500;
constexpr int kProgressHeight = 130;

// The standard-defaults key under which OpenSettings stores the chosen language code.
constexpr char kLanguageDefault[] = "language";
// The language-change notice is cut to what the original text buffer held.
constexpr size_t kNoticeMaxUnits = 255;

}  // namespace

// A callable taken over from a module: finished (answered "not accepted" when it is an answer
// that was never given, released, freed) exactly once, by whoever comes first: the dialog's
// end, the queued work being dropped, or the service at the end of the program for work that
// the window system dropped without running it.
class DialogService::Callable {
 public:
  Callable(OstrevanAnswerCallable* answer, OstrevanLinkCallable* link)
      : answer_(answer), link_(link) {}
  // Dropping the last shared pointer, from a queued closure or a dialog's link handler, finishes
  // the callable if nobody did.
  ~Callable() { Finish(); }
  Callable(const Callable&) = delete;
  Callable& operator=(const Callable&) = delete;

  // At most one answer reaches the module, because answered_ stays set, so a later call (including
  // the one in Finish) does nothing. An alert carries no answer callable, so it never answers.
  void Answer(bool accepted) {
    MutexLock lock(mutex_);
    if (answer_ == nullptr || answered_)
      return;
    answered_ = true;
    if (answer_->call != nullptr)
      answer_->call(answer_->context, accepted ? 1 : 0);
  }

  bool HasLinkHandler() {
    MutexLock lock(mutex_);
    return link_ != nullptr && link_->call != nullptr;
  }

  // The link handler's answer; false once finished.
  bool CallLink(const std::string& url) {
    MutexLock lock(mutex_);
    if (link_ == nullptr || link_->call == nullptr)
      return false;
    return link_->call(link_->context, url.c_str()) != 0;
  }

  // Answer takes the lock itself, so it runs before Finish takes it. The pointers are nulled after
  // release and free, so a second Finish (from the destructor after the service's) does nothing.
  void Finish() {
    Answer(false);
    MutexLock lock(mutex_);
    if (answer_ != nullptr) {
      if (answer_->release != nullptr)
        answer_->release(answer_->context);
      std::free(answer_);
      answer_ = nullptr;
    }
    if (link_ != nullptr) {
      if (link_->release != nullptr)
        link_->release(link_->context);
      std::free(link_);
      link_ = nullptr;
    }
  }

 private:
  // The user-interface thread and the thread ending the program may both finish it.
  Mutex mutex_;
  OstrevanAnswerCallable* answer_ GUARDED_BY(mutex_);
  OstrevanLinkCallable* link_ GUARDED_BY(mutex_);
  bool answered_ GUARDED_BY(mutex_) = false;
};

namespace {

// Queues `work` for the user-interface thread.
void Later(DispatchQueue::Closure work) {
  DispatchQueue::DispatchAsync(DispatchQueue::DispatchGetMainQueue(),
                               new DispatchQueue::Closure(std::move(work)));
}

// Runs `work` on the user-interface thread: at once when already there, else queued.
void OnMainThread(DispatchQueue::Closure work) {
  if (DispatchQueue::IsCurrentMainThread()) {
    work();
    return;
  }
  Later(std::move(work));
}

// A modal dialog made on the heap, not on the stack: when the program ends while it runs, its
// owner window destroys it from inside the nested loop. Destroyed at the end of the scope when
// it still exists.
template <typename Dialog>
class Modal {
 public:
  explicit Modal(Dialog* dialog) : dialog_(dialog) {}
  // The weak reference is null when the owner already destroyed the dialog. A dialog with a native
  // window goes through Destroy; one whose window was never created is deleted directly.
  ~Modal() {
    if (Dialog* dialog = dialog_.get(); dialog != nullptr) {
      if (dialog->GetHandle() != nullptr) {
        dialog->Destroy();
      } else {
        delete dialog;
      }
    }
  }
  Modal(const Modal&) = delete;
  Modal& operator=(const Modal&) = delete;

  Dialog* operator->() const { return dialog_.get(); }
  // The dialog's result; the close button's when the dialog went with its owner.
  int Run(wxWindow* owner) {
    // If the owner destroyed the dialog inside the loop, the weak reference is null. The code is
    // then replaced by kCloseResult, so callers read a dismissal, not an acceptance.
    const int code = dialog_->RunModal(owner);
    return dialog_ ? code : kCloseResult;
  }

 private:
  wxWeakRef<Dialog> dialog_;
};

std::wstring WideOf(const wchar_t* text) {
  return text == nullptr ? std::wstring() : std::wstring(text);
}

// The widest and highest a dialog may be: the work area of the display showing `window`.
wxRect WorkArea(const wxWindow* window) {
  // A null window, or one on no display, falls back to display 0.
  const int index = window == nullptr ? wxNOT_FOUND : wxDisplay::GetFromWindow(window);
  return wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
}

// Missing or non-integer members read as 0. An absent size then goes through ClampRequestedLength
// up to 200 scaled (300 at scale 1.5), and an absent flag is off.
int IntMember(const rapidjson::Value& object, const char* key) {
  const auto member = object.FindMember(key);
  return member != object.MemberEnd() && member->value.IsInt() ? member->value.GetInt() : 0;
}

// A missing or non-string member reads as empty, which callers treat as not set.
std::string TextMember(const rapidjson::Value& object, const char* key) {
  const auto member = object.FindMember(key);
  return member != object.MemberEnd() && member->value.IsString() ? member->value.GetString()
                                                                  : std::string();
}

// A fresh copy the sender releases with free().
wchar_t* HeapCopy(const std::wstring& text) {
  // size + 1 units are copied so that the terminator comes along. A failed malloc answers null,
  // and OpenInput then leaves the message untouched.
  auto* copy = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr)
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

DialogService::DialogService(DialogResources resources, int languageCode)
    : resources_(std::move(resources)), languageCode_(languageCode) {}

// The list is swapped out under the lock and finished outside it, because Finish calls into the
// module. Only callables still held elsewhere, such as by queued closures never run, are finished
// here; their later destruction finds nothing left to do.
DialogService::~DialogService() {
  std::vector<std::weak_ptr<Callable>> pending;
  {
    MutexLock lock(pendingMutex_);
    pending.swap(pending_);
  }
  for (const std::weak_ptr<Callable>& weak : pending) {
    if (const std::shared_ptr<Callable> callable = weak.lock())
      callable->Finish();
  }
}

std::shared_ptr<DialogService::Callable> DialogService::TakeOver(OstrevanAnswerCallable* answer,
                                                                 OstrevanLinkCallable* link) {
  // The service keeps only a weak reference, so ownership stays with the returned pointer and the
  // closures that copy it. Expired entries are pruned on each call.
  auto callable = std::make_shared<Callable>(answer, link);
  MutexLock lock(pendingMutex_);
  // Entries of finished work are dropped as new ones come.
  std::erase_if(pending_, [](const std::weak_ptr<Callable>& weak) { return weak.expired(); });
  pending_.push_back(callable);
  return callable;
}

// Null when there is no view, when it is being deleted, or when its top-level window is scheduled
// for destruction; every dialog opener returns early then.
wxWindow* DialogService::View() const {
  wxWindow* view = view_.get();
  if (view == nullptr || view->IsBeingDeleted())
    return nullptr;
  if (wxTheApp != nullptr && wxTheApp->IsScheduledForDestruction(wxGetTopLevelParent(view)))
    return nullptr;
  return view;
}

// Also records `view` as the owner that later dialogs open over. The sheet is placed
// kSheetTopOffset below the view and registered so that SheetTip finds it.
UiSheetDialog* DialogService::CreateSheetTip(wxWindow* view) {
  view_ = view;
  auto* sheet = new UiSheetDialog(view, resources_);
  sheet->SetTopOffset(kSheetTopOffset);
  sheet->Reposition();
  registry_.Register(DialogKind::kSheetTip, sheet);
  return sheet;
}

UiProgressDialog* DialogService::CreateProgressDialog(wxWindow* view) {
  const wxBitmap* closeNormal = resources_.findImage(kCloseNormalImage);
  const wxBitmap* closePressed = resources_.findImage(kClosePressedImage);
  auto* progress = new UiProgressDialog(resources_, closeNormal, closePressed);
  // The size is 500 × 130 scaled by truncation: at scale 1.25 that is 625 × 162.
  progress->Create(view, ScaleOf(resources_, kProgressWidth), ScaleOf(resources_, kProgressHeight));
  // The service outlives the frame and its dialogs.
  progress->SetDestroyAction([this] { progress_.Detach(); });
  registry_.Register(DialogKind::kProgress, progress);
  progress_.Attach(progress);
  return progress;
}

// After this, progress notifications still arriving find no dialog.
void DialogService::Shutdown() {
  progress_.Detach();
}

// Answers true for every command it knows, even when the work is skipped or throws; the exception
// is only logged. Answers false for a null message, a missing command name or an unknown command.
bool DialogService::HandleCommand(CommandMessage* message) {
  if (message == nullptr || message->command == nullptr)
    return false;
  try {
    if (IsCommand(message, kOpenAboutCommand)) {
      // About and settings run at once when the command arrives on the user-interface thread, else
      // they are queued.
      OnMainThread([this] { OpenAbout(); });
    } else if (IsCommand(message, kOpenSettingCommand)) {
      OnMainThread([this] { OpenSettings(); });
    } else if (IsCommand(message, kCommServerCrashCommand)) {
      // Always queued. A click on this notice opens the product's temporary folder.
      Later([this] {
        ShowNotice(Tr("server-crash-warning"), kServerCrashDisplayMs,
                   [] { BASUtilityApp::OpenFolder(TemporaryProductFolder(false).c_str()); });
      });
    } else if (IsCommand(message, kOpenAlertMessageCommand) ||
               IsCommand(message, kOpenConfirmMessageCommand)) {
      const bool confirm = IsCommand(message, kOpenConfirmMessageCommand);
      // Taken over before anything can fail, so that it is answered whatever happens.
      auto answer = TakeOver(
          confirm ? static_cast<OstrevanAnswerCallable*>(message->object) : nullptr, nullptr);
      const std::wstring text = WideOf(message->wideText);
      // The low 32 bits of result are the requested width, read as signed: 0xFFFFFFFF gives −1,
      // which the clamp raises to 200 scaled.
      const int64_t width = static_cast<int32_t>(message->result & 0xFFFFFFFF);
      // When the view is gone the closure returns without answering; dropping the closure then
      // finishes the callable, which answers false.
      Later([this, confirm, answer, text, width] {
        wxWindow* view = View();
        if (view == nullptr)
          return;
        // Only the first button counts as acceptance; the close and cancel buttons both answer
        // false.
        answer->Answer(RunMessageBox(
            view, wxString(text),
            ClampRequestedLength(width, resources_.scale, WorkArea(view).GetWidth()), confirm));
      });
    } else if (IsCommand(message, kOpenLinkAlertMessageCommand)) {
      auto handler = TakeOver(nullptr, static_cast<OstrevanLinkCallable*>(message->object));
      const std::string json = PayloadText(message);
      // A malformed payload is logged whether or not a view exists. Either early return drops the
      // handler unused, which releases it.
      Later([this, handler, json] {
        wxWindow* view = View();
        rapidjson::Document document;
        document.Parse(json.c_str(), json.size());
        if (document.HasParseError() || !document.IsObject()) {
          LOG(WARNING) << "The link message is not a JSON object; nothing is shown";
          return;
        }
        if (view == nullptr)
          return;
        Modal<UiLinkAlertDialog> dialog(new UiLinkAlertDialog(
            resources_, resources_.findImage(kCloseNormalImage),
            resources_.findImage(kClosePressedImage), resources_.findImage(kAlertImage), false,
            false, Tr("cancel"), Tr("ok")));
        const std::string title = TextMember(document, "title");
        if (!title.empty())
          dialog->SetTitleText(wxString::FromUTF8(title));
        const std::string heading = TextMember(document, "sub_title");
        if (!heading.empty())
          dialog->SetHeading(wxString::FromUTF8(heading));
        // The dialog gets a link handler only when the module gave one; the lambda keeps the
        // callable alive as long as the dialog holds it.
        if (handler->HasLinkHandler()) {
          dialog->SetLinkHandler(
              [handler](const std::string& url) { return handler->CallLink(url); });
        }
        const wxRect area = WorkArea(view);
        const wxString ok = Tr("ok");
        // Both requested lengths are clamped against the display's work area, so a missing "width"
        // becomes 200 scaled.
        dialog->SetContent(
            view, ClampRequestedLength(IntMember(document, "width"), resources_.scale, area.width),
            ClampRequestedLength(IntMember(document, "height"), resources_.scale, area.height),
            TextMember(document, "link"), &ok);
        dialog.Run(view);
      });
    } else if (IsCommand(message, kOpenInputDialogCommand)) {
      // Input, sheet-tip and progress-start commands act only when sent on the user-interface
      // thread; from any other thread they answer true and do nothing. The input answer is written
      // back into the message, so it has to run inside this call.
      if (DispatchQueue::IsCurrentMainThread())
        OpenInput(message);
    } else if (IsCommand(message, kShowSheetTipCommand)) {
      if (DispatchQueue::IsCurrentMainThread())
        ShowSheetTip(message);
    } else if (IsCommand(message, kStartProgressCommand)) {
      if (DispatchQueue::IsCurrentMainThread())
        StartProgress(message);
    } else if (IsCommand(message, kNotifyProgressCommand) ||
               IsCommand(message, kNotifyProgressFinishCommand)) {
      // Progress notifications may come from any thread; NotifyProgress does its work inside the
      // link's Use.
      NotifyProgress(message, IsCommand(message, kNotifyProgressFinishCommand));
    } else if (IsCommand(message, kCancelProgressCommand)) {
      // Without a text, nothing is cancelled.
      if (message->text != nullptr) {
        progress_.Use(
            [message](UiProgressDialog& progress) { progress.CancelFromOwner(message->text); });
      }
    } else {
      return false;
    }
  } catch (const std::exception& e) {
    LOG(ERROR) << "Handling " << message->command << " failed: " << e.what();
  }
  return true;
}

void DialogService::OpenAbout() {
  wxWindow* view = View();
  if (view == nullptr)
    return;
  Modal<UiAboutDialog> about(new UiAboutDialog(resources_, resources_.findImage(kCloseNormalImage),
                                               resources_.findImage(kClosePressedImage),
                                               BASUtilityString::ToUtf8(BuildYearW())));
  const wxString empty;
  // An empty message string; the about box is 500 × 360 scaled.
  about->SetContent(view, ScaleOf(resources_, 500), ScaleOf(resources_, 360), &empty, nullptr);
  about.Run(view);
}

void DialogService::OpenSettings() {
  wxWindow* view = View();
  if (view == nullptr)
    return;
  Modal<UiSettingDialog> settings(
      new UiSettingDialog(resources_, resources_.findImage(kCloseNormalImage),
                          resources_.findImage(kClosePressedImage), false, Tr("cancel"), Tr("ok")));
  settings->SetTitleText(Tr("settings"));
  settings->SetLanguageCode(languageCode_);
  settings->SetRequestedSize(nullptr, ScaleOf(resources_, 600), ScaleOf(resources_, 240));
  wxWindow* active = wxGetActiveWindow();
  // The dialog is owned by the active window when there is one, else by the view's top-level
  // window. Anything but the first button leaves the language and the stored default unchanged.
  if (settings.Run(active != nullptr ? active : wxGetTopLevelParent(view)) != kFirstButtonResult) {
    return;
  }
  // The defaults are written only when the standard set exists; the in-memory code changes either
  // way.
  languageCode_ = settings->ChosenCode();
  if (BASUserDefaults* defaults = BASUserDefaults::StandardUserDefaults(); defaults != nullptr)
    defaults->SetInt(kLanguageDefault, languageCode_);
  wxString notice = wxString::FromUTF8(
      FillValue(Tr("language-change-tip-%s").utf8_string(), ProductDisplayName()));
  if (notice.length() > kNoticeMaxUnits)
    notice.Truncate(kNoticeMaxUnits);
  // The notice has no click action and shows for kSheetDisplayMs.
  ShowNotice(notice, kSheetDisplayMs, nullptr);
}

// A null owner falls back to the view; with neither, it answers false and shows nothing.
// withCancel adds the cancel button.
bool DialogService::RunMessageBox(wxWindow* owner, const wxString& text, int width,
                                  bool withCancel) {
  if (owner == nullptr)
    owner = View();
  if (owner == nullptr)
    return false;
  Modal<UiAlertDialog> dialog(new UiAlertDialog(
      resources_, resources_.findImage(kCloseNormalImage), resources_.findImage(kClosePressedImage),
      resources_.findImage(kAlertImage), withCancel, Tr("cancel"), Tr("ok")));
  dialog->SetTitleText(Tr("notice"));
  dialog->SetContent(owner, width, 0, &text, nullptr);
  return dialog.Run(owner) == kFirstButtonResult;
}

UiSheetDialog* DialogService::SheetTip() const {
  // Only CreateSheetTip registers this kind, always with a UiSheetDialog, so the cast holds.
  return static_cast<UiSheetDialog*>(registry_.Find(DialogKind::kSheetTip));
}

bool DialogService::SheetTipVisible() const {
  const UiSheetDialog* sheet = SheetTip();
  return sheet != nullptr && sheet->IsShown();
}

// Does nothing without a sheet tip. The click action is replaced on every call, so an earlier
// notice's action does not carry over, and an empty one clears it.
void DialogService::ShowNotice(const wxString& text, int displayMs,
                               std::function<void()> clickAction) {
  UiSheetDialog* sheet = SheetTip();
  if (sheet == nullptr)
    return;
  sheet->SetClickAction(std::move(clickAction));
  sheet->SetNotice(text);
  sheet->ShowFor(true, displayMs);
}

// On the first button with a non-empty trimmed answer, result becomes 1 and wideText points to a
// malloc'd copy that the sender frees. Otherwise the message keeps its result and text.
void DialogService::OpenInput(CommandMessage* message) {
  wxWindow* view = View();
  if (view == nullptr)
    return;
  Modal<UiInputDialog> dialog(new UiInputDialog(
      resources_, resources_.findImage(kCloseNormalImage), resources_.findImage(kClosePressedImage),
      resources_.findImage(kAlertImage), true, Tr("cancel"), Tr("ok"), Tr("password") + ":"));
  dialog->SetTitleText(Tr("notice"));
  const wxString text(WideOf(message->wideText));
  const wxString confirm = Tr("OK");
  dialog->SetContent(view, ScaleOf(resources_, 470), ScaleOf(resources_, 180), &text, &confirm);
  // A non-null payload is read as a wide hint string.
  if (message->payload != nullptr)
    dialog->SetHint(wxString(static_cast<const wchar_t*>(message->payload)));
  if (dialog.Run(view) != kFirstButtonResult)
    return;
  // Trimming turns L"  abcd \r\n" into L"abcd", and an empty result counts as no answer.
  const std::wstring answer = TrimAnswer(dialog->GetInputText().ToStdWstring());
  if (answer.empty())
    return;
  wchar_t* copy = HeapCopy(answer);
  if (copy == nullptr)
    return;
  message->result = 1;
  message->wideText = copy;
}

// Nothing starts without an attached progress dialog and a parameters object. Missing members read
// as empty or 0, so auto-close is on only for a non-zero integer.
void DialogService::StartProgress(const CommandMessage* message) {
  UiProgressDialog* progress = progress_.Peek();
  if (progress == nullptr)
    return;
  rapidjson::Document parsed;
  const rapidjson::Value* payload = ParametersObject(message, kStartProgressCommand, &parsed);
  if (payload == nullptr)
    return;
  UiProgressDialog::Start start;
  start.deviceId = TextMember(*payload, "device_id");
  start.title = wxString::FromUTF8(TextMember(*payload, "title"));
  start.outputDir = wxString::FromUTF8(TextMember(*payload, "output_dir"));
  start.description = TextMember(*payload, "desc");
  start.autoClose = IntMember(*payload, "auto_close_when_finish") != 0;
  if (const auto* block = static_cast<const OstrevanProgressBlock*>(message->object);
      block != nullptr) {
    if (const auto* image = static_cast<const wxBitmap*>(block->image);
        image != nullptr && image->IsOk()) {
      // A copy of the pixels: the module may free its picture once the send returns.
      start.image = wxBitmap(image->ConvertToImage());
    }
    // The callback and its two values are copied into onClose, so they stay usable after the block
    // is gone.
    if (block->callback != nullptr) {
      start.onClose = [callback = block->callback, first = block->firstValue,
                       second = block->secondValue] { callback(first, second); };
    }
  }
  progress->StartProgress(std::move(start));
}

// A done or total of 0 leaves the current value in place; result is passed to AddError on every
// notification.
void DialogService::NotifyProgress(const CommandMessage* message, bool finish) {
  // Under the link's lock: the dialog cannot be destroyed while this runs.
  progress_.Use([this, message, finish](UiProgressDialog& progress) {
    ProgressRun& run = progress.Run();
    if (message->progressDone != 0)
      run.SetValue(message->progressDone);
    if (message->progressTotal != 0)
      run.SetTotal(message->progressTotal);
    run.AddError(message->result);
    if (message->object != nullptr)
      run.SetText(wxString(static_cast<const wchar_t*>(message->object)).utf8_string());
    if (const auto* image = static_cast<const wxBitmap*>(message->payload);
        image != nullptr && image->IsOk()) {
      // The pixels are copied now, while the sender's picture is certainly alive; the window's
      // bitmap is made from the copy on the user-interface thread.
      auto pixels = std::make_shared<wxImage>(image->ConvertToImage());
      // The bitmap is built later on the user-interface thread and applied only if a dialog is
      // still attached by then.
      Later([this, pixels] {
        if (UiProgressDialog* dialog = progress_.Peek(); dialog != nullptr)
          dialog->SetImage(wxBitmap(*pixels));
      });
    }
    // Marked finished last, after the values, total, errors and text of this notification are in
    // place.
    if (finish)
      run.MarkFinished();
  });
}

// Does nothing without a sheet tip or a parameters object.
void DialogService::ShowSheetTip(const CommandMessage* message) {
  UiSheetDialog* sheet = SheetTip();
  if (sheet == nullptr)
    return;
  rapidjson::Document parsed;
  const rapidjson::Value* payload = ParametersObject(message, kShowSheetTipCommand, &parsed);
  if (payload == nullptr)
    return;
  // The click action is cleared in both branches, so a module's tip never keeps the crash notice's
  // folder action.
  sheet->SetClickAction(nullptr);
  // A non-zero "show" shows the message for kSheetDisplayMs; 0 or a missing "show" hides the strip
  // and then clears its text.
  if (IntMember(*payload, "show") != 0) {
    sheet->SetNotice(wxString::FromUTF8(TextMember(*payload, "message")));
    sheet->ShowFor(true, kSheetDisplayMs);
  } else {
    sheet->ShowFor(false, 0);
    sheet->SetNotice(wxString());
  }
}

}  // namespace ostrevan::shell
