// How the workspace reaches everything else: the host's platform commands, the backend's
// commands (each with a task of its own) and the phone bridge's phone list, all through the
// command bus. Texts cross as UTF-8 std::string here and are converted at the edge.
//
// Threads: the backend and bridge calls block until their answers are in and belong on worker
// threads; the platform calls that touch windows (fonts, START_PROGRESS) belong on the
// user-interface thread; the rest are safe from any thread.
#ifndef WORKSPACE_BUS_H_
#define WORKSPACE_BUS_H_

#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answers.h"
#include "ostrevan/module_abi.h"

class wxFont;
class DhTask;

namespace workspace {

// Stores the registration; called once, from RegisterModule.
void SetRegistration(PluginRegistration* registration);
// Sends `message` as this module.
void Send(CommandMessage* message);

// Hands a backend result ("LIBMODULE_PLUGIN_SEND_RESULT") to the call waiting for its task;
// other module messages are ignored. Called from the receive entry on the sender's thread.
void RouteModuleMessage(const CommandMessage* message);

// One backend command, run on the calling thread with a fresh task registered for it. Every
// answer is parsed and handed to `onAnswer` in order (answers that do not parse are skipped).
// `onTask`, when set, receives the task before the command is sent (so that another thread can
// ask it to stop). `params` is cleared (overwritten) before returning: it may hold the key.
using AnswerHandler = std::function<void(const rapidjson::Value& answer)>;
void RunBackend(const char* command, std::string* params, const AnswerHandler& onAnswer,
                const std::function<void(std::shared_ptr<DhTask>)>& onTask = {});
// The same with each answer's text as the backend sent it, unparsed (for a reader that parses
// it its own way, as the report stream does).
using AnswerTextHandler = std::function<void(std::string_view answer)>;
void RunBackendText(const char* command, std::string* params, const AnswerTextHandler& onAnswer,
                    const std::function<void(std::shared_ptr<DhTask>)>& onTask = {});

// While `stopped` holds, every backend command in flight is asked to stop (its task's status is
// set to stop, which also ends the adb or decrypter it runs) and RunBackend, RunBackendText and
// ListPhones return at once without sending (no answers; ListPhones nothing). For the window's
// close, so that waiting for its work does not wait for a whole backup; a new window clears it.
void SetBackendStopped(bool stopped);

// A backend command that answers once: its final answer's status and result (a zero status and
// a null result when none came). Blocks like RunBackend.
SingleAnswer AskSingle(const char* command, std::string params);

// A JSON object text of text members, in order.
// (AssJsonUtil::ParamsText: its buffers are wiped, as parameters may hold a key.)
std::string JsonParams(std::initializer_list<std::pair<const char*, std::string_view>> members);

// A phone as the bridge lists it.
struct Phone {
  std::string serial;
  std::string state;
  std::string name;
};
// The phones adb sees; nothing when the bridge did not answer (adb could not run).
std::optional<std::vector<Phone>> ListPhones();

// ---- Platform commands

// The host's display scale (1.0 when it does not answer).
float DisplayScale();
// The host's font for a key such as "font:16:normal"; null when it has none. Host-owned.
const wxFont* HostFont(const char* key);
// The personal product folder and the temporary product folder (UTF-8); empty when the host
// does not answer.
std::string PersonalFolder();
std::string TemporaryFolder();
// Sends one alert with `text` (host copies it), `width` unscaled pixels.
void Alert(const std::wstring& text, int width);
// Asks the person to confirm; `answer` runs later on the user-interface thread with the choice.
void Confirm(const std::wstring& text, int width, std::function<void(bool)> answer);

// The progress dialog. Start on the user-interface thread; feed and finish from any thread.
// `onClosedEarly` runs on the user-interface thread when the person closes the dialog before
// the run finished (the run should then stop).
void StartProgress(const std::string& deviceId, const std::string& outputDir,
                   const std::wstring& title, const std::wstring& text,
                   std::function<void()> onClosedEarly);
void NotifyProgress(int64_t done, int64_t total, const std::wstring& text);
void FinishProgress(int64_t done, int64_t total, int64_t errors, const std::wstring& text);
void CancelProgress(const std::string& deviceId);

// Runs `work` on the user-interface thread, later, through the host's main queue.
void PostToMain(std::function<void()> work);

}  // namespace workspace

#endif  // WORKSPACE_BUS_H_
