// The main job of `make run` (scripts/run-main-job.sh) end to end: the product's demo phone,
// played by phone-sim, recovered with ostrevan-cli into a report. Slow; labelled "demo".
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "marrow/process.h"
#include "simulated_phone.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DemoTest, MainJobRecoversTheDemoPhonesChats) {
  const char* buildDir = std::getenv("OSTREVAN_BUILD_DIR");
  ASSERT_NE(buildDir, nullptr) << "OSTREVAN_BUILD_DIR is not set";
  const fs::path product = fs::path(buildDir) / "product";
  if (!fs::exists(product / "demo" / "phone")) {
    GTEST_SKIP() << product / "demo" / "phone"
                 << " does not exist yet: the demo phone generator (tools/demo-phone) has not "
                    "produced it in this build";
  }
  const fs::path fixture = fs::path(buildDir) / "tests" / "fixtures" / "cli" / "demo";
  fs::remove_all(fixture);
  fs::create_directories(fixture / "tmp");
  const fs::path out = fixture / "output";

  BASProcessOptions options;
  options.outputMode = BASProcessOutput::kMerged;
  // The demo on its own adb server only: no look at the user's adb server and phones.
  options.extraEnvironment = {"OSTREVAN_DEMO_OUT=" + out.string(), "OSTREVAN_DEMO_ONLY=1",
                              "OSTREVAN_HEADLESS=1", "TMPDIR=" + (fixture / "tmp").string(),
                              "OSTREVAN_PRODUCT_ROOT="};
  options.timeoutMs = 20 * 60 * 1000;
  const BASProcessResult run =
      BASProcess::Run({"bash", OSTREVAN_MAIN_JOB_SCRIPT, product.string()}, options);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_FALSE(run.timedOut);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Report: " + (out / "report" / "index.html").string() + "\n"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(fs::is_regular_file(out / "report" / "index.html"));

  // The backup's decrypted database is the demo phone's plain one, byte for byte.
  rapidjson::Document description;
  description.Parse(ReadText(out / "backup" / "Device.json").c_str());
  ASSERT_TRUE(description.IsObject() && description.HasMember("deviceId")) << run.output;
  const fs::path database =
      out / "backup" / description["deviceId"].GetString() / "Databases" / "msgstore.db";
  const std::string plain = ReadText(product / "demo" / "phone.plain" / "msgstore.db");
  ASSERT_FALSE(plain.empty());
  EXPECT_TRUE(ReadText(database) == plain) << database;

  // The contacts were decrypted beside the database, and the report names people by them:
  // the one-to-one chat with Mama is titled by her name, her number beside it.
  EXPECT_TRUE(ReadText(database.parent_path() / "wa.db") ==
              ReadText(product / "demo" / "phone.plain" / "wa.db"));
  const std::string index = ReadText(out / "report" / "index.html");
  EXPECT_NE(index.find(">Mama</a> <span class=\"num\">+44 7700 900101</span>"), std::string::npos);

  // Pictures of the index and of a group chat with replies, reactions and system messages, as a
  // person sees them (build/screenshots/report-*.png).
  std::string groupPage;
  for (const auto& entry : fs::directory_iterator(out / "report")) {
    const std::string text = ReadText(entry.path());
    if (entry.path().filename().string().rfind("chat-", 0) == 0 &&
        text.find("class=\"system\"") != std::string::npos &&
        text.find("class=\"quote\"") != std::string::npos &&
        text.find("class=\"reactions\"") != std::string::npos &&
        (groupPage.empty() || entry.path().filename().string() < groupPage)) {
      groupPage = entry.path().filename().string();
    }
  }
  ASSERT_FALSE(groupPage.empty());
  fs::create_directories(fs::path(buildDir) / "screenshots");
  for (const auto& [name, page] : {std::pair<std::string, std::string>{"index", "index.html"},
                                   std::pair<std::string, std::string>{"chat", groupPage}}) {
    BASProcessOptions shot;
    shot.outputMode = BASProcessOutput::kMerged;
    shot.timeoutMs = 120000;
    const fs::path picture = fs::path(buildDir) / "screenshots" / ("report-" + name + ".png");
    fs::remove(picture);
    const BASProcessResult taken = BASProcess::Run(
        {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--hide-scrollbars", "--user-data-dir=" + (fixture / "tmp" / "chromium").string(),
         "--window-size=1100,1400", "--virtual-time-budget=3000",
         "--screenshot=" + picture.string(), "file://" + (out / "report" / page).string()},
        shot);
    EXPECT_TRUE(taken.started) << taken.error;
    EXPECT_TRUE(fs::is_regular_file(picture)) << taken.output;
  }
  fs::remove_all(fixture / "tmp" / "chromium");

  // The script cleaned up after itself: its work folder (the phone's copy) is gone.
  for (const auto& entry : fs::directory_iterator(fixture / "tmp")) {
    EXPECT_EQ(entry.path().filename().string().rfind("ostrevan-demo.", 0), std::string::npos)
        << entry.path();
  }
}

// With a phone attached the job only asks it questions and says how to go on; nothing is pulled.
TEST(DemoTest, MainJobProbesAnAttachedPhoneAndPullsNothing) {
  const char* buildDir = std::getenv("OSTREVAN_BUILD_DIR");
  ASSERT_NE(buildDir, nullptr) << "OSTREVAN_BUILD_DIR is not set";
  const fs::path product = fs::path(buildDir) / "product";
  const fs::path fixture = fs::path(buildDir) / "tests" / "fixtures" / "cli" / "demo-phone";
  fs::remove_all(fixture);
  fs::create_directories(fixture / "tmp");

  phonesim::PhoneDescription phone;
  phone.packages = {"com.whatsapp", "com.google.android.gms"};
  phone.files["sdcard/WhatsApp/Databases/msgstore.db.crypt15"] = "encrypted";
  std::string error;
  auto sim = phonesim::SimulatedPhone::Start(phone, &error);
  ASSERT_NE(sim, nullptr) << error;

  BASProcessOptions options;
  options.outputMode = BASProcessOutput::kMerged;
  // The phone's adb server stands in for the user's own.
  options.extraEnvironment = sim->AdbEnvironment();
  options.extraEnvironment.push_back("OSTREVAN_DEMO_OUT=" + (fixture / "output").string());
  options.extraEnvironment.push_back("TMPDIR=" + (fixture / "tmp").string());
  options.extraEnvironment.push_back("OSTREVAN_PRODUCT_ROOT=");
  options.extraEnvironment.push_back("OSTREVAN_HEADLESS=1");
  options.timeoutMs = 10 * 60 * 1000;
  const BASProcessResult run =
      BASProcess::Run({"bash", OSTREVAN_MAIN_JOB_SCRIPT, product.string()}, options);
  ASSERT_TRUE(run.started) << run.error;
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string serial = sim->serial();
  for (const std::string& expected :
       {"Found 1 phone(s) attached: " + serial + "\n",
        std::string("WhatsApp installed:            yes\n"),
        std::string("Encrypted backup on the phone: yes\n"),
        "backup --device " + serial + " --dir ", std::string("--key-from-screen\n")}) {
    EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
  }
  EXPECT_FALSE(fs::exists(fixture / "output"));
  EXPECT_EQ(run.output.find("==> prepare the demo phone"), std::string::npos) << run.output;
}

}  // namespace
