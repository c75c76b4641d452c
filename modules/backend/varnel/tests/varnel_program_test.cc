// Runs the Varnel program as the backend does: a separate process, judged by its output text,
// exit status and the files it leaves. Inputs are written by the crypt15-encode tool.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "process_runner.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;
using varnel_test::ProcessResult;
using varnel_test::RunProcess;

constexpr char kFailureText[] = "Decryption not successful";
constexpr char kKey[] = "8a7d2f0c4b1e9d3a6c5f8e7b2a1d0c9f3e4b5a6d7c8f9e0a1b2c3d4e5f6a7b8c";
constexpr char kOtherKey[] = "8a7d2f0c4b1e9d3a6c5f8e7b2a1d0c9f3e4b5a6d7c8f9e0a1b2c3d4e5f6a7b8d";

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename());
  return names;
}

// A real (small) SQLite database file.
Bytes MakeSqliteDatabase(const fs::path& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "CREATE TABLE message(_id INTEGER PRIMARY KEY, text TEXT);"
                         "INSERT INTO message(text) VALUES ('hello'), ('world');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  return ReadFile(path);
}

// `size` bytes that start with the SQLite header and compress only a little.
Bytes SqliteLikeBytes(size_t size, uint32_t seed) {
  Bytes b("SQLite format 3", 15);
  b.push_back('\0');
  std::mt19937 rng(seed);
  while (b.size() < size) {
    const uint32_t r = rng();
    // Some runs repeat, so that deflate has work to do but its output stays large.
    if (r % 8 == 0) {
      b.append(16, static_cast<char>(r >> 8));
    } else {
      for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<char>(r >> (8 * i)));
    }
  }
  b.resize(size);
  return b;
}

class VarnelProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/varnel-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir_ = dirTemplate;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Encodes `plain` into `name` with the encoder's options.
  fs::path Encode(const Bytes& plain, const std::vector<std::string>& options,
                  const std::string& name = "msgstore.db.crypt15") {
    const fs::path plainPath = Path("plain.bin");
    WriteFile(plainPath, plain);
    std::vector<std::string> argv = {CRYPT15_ENCODER_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {kKey, plainPath.string(), Path(name).string()});
    const ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    fs::remove(plainPath);
    return Path(name);
  }

  ProcessResult Varnel(const std::vector<std::string>& args, const std::string& stdinText = "") {
    std::vector<std::string> argv = {VARNEL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = RunProcess(argv, stdinText);
    EXPECT_TRUE(r.started);
    for (const char* key : {kKey, kOtherKey}) {
      EXPECT_EQ(r.out.find(key), std::string::npos) << "the key must never be printed";
      EXPECT_EQ(r.err.find(key), std::string::npos) << "the key must never be printed";
    }
    return r;
  }

  void ExpectSuccess(const ProcessResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find(kFailureText), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Decryption successful"), std::string::npos) << r.out;
  }

  void ExpectFailure(const ProcessResult& r) {
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find(kFailureText), std::string::npos) << r.out;
    // One line saying why.
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find("Varnel: "), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }

  fs::path dir_;
};

