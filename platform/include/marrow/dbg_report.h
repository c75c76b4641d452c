// The crash filter and the crash reporter.
//
// The filter runs in the crashing process and does only async-signal-safe work: it writes a text
// dump and starts the reporter program, prepared beforehand. The reporter (a process of its own)
// writes the host's attachment, packs the report archive and, unless the crash came after
// shutdown began, warns the user.
#ifndef MARROW_DBG_REPORT_H_
#define MARROW_DBG_REPORT_H_

#include <string>
#include <vector>

#include "marrow/export.h"

class MARROW_API BASDbgReport {
 public:
  // Told about a crash: a path inside the crash folder (wide). Runs in the reporter process.
  using WarningCallback = void (*)(const wchar_t* path);
  // Adds the host's attachment: folder (wide, ending with the separator) and an out-parameter
  // receiving a malloc'ed wide copy of the full path of the file written, or null when nothing
  // was written.
  using AttachmentCallback = void (*)(const wchar_t* folder, wchar_t** attachmentPath);

  // Installs the process's crash filter: on a fatal signal the dump is written to dumpPath
  // (async-signal-safe work only), the reporter started when one is set, and the process then
  // ends by its signal. The callbacks are not called here: they belong to the reporter process.
  static void RegisterCrashFilter(const wchar_t* dumpPath, WarningCallback warning,
                                  AttachmentCallback attachment);

  // The reporter the filter starts after the dump: `program` (an absolute path) with `arguments`
  // after it; once NoteShutdownBegun was called, "--quiet" follows them. The argument vector is
  // built now, so the handler only forks and executes. False (and nothing set) when the texts do
  // not fit the filter's fixed buffers or the program is not an executable file. Call on the
  // main thread at start-up, after RegisterCrashFilter.
  static bool SetReporter(const std::string& program, const std::vector<std::string>& arguments);

  // From now on a crash is reported without bothering the user ("--quiet"). Safe from any
  // thread and from a signal handler.
  static void NoteShutdownBegun();

  // What the reporter process is asked to do.
  struct ReportRequest {
    std::string dumpPath;   // the dump the filter wrote
    std::string logFolder;  // no trailing separator; the archive goes here
    long crashedPid = 0;    // the run whose log files are packed
    bool quiet = false;     // no warning
  };

  // The reporter's work: calls `attachment` with the log folder; packs the dump, the attachment
  // and the crashed run's own log files (regular files named "*.log.*.<pid>") into
  // "<dump path without .dmp>.zip" beside the dump; once the archive is complete deletes the dump
  // and the attachment (and nothing else); then, unless quiet, calls `warning` with the
  // archive's path (or the dump's when no archive could be written). Returns the archive's path,
  // "" when none was written (the dump and attachment then stay).
  static std::string RunReporter(const ReportRequest& request, WarningCallback warning,
                                 AttachmentCallback attachment);
};

#endif  // MARROW_DBG_REPORT_H_
