// System folders, clock and byte order.
#ifndef MARROW_UTILITY_SYS_H_
#define MARROW_UTILITY_SYS_H_

#include <cstddef>
#include <functional>
#include <string>

#include "marrow/export.h"
#include "marrow/instance_lock.h"
#include "marrow/system_info.h"

class MARROW_API BASUtilitySys {
 public:
  // The application-data folder: $XDG_CONFIG_HOME, else ~/.config/; ends with the separator.
  // Heap copy released with BASUtilityString::Free.
  static wchar_t* GetAppDataDir();
  // The temporary folder: $TMPDIR, else /tmp/; ends with the separator. Heap copy as above.
  static wchar_t* GetTempDir();
  // The user's runtime folder: $XDG_RUNTIME_DIR, else a private (0700) folder of the user's
  // under the temporary folder; ends with the separator. Heap copy as above; null on failure.
  static wchar_t* GetRuntimeDir();
  // The user's documents folder: $XDG_DOCUMENTS_DIR when set and absolute, else the
  // XDG_DOCUMENTS_DIR entry of $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs),
  // else ~/Documents; ends with the separator. Not created. Heap copy as above; null when no
  // home folder is known.
  static wchar_t* GetDocumentsDir();

  // Formats the current local date and time with a strftime pattern into buffer (always
  // NUL-terminated when size > 0). Returns the number of bytes written, 0 on failure.
  static size_t GetNowDateTime(char* buffer, size_t size, const char* pattern);

  static bool IsLittleEndian();

  // This process's id.
  static long GetProcessId();
  // The calling user's id as text (the numeric user id here), for names of per-user entries in
  // folders that all users share, such as the temporary folder. Never empty.
  static std::string GetUserIdText();

  // True when the file descriptor (0 standard input, 1 standard output, 2 standard error) is
  // connected to a terminal.
  static bool IsTerminal(int fd);

  // Calls handler once per interrupt request (Ctrl-C, SIGINT/SIGTERM) on a watcher thread (not
  // in signal context). Installing again replaces the handler; an empty handler uninstalls.
  static void SetInterruptHandler(std::function<void()> handler);

  // The single-instance lock `name` (UTF-8, one file name: no '/', not "." or ".."): the file
  // <runtime folder>/<name>.lock, created private (0600) when missing and opened without
  // following a symbolic link, then locked exclusively without waiting, so that of two copies
  // starting together exactly one gets it. The returned object holds the lock (IsHeld) or tells
  // why not (GetOutcome); programs started later never inherit the hold. Logs nothing, since
  // callers take it before their logging starts. Safe from any thread.
  static BASInstanceLock AcquireInstanceLock(const char* name);

  // Collects the operating system's name (os-release and the kernel release) and the memory
  // figures (/proc/meminfo); see BASSystemInfo. Unknown parts stay "" or 0. Safe from any
  // thread.
  static BASSystemInfo GetSystemInfo();

  // Makes a write to a pipe or socket whose reader has gone fail with an error instead of
  // ending the process (SIGPIPE ignored process-wide). Call once at start-up, before threads
  // start; later calls do nothing. Programs started afterwards get the default action back.
  static void IgnoreBrokenPipe();

  // Makes every file and folder this process and the programs it starts create readable by the
  // user alone (the umask becomes 077): what the product writes holds a person's chats, and the
  // programs it runs (adb, the decrypter, the OCR program) create files of their own. Call once
  // at start-up, before threads start. Files created with explicit modes stay as made.
  static void KeepNewFilesPrivate();

  // Makes a write past the process's file-size limit (RLIMIT_FSIZE) fail with an error (EFBIG)
  // instead of ending the process (SIGXFSZ ignored process-wide), for a process that writes
  // files it can give up on, as adb's pulls into it. Later calls do nothing; safe from any
  // thread. Programs started afterwards get the default action back.
  static void IgnoreFileSizeLimitSignal();
};

#endif  // MARROW_UTILITY_SYS_H_
