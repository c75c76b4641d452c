// The window-manager requests on GTK 3, where a wxWindow's handle is its GtkWidget.
#include "pane/window_manager.h"

#include <gtk/gtk.h>
#include <stdlib.h>
#include <wx/window.h>

namespace {

GtkWindow* TopLevelOf(wxWindow* frame) {
  if (frame == nullptr) {
    return nullptr;
  }
  GtkWidget* widget = frame->GetHandle();
  if (widget == nullptr || !GTK_IS_WINDOW(widget)) {
    return nullptr;
  }
  return GTK_WINDOW(widget);
}

GdkWindowEdge GdkEdgeOf(PaneResizeEdge edge) {
  switch (edge) {
    case PaneResizeEdge::kLeft:
      return GDK_WINDOW_EDGE_WEST;
    case PaneResizeEdge::kRight:
      return GDK_WINDOW_EDGE_EAST;
    case PaneResizeEdge::kTop:
      return GDK_WINDOW_EDGE_NORTH;
    case PaneResizeEdge::kBottom:
      return GDK_WINDOW_EDGE_SOUTH;
    case PaneResizeEdge::kTopLeft:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case PaneResizeEdge::kTopRight:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case PaneResizeEdge::kBottomLeft:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case PaneResizeEdge::kBottomRight:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

}  // namespace

void PaneChooseDisplayBackend() {
  // 0: a back end the user named stays.
  setenv("GDK_BACKEND", "x11", 0);
}

bool PaneOpenDisplay(int patienceMs) {
  constexpr int kStepMs = 100;
  for (int waited = 0;; waited += kStepMs) {
    // The first display opened becomes the default one, which the toolkit's start then takes;
    // the toolkit itself is not started here, so that it starts as it would have (its locale
    // rule included).
    if (gdk_display_open(nullptr) != nullptr)
      return true;
    if (waited >= patienceMs)
      return false;
    g_usleep(kStepMs * 1000);
  }
}

bool PaneBeginMoveDrag(wxWindow* frame, int button, int screenX, int screenY) {
  GtkWindow* window = TopLevelOf(frame);
  if (window == nullptr) {
    return false;
  }
  gtk_window_begin_move_drag(window, button, screenX, screenY, GDK_CURRENT_TIME);
  return true;
}

bool PaneBeginResizeDrag(wxWindow* frame, PaneResizeEdge edge, int button, int screenX,
                         int screenY) {
  GtkWindow* window = TopLevelOf(frame);
  if (window == nullptr) {
    return false;
  }
  gtk_window_begin_resize_drag(window, GdkEdgeOf(edge), button, screenX, screenY, GDK_CURRENT_TIME);
  return true;
}

bool PaneShowVerticalScrollBar(wxWindow* multiLineText, bool show) {
  // A multi-line text box is a text view inside a scrolled window, which is the box's own
  // widget. Overlay bars appear only while the pointer moves; the rule wants a bar one can see.
  GtkWidget* widget = multiLineText == nullptr ? nullptr : multiLineText->GetHandle();
  if (widget == nullptr || !GTK_IS_SCROLLED_WINDOW(widget)) {
    return false;
  }
  GtkScrolledWindow* scrolled = GTK_SCROLLED_WINDOW(widget);
  gtk_scrolled_window_set_overlay_scrolling(scrolled, FALSE);
  gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_NEVER,
                                 show ? GTK_POLICY_ALWAYS : GTK_POLICY_EXTERNAL);
  return true;
}
