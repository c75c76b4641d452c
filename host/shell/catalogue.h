// The host's translation keys and the one way a value goes into a translated text.
#ifndef OSTREVAN_SHELL_CATALOGUE_H_
#define OSTREVAN_SHELL_CATALOGUE_H_

#include <string>
#include <string_view>

namespace ostrevan::shell {

// The translation domain of every text the host shows; the catalogue files are
// <translations folder>/<language folder>/LC_MESSAGES/Platform.mo.
inline constexpr char kTranslationDomain[] = "Platform";

// Every key the host looks up, spelt exactly as the modules and dialogs know them (typos
// included). A key ending in "-%s" takes one value (see FillValue). Both catalogues hold them
// all; the catalogue test checks that against this list.
inline constexpr const char* kTranslationKeys[] = {
    "ok",
    "OK",
    "cancel",
    "notice",
    "settings",
    "password",
    "server-crash-warning",
    "language-change-tip-%s",
    "appplication-crash-warning",
    "open",
    "open-folder",
    "failed",
    "finish",
    "version",
    "more-info-visit-%s",
    "general",
    "language",
    "new-version-found-tip",
    "read-more-versions",
    "remind-me-later",
    "update-now",
    "update-download",
    "update-total",
    "close-app-desc",
    "downloading-update",
    "new-version-found-%s",
    "is-lastest-version-%s",
    "update-failed-check-network",
    "download-failed-check-network",
    "update-close-copies",
    "update-install-failed",
    // The About box's rights line: the value is the build year and the brand.
    "copyright-%s",
};

// The placeholder a translation marks the value's place with.
inline constexpr std::string_view kValuePlaceholder = "%s";

// `translation` with its first "%s" replaced by `value`, as plain text: a translation is never a
// printf format, so any other '%' sequence (or a second "%s") stays as it is, and a "%s" inside
// `value` is not replaced again. A translation without "%s" comes back unchanged.
std::string FillValue(std::string_view translation, std::string_view value);

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_CATALOGUE_H_
