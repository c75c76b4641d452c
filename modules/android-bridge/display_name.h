// The user-facing name of a phone, made from its properties.
#ifndef ANDROID_BRIDGE_DISPLAY_NAME_H_
#define ANDROID_BRIDGE_DISPLAY_NAME_H_

#include <string>
#include <string_view>

namespace android_bridge {

// Brand and model as a person would say them ("google", "Pixel 7" -> "Google Pixel 7"): both
// trimmed of white space, the brand's first letter upper-cased, the brand left out when the
// model already starts with it ("OnePlus", "ONEPLUS A6003" -> "ONEPLUS A6003"). Either part
// alone when the other is empty; the serial when both are. Pure; safe from any thread.
std::string ComposeDisplayName(std::string_view brand, std::string_view model,
                               std::string_view serial);

// `text` without spaces, tabs, carriage returns and line feeds at either end.
std::string_view TrimSpace(std::string_view text);

}  // namespace android_bridge

#endif  // ANDROID_BRIDGE_DISPLAY_NAME_H_
