// The host settings file of a program started without one, when the product is installed below
// the brand's application-data folder (product type 1).
#ifndef OSTREVAN_SHELL_PREFERENCES_FILE_H_
#define OSTREVAN_SHELL_PREFERENCES_FILE_H_

#include <functional>
#include <string>

namespace ostrevan::shell {

// The preferences file for an install folder (ending with the separator), with marker =
// appDataFolder (ending with the separator) + brand + separator:
//   - "" when the marker does not occur in installFolder (case-sensitive substring);
//   - otherwise prefix = installFolder up to and including the first separator at index
//     length(marker) + 1 or later ("" when installFolder is not longer than that, or has no
//     such separator); when the install folder starts with the marker, the prefix ends with the
//     folder right below it;
//   - prefix + "Preferences-Recommend.json" when isFile says that exists, else prefix +
//     "Preferences.json", whether or not that exists.
// isFile is asked about the first name only. Safe from any thread when isFile is.
std::string PreferencesFile(const std::string& installFolder, const std::string& appDataFolder,
                            const std::function<bool(const std::string&)>& isFile);

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_PREFERENCES_FILE_H_
