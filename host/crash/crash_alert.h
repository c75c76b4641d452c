// The alert that tells the user about a crash: the translated warning followed by the folder
// that holds the report, with an "open" button. Runs its own event loop; returns when the
// user closed the alert (however), or at once when no display can be opened.
#ifndef OSTREVAN_CRASH_CRASH_ALERT_H_
#define OSTREVAN_CRASH_CRASH_ALERT_H_

#include <string>

namespace ostrevan::crash {

void ShowCrashAlert(const std::string& folder, int language, float scale);

}  // namespace ostrevan::crash

#endif  // OSTREVAN_CRASH_CRASH_ALERT_H_
