// The desktop host program: start-up, the user-interface thread's event loop, shutdown.
#include <glog/logging.h>
#include <libxml/parser.h>
#include <libxml/xmlversion.h>
#include <wx/app.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/log.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "crash/crash_report.h"
#include "marrow/dbg_report.h"
#include "marrow/instance_lock.h"
#include "marrow/owned_text.h"
#include "marrow/system_info.h"
#include "marrow/user_defaults.h"
#include "marrow/utility_app.h"
#include "marrow/utility_file.h"
#include "marrow/utility_string.h"
#include "marrow/utility_sys.h"
#include "ostrevan/host_lifecycle.h"
#include "ostrevan/host_logging.h"
#include "ostrevan/host_settings.h"
#include "ostrevan/platform_commands.h"
#include "ostrevan/product_identity.h"
#include "pane/dispatch_queue.h"
#include "pane/window_manager.h"
#include "shell/dialogs/dialog_service.h"
#include "shell/display.h"
#include "shell/language.h"
#include "shell/main_frame.h"
#include "shell/preferences_file.h"
#include "shell/resources.h"
#include "shell/window_services.h"

namespace ostrevan::shell {
namespace {

// The oldest libxml2 whose parser the modules' XML relies on.
constexpr int kLibxmlVersion = 20701;
constexpr int kProductTypeWithPreferences = 1;

// The user's settings, the manifest, the option set and the host settings file, in that order.
void LoadSettings(int argc, char** argv) {
  BASUserDefaults::InitStandardUserDefaults(ProductBrandW().c_str(), ProductDisplayNameW().c_str());
  const std::wstring install = BASUtilityString::ToWide(ProductInstallFolder());
  BASUserDefaults::InitUserDefaults("ApplicationManifest",
                                    (install + L"ApplicationManifest.json").c_str());
  LoadOptionSet(install + L"Option.json");
  if (argc > 1) {
    // Only the first argument counts.
    LoadHostSettings(BASUtilityString::ToWide(argv[1]));
  } else if (ProductType() == kProductTypeWithPreferences) {
    const std::string appData =
        BASUtilityString::ToUtf8(BASTakeWide(BASUtilitySys::GetAppDataDir()));
    // PreferencesFile adds the brand folder to the application-data folder itself.
    SetHostSettingsFile(BASUtilityString::ToWide(
        PreferencesFile(ProductInstallFolder(), appData, [](const std::string& file) {
          return BASUtilityFile::IsFileExist(BASUtilityString::ToWide(file).c_str());
        })));
  }
}

// The crash dump's path and the log folder, fixed at start-up for the crash reporter.
crash::ReporterArguments g_crashReport;

// Logs into the dated product folder and arms the crash filter with a dump path beside the
// logs, fixed now so that the crash path has nothing left to compute.
void StartLoggingAndCrashFilter() {
  StartHostLogging("ostrevan");
  const std::string logFolder = UseProductLogFolder();
  g_crashReport.logFolder = logFolder;
  LOG(INFO) << "SysInfoStr: "
            << BASSystemInfo::ToJson(ProductDisplayName().c_str(), ProductVersion().c_str(),
                                     BASUtilitySys::GetSystemInfo());
  g_crashReport.dumpPath = CrashDumpPathIn(logFolder);
  if (!g_crashReport.dumpPath.empty()) {
    BASDbgReport::RegisterCrashFilter(BASUtilityString::ToWide(g_crashReport.dumpPath).c_str(),
                                      nullptr, nullptr);
  }
}

// Once the language and the scale are known, the filter gets its reporter, the program beside
// this one; until then a crash leaves the dump alone.
void SetCrashReporter(int language, float scale) {
  if (g_crashReport.dumpPath.empty()) {
    return;
  }
  g_crashReport.pid = BASUtilitySys::GetProcessId();
  g_crashReport.language = language;
  g_crashReport.scale = scale;
  const std::string program =
      std::filesystem::path(BASUtilityString::ToUtf8(BASTakeWide(BASUtilityApp::GetAppModule())))
          .replace_filename(crash::kReporterProgram)
          .string();
  BASDbgReport::SetReporter(program, crash::ToArgumentList(g_crashReport));
}

// SIGTERM or Ctrl-C close the frame as its own close would, except that no module can keep the
// program open: they are asked, then the frame goes. Arrives on the base library's watcher
// thread; the close itself runs on the user-interface thread (a closure queued after the
// queue's shutdown is dropped, so a late request does nothing).
void CloseOnInterrupt() {
  BASUtilitySys::SetInterruptHandler([] {
    DispatchQueue::DispatchAsync(DispatchQueue::DispatchGetMainQueue(),
                                 new DispatchQueue::Closure([] {
                                   LOG(INFO) << "Asked to end by a signal";
                                   if (wxWindow* frame = wxTheApp->GetTopWindow()) {
                                     frame->Close(true);
                                   }
                                 }));
  });
}

// wxWidgets' own messages go to the host's log instead of message boxes.
class GlogTarget : public wxLog {
 protected:
  void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override {
    const std::string utf8 = text.utf8_string();
    if (level <= wxLOG_Error) {
      LOG(ERROR) << "wx: " << utf8;
    } else if (level == wxLOG_Warning) {
      LOG(WARNING) << "wx: " << utf8;
    } else {
      LOG(INFO) << "wx: " << utf8;
    }
  }
};

int LanguageCodeInForce() {
  const BASUserDefaults* defaults = BASUserDefaults::StandardUserDefaults();
  return ChooseLanguageCode(defaults == nullptr ? nullptr : defaults->GetValueObject("language"),
                            std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

float ScreenScale() {
  const BASUserDefaults* defaults = BASUserDefaults::StandardUserDefaults();
  const wxSize pixelsPerInch = wxScreenDC().GetPPI();
  return DisplayScale(pixelsPerInch.GetWidth(),
                      defaults == nullptr ? nullptr : defaults->GetValueObject("DPI"));
}

class HostApp : public wxApp {
 public:
  bool OnInit() override {
    delete wxLog::SetActiveTarget(new GlogTarget);
    wxInitAllImageHandlers();
    const int language = LanguageCodeInForce();
    UseCatalogue(language);
    const float scale = ScreenScale();
    SetCrashReporter(language, scale);
    const wxDisplay display(0u);
    const wxRect screen = display.GetGeometry();
    const wxRect work = display.GetClientArea();
    const WindowPlace place =
        MainWindowPlace(scale, screen.GetWidth(), screen.GetHeight(),
                        ScreenArea{work.GetX(), work.GetY(), work.GetWidth(), work.GetHeight()});
    LOG(INFO) << "Display scale " << scale << ", main window " << place.width << "x" << place.height
              << " at " << place.left << "," << place.top;
    services_ = std::make_unique<HostWindowServices>(scale);
    HostWindowServices* services = services_.get();
    DialogResources resources;
    resources.scale = scale;
    resources.findImage = [services](const std::string& name) {
      return services->Images().Find(name);
    };
    resources.findFont = [services](FontTable table, const std::string& key) {
      return services->FindFont(table, key);
    };
    dialogs_ = std::make_unique<DialogService>(std::move(resources), language);
    services_->SetDialogService(dialogs_.get());
    SetPlatformWindowServices(services_.get());
    auto* frame = new MainFrame(place, scale, services_.get());
    frame->SetTitle(wxString::FromUTF8(ProductDisplayName()));
    frame->Show();
    return true;
  }

  // The user's settings are written here and nowhere else, once, while the toolkit still runs.
  int OnExit() override {
    SetPlatformWindowServices(nullptr);
    if (BASUserDefaults* defaults = BASUserDefaults::StandardUserDefaults(); defaults != nullptr) {
      defaults->WriteAll();
    }
    xmlCleanupParser();
    return wxApp::OnExit();
  }

 private:
  // Outlives the frame; modules may still send until the services are removed in OnExit.
  std::unique_ptr<HostWindowServices> services_;
  std::unique_ptr<DialogService> dialogs_;  // outlives the frame and its sheet tip
};

}  // namespace
}  // namespace ostrevan::shell

wxIMPLEMENT_APP_NO_MAIN(ostrevan::shell::HostApp);

int main(int argc, char** argv) {
  using namespace ostrevan;
  const std::string lockName = "Global_" + ProductDisplayName() + "_" + ProductVersion();
  BASInstanceLock instanceLock = BASUtilitySys::AcquireInstanceLock(lockName.c_str());
  if (!instanceLock) {
    // Another copy runs (or no lock can be made): leave without a trace.
    return 0;
  }
  BASUtilitySys::IgnoreBrokenPipe();
  // Backups, decrypted databases and reports hold a person's chats; adb and the decrypter,
  // which write some of them, inherit this.
  BASUtilitySys::KeepNewFilesPrivate();
  StartHostPools();

  shell::LoadSettings(argc, argv);
  shell::StartLoggingAndCrashFilter();
  xmlInitParser();
  xmlCheckVersion(shell::kLibxmlVersion);
  PaneChooseDisplayBackend();
  shell::CloseOnInterrupt();

  wxEntry(argc, argv);

  // Normally the frame's close already stopped the queue; a loop that ended otherwise has not.
  BASUtilitySys::SetInterruptHandler({});
  DispatchQueue::DispatchQueueShutdown();
  MarkShuttingDown();
  EndHostPools();
  instanceLock.Release();
  LOG(INFO) << "OnDestroy";
  MarkLoggingStopped();
  google::ShutdownGoogleLogging();
  // The exit status is 0 also when the frame could not be made: nothing is shown either way.
  return 0;
}
