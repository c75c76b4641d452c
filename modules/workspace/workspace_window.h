// The workspace window: phones, key, backup, the stored backups and their chats. One per
// process, made by the host's manifest pass inside its main view. All functions here run on the
// user-interface thread.
#ifndef WORKSPACE_WORKSPACE_WINDOW_H_
#define WORKSPACE_WORKSPACE_WINDOW_H_

#include <string>

class wxWindow;

namespace workspace {

// Makes the window inside `parent` with the rectangle of the host's parameter text (JSON with
// "rect": [x, y, width, height]); null when `parent` is null or the window exists already.
wxWindow* CreateWorkspaceWindow(wxWindow* parent, const std::string& parameters);

// Follows the host's view to its new size.
void ResizeWorkspaceWindow(int width, int height);

// True while a backup runs: closing the program then would cut it off half-way.
bool WorkspaceVetoesClose();

}  // namespace workspace

#endif  // WORKSPACE_WORKSPACE_WINDOW_H_