TEST_F(VarnelProgramTest, HelpPrintsUsage) {
  const ProcessResult r = Varnel({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Usage: Varnel <key> <in.crypt15> <out>"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kFailureText), std::string::npos);
}

TEST_F(VarnelProgramTest, DecryptsEveryLayout) {
  const Bytes database = MakeSqliteDatabase(Path("source.db"));
  fs::remove(Path("source.db"));
  const Bytes zip = Bytes("PK\x03\x04", 4) + Bytes(200, 'z');
  const Bytes smallest = Bytes("SQLite format 3", 15) + Bytes(1, '\0');
  // Without its MD5 a message-database file is a valid checksum-less file.
  auto cutChecksum = [](Bytes* file) { file->resize(file->size() - 16); };

  const struct {
    const char* name;
    const Bytes* plain;
    std::vector<std::string> options;
    std::function<void(Bytes*)> edit;
    std::string key;
  } cases[] = {
      {"message database", &database, {}, nullptr, kKey},
      {"companion layout (no marker)", &database, {"--no-feature-marker"}, nullptr, kKey},
      {"no checksum", &database, {"--no-md5"}, nullptr, kKey},
      {"no marker, no checksum", &database, {"--no-feature-marker", "--no-md5"}, nullptr, kKey},
      {"long prefix with a two-byte varint length",
       &database,
       {"--no-feature-marker", "--pad-metadata", "300"},
       nullptr,
       kKey},
      {"ZIP payload (stickers, wallpapers)", &zip, {"--no-feature-marker"}, nullptr, kKey},
      {"nothing but the SQLite header", &smallest, {}, nullptr, kKey},
      {"key in upper case",
       &database,
       {},
       nullptr,
       "8A7D2F0C4B1E9D3A6C5F8E7B2A1D0C9F"
       "3E4B5A6D7C8F9E0A1B2C3D4E5F6A7B8C"},
      {"checksum cut off", &database, {}, cutChecksum, kKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = Encode(*c.plain, c.options);
    if (c.edit) {
      Bytes file = ReadFile(in);
      c.edit(&file);
      WriteFile(in, file);
    }
    const fs::path out = Path("msgstore.db");
    const ProcessResult r = Varnel({c.key, in.string(), out.string()});
    ExpectSuccess(r);
    EXPECT_EQ(ReadFile(out), *c.plain);
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"msgstore.db.crypt15", "msgstore.db"}));
    fs::remove(out);
    fs::remove(in);
  }
}

TEST_F(VarnelProgramTest, ReadsTheKeyFromStandardInputWhenAskedTo) {
  const Bytes plain = SqliteLikeBytes(5000, 1);
  const fs::path in = Encode(plain, {});
  const fs::path out = Path("msgstore.db");
  ExpectSuccess(Varnel({"-", in.string(), out.string()}, std::string(kKey) + "\r\n"));
  EXPECT_EQ(ReadFile(out), plain);
  fs::remove(out);
  ExpectFailure(Varnel({"-", in.string(), out.string()}, std::string(kOtherKey) + "\n"));
  ExpectFailure(Varnel({"-", in.string(), out.string()}, ""));
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(VarnelProgramTest, StreamsFilesOfSeveralChunks) {
  const Bytes plain = SqliteLikeBytes(5 * 1024 * 1024 + 12345, 2);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--no-md5"}}) {
    const fs::path in = Encode(plain, options);
    ASSERT_GT(fs::file_size(in), 2u * 1024 * 1024) << "the backup must span several chunks";
    const fs::path out = Path("msgstore.db");
    ExpectSuccess(Varnel({kKey, in.string(), out.string()}));
    EXPECT_TRUE(ReadFile(out) == plain);
    fs::remove(out);
  }
}

