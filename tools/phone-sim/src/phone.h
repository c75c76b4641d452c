// One simulated phone: its description (phone.json) and its file tree.
#ifndef PHONE_SIM_PHONE_H_
#define PHONE_SIM_PHONE_H_

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "phone_fs.h"
#include "phonesim/faults.h"

namespace phonesim {

// The contents of phone.json. Every member is optional in the file.
struct PhoneState {
  std::map<std::string, std::string> properties;  // getprop names and values
  std::vector<std::string> packages;              // installed package names, in listing order
  std::map<std::string, std::string> dumpsys;     // "dumpsys package NAME" text per package
  bool legacy = false;                            // announce no features (old adbd)
  std::string screen = "screen.png";              // screen image, relative to the phone folder
  std::string fileOwner = "root";                 // owner and group shown by "ls -l"
  std::string fileGroup = "root";
  PhoneFaults faults;
};

// Parses phone.json text. Returns false and sets `error` when it is not a JSON object of the
// documented shape.
bool ParsePhoneState(const std::string& json, PhoneState* state, std::string* error);

// A phone folder: "phone.json", the tree "root/" and the screen image. Safe to use from any
// thread.
class Phone {
 public:
  // Opens `dir`. Returns null and sets `error` when phone.json is missing or malformed or
  // root/ is not a folder.
  static std::unique_ptr<Phone> Open(const std::filesystem::path& dir, std::string* error);

  // The description as it is now: phone.json is read again on every call so that a test can
  // change the phone while it runs. When the file became unreadable or malformed the last good
  // description is kept (and the problem logged once).
  PhoneState State() const;

  const PhoneFs& fs() const { return fs_; }
  const std::filesystem::path& dir() const { return dir_; }

  // The connection banner: "device::ro.product.name=...;ro.product.model=...;
  // ro.product.device=...;" and, unless `legacy`, "features=..." with the announced features.
  std::string Banner(bool legacy) const;

 private:
  Phone(std::filesystem::path dir, PhoneState state, std::string json);

  std::filesystem::path dir_;
  PhoneFs fs_;
  mutable std::mutex mutex_;
  mutable PhoneState state_;       // guarded by mutex_
  mutable std::string json_;       // guarded by mutex_: the text state_ was parsed from
  mutable std::string lastError_;  // guarded by mutex_
};

// The features a modern phone announces in its banner.
inline constexpr const char* kModernFeatures = "shell_v2,stat_v2,ls_v2,fixed_push_mkdir";

}  // namespace phonesim

#endif  // PHONE_SIM_PHONE_H_
