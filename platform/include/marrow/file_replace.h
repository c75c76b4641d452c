// Replacing a file's contents in one step. The new bytes go to a temporary file beside the
// target (same folder, so the rename never crosses file systems), are flushed to the disk, and
// the temporary is renamed over the target; then the folder is flushed so that the rename
// survives a crash. Readers see the old contents or the new ones, never a part. When a step
// fails, the target keeps its old contents byte for byte and the temporary is removed. A
// symbolic link at the target's name is replaced by the new file, not followed.
#ifndef MARROW_FILE_REPLACE_H_
#define MARROW_FILE_REPLACE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "marrow/export.h"

// The steps of a replacement that can fail (and that a test can make fail).
enum class BASFileReplaceStep {
  kOpen = 1,  // creating the temporary file
  kWrite,     // writing bytes to it
  kSync,      // flushing and closing it
  kRename,    // renaming it over the target
};

// Whether a replacement waits for its new contents to reach the disk.
enum class BASFileReplaceFlush {
  kToDisk = 1,  // the file and its folder are flushed: the new contents survive a crash
  kNone = 2,    // only renamed: readers still see old or new contents, never a part, but a crash
                // soon after may lose the new ones (for copies that can be made again)
};

// How a replacement went: `error` is 0 on success, else the errno value of the step that failed;
// `message` then says which step on which file, with the system's text of the error ("cannot
// write /b/.Device.json.tmp-1f2e3d4c5b6a: No space left on device").
struct BASFileReplaceStatus {
  int error = 0;
  BASFileReplaceStep step = BASFileReplaceStep::kOpen;  // meaningful only when error != 0
  std::string message;

  bool ok() const { return error == 0; }
};

// One replacement, for writers that produce their bytes piece by piece. Create, Write any number
// of times, Commit. Nothing is reported by logging: the caller reports status() once. One object
// is used by one thread at a time; different objects may be used from any threads.
class MARROW_API BASFileReplacer {
 public:
  // Starts replacing `utf8Target`: creates a temporary file with a new random name in the
  // target's folder, exclusively (an existing file or a planted link under that name is never
  // opened), with permission bits `mode` less the process's umask. The folder must exist.
  // status() tells whether that worked. `flush` says whether Commit flushes (the sync step is
  // then only the close of the file).
  BASFileReplacer(const std::string& utf8Target, uint32_t mode,
                  BASFileReplaceFlush flush = BASFileReplaceFlush::kToDisk);
  // Removes the temporary file unless Commit succeeded.
  ~BASFileReplacer();
  BASFileReplacer(const BASFileReplacer&) = delete;
  BASFileReplacer& operator=(const BASFileReplacer&) = delete;

  // Appends `size` bytes to the temporary file. False after any failure (status() says which);
  // once a step has failed every later call fails without doing anything.
  bool Write(const void* data, size_t size);
  // Flushes and closes the temporary file, renames it over the target and flushes the folder.
  // False when a step failed: the target is then unchanged and the temporary removed. A failing
  // flush of the folder after the rename is only logged (at WARNING): the new contents are in
  // place by then.
  bool Commit();

  const BASFileReplaceStatus& status() const { return status_; }

  // The whole replacement in one call.
  static BASFileReplaceStatus ReplaceFile(const std::string& utf8Target, std::string_view bytes,
                                          uint32_t mode);

  // Removes the temporary files that replacements of `utf8Target` left behind when their
  // process was killed before it could remove them (".NAME.tmp-" and twelve hexadecimal digits,
  // in the target's folder). Only for a caller that knows no other replacement of that target is
  // under way: one still running would fail at its rename (leaving the target whole). Returns
  // how many were removed; a file that cannot be removed is logged at WARNING.
  static int RemoveLeftovers(const std::string& utf8Target);

  // How PutInPlace went.
  enum class PlaceOutcome {
    kExchanged = 1,  // swapped in one step: the earlier entry is now at `staging`
    kRenamed,        // by two renames: the earlier entry (if any) is now at `aside`
    kAsideFailed,    // the earlier entry could not be moved aside; nothing changed
    kPlaceFailed,    // `staging` could not be moved to `target`; the earlier entry is back
  };
  struct PlaceResult {
    PlaceOutcome outcome = PlaceOutcome::kPlaceFailed;
    std::error_code error;  // for the two failures: the system's error
  };
  // Puts the file or folder `staging` at `target` (same folder) so that `target` is never
  // missing where the file system can: where `target` exists, the two are exchanged in one step
  // (Linux renameat2 RENAME_EXCHANGE); where it cannot (another system, a file system without
  // the exchange), the earlier `target` is first renamed to `aside`, then `staging` to `target`,
  // and the earlier one renamed back when that fails. Removes nothing: the caller removes what
  // is left at `staging` or `aside`.
  static PlaceResult PutInPlace(const std::string& utf8Staging, const std::string& utf8Target,
                                const std::string& utf8Aside);

  // Fault injection for tests: when a hook is set, it is asked before each step of every
  // replacement in the process; a non-zero result fails that step with that errno value (ENOSPC,
  // EIO) without performing it. Null (the default) removes the hook. The hook may be called
  // from any thread that replaces a file.
  using FaultHook = int (*)(BASFileReplaceStep step, const char* utf8Target);
  static void SetFaultHookForTesting(FaultHook hook);

 private:
  bool Fail(BASFileReplaceStep step, int error, const std::string& file);
  void Discard();

  std::string target_;
  std::string temporary_;  // empty once renamed or removed
  int fd_ = -1;
  BASFileReplaceFlush flush_ = BASFileReplaceFlush::kToDisk;
  uint64_t written_ = 0;       // bytes in the temporary file
  uint64_t handedToDisk_ = 0;  // of which writeback has been started
  BASFileReplaceStatus status_;
};

#endif  // MARROW_FILE_REPLACE_H_
