/*
 * Serves the desktop windows' shared resources: PNG images from the product resources folder, the
 * two font tables at one display scale, and the translation catalogue for a language code.
 * ImageTable::Find checks the name before taking the lock, so refused names never reach the cache
 * or the disk. FontTables::Find reads its maps without a lock, so Fill has to run before any
 * reader.
 */
#include "shell/resources.h"

#include <glog/logging.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "lingo/lingo.h"
#include "ostrevan/product_identity.h"
#include "ostrevan/resource_name.h"
#include "shell/language.h"

namespace ostrevan::shell {
namespace {

// Domain passed to AddCatalog; the catalogue file is looked up under this name.
constexpr char kTranslationDomain[] = "Platform";

}  // namespace

ImageTable::ImageTable() = default;

const wxBitmap* ImageTable::Find(const std::string& name) {
  if (!IsPlainFileName(name)) {
    LOG(WARNING) << "Refused the image name \"" << name << "\": not a plain file name";
    return &refused_;
  }
  // The lock spans lookup, load and insert, so two threads asking for one new name read the file
  // once.
  MutexLock lock(mutex_);
  const auto found = images_.find(name);
  if (found != images_.end()) {
    return found->second.get();
  }
  const std::string path = ProductResourcesFolder() + name;
  auto bitmap = std::make_unique<wxBitmap>();
  {
    // A missing or damaged file is an expected answer here, not a message box.
    wxLogNull quiet;
    wxImage image;
    if (image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) {
      *bitmap = wxBitmap(image);
    } else {
      LOG(WARNING) << "Cannot load the image " << path;
    }
  }
  // Stored even when loading failed, as an empty bitmap, so a missing file is not tried again.
  return images_.emplace(name, std::move(bitmap)).first->second.get();
}

void FontTables::Fill(float scale) {
  // The guard makes later calls do nothing, so the scale of the first call is the one kept.
  if (filled_) {
    return;
  }
  filled_ = true;
  for (const FontTable table : {FontTable::kGdi, FontTable::kGdiplus}) {
    auto& fonts = table == FontTable::kGdi ? gdi_ : gdiplus_;
    for (const FontEntry& entry : FontEntries(table)) {
      const int pixels = FontPixelSize(entry.size, scale);
      fonts.emplace(entry.key,
                    std::make_unique<wxFont>(
                        wxFontInfo(wxSize(0, pixels)).FaceName(kFontFace).Bold(entry.bold)));
    }
  }
}

const wxFont* FontTables::Find(FontTable table, const std::string& key) const {
  const auto& fonts = table == FontTable::kGdi ? gdi_ : gdiplus_;
  const auto found = fonts.find(key);
  return found == fonts.end() ? nullptr : found->second.get();
}

void UseCatalogue(int code) {
  wxLocale* locale = CreateLocale(code);
  if (locale == nullptr) {
    LOG(WARNING) << "No locale for language " << code << "; texts show untranslated";
    return;
  }
  // The prefix is registered before AddCatalog so the catalogue lookup searches the product's
  // translations folder.
  wxLocale::AddCatalogLookupPathPrefix(wxString::FromUTF8(ProductTranslationsFolder()));
  if (!locale->AddCatalog(kTranslationDomain)) {
    LOG(WARNING) << "No catalogue \"" << kTranslationDomain << "\" for " << CatalogueFolder(code);
  }
}

}  // namespace ostrevan::shell
