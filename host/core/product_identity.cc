#include "ostrevan/product_identity.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "marrow/owned_text.h"
#include "marrow/utility_app.h"
#include "marrow/utility_file.h"
#include "marrow/utility_string.h"
#include "marrow/utility_sys.h"

namespace ostrevan {
namespace {

constexpr char kBrand[] = "Tarvolin";
// Stored with '|' between the words; every reader gets the spaced form.
constexpr char kDisplayNameStored[] = "Tarvolin|Ostrevan";
constexpr char kVersion[] = "2.0.26";

std::wstring WithSeparator(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'/') {
    folder.push_back(L'/');
  }
  return folder;
}

// Paths cross into the standard library as UTF-8 (the native narrow encoding here).
std::filesystem::path NativePath(const std::wstring& path) {
  return std::filesystem::path(BASUtilityString::ToUtf8(path));
}

}  // namespace

std::string ProductBrand() {
  return kBrand;
}

std::wstring ProductBrandW() {
  return BASUtilityString::ToWide(ProductBrand());
}

std::string ProductDisplayName() {
  std::string name = kDisplayNameStored;
  std::replace(name.begin(), name.end(), '|', ' ');
  return name;
}

std::wstring ProductDisplayNameW() {
  std::wstring name = BASUtilityString::ToWide(kDisplayNameStored);
  std::replace(name.begin(), name.end(), L'|', L' ');
  return name;
}

std::string ProductVersion() {
  return kVersion;
}

std::wstring ProductVersionW() {
  return BASUtilityString::ToWide(kVersion);
}

std::wstring BuildYearOf(const std::string& buildDate) {
  const size_t space = buildDate.rfind(' ');
  return BASUtilityString::ToWide(space == std::string::npos ? buildDate
                                                             : buildDate.substr(space + 1));
}

std::wstring BuildYearW() {
  return BuildYearOf(__DATE__);
}

std::wstring TemporaryProductFolder(bool create) {
  const std::wstring temp = WithSeparator(BASTakeWide(BASUtilitySys::GetTempDir()));
  char date[16];
  BASUtilitySys::GetNowDateTime(date, sizeof(date), "%Y%m%d");
  const std::wstring brandFolder =
      temp + ProductBrandW() + L"-" + BASUtilityString::ToWide(BASUtilitySys::GetUserIdText());
  const std::wstring dateFolder = brandFolder + L"/" + BASUtilityString::ToWide(date);
  if (create) {
    // The temporary folder itself is the platform's; only our levels below it are private.
    std::error_code ignored;
    std::filesystem::create_directories(NativePath(temp), ignored);
    if (!BASUtilityFile::CreatePrivateDirectory(brandFolder.c_str()) ||
        !BASUtilityFile::CreatePrivateDirectory(dateFolder.c_str())) {
      return std::wstring();
    }
  }
  return dateFolder + L"/";
}

std::string ProductInstallFolder() {
  return BASUtilityString::ToUtf8(BASTakeWide(BASUtilityApp::GetProductInstallDir()));
}

std::string ProductResourcesFolder() {
  return ProductInstallFolder() + "Resources/";
}

std::string ProductTranslationsFolder() {
  return ProductInstallFolder() + "I18n/";
}

std::wstring PersonalProductFolder(const std::wstring& name) {
  std::wstring documents = WithSeparator(BASTakeWide(BASUtilitySys::GetDocumentsDir()));
  if (documents.empty()) {
    documents = L"/";
  }
  const std::wstring folder = documents + name + L"/";
  std::error_code ignored;
  std::filesystem::create_directory(NativePath(folder), ignored);
  return folder;
}

std::wstring PersonalProductFolder() {
  return PersonalProductFolder(ProductDisplayNameW());
}

}  // namespace ostrevan
