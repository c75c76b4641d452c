// Start-up state that the host's configuration files provide: the host settings file (the
// settings set "HOST") with the Android server and service paths, and the option set "url" with
// the URL table and the product type.
//
// The loaders run during start-up, before anyone reads the values; afterwards the accessors are
// safe from any thread. Pointers handed out (URL texts, Android paths) are owned here and stay
// valid for the life of the process, also when a loader runs again.
#ifndef OSTREVAN_HOST_SETTINGS_H_
#define OSTREVAN_HOST_SETTINGS_H_

#include <cstdint>
#include <string>

namespace ostrevan {

// The URL table's keys, in the order the table is filled from the option set.
inline constexpr const char* kUrlKeys[] = {
    "url:help",
    "url:support",
    "url:feedback",
    "url:question",
    "url:brand",
    "url:product",
    "url:facebook",
    "url:twitter",
    "url:google",
    "url:driver",
    "url:history",
    "url:apk_url",
    "url:android:not:recognize:support",
    "url:install:apk",
    "url:android:usb:debug:faq",
    "url:android:usb:connect:fail",
    "url:android:factory:reset",
    "url:privacy-policy",
    "email:support",
};

// The colour keys of the option set, read by the dialogs with BASUserDefaults::GetRGB.
inline constexpr char kColorButtonNormal[] = "color:common:button:normal";
inline constexpr char kColorButtonPressed[] = "color:common:button:pressed";
inline constexpr char kColorTitleBackground[] = "color:title:background";
inline constexpr char kColorCategorySelectedBackground[] = "color:title:category:select:background";
inline constexpr char kColorSettingsBackground[] = "color:setting:general:background";
inline constexpr char kColorSettingsBorder[] = "color:setting:general:border";
// The accent pair: the update list's "update now" button.
inline constexpr char kColorAccentButtonNormal[] = "color:common:button:accent:normal";
inline constexpr char kColorAccentButtonPressed[] = "color:common:button:accent:pressed";
inline constexpr const char* kColorKeys[] = {
    kColorButtonNormal,       kColorButtonPressed,
    kColorTitleBackground,    kColorCategorySelectedBackground,
    kColorSettingsBackground, kColorSettingsBorder,
    kColorAccentButtonNormal, kColorAccentButtonPressed,
};

// Takes `file` as the host settings file (also when it cannot be loaded) and loads it as the
// settings set "HOST". When the set has "ANDROID_SERVER_PATH", the texts of that member and of
// "ANDROID_SERVICE_PATH" become the Android server and service paths, but only when both name
// existing files; otherwise neither is stored. Returns whether the set loaded.
bool LoadHostSettings(const std::wstring& file);

// Takes `file` as the host settings file without loading it and without counting it as given
// on the command line (the preferences file of a program started without an argument).
void SetHostSettingsFile(const std::wstring& file);

// The host settings file, or "" when none was given.
std::wstring HostSettingsFile();
// True once LoadHostSettings has run.
bool StartedWithHostSettingsFile();

// The Android server and service paths; "" (never null) when not set. Owned here.
const wchar_t* AndroidServerPath();
const wchar_t* AndroidServicePath();

// Loads `file` as the option set "url", fills the URL table from it (the nineteen URL and
// e-mail keys; a key the file lacks is stored as "") and takes "product:type" as the product
// type. Returns false, leaving the table empty and the type 0, when the file does not load.
bool LoadOptionSet(const std::wstring& file);

// The URL table's UTF-8 text for `key`; "" (never null) when the key is not in the table or is
// null. Owned here.
const char* FindUrl(const char* key);

// "product:type" of the option set; 0 when it was not loaded.
int32_t ProductType();

// Tests only: forgets the host settings file, the Android paths, the URL table and the product
// type. Pointers handed out earlier stay valid.
void ResetHostSettingsForTesting();

}  // namespace ostrevan

#endif  // OSTREVAN_HOST_SETTINGS_H_
