// The product's identity values and the two folders built from them: the dated temporary
// product folder and the personal product folder in the user's documents folder.
//
// Every function returns a fresh string the caller owns and is safe from any thread.
#ifndef OSTREVAN_PRODUCT_IDENTITY_H_
#define OSTREVAN_PRODUCT_IDENTITY_H_

#include <string>

namespace ostrevan {

// The desktop host's program file, in the product's bin folder and in an add-in's Bin folder.
inline constexpr char kHostProgramFile[] = "ostrevan";

// "Tarvolin".
std::string ProductBrand();
std::wstring ProductBrandW();

// The display name with every '|' of its stored form "Tarvolin|Ostrevan" turned into a space:
// "Tarvolin Ostrevan".
std::string ProductDisplayName();
std::wstring ProductDisplayNameW();

// "2.0.26".
std::string ProductVersion();
std::wstring ProductVersionW();

// The year of this build: the text after the last space of the compiler's build date
// ("Apr 19 2023" gives "2023").
std::wstring BuildYearW();
// The same rule applied to any build date text; the whole text when it holds no space.
std::wstring BuildYearOf(const std::string& buildDate);

// The product's install folder (UTF-8, ending with the separator) and the two folders inside
// it that the desktop host reads: "Resources/" (images) and "I18n/" (translation catalogues).
std::string ProductInstallFolder();
std::string ProductResourcesFolder();
std::string ProductTranslationsFolder();

// The temporary product folder: temporary folder + brand + "-" + the user's id + "/" + today's
// date "%Y%m%d" + "/". The temporary folder is usually shared by every user of the computer,
// so each user has a brand level of their own: a level someone else made first (or anything
// else at a shared name) cannot take another user's logs, crash reports or key screenshots.
// With `create`, missing levels are created: the temporary folder's own with the default mode,
// the brand and date levels private to the user (mode 0700); an existing brand or date level
// that is a symbolic link or belongs to another user is not used, and the result is then
// empty. Without `create` the path is only built.
std::wstring TemporaryProductFolder(bool create);

// The personal product folder for `name`: documents folder + name + "/"; its last level is
// created, errors ignored. When the documents folder is unknown the path is "/" + name + "/".
std::wstring PersonalProductFolder(const std::wstring& name);
// The same for the display name.
std::wstring PersonalProductFolder();

}  // namespace ostrevan

#endif  // OSTREVAN_PRODUCT_IDENTITY_H_