// The decrypter must not hold the backup or the database in memory: decrypting a 40 MiB backup
// needs little more memory than printing the usage. (The peak a child reports can start from
// the spawning test process's own peak, so the comparison is with a run spawned alike.)
TEST_F(VarnelProgramTest, MemoryStaysSmallForLargeBackups) {
  constexpr size_t kPlainBytes = 40u << 20;
  const fs::path plainPath = Path("large.bin");
  {
    std::ofstream out(plainPath, std::ios::binary);
    std::mt19937_64 rng(3);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (size_t written = 0; written < kPlainBytes; written += block.size() * 8) {
      for (uint64_t& v : block)
        v = rng();
      if (written == 0)
        std::copy_n("SQLite format 3", 16, reinterpret_cast<char*>(block.data()));
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const fs::path in = Path("large.crypt15");
  ASSERT_EQ(
      RunProcess({CRYPT15_ENCODER_PROGRAM, "--level", "1", kKey, plainPath.string(), in.string()})
          .exitCode,
      0);
  ASSERT_GT(fs::file_size(in), kPlainBytes);

  const ProcessResult idle = Varnel({"--help"});
  ASSERT_EQ(idle.exitCode, 0);
  const fs::path out = Path("large.db");
  const ProcessResult r = Varnel({kKey, in.string(), out.string()});
  ExpectSuccess(r);
  EXPECT_LT(r.maxRssKb - idle.maxRssKb, 16 * 1024)
      << "peak resident size in KiB: " << r.maxRssKb << " decrypting, " << idle.maxRssKb << " idle";

  // Same bytes, compared piecewise.
  std::ifstream a(plainPath, std::ios::binary);
  std::ifstream b(out, std::ios::binary);
  std::vector<char> bufA(1 << 20);
  std::vector<char> bufB(1 << 20);
  for (;;) {
    a.read(bufA.data(), static_cast<std::streamsize>(bufA.size()));
    b.read(bufB.data(), static_cast<std::streamsize>(bufB.size()));
    ASSERT_EQ(a.gcount(), b.gcount());
    ASSERT_TRUE(std::equal(bufA.begin(), bufA.begin() + a.gcount(), bufB.begin()));
    if (a.gcount() == 0)
      break;
  }
}

// Every failure prints the failure text, exits non-zero and leaves nothing behind: no output,
// no temporary file, and an output file that existed before stays as it was.
TEST_F(VarnelProgramTest, FailuresLeaveNothingBehind) {
  const Bytes database = MakeSqliteDatabase(Path("source.db"));
  fs::remove(Path("source.db"));
  const Bytes text = "just a text file, not a database\n";

  // Offsets in an encoded message-database file: length byte, marker, message.
  auto header = [](const Bytes& f) { return static_cast<size_t>(static_cast<uint8_t>(f[0])) + 2; };
  auto flip = [](Bytes* f, size_t at) { (*f)[at] = static_cast<char>((*f)[at] ^ 0x10); };

  const std::string key63 = std::string(kKey).substr(1);
  const std::string keyNonHex = "x" + std::string(kKey).substr(1);

  enum class Input { kEncoded = 1, kMissing = 2, kEmpty = 3, kRandom = 4 };
  const struct Case {
    const char* name;
    Input input = Input::kEncoded;
    const Bytes* plain = nullptr;
    std::vector<std::string> options = {};
    std::function<void(Bytes*)> damage = nullptr;
    std::string key = kKey;
    bool outputFolderMissing = false;
    // The check the reason on standard error must name; empty: any reason.
    const char* reason = "";
  } cases[] = {
      {.name = "wrong key", .plain = &database, .key = kOtherKey},
      {.name = "wrong key, companion layout without checksum",
       .plain = &database,
       .options = {"--no-feature-marker", "--no-md5"},
       .key = kOtherKey},
      {.name = "key of 63 digits", .plain = &database, .key = key63},
      {.name = "key of 65 digits", .plain = &database, .key = std::string(kKey) + "0"},
      {.name = "key with a non-hex digit", .plain = &database, .key = keyNonHex},
      {.name = "empty key", .plain = &database, .key = ""},
      {.name = "flipped ciphertext byte",
       .plain = &database,
       .damage = [&](Bytes* f) { flip(f, header(*f) + (f->size() - header(*f) - 32) / 2); }},
      {.name = "flipped tag",
       .plain = &database,
       .damage = [&](Bytes* f) { flip(f, f->size() - 32 + 5); },
       .reason = "the authentication tag does not match"},
      {.name = "flipped checksum",
       .plain = &database,
       .damage = [&](Bytes* f) { flip(f, f->size() - 1); },
       .reason = "the MD5 checksum of the file does not match"},
      {.name = "flipped tag, no checksum",
       .plain = &database,
       .options = {"--no-md5"},
       .damage = [&](Bytes* f) { flip(f, f->size() - 1); },
       .reason = "the authentication tag does not match"},
      {.name = "flipped nonce", .plain = &database, .damage = [&](Bytes* f) { flip(f, 12); }},
      {.name = "flipped length byte", .plain = &database, .damage = [&](Bytes* f) { flip(f, 0); }},
      {.name = "cut after the length byte",
       .plain = &database,
       .damage = [&](Bytes* f) { f->resize(1); }},
      {.name = "cut inside the prefix",
       .plain = &database,
       .damage = [&](Bytes* f) { f->resize(40); }},
      {.name = "cut right after the prefix",
       .plain = &database,
       .damage = [&](Bytes* f) { f->resize(header(*f)); }},
      {.name = "cut inside the ciphertext",
       .plain = &database,
       .damage = [&](Bytes* f) { f->resize(header(*f) + (f->size() - header(*f)) / 2); }},
      {.name = "cut inside the tag",
       .plain = &database,
       .damage = [&](Bytes* f) { f->resize(f->size() - 24); }},
      {.name = "cut inside the checksum",
       .plain = &database,
       .damage = [&](Bytes* f) { f->resize(f->size() - 8); }},
      {.name = "empty file", .input = Input::kEmpty},
      {.name = "random bytes", .input = Input::kRandom},
      {.name = "missing input", .input = Input::kMissing},
      {.name = "wrong key type", .plain = &database, .options = {"--key-type", "2"}},
      {.name = "plaintext not compressed", .plain = &database, .options = {"--no-compress"}},
      {.name = "plaintext neither SQLite nor ZIP", .plain = &text},
      {.name = "output folder missing", .plain = &database, .outputFolderMissing = true},
  };

  for (const Case& c : cases) {
    for (bool outputExists : {false, true}) {
      if (outputExists && c.outputFolderMissing)
        continue;
      SCOPED_TRACE(std::string(c.name) + (outputExists ? ", output exists" : ""));
      const fs::path in = Path("msgstore.db.crypt15");
      switch (c.input) {
        case Input::kEncoded: {
          Encode(*c.plain, c.options);
          if (c.damage) {
            Bytes file = ReadFile(in);
            c.damage(&file);
            WriteFile(in, file);
          }
          break;
        }
        case Input::kEmpty:
          WriteFile(in, "");
          break;
        case Input::kRandom: {
          std::mt19937 rng(7);
          Bytes junk;
          for (int i = 0; i < 5000; ++i)
            junk.push_back(static_cast<char>(rng()));
          WriteFile(in, junk);
          break;
        }
        case Input::kMissing:
          break;
      }
      const std::set<std::string> before = Listing(dir_);
      const fs::path out =
          c.outputFolderMissing ? Path("no-such-folder") / "msgstore.db" : Path("msgstore.db");
      const Bytes previous = "the database of an earlier run";
      if (outputExists)
        WriteFile(out, previous);

      const ProcessResult run = Varnel({c.key, in.string(), out.string()});
      ExpectFailure(run);
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;

      if (outputExists) {
        EXPECT_EQ(ReadFile(out), previous);
        fs::remove(out);
      } else {
        EXPECT_FALSE(fs::exists(out));
      }
      EXPECT_EQ(Listing(dir_), before) << "no temporary file may be left";
      fs::remove(in);
    }
  }
}

// The key check answers by its exit status from the start of the file alone: damage or a cut
// far behind the start, or a damaged tag, do not change its answer; a full run would fail.
TEST_F(VarnelProgramTest, KeyCheckAnswersByExitStatus) {
  const Bytes database = MakeSqliteDatabase(Path("source.db"));
  fs::remove(Path("source.db"));
  const Bytes large = SqliteLikeBytes(3 * 1024 * 1024, 8);
  const Bytes text = "just a text file, not a database\n";
  auto header = [](const Bytes& f) { return static_cast<size_t>(static_cast<uint8_t>(f[0])) + 2; };
  auto flip = [](Bytes* f, size_t at) { (*f)[at] = static_cast<char>((*f)[at] ^ 0x10); };

  const struct Case {
    const char* name;
    const Bytes* plain = nullptr;  // null: no input file
    std::vector<std::string> options = {};
    std::function<void(Bytes*)> damage = nullptr;
    std::string key = kKey;
    std::string standardInput = "";
    int exitCode;
  } cases[] = {
      {.name = "right key", .plain = &database, .exitCode = 0},
      {.name = "right key from standard input",
       .plain = &database,
       .key = "-",
       .standardInput = std::string(kKey) + "\n",
       .exitCode = 0},
      {.name = "right key, companion layout without checksum",
       .plain = &database,
       .options = {"--no-feature-marker", "--no-md5"},
       .exitCode = 0},
      {.name = "right key, a large file cut in the middle",
       .plain = &large,
       .damage = [&](Bytes* f) { f->resize(f->size() / 2); },
       .exitCode = 0},
      {.name = "right key, damaged tag",
       .plain = &database,
       .damage = [&](Bytes* f) { flip(f, f->size() - 32 + 5); },
       .exitCode = 0},
      {.name = "wrong key", .plain = &database, .key = kOtherKey, .exitCode = 1},
      {.name = "wrong key from standard input",
       .plain = &large,
       .key = "-",
       .standardInput = std::string(kOtherKey) + "\n",
       .exitCode = 1},
      {.name = "first ciphertext byte damaged",
       .plain = &database,
       .damage = [&](Bytes* f) { flip(f, header(*f)); },
       .exitCode = 1},
      {.name = "neither SQLite nor ZIP", .plain = &text, .exitCode = 1},
      {.name = "cut inside the prefix",
       .plain = &database,
       .damage = [&](Bytes* f) { f->resize(40); },
       .exitCode = 3},
      {.name = "cut right after the prefix",
       .plain = &database,
       .damage = [&](Bytes* f) { f->resize(header(*f)); },
       .exitCode = 3},
      {.name = "wrong key type", .plain = &database, .options = {"--key-type", "2"}, .exitCode = 3},
      {.name = "missing file", .exitCode = 3},
      {.name = "key of 63 digits",
       .plain = &database,
       .key = std::string(kKey).substr(1),
       .exitCode = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = Path("msgstore.db.crypt15");
    if (c.plain != nullptr) {
      Encode(*c.plain, c.options);
      if (c.damage) {
        Bytes file = ReadFile(in);
        c.damage(&file);
        WriteFile(in, file);
      }
    }
    const std::set<std::string> before = Listing(dir_);
    const ProcessResult r = Varnel({"--check-key", c.key, in.string()}, c.standardInput);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (c.exitCode != 0) {
      EXPECT_EQ(r.err.find("Varnel: "), 0u) << r.err;
    }
    EXPECT_EQ(Listing(dir_), before) << "the key check writes nothing";
    fs::remove(in);
  }
}

TEST_F(VarnelProgramTest, ReplacesAnExistingOutputOnSuccess) {
  const Bytes plain = SqliteLikeBytes(3000, 4);
  const fs::path in = Encode(plain, {});
  const fs::path out = Path("msgstore.db");
  WriteFile(out, "the database of an earlier run");
  ExpectSuccess(Varnel({kKey, in.string(), out.string()}));
  EXPECT_EQ(ReadFile(out), plain);
  EXPECT_EQ(Listing(dir_), (std::set<std::string>{"msgstore.db.crypt15", "msgstore.db"}));
}

// The decrypted database is a person's chats: 0600 under the usual umask, also where an earlier
// run's file readable by others stood.
TEST_F(VarnelProgramTest, TheOutputIsReadableByItsOwnerAlone) {
  const mode_t umaskBefore = umask(022);
  const fs::path in = Encode(SqliteLikeBytes(3000, 6), {});
  const fs::path out = Path("msgstore.db");
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier file" : "a new file");
    fs::remove(out);
    if (earlier) {
      WriteFile(out, "the database of an earlier run");
      fs::permissions(out, fs::perms(0644));
    }
    ExpectSuccess(Varnel({"-", in.string(), out.string()}, std::string(kKey) + "\n"));
    struct stat info;
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  umask(umaskBefore);
}

TEST_F(VarnelProgramTest, OutputNamingAFolderFailsWithoutTouchingIt) {
  const fs::path in = Encode(SqliteLikeBytes(3000, 5), {});
  const fs::path out = Path("msgstore.db");
  fs::create_directory(out);
  WriteFile(out / "inside", "kept");
  ExpectFailure(Varnel({kKey, in.string(), out.string()}));
  EXPECT_EQ(ReadFile(out / "inside"), "kept");
  EXPECT_EQ(Listing(dir_), (std::set<std::string>{"msgstore.db.crypt15", "msgstore.db"}));
}

TEST_F(VarnelProgramTest, WrongArgumentCountFails) {
  const ProcessResult none = Varnel({});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.out.find(kFailureText), std::string::npos);
  const ProcessResult two = Varnel({kKey, Path("a").string()});
  EXPECT_NE(two.exitCode, 0);
  EXPECT_NE(two.out.find(kFailureText), std::string::npos);
}

// ---- crypt14 and crypt12 with the phone's key file ---------------------------------------------

class VarnelPhoneKeyTest : public VarnelProgramTest {
 protected:
  // Copies a fixture of data/ (make_golden_phone_key.py) into the test folder as `name`.
  fs::path Fixture(const char* fixture, const std::string& name) {
    const fs::path path = Path(name);
    WriteFile(path, ReadFile(fs::path(VARNEL_TEST_DATA_DIR) / fixture));
    return path;
  }
};

TEST_F(VarnelPhoneKeyTest, DecryptsCrypt14AndCrypt12IntoAPrivateFile) {
  const Bytes plain = ReadFile(fs::path(VARNEL_TEST_DATA_DIR) / "golden_phone_plain.bin");
  const fs::path key = Fixture("golden_phone.key", "key");
  for (const char* name : {"msgstore.db.crypt14", "msgstore.db.crypt12"}) {
    SCOPED_TRACE(name);
    const std::string format = fs::path(name).extension().string().substr(1);
    const fs::path in = Fixture(("golden." + format).c_str(), name);
    const fs::path out = Path("msgstore.db");
    const ProcessResult r = Varnel({"--phone-key", key.string(), in.string(), out.string()});
    ExpectSuccess(r);
    EXPECT_NE(r.out.find("(" + format + " backup)"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(out), plain);
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"key", name, "msgstore.db"}));
    fs::remove(out);
    fs::remove(in);
  }
}

