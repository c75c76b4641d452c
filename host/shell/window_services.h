// The host's answers to the platform commands that need its windows or its resource tables:
// the maximize toggle, images, fonts, the display scale, the module-window table, the update
// check's view and the queued re-send of "LIBCOMM_COMMAND_READY_START_SERVER"; and the pass
// that creates the module windows of the manifest.
//
// HandleWindowCommand is safe from any thread (window work is queued to the user-interface
// thread); every other member function runs on the user-interface thread.
#ifndef OSTREVAN_SHELL_WINDOW_SERVICES_H_
#define OSTREVAN_SHELL_WINDOW_SERVICES_H_

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/window.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "marrow/thread_annotations.h"
#include "ostrevan/platform_commands.h"
#include "shell/font_keys.h"
#include "shell/resources.h"

namespace ostrevan::shell {

class DialogService;
class MainFrame;

class HostWindowServices : public PlatformWindowServices {
 public:
  explicit HostWindowServices(float scale) : scale_(scale) {}

  void HandleWindowCommand(CommandMessage* message) override;

  // The frame whose windows the commands act on; null when it goes.
  void SetFrame(MainFrame* frame);

  // Fills both font tables (once; later calls do nothing).
  void FillFontTables() { fonts_.Fill(scale_); }

  // The font of `table` under `key`, or null. Owned here for the process.
  const wxFont* FindFont(FontTable table, const std::string& key) const {
    return fonts_.Find(table, key);
  }

  // Creates the window of every loaded module the usable manifest lists, parented to `view`
  // where the entry asks for it, and keeps the handles the entries name. Returns whether the
  // manifest was usable.
  bool CreateModuleWindows(wxWindow* view);

  ImageTable& Images() { return images_; }

  // The dialog commands go to `dialogs` (not owned; null: they do nothing). Set before modules
  // load; it must outlive every send.
  void SetDialogService(DialogService* dialogs) { dialogs_ = dialogs; }
  DialogService* Dialogs() const { return dialogs_; }

 private:
  void ToggleMaximize();

  const float scale_;
  DialogService* dialogs_ = nullptr;
  MainFrame* frame_ = nullptr;            // user-interface thread only
  std::atomic<wxWindow*> view_{nullptr};  // read by the update check from any thread
  ImageTable images_;
  // Filled once by FillFontTables before any module loads, only read afterwards.
  FontTables fonts_;
  Mutex handlesMutex_;
  std::map<std::string, wxWindow*, std::less<>> windowHandles_ GUARDED_BY(handlesMutex_);
};

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_WINDOW_SERVICES_H_
