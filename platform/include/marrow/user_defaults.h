// Named settings sets read from JSON files.
//
// A set is one JSON document whose root is an object. Sets are created once and live until the
// process ends (DestroyAll aside, for tests); the pointers handed out stay valid. A set is safe
// to use from several threads: every access takes the set's own lock. Pointers into a set's
// document (GetString, GetValueObject) stay valid until that member is replaced through the set.
#ifndef MARROW_USER_DEFAULTS_H_
#define MARROW_USER_DEFAULTS_H_

#include <cstdint>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "marrow/export.h"

class MARROW_API BASUserDefaults {
 public:
  // Opens the standard store of the brand and display name: the JSON file
  // <application-data folder>/<brand>/<display name>/UserDefaults.json ('|' in the display name
  // becomes a space). A missing file gives an empty, usable store; returns false only when the
  // file exists but cannot be read or parsed (the store is then empty and usable all the same).
  static bool InitStandardUserDefaults(const wchar_t* brand, const wchar_t* displayName);
  // The standard store, or null before InitStandardUserDefaults.
  static BASUserDefaults* StandardUserDefaults();

  // Reads a JSON file into the set of that name (replacing an earlier set of that name).
  // Returns false, and creates no set, when the file cannot be read or its root is not an
  // object.
  static bool InitUserDefaults(const char* name, const wchar_t* jsonFile);
  // The named set, or null.
  static BASUserDefaults* GetUserDefaults(const char* name);

  // Forgets every set, the standard store included. For tests only: pointers handed out before
  // become invalid.
  static void DestroyAll();

  // True when the root object has the member.
  bool HasMember(const char* key) const;
  // The member's text (UTF-8), owned by the set; "" when absent or not a string.
  const char* GetString(const char* key) const;
  // The member as a 32-bit integer; 0 when absent or not an integer.
  int GetInt(const char* key) const;
  // A colour as 0x00BBGGRR (red in the low byte). Accepts "#RRGGBB" / "RRGGBB" texts, an
  // array [r, g, b] and an integer 0xRRGGBB; 0 when absent or malformed.
  uint32_t GetRGB(const char* key) const;
  // The rapidjson value of a top-level member, owned by the set; null when absent.
  const rapidjson::Value* GetValueObject(const char* key) const;
  // Sets (adds or replaces) an integer or text member.
  void SetInt(const char* key, int value);
  void SetString(const char* key, const char* value);
  // True when the set's file was read and parsed (or the set was created empty on purpose).
  bool IsOk() const;
  // Writes the set back to its file atomically (temporary file beside it, then rename),
  // creating missing parent folders. Returns false on failure; the old file is then untouched.
  bool WriteAll();

  // The file the set was read from (wide path).
  std::wstring GetFilePath() const;

  ~BASUserDefaults();
  BASUserDefaults(const BASUserDefaults&) = delete;
  BASUserDefaults& operator=(const BASUserDefaults&) = delete;

  struct Impl;

 private:
  explicit BASUserDefaults(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

#endif  // MARROW_USER_DEFAULTS_H_
