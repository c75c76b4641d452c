/*
 * Locates the external decrypter program and runs it on a backup's encrypted contacts database.
 * FindDecrypter takes the program beside a given backend module or picks the highest-versioned
 * copy under the plugins folder. DecryptContactsCompanion writes to a hidden staging file, renames
 * it over the target only when the program succeeded, and turns a failure into text built from the
 * program's reason line.
 */
#include "report/companion.h"

#include <filesystem>
#include <system_error>

#include "marrow/owned_text.h"
#include "marrow/process.h"
#include "marrow/utility_app.h"
#include "marrow/utility_string.h"
#include "report.h"
#include "varnel/decrypter_output.h"

namespace ostrevan::report {
namespace {

namespace fs = std::filesystem;

// The decrypter's own reason line ("Varnel: ..."), without its prefix; empty when it gave none.
std::string DecrypterReason(const std::string& errorOutput) {
  const size_t start = errorOutput.find(varnel::kReasonPrefix);
  if (start == std::string::npos) {
    return std::string();
  }
  // sizeof counts the array's terminating NUL, hence the - 1; the reason runs to the next line
  // feed, or to the end when none follows.
  const size_t from = start + sizeof(varnel::kReasonPrefix) - 1;
  const size_t end = errorOutput.find('\n', from);
  return errorOutput.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

std::string FindDecrypter(const std::string& backendModule) {
  if (!backendModule.empty()) {
    // The path is not checked for existence here.
    return (fs::path(backendModule).parent_path() / varnel::kProgramRelativePath).string();
  }
  const fs::path folder =
      fs::path(BASUtilityString::ToUtf8(BASTakeWide(BASUtilityApp::GetProductPluginsDir()))) /
      "Fernhook";
  std::string best;
  std::string bestVersion;
  std::error_code error;
  // A missing or unreadable folder sets error before the first step, so the loop never runs and
  // the result is empty.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path program = it->path() / varnel::kProgramRelativePath;
    const std::string version = it->path().filename().string();
    std::error_code ignored;
    // Each subfolder's name serves as its version. The first existing program is taken outright,
    // and later ones only when CompareVersion(bestVersion, version) gives -1.
    if (fs::is_regular_file(program, ignored) &&
        (best.empty() ||
         BASUtilityString::CompareVersion(bestVersion.c_str(), version.c_str()) == -1)) {
      best = program.string();
      bestVersion = version;
    }
  }
  return best;
}

CompanionResult DecryptContactsCompanion(const std::string& decrypter,
                                         const std::string& databaseFolder,
                                         const std::string& key) {
  CompanionResult result;
  const fs::path folder(databaseFolder);
  const fs::path encrypted = folder / kContactsCompanionEncrypted;
  const fs::path target = folder / kContactsCompanionDecrypted;
  std::error_code failure;
  if (!fs::is_regular_file(encrypted, failure)) {
    result.outcome = CompanionOutcome::kMissing;
    return result;
  }
  // Staged in the same folder under a random name, so the rename replaces the target in one step
  // and a failed run leaves an existing target alone.
  const fs::path staging =
      folder / ("." + std::string(kContactsCompanionDecrypted) + ".new-" + RandomHex(12));
  BASProcessOptions options;
  options.outputMode = BASProcessOutput::kSeparate;
  options.standardInput = key + "\n";
  const BASProcessResult run =
      BASProcess::Run({decrypter, "-", encrypted.string(), staging.string()}, options);
  if (!run.Succeeded()) {
    fs::remove(staging, failure);
    if (!run.started) {
      result.why = "the decrypter " + decrypter + " could not be run: " + run.error;
    } else {
      const std::string reason = DecrypterReason(run.errorOutput);
      result.why = "the decrypter could not decrypt " + encrypted.string() +
                   (reason.empty() ? std::string() : ": " + reason);
    }
    return result;
  }
  // rename overwrites failure, so the test below reflects only the rename and not the earlier
  // calls that reused it.
  fs::rename(staging, target, failure);
  if (failure) {
    std::error_code ignored;
    fs::remove(staging, ignored);
    result.why = "cannot put the decrypted contacts in place at " + target.string() + " (" +
                 failure.message() + ")";
    return result;
  }
  result.outcome = CompanionOutcome::kDecrypted;
  return result;
}

}  // namespace ostrevan::report
