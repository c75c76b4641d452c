// Faults while a report is written, and the decrypter alone while its output cannot be written:
// libfiu's POSIX preloads (fiu-run) make write, fsync, rename and close fail or write short, and
// a file-size limit kills the command where a file grows past it. After each: the earlier
// report (or database) as it was, or the new one whole; no staging file once the next run is
// done; the next run succeeds.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace {

using namespace cli_test;  // NOLINT(build/namespaces): the fixture's helpers

// fiu-run with the POSIX preload, `failure` enabled ("posix/io/rw/write,failinfo=28"), and no
// control pipes.
std::vector<std::string> FiuRun(const std::string& failure) {
  return {"fiu-run", "-x", "-f", "", "-c", "enable name=" + failure};
}

// fiu-run's POSIX preload can deadlock the program it runs, whatever failure it injects. Its
// failure-point lookup holds libfiu's lock while it copies a name it meets for the first time,
// with a strdup whose real address its wrapper looks up only then (dlsym: the loader's lock);
// meanwhile a thread that is starting holds the loader's lock in __cxa_thread_atexit_impl and
// calls calloc, whose wrapper waits for libfiu's lock. Seen in about one run under fiu-run in a
// hundred, in the program's thread start-up. Such a run takes well under a second otherwise, so
// one that has not ended after 20 s is taken for that deadlock, killed and run again (the
// killed run is one more interrupted export or decryption, which the next run cleans up after).
constexpr int kFiuRunTimeoutMs = 20 * 1000;
constexpr int kFiuRunAttempts = 3;

BASProcessResult RunUnderFiu(const std::function<BASProcessResult(int timeoutMs)>& run) {
  BASProcessResult result;
  for (int attempt = 1; attempt <= kFiuRunAttempts; ++attempt) {
    result = run(kFiuRunTimeoutMs);
    if (!result.timedOut)
      break;
    std::fprintf(stderr, "fiu-run attempt %d of %d hung (libfiu's lock-order deadlock)\n", attempt,
                 kFiuRunAttempts);
  }
  return result;
}

std::vector<std::string> SizeLimit(int bytes) {
  return {"prlimit", "--fsize=" + std::to_string(bytes), "--"};
}

// Staging names of a report ("report.json.new-…", "report.old-…") and temporaries of the
// replacement helper, anywhere below `folder`.
std::vector<std::string> Leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos || name.find(".new-") != std::string::npos ||
        name.find(".old-") != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// A report that was written to its end. Two exports of one backup differ in their time and
// their script nonce, so "the new one" is recognised by being whole, "the earlier one" by its
// bytes.
bool Whole(const std::string& format, const std::string& text) {
  if (format == "html") {
    const std::string end = "</html>\n";
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  }
  return Json(text).Valid();
}

class ExportFaultTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    WriteSmallDatabase(root_ / "backup" / "R58M" / "Databases" / "msgstore.db");
    WriteText(root_ / "backup" / "Device.json", "{\"deviceId\": \"R58M\"}");
  }

  // The report a format makes, as the file that shows it: report/index.html or report.json.
  static fs::path Shown(const std::string& format) {
    return format == "html" ? fs::path("backup") / "report" / "index.html"
                            : fs::path("backup") / "report.json";
  }
  static std::vector<std::string> ExportArgs(const std::string& format) {
    return {"export", "--dir", "backup", "--format", format};
  }
};

