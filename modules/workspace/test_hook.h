// Drives the workspace from a GUI test with real input events (wxUIActionSimulator), when the
// environment asks for it: OSTREVAN_WORKSPACE_TEST_CONTROL names a folder of request files,
// OSTREVAN_WORKSPACE_TEST_RECORD the file the hook reports to. Without both, nothing happens.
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
#ifndef WORKSPACE_TEST_HOOK_H_
#define WORKSPACE_TEST_HOOK_H_

class wxWindow;
class wxNotebook;

namespace workspace {

// Starts the hook for `window` when the environment asks for it; it stops with the window.
void StartTestHook(wxWindow* window, wxNotebook* book);

}  // namespace workspace

#endif  // WORKSPACE_TEST_HOOK_H_
