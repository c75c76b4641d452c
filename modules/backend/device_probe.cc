// The two package probes and the backup description file "Device.json".
#include <glog/logging.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "gantlet/utils.h"
#include "input_checks.h"
#include "marrow/file_replace.h"
#include "marrow/json_util.h"
#include "module_backup.h"
#include "phone_requests.h"
#include "result_envelope.h"

namespace fernhook {
namespace {

constexpr char kWhatsAppPackageProbe[] = "shell \"pm list package | grep 'com.whatsapp'\"";
constexpr char kPlayServicesProbe[] = "shell \"pm list package | grep 'com.google.android.gms'\"";
constexpr char kVersionNameQuery[] = "shell \"dumpsys package com.whatsapp |grep versionName\"";
constexpr char kVersionNameMarker[] = "versionName=";

// Property queries of the description, in query order, with the member each one fills.
struct PropertyQuery {
  const char* member;
  const char* argument;
};
constexpr PropertyQuery kPropertyQueries[] = {
    {"productModel", "shell getprop ro.product.model"},
    {"productBrand", "shell getprop ro.product.brand"},
    {"systemName", "shell getprop net.bt.name"},
    {"systemVersion", "shell getprop ro.build.version.release"},
    {"systemSdkVersion", "shell getprop ro.build.version.sdk"},
};

}  // namespace

std::string KeyFingerprint(const std::string& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(key.data(), key.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1 ||
      digestLength < 8) {
    return std::string();
  }
  std::string fingerprint = "sha256:";
  char hex[3];
  for (unsigned int i = 0; i < 8; ++i) {
    std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
    fingerprint += hex;
  }
  return fingerprint;
}

std::string ExtractVersionName(const std::string& dumpsysOutput) {
  size_t marker = dumpsysOutput.find(kVersionNameMarker);
  if (marker == std::string::npos)
    return std::string();
  return TrimAdbOutput(
      std::string_view(dumpsysOutput).substr(marker + sizeof(kVersionNameMarker) - 1));
}

void ModuleBackup::IsWhatsAppInstalled(const CommandInput& input) {
  ProbePackage(input, kWhatsAppPackageProbe);
}

void ModuleBackup::IsSupportEndToEndEncryptBackup(const CommandInput& input) {
  ProbePackage(input, kPlayServicesProbe);
}

void ModuleBackup::ProbePackage(const CommandInput& input, const char* argument) {
  RunStatusReplyCommand(
      input,
      [argument](const CommandParams& params, const std::shared_ptr<DhTask>&) -> StatusAnswer {
        std::optional<std::string> deviceId = params.Text("deviceId");
        if (!deviceId || !IsSafeCommandValue(*deviceId))
          return {kStatusFailed, kErrorGeneral};
        std::optional<std::string> output = RunAdbCommand(*deviceId, argument);
        if (!output)
          return {kStatusFailed, kErrorGeneral};
        // The phone's grep did the matching: anything left means a package name contained the text.
        if (TrimAdbOutput(*output).empty())
          return {kStatusSuccess, kErrorGeneral};
        return {kStatusSuccess, kErrorNone};
      });
}

bool ModuleBackup::WriteDeviceDescription(const std::string& key, const std::string& backupDir,
                                          const std::string& deviceId) {
  std::string properties[std::size(kPropertyQueries)];
  for (size_t i = 0; i < std::size(kPropertyQueries); ++i) {
    properties[i] = QueryAdbText(kPropertyQueries[i].argument, deviceId);
  }
  std::string whatsAppVersion = ExtractVersionName(QueryAdbText(kVersionNameQuery, deviceId));

  std::unique_ptr<char, decltype(&std::free)> createDate(Utils::GetCurrentDate(), &std::free);
  std::string displayName = RequestDisplayName(deviceId);

  rapidjson::Document description(rapidjson::kObjectType);
  auto& allocator = description.GetAllocator();
  for (size_t i = 0; i < std::size(kPropertyQueries); ++i) {
    AssJsonUtil::AddJsonDictStringValue(description, allocator, kPropertyQueries[i].member,
                                        properties[i]);
  }
  AssJsonUtil::AddJsonDictStringValue(description, allocator, "whatsAppVersion", whatsAppVersion);
  AssJsonUtil::AddJsonDictStringValue(description, allocator, "backupType", "WhatsApp_Android");
  AssJsonUtil::AddJsonDictStringValue(description, allocator, "displayName", displayName);
  AssJsonUtil::AddJsonDictStringValue(description, allocator, "createDate", createDate.get());
  AssJsonUtil::AddJsonDictStringValue(description, allocator, "version", "1.0");
  AssJsonUtil::AddJsonDictStringValue(description, allocator, "deviceId", deviceId);
  // Readers rely on the file's shape, so the member stays; the key itself never reaches disk.
  AssJsonUtil::AddJsonDictStringValue(description, allocator, "key", KeyFingerprint(key));

  std::string text = AssJsonUtil::ToPrettyString(description);
  // Replaced as a whole: a reader (the catalogue, the scan command) sees the old description or
  // the new one, never a part.
  const BASFileReplaceStatus written =
      BASFileReplacer::ReplaceFile(backupDir + kDescriptionFileName, text, 0600);
  if (!written.ok()) {
    LOG(ERROR) << "Cannot write the backup description: " << written.message;
    return false;
  }
  return true;
}

}  // namespace fernhook
