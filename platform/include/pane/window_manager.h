// What the view library asks of the desktop's window manager for the host's borderless frame:
// the display back end to start with, and handing a pointer press over to an interactive move
// or resize; and the scroll-bar rule of a text box, which the toolkit leaves to the desktop.
//
// Call these on the user-interface thread only (the first before the window toolkit starts).
#ifndef PANE_WINDOW_MANAGER_H_
#define PANE_WINDOW_MANAGER_H_

#include "pane/export.h"

class wxWindow;

// Chooses the X11 display back end unless the user chose one (GDK_BACKEND set): the frame
// places its top-level windows itself (centring, moving, resizing), which Wayland forbids;
// XWayland serves Wayland desktops. Must run before the window toolkit initialises.
PANE_API void PaneChooseDisplayBackend();

// Opens the display for the window toolkit, trying again every 100 ms for up to `patienceMs`
// milliseconds; false when it never opened. The crash reporter starts while the crashed program
// is still being torn down, and then the first attempt sometimes fails (seen with two crash
// tests running side by side, one in a few runs). Call it just before the toolkit starts, which
// then takes this display.
PANE_API bool PaneOpenDisplay(int patienceMs);

// The edge or corner an interactive resize drags.
enum class PaneResizeEdge {
  kLeft = 1,
  kRight,
  kTop,
  kBottom,
  kTopLeft,
  kTopRight,
  kBottomLeft,
  kBottomRight,
};

// Starts the window manager's interactive move of the top-level window `frame` for a press of
// mouse button `button` (1 = left) at screen point (x, y). Without window-manager support the
// toolkit emulates the move itself. Returns false when `frame` has no native top-level window.
PANE_API bool PaneBeginMoveDrag(wxWindow* frame, int button, int screenX, int screenY);

// The same for an interactive resize by `edge`.
PANE_API bool PaneBeginResizeDrag(wxWindow* frame, PaneResizeEdge edge, int button, int screenX,
                                  int screenY);

// Shows or hides the vertical scroll bar of a multi-line text box (wxTextCtrl with
// wxTE_MULTILINE) as a classic, always visible bar; hidden, the text still scrolls with the
// caret and the wheel. Returns false for any other window.
PANE_API bool PaneShowVerticalScrollBar(wxWindow* multiLineText, bool show);

#endif  // PANE_WINDOW_MANAGER_H_
