/*
 * Derives the default preferences file from an install folder located below the brand's
 * application-data folder. The recommended file is preferred when the caller's isFile check
 * confirms it exists.
 */
#include "shell/preferences_file.h"

#include "ostrevan/product_identity.h"

namespace ostrevan::shell {
namespace {

constexpr char kSeparator = '/';

}  // namespace

std::string PreferencesFile(const std::string& installFolder, const std::string& appDataFolder,
                            const std::function<bool(const std::string&)>& isFile) {
  const std::string marker = appDataFolder + ProductBrand() + kSeparator;
  if (installFolder.find(marker) == std::string::npos)
    return std::string();
  // The index counts from the start of the install folder, wherever the marker was found.
  const size_t from = marker.size() + 1;
  // Guards the find below, whose start must not pass the end of the string.
  if (installFolder.size() <= from)
    return std::string();
  // For a 10-character marker followed by "Pro/bin/", the search starts at index 11 and finds '/'
  // at 13, so the prefix is marker + "Pro/".
  const size_t separator = installFolder.find(kSeparator, from);
  if (separator == std::string::npos)
    return std::string();
  const std::string prefix = installFolder.substr(0, separator + 1);
  const std::string recommended = prefix + "Preferences-Recommend.json";
  // An empty isFile skips the check and yields the plain file.
  if (isFile && isFile(recommended))
    return recommended;
  return prefix + "Preferences.json";
}

}  // namespace ostrevan::shell
