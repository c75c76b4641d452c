// Several backend commands at once from several threads through the bus: probes, scans of two
// different databases, catalogue queries and backups into two different folders. Each task's
// answers, picked out by task id, must equal what the same command gave when it ran alone.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend_test_support.h"
#include "bus_harness.h"
#include "msgstore_fixture/fixture.h"

namespace fernhook_test {
namespace {

namespace fs = std::filesystem;

constexpr char kPulled[] = "/sdcard/x: 1 file pulled, 0 skipped. 0.1 MB/s (300 bytes in 0.003s)\n";
constexpr char kKey[] = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

// The last double-quoted part of a text (the local path of a pull, the decrypter's output).
std::string LastQuoted(const std::string& text) {
  const size_t close = text.rfind('"');
  if (close == std::string::npos || close == 0)
    return "";
  const size_t open = text.rfind('"', close - 1);
  return open == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
}

void WriteDatabase(const fs::path& path, uint64_t seed) {
  fs::remove(path);
  fs::create_directories(path.parent_path());
  msgstore_fixture::FixtureOptions options;
  options.seed = seed;
  options.chats = 4;
  options.messagesPerChat = 12;
  options.mediaShare = 0.25;
  msgstore_fixture::WriteFixture(path, options);
}

class BackendConcurrencyTest : public BackendBusTest {
 protected:
  void SetUp() override {
    BackendBusTest::SetUp();
    phone_.adbOutput["shell \"pm list package | grep 'com.whatsapp'\""] = "package:com.whatsapp\n";
    phone_.adbOutput["shell \"pm list package | grep 'com.google.android.gms'\""] = "\n";
    phone_.adbOutput["shell getprop ro.product.model"] = "Pixel 7\n";
    phone_.displayName = "Google Pixel 7";
    // The phone writes every pulled file where the pull asks; the decrypter writes a database
    // seeded by the folder it is asked to write into. Both are pure functions of their text, so
    // they are safe from any thread.
    phone_.adbHook = [](const std::string& argument) -> std::optional<std::string> {
      if (argument.rfind("pull ", 0) != 0)
        return std::nullopt;
      const std::string local = LastQuoted(argument);
      std::ofstream out(local, std::ios::binary | std::ios::trunc);
      out << "pulled " << argument;
      return out ? std::string(kPulled) : "adb: error: cannot create '" + local + "'\n";
    };
    phone_.execHook = [](const std::string& line,
                         const std::string&) -> std::optional<std::string> {
      const std::string output = LastQuoted(line);
      if (output.empty())
        return std::nullopt;
      WriteDatabase(output, output.find("second") != std::string::npos ? 22 : 11);
      return "Decryption successful\n";
    };

    WriteDatabase(scanA_.Path() / "msgstore.db", 1);
    WriteDatabase(scanB_.Path() / "msgstore.db", 2);
    WriteFile(top_.Path() / "one" / "Device.json", R"({"deviceId":"S1"})");
    WriteFile(top_.Path() / "two" / "Device.json", R"({"deviceId":"S2","productModel":"X"})");
    WriteFile(top_.Path() / "two" / "S2" / "Databases" / "msgstore.db", std::string(777, 'd'));
    fs::create_directories(backups_.Path() / "first");
    fs::create_directories(backups_.Path() / "second");
  }

  struct Job {
    const char* name;
    const char* command;
    std::string params;
  };

  std::vector<Job> Jobs() const {
    const std::string first = backups_.Dir() + "first/";
    const std::string second = backups_.Dir() + "second/";
    return {
        {"installed", kInstalled, R"({"deviceId":"S1"})"},
        {"support", kSupport, R"({"deviceId":"S2"})"},
        {"scan A", kScan,
         "{\"backupDir\":\"" + scanA_.Dir() + "\",\"dbPath\":\"" + scanA_.Dir() + "msgstore.db\"}"},
        {"scan B", kScan,
         "{\"backupDir\":\"" + scanB_.Dir() + "\",\"dbPath\":\"" + scanB_.Dir() + "msgstore.db\"}"},
        {"list", kList, "{\"backupTopDir\":\"" + top_.Dir() + "\"}"},
        {"one", kOne, "{\"backupDir\":\"" + top_.Dir() + "two/\"}"},
        {"backup first", kDoOne,
         std::string("{\"deviceId\":\"S1\",\"backupDir\":\"") + first + "\",\"key\":\"" + kKey +
             "\"}"},
        {"backup second", kDoOne,
         std::string("{\"deviceId\":\"S2\",\"backupDir\":\"") + second + "\",\"key\":\"" + kKey +
             "\"}"},
    };
  }

  // Runs one job on a fresh task and returns the texts of its results, in order.
  std::vector<std::string> Run(const Job& job) {
    RegisteredTask task;
    Send(job.command, task.Id(), job.params);
    std::vector<std::string> texts;
    for (const RecordedResult& r : phone_.Results()) {
      if (r.taskId == task.Id())
        texts.push_back(r.json);
    }
    if (task.Status() != kDhTaskStatusDone)
      texts.push_back("<task not released>");
    return texts;
  }

  TempFolder scanA_;
  TempFolder scanB_;
  TempFolder top_;
  TempFolder backups_;
};

TEST_F(BackendConcurrencyTest, ConcurrentCommandsGetTheirOwnAnswers) {
  const std::vector<Job> jobs = Jobs();
  // What each job answers alone.
  std::vector<std::vector<std::string>> alone;
  for (const Job& job : jobs) {
    alone.push_back(Run(job));
    ASSERT_FALSE(alone.back().empty()) << job.name;
    rapidjson::Document last = ParseJson(alone.back().back());
    ASSERT_EQ(last["status"].GetInt(), 1) << job.name << ": " << alone.back().back();
  }
  // The two scans and the two backups differ, so cross-talk would show.
  ASSERT_NE(alone[2], alone[3]);
  const std::string firstDescription = backups_.Dir() + "first/Device.json";
  ASSERT_TRUE(fs::exists(firstDescription));

  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::atomic<bool> go{false};
  std::vector<std::vector<std::string>> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load())
        std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        // Threads 0 and 1 run the two backups, each into its own folder; the others cycle
        // through the remaining jobs from different starting points.
        const size_t others = jobs.size() - 2;
        const size_t index =
            t < 2 ? others + static_cast<size_t>(t) : static_cast<size_t>(t + round) % others;
        std::vector<std::string> got = Run(jobs[index]);
        if (got != alone[index])
          mismatches[t].push_back(std::string(jobs[index].name) + " round " +
                                  std::to_string(round) + ": " +
                                  (got.empty() ? "<nothing>" : got.back()));
      }
    });
  }
  go.store(true);
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (const std::string& m : mismatches[t])
      ADD_FAILURE() << "thread " << t << ": " << m;
  }
  // Each backup's database is the one its own decrypter run wrote.
  for (const char* folder : {"first/S1", "second/S2"}) {
    SCOPED_TRACE(folder);
    const std::string db = backups_.Dir() + folder + "/Databases/msgstore.db";
    EXPECT_TRUE(fs::exists(db));
    std::vector<std::string> scan =
        Run({"scan", kScan,
             "{\"backupDir\":\"" + backups_.Dir() + folder + "/\",\"dbPath\":\"" + db + "\"}"});
    ASSERT_FALSE(scan.empty());
    EXPECT_EQ(scan.back(), StatusReply(kScan, 1, 0));
  }
}

}  // namespace
}  // namespace fernhook_test