TEST_F(ExportFaultTest, FailingWritesAndKillsLeaveTheEarlierReportOrTheNewOneWhole) {
  struct Row {
    const char* name;
    const char* format;
    std::vector<std::string> wrapper;
    int exitCode;  // -1: killed, whatever it would have said
    const char* err;
  };
  const Row rows[] = {
      {"html, disk full", "html", FiuRun("posix/io/rw/write,failinfo=28"), 1, "cannot write"},
      {"json, disk full", "json", FiuRun("posix/io/rw/write,failinfo=28"), 1, "cannot write"},
      {"html, short writes", "html", FiuRun("posix/io/rw/write/reduce"), 0, ""},
      {"json, short writes", "json", FiuRun("posix/io/rw/write/reduce"), 0, ""},
      // The HTML report's folder takes the earlier one's place in one exchange (renameat2), so
      // there is no moment without a report; libfiu fails rename() only, which the exchange does
      // not use.
      {"html, rename fails", "html", FiuRun("posix/io/dir/rename,failinfo=5"), 0, ""},
      {"json, rename fails", "json", FiuRun("posix/io/dir/rename,failinfo=5"), 1, "cannot move"},
      {"html, killed at 600 bytes", "html", SizeLimit(600), -1, ""},
      {"html, killed at 3000 bytes", "html", SizeLimit(3000), -1, ""},
      {"json, killed at 600 bytes", "json", SizeLimit(600), -1, ""},
      {"json, killed at 1500 bytes", "json", SizeLimit(1500), -1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CliRun first = Run(ExportArgs(row.format));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string earlier = ReadText(root_ / Shown(row.format));
    ASSERT_FALSE(earlier.empty());

    const auto runExport = [&](int timeoutMs) {
      return RunProcess(row.wrapper, ExportArgs(row.format), "", {}, timeoutMs);
    };
    const BASProcessResult run = row.wrapper.front() == "fiu-run"
                                     ? RunUnderFiu(runExport)
                                     : RunProcess(row.wrapper, ExportArgs(row.format));
    ASSERT_TRUE(run.started) << run.error;
    ASSERT_FALSE(run.timedOut);
    if (row.exitCode >= 0) {
      EXPECT_EQ(run.termSignal, 0);
      EXPECT_EQ(run.exitCode, row.exitCode) << run.errorOutput;
      EXPECT_NE(run.errorOutput.find(row.err), std::string::npos) << run.errorOutput;
    }
    // A failed export leaves the earlier report as it was; a completed one a whole new one; a
    // killed one either.
    const std::string after = ReadText(root_ / Shown(row.format));
    if (row.exitCode == 0) {
      EXPECT_TRUE(Whole(row.format, after)) << after;
    } else if (row.exitCode > 0) {
      EXPECT_EQ(after, earlier);
    } else {
      EXPECT_TRUE(after == earlier || Whole(row.format, after)) << after;
    }
    if (row.exitCode >= 0) {
      EXPECT_EQ(Leftovers(root_ / "backup"), std::vector<std::string>());
    }
    const CliRun next = Run(ExportArgs(row.format));
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_TRUE(Whole(row.format, ReadText(root_ / Shown(row.format))));
    EXPECT_EQ(Leftovers(root_ / "backup"), std::vector<std::string>());
  }
}

// The decrypter run by hand, its output's every write step failing in turn.
TEST_F(ExportFaultTest, TheDecrypterAloneLeavesTheEarlierDatabaseWhole) {
  const fs::path plain = root_ / "backup" / "R58M" / "Databases" / "msgstore.db";
  const fs::path encrypted = root_ / "msgstore.db.crypt15";
  const fs::path output = root_ / "out" / "msgstore.db";
  BASProcessOptions options;
  options.outputMode = BASProcessOutput::kMerged;
  ASSERT_TRUE(
      BASProcess::Run({CRYPT15_ENCODE_PROGRAM, kKey, plain.string(), encrypted.string()}, options)
          .Succeeded());
  const std::vector<std::string> decrypt = {VARNEL_PROGRAM, kKey, encrypted.string(),
                                            output.string()};
  fs::create_directories(output.parent_path());
  ASSERT_TRUE(BASProcess::Run(decrypt, options).Succeeded());
  ASSERT_EQ(ReadText(output), ReadText(plain));
  // An earlier database that differs, so that a replacement would show.
  WriteText(output, "the earlier database");

  struct Row {
    const char* failure;
    bool succeeds;
  };
  const Row rows[] = {
      {"posix/io/oc/open,failinfo=24", false},    {"posix/io/rw/write,failinfo=28", false},
      {"posix/io/rw/write,failinfo=5", false},    {"posix/io/rw/write/reduce", true},
      {"posix/io/sync/fsync,failinfo=5", false},  {"posix/io/oc/close,failinfo=5", false},
      {"posix/io/dir/rename,failinfo=18", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failure);
    std::vector<std::string> argv = FiuRun(row.failure);
    argv.insert(argv.end(), decrypt.begin(), decrypt.end());
    const BASProcessResult run = RunUnderFiu([&](int timeoutMs) {
      BASProcessOptions attempt = options;
      attempt.timeoutMs = timeoutMs;
      return BASProcess::Run(argv, attempt);
    });
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.termSignal, 0);
    if (row.succeeds) {
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_EQ(ReadText(output), ReadText(plain));
      WriteText(output, "the earlier database");
    } else {
      EXPECT_NE(run.exitCode, 0);
      EXPECT_NE(run.output.find("Decryption not successful"), std::string::npos) << run.output;
      EXPECT_EQ(ReadText(output), "the earlier database");
    }
    EXPECT_EQ(Leftovers(output.parent_path()), std::vector<std::string>());
    EXPECT_EQ(run.output.find(kKey), std::string::npos);
  }
}

}  // namespace
