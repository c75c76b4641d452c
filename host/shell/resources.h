// The resources every window of the desktop programs draws with: the product's images by file
// name, the two font tables at the display scale, and the translation catalogue. Shared by the
// host program and the crash reporter (which has no host but shows an alert).
#ifndef OSTREVAN_SHELL_RESOURCES_H_
#define OSTREVAN_SHELL_RESOURCES_H_

#include <wx/bitmap.h>
#include <wx/font.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "marrow/thread_annotations.h"
#include "shell/font_keys.h"

namespace ostrevan::shell {

// Images of the product's Resources folder by file name, loaded on first use and kept for the
// process (also when loading failed, so a name is read from disk once). Safe from any thread.
class ImageTable {
 public:
  ImageTable();

  // The bitmap for `name`: never null and owned here for the process; the same name gives the
  // same pointer. A name that is not one plain file name (empty, ".", "..", or holding a path
  // separator) is refused and answered with one shared bitmap that draws nothing.
  const wxBitmap* Find(const std::string& name);

 private:
  Mutex mutex_;
  std::map<std::string, std::unique_ptr<wxBitmap>, std::less<>> images_ GUARDED_BY(mutex_);
  const wxBitmap refused_;
};

// Both font tables, face "Arial" at sizes scaled by the display scale. Filled once on the
// user-interface thread before anything reads them; read-only (and so safe from any thread)
// afterwards.
class FontTables {
 public:
  // Fills both tables (once; later calls do nothing).
  void Fill(float scale);
  // The font of `table` under `key`, or null. Owned here for the process.
  const wxFont* Find(FontTable table, const std::string& key) const;

 private:
  bool filled_ = false;
  std::map<std::string, std::unique_ptr<wxFont>, std::less<>> gdi_;
  std::map<std::string, std::unique_ptr<wxFont>, std::less<>> gdiplus_;
};

// Makes the catalogue of language `code` (domain "Platform", from the product's I18n folder)
// the one every window translates with. Call once, on the user-interface thread, after the
// toolkit started. A missing catalogue is logged; texts then show untranslated.
void UseCatalogue(int code);

}  // namespace ostrevan::shell

#endif  // OSTREVAN_SHELL_RESOURCES_H_
