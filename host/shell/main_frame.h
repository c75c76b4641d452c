// The host's one top-level window: a borderless frame that the user drags and resizes by its
// edges, and inside it the view, the parent of every module window.
//
// Both live on the user-interface thread; every member function must be called there.
#ifndef OSTREVAN_SHELL_MAIN_FRAME_H_
#define OSTREVAN_SHELL_MAIN_FRAME_H_

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <memory>

#include "pane/controls.h"
#include "shell/display.h"

namespace ostrevan::update {
class UpdateService;
}

namespace ostrevan::shell {

class HostWindowServices;

// The view: a white child covering the frame but for its border. Tells the modules its size.
class MainView : public wxWindow {
 public:
  MainView(wxWindow* parent, const wxPoint& position, const wxSize& size);

 private:
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
};

class MainFrame : public wxFrame {
 public:
  // Creates and fills the frame at `place` with the display scale `scale`: binds the main
  // dispatch queue to it, creates the view and publishes both to `services`, fills the font
  // tables, loads the manifest's modules, then creates the module windows. `services` must
  // outlive the frame.
  MainFrame(const WindowPlace& place, float scale, HostWindowServices* services);
  ~MainFrame() override;

  MainView* View() const { return view_; }
  // The update service; null without the dialog kit.
  update::UpdateService* Updates() const { return updates_.get(); }

  // Flips between covering the primary display's work area and the rectangle the frame had
  // before.
  void ToggleMaximize();

 private:
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnLayoutTimer(wxTimerEvent& event);
  void OnUpdateTimer(wxTimerEvent& event);
  void OnMouseMove(wxMouseEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnClosure(wxThreadEvent& event);
  void LayOutView();

  HostWindowServices* services_;
  float scale_;
  MainView* view_ = nullptr;
  std::unique_ptr<update::UpdateService> updates_;
  wxTimer layoutTimer_;
  wxTimer updateTimer_;
  // True from a press that began a resize until the button is released; while set, size changes
  // only mark the view for layout (layoutPending_), which the layout timer does after the drag.
  bool dragging_ = false;
  bool layoutPending_ = false;
  bool maximized_ = false;
  // Drawn only where a compositing window manager runs.
  DhThemedShadowWnd shadow_;
  wxRect savedRect_;
};

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_MAIN_FRAME_H_
