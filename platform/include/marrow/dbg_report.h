// The crash filter.
#ifndef MARROW_DBG_REPORT_H_
#define MARROW_DBG_REPORT_H_

#include "marrow/export.h"

class MARROW_API BASDbgReport {
 public:
  // Told about a crash: a path inside the crash folder (wide). Runs in the reporter process.
  using WarningCallback = void (*)(const wchar_t* path);
  // Adds the host's attachment: folder (wide, ending with the separator) and an out-parameter
  // receiving a malloc'ed wide copy of the full path of the file written.
  using AttachmentCallback = void (*)(const wchar_t* folder, wchar_t** attachmentPath);

  // Installs the process's crash filter: on a fatal signal the dump is written to dumpPath
  // (async-signal-safe work only) and a reporter process does the rest.
  static void RegisterCrashFilter(const wchar_t* dumpPath, WarningCallback warning,
                                  AttachmentCallback attachment);
};

#endif  // MARROW_DBG_REPORT_H_
