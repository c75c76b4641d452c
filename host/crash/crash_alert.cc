#include "crash/crash_alert.h"

#include <glog/logging.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include "marrow/utility_string.h"
#include "ostrevan/host_settings.h"
#include "ostrevan/product_identity.h"
#include "pane/window_manager.h"
#include "shell/dialogs/dialog_kit.h"
#include "shell/dialogs/message_dialogs.h"
#include "shell/resources.h"

namespace ostrevan::crash {
namespace {

// The alert's size, scaled.
constexpr int kAlertWidth = 400;
constexpr int kAlertHeight = 180;

}  // namespace

void ShowCrashAlert(const std::string& folder, int language, float scale) {
  using namespace ostrevan::shell;
  PaneChooseDisplayBackend();
  static char programName[] = "ostrevan-crash-report";
  int argc = 1;
  char* argv[] = {programName, nullptr};
  wxApp::SetInstance(new wxApp);
  if (!PaneOpenDisplay(5000) || !wxEntryStart(argc, argv)) {
    LOG(ERROR) << "No display: the crash alert is not shown";
    return;
  }
  wxInitAllImageHandlers();
  UseCatalogue(language);
  // The colours of the dialogs come from the product's option file, as in the host.
  LoadOptionSet(BASUtilityString::ToWide(ProductInstallFolder() + "Option.json"));
  {
    // The reporter has no host: it loads what the alert draws with itself, as the host does.
    ImageTable images;
    FontTables fonts;
    fonts.Fill(scale);
    DialogResources resources;
    resources.scale = scale;
    resources.findImage = [&images](const std::string& name) { return images.Find(name); };
    resources.findFont = [&fonts](FontTable table, const std::string& key) {
      return fonts.Find(table, key);
    };
    // The translation and the folder are joined as texts, never through a format.
    const wxString message = Tr("appplication-crash-warning") + " " + wxString::FromUTF8(folder);
    const wxString open = Tr("open");
    UiAlertDialog alert(resources, images.Find(kCloseNormalImage), images.Find(kClosePressedImage),
                        images.Find(kAlertImage),
                        /*showSecondButton=*/false, Tr("cancel"), Tr("ok"));
    // The title says which program stopped.
    alert.SetTitleText(wxString::FromUTF8(ProductDisplayName()));
    alert.SetContent(nullptr, ScaleOf(resources, kAlertWidth), ScaleOf(resources, kAlertHeight),
                     &message, &open);
    alert.RunModal(nullptr);
  }
  wxEntryCleanup();
}

}  // namespace ostrevan::crash
