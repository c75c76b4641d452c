// Loading a real shared library (fixture_module.cc) and the module folder queries.
#include "marrow/dynamic_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "marrow/utility_app.h"
#include "marrow/utility_string.h"

namespace {

const std::string kModule = MARROW_TEST_MODULE;

std::string TakeUtf8(wchar_t* text) {
  if (text == nullptr)
    return "<null>";
  std::string result = BASUtilityString::ToUtf8(text);
  BASUtilityString::Free(text);
  return result;
}

TEST(DynamicLibrary, OpensResolvesAndLocatesAModule) {
  std::string error;
  void* handle = BASDynamicLibrary::Open(kModule, &error);
  ASSERT_NE(handle, nullptr) << error;

  auto* answer =
      reinterpret_cast<int (*)()>(BASDynamicLibrary::Symbol(handle, "MarrowFixtureAnswer", &error));
  ASSERT_NE(answer, nullptr) << error;
  EXPECT_EQ(answer(), 42);

  error.clear();
  EXPECT_EQ(BASDynamicLibrary::Symbol(handle, "NoSuchExport", &error), nullptr);
  EXPECT_NE(error.find("NoSuchExport"), std::string::npos) << error;

  EXPECT_EQ(std::filesystem::canonical(BASDynamicLibrary::PathOf(handle)),
            std::filesystem::canonical(kModule));
  const std::string folder = TakeUtf8(BASUtilityApp::GetDllModuleDir(handle));
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(std::filesystem::canonical(folder),
            std::filesystem::canonical(std::filesystem::path(kModule).parent_path()));
  dlclose(handle);
}

TEST(DynamicLibrary, FailuresCarryTheLoaderText) {
  std::string error;
  EXPECT_EQ(BASDynamicLibrary::Open("/nonexistent/libnothing.so", &error), nullptr);
  EXPECT_NE(error.find("libnothing.so"), std::string::npos) << error;
  EXPECT_EQ(BASDynamicLibrary::Open("/etc/passwd", nullptr), nullptr);
  EXPECT_EQ(BASDynamicLibrary::Symbol(nullptr, "x", &error), nullptr);
  EXPECT_EQ(BASDynamicLibrary::PathOf(nullptr), "");
}

TEST(DynamicLibrary, HostHandleAndNullMeanTheExecutableFolder) {
  const std::string exe = TakeUtf8(BASUtilityApp::GetAppModule());
  const std::string exe_folder = exe.substr(0, exe.rfind('/') + 1);
  EXPECT_NE(BASUtilityApp::GetHostModuleHandle(), nullptr);
  EXPECT_EQ(TakeUtf8(BASUtilityApp::GetDllModuleDir(nullptr)), exe_folder);
  EXPECT_EQ(TakeUtf8(BASUtilityApp::GetDllModuleDir(BASUtilityApp::GetHostModuleHandle())),
            exe_folder);
}

}  // namespace