// Every refusal names the backup's format and says what is wrong in words of its own; like every
// failure it leaves nothing behind and an existing output as it was.
TEST_F(VarnelPhoneKeyTest, RefusalsNameTheFormat) {
  const Bytes crypt14 = ReadFile(fs::path(VARNEL_TEST_DATA_DIR) / "golden.crypt14");
  const Bytes crypt12 = ReadFile(fs::path(VARNEL_TEST_DATA_DIR) / "golden.crypt12");
  const Bytes crypt15 = ReadFile(fs::path(VARNEL_TEST_DATA_DIR) / "golden.crypt15");
  const Bytes phoneKey = ReadFile(fs::path(VARNEL_TEST_DATA_DIR) / "golden_phone.key");
  const Bytes otherKey = ReadFile(fs::path(VARNEL_TEST_DATA_DIR) / "golden_other_phone.key");
  constexpr char kGoldenCrypt15Key[] =
      "c0ffee00112233445566778899aabbccddeeff0123456789abcdeffedcba9876";
  auto flipped = [](Bytes b, size_t at) {
    b[at] = static_cast<char>(b[at] ^ 0x10);
    return b;
  };
  const struct Case {
    const char* name;
    std::string inName;
    Bytes in;
    std::vector<std::string> args;  // "KEY", "IN" and "OUT" stand for the files' paths
    Bytes keyFile = {};
    const char* words;
    int exitCode = 1;
  } cases[] = {
      {"crypt14 given a 64-digit key",
       "msgstore.db.crypt14",
       crypt14,
       {kKey, "IN", "OUT"},
       {},
       "this is a crypt14 backup: it needs the key file from the phone"},
      {"crypt12 given a 64-digit key from standard input",
       "msgstore.db.crypt12",
       crypt12,
       {"-", "IN", "OUT"},
       {},
       "this is a crypt12 backup: it needs the key file from the phone"},
      {"crypt15 given the phone's key file",
       "msgstore.db.crypt15",
       crypt15,
       {"--phone-key", "KEY", "IN", "OUT"},
       phoneKey,
       "this is a crypt15 backup: it needs the 64-digit backup key"},
      {"crypt14, key file of another phone",
       "msgstore.db.crypt14",
       crypt14,
       {"--phone-key", "KEY", "IN", "OUT"},
       otherKey,
       "the key file is not the one of this crypt14 backup"},
      {"crypt12, key file of another phone",
       "msgstore.db.crypt12",
       crypt12,
       {"--phone-key", "KEY", "IN", "OUT"},
       otherKey,
       "the key file is not the one of this crypt12 backup"},
      {"crypt14 cut in the middle",
       "msgstore.db.crypt14",
       Bytes(crypt14, 0, crypt14.size() / 2),
       {"--phone-key", "KEY", "IN", "OUT"},
       phoneKey,
       "crypt14 backup: the file ends early"},
      {"crypt12 cut inside its header",
       "msgstore.db.crypt12",
       Bytes(crypt12, 0, 40),
       {"--phone-key", "KEY", "IN", "OUT"},
       phoneKey,
       "the crypt12 backup ends inside its 67-byte header"},
      {"crypt14 with a damaged header",
       "msgstore.db.crypt14",
       flipped(crypt14, 0),
       {"--phone-key", "KEY", "IN", "OUT"},
       phoneKey,
       "the crypt14 header is damaged"},
      {"crypt12 with a damaged tag",
       "msgstore.db.crypt12",
       flipped(crypt12, crypt12.size() - 24),
       {"--phone-key", "KEY", "IN", "OUT"},
       phoneKey,
       "crypt12 backup: the authentication tag does not match"},
      {"a key file of the wrong size",
       "msgstore.db.crypt14",
       crypt14,
       {"--phone-key", "KEY", "IN", "OUT"},
       Bytes(kGoldenCrypt15Key),
       "is not the phone's key file: the key file has 158 bytes, this one 64",
       2},
      {"a 158-byte file that is no key file",
       "msgstore.db.crypt14",
       crypt14,
       {"--phone-key", "KEY", "IN", "OUT"},
       Bytes(158, 'k'),
       "is not the phone's key file",
       2},
      {"no key file",
       "msgstore.db.crypt14",
       crypt14,
       {"--phone-key", "KEY", "IN", "OUT"},
       {},
       "cannot open the key file",
       2},
  };
  for (const Case& c : cases) {
    for (bool outputExists : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (outputExists ? ", output exists" : ""));
      const fs::path in = Path(c.inName);
      WriteFile(in, c.in);
      const fs::path key = Path("key");
      if (!c.keyFile.empty())
        WriteFile(key, c.keyFile);
      const fs::path out = Path("msgstore.db");
      const Bytes previous = "the database of an earlier run";
      if (outputExists)
        WriteFile(out, previous);
      const std::set<std::string> before = Listing(dir_);

      std::vector<std::string> args;
      for (const std::string& a : c.args)
        args.push_back(a == "KEY"   ? key.string()
                       : a == "IN"  ? in.string()
                       : a == "OUT" ? out.string()
                                    : a);
      const ProcessResult r = Varnel(args, std::string(kKey) + "\n");
      ExpectFailure(r);
      EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
      EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;

      EXPECT_EQ(Listing(dir_), before) << "no temporary file may be left";
      if (outputExists) {
        EXPECT_EQ(ReadFile(out), previous);
      }
      for (const fs::path& p : {in, key, out})
        fs::remove(p);
    }
  }
}

// The key check of a 64-digit key cannot check an older backup and says which it is.
TEST_F(VarnelPhoneKeyTest, KeyCheckNamesTheOlderFormat) {
  const fs::path in = Fixture("golden.crypt14", "msgstore.db.crypt14");
  const ProcessResult r = Varnel({"--check-key", kKey, in.string()});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("this is a crypt14 backup"), std::string::npos) << r.err;
}

TEST_F(VarnelPhoneKeyTest, WrongArgumentCountFails) {
  const fs::path key = Fixture("golden_phone.key", "key");
  const fs::path in = Fixture("golden.crypt14", "msgstore.db.crypt14");
  const ProcessResult r = Varnel({"--phone-key", key.string(), in.string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find(kFailureText), std::string::npos);
  EXPECT_NE(r.err.find("expected three arguments after --phone-key"), std::string::npos) << r.err;
  EXPECT_EQ(Listing(dir_), (std::set<std::string>{"key", "msgstore.db.crypt14"}));
}

}  // namespace
