// A simulated phone attached to a private adb server, for tests that run the real adb client.
//
//   phonesim::PhoneDescription phone;
//   phone.properties["ro.product.model"] = "SM-G973F";
//   phone.packages = {"com.whatsapp"};
//   phone.files["sdcard/WhatsApp/Databases/msgstore.db.crypt15"] = bytes;
//   std::string error;
//   auto sim = phonesim::SimulatedPhone::Start(phone, &error);
//   ASSERT_TRUE(sim) << error;
//   phonesim::AdbResult r = sim->RunOnPhone({"shell", "getprop ro.product.model"});
//   // r.exitCode == 0, r.out == "SM-G973F\n"
//
// Start() writes a phone folder in a fresh temporary folder (with /sdcard and /data/local/tmp
// present, as on every phone), starts phone-sim on a free port,
// starts an adb server of its own on another free port and attaches the phone with
// "adb connect". Code under test reaches that adb server by running adb with the variables of
// AdbEnvironment() added to its environment (ANDROID_ADB_SERVER_PORT), and names the phone by
// serial(). The destructor detaches the phone, stops that adb server ("adb kill-server" on its
// port) and the phone-sim process it started, and deletes the folder (kept when the variable
// PHONE_SIM_KEEP is set, for debugging). With PHONE_SIM_VERBOSE set, phone-sim logs every
// request to phone-sim.log in the phone folder.
#ifndef PHONE_SIM_TESTING_SIMULATED_PHONE_H_
#define PHONE_SIM_TESTING_SIMULATED_PHONE_H_

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "phonesim/faults.h"

namespace phonesim {

// A tiny valid PNG (one grey pixel), the default screen image.
std::string DefaultScreenImage();

// What the simulated phone holds. Written to the phone folder as phone.json, root/ and
// screen.png.
struct PhoneDescription {
  // getprop names and values. ro.product.name, ro.product.model and ro.product.device also
  // make up the connection banner ("adb devices -l" shows them).
  std::map<std::string, std::string> properties;
  // Installed packages, in the order "pm list packages" lists them.
  std::vector<std::string> packages;
  // Text printed by "dumpsys package NAME", by package name; others print nothing.
  std::map<std::string, std::string> dumpsys;
  // Files by phone path ("sdcard/WhatsApp/x" or "/sdcard/WhatsApp/x"), with their bytes.
  // Folders on the way are created. A path with ".." is refused by Start().
  std::map<std::string, std::string> files;
  // Bytes of the screen image that "screencap" writes; empty for a phone without one.
  std::string screen = DefaultScreenImage();
  // An old phone: announces no features, so adb uses "shell:" (no exit status) and STAT.
  bool legacy = false;
  // Owner and group that "ls -l" shows for every file.
  std::string fileOwner = "u0_a123";
  std::string fileGroup = "media_rw";
  // How the phone goes away (see phonesim/faults.h); none by default.
  PhoneFaults faults;
};

// The outcome of one adb run.
struct AdbResult {
  int exitCode = -1;  // adb's exit status; -1 when it could not start, died or timed out
  std::string out;    // standard output
  std::string err;    // standard error
};

class SimulatedPhone {
 public:
  // Starts everything (see the top of this file). Returns null and sets `error` when a step
  // failed; whatever was started by then is stopped again.
  static std::unique_ptr<SimulatedPhone> Start(const PhoneDescription& description,
                                               std::string* error);
  ~SimulatedPhone();

  SimulatedPhone(const SimulatedPhone&) = delete;
  SimulatedPhone& operator=(const SimulatedPhone&) = delete;

  // The phone's adb serial, "127.0.0.1:PORT".
  const std::string& serial() const { return serial_; }
  int adbServerPort() const { return adbServerPort_; }
  // "ANDROID_ADB_SERVER_PORT=N": add to the environment of every adb run meant for this phone.
  std::vector<std::string> AdbEnvironment() const;
  // The adb program found in PATH.
  const std::string& adbPath() const { return adbPath_; }

  // The phone folder (phone.json, root/, screen.png, phone-sim.log).
  const std::filesystem::path& phoneDir() const { return dir_; }
  // Host path of a phone path; the phone's "/" is phoneDir()/root. Empty for a path with "..".
  std::filesystem::path HostPath(std::string_view phonePath) const;
  // Creates or replaces a file on the phone. Returns false when it could not be written.
  bool WriteFile(std::string_view phonePath, std::string_view content) const;
  // Rewrites phone.json from `description` (properties, packages, dumpsys, file owner, faults);
  // the phone answers the next request with it. Files, screen and legacy mode stay as they
  // were at Start(). Returns false when phone.json could not be written.
  bool UpdateDescription(const PhoneDescription& description) const;

  // Runs `adb ARGS...` against the private adb server, with standard input from /dev/null.
  // Safe to call from several threads at once. A run still going after `timeoutMs` is killed
  // and reported with exitCode -1.
  AdbResult Run(const std::vector<std::string>& args, int timeoutMs = 60000) const;
  // Runs `adb -s SERIAL ARGS...`.
  AdbResult RunOnPhone(const std::vector<std::string>& args, int timeoutMs = 60000) const;

  // What phone-sim has logged so far (refused services, unknown sync requests).
  std::string PhoneLog() const;

 private:
  SimulatedPhone() = default;
  bool Launch(const PhoneDescription& description, std::string* error);
  AdbResult RunWithEnvironment(const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv, int timeoutMs) const;
  void Stop();

  std::filesystem::path dir_;
  std::string adbPath_;
  std::string serial_;
  int adbServerPort_ = 0;
  bool adbServerStarted_ = false;
  bool connected_ = false;
  pid_t phonePid_ = -1;
};

}  // namespace phonesim

#endif  // PHONE_SIM_TESTING_SIMULATED_PHONE_H_
