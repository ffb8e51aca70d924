/*
 * Tests of a settings store kept in a JSON file. They cover typed getters and setters, registered
 * defaults that answer reads but are never saved, saving that leaves no extra files, moving a
 * corrupt file aside, reporting a failed write, concurrent setters, the standard path and
 * clearing. The fixture makes a fresh temporary folder per test and points the store at a file two
 * levels below it, whose folder does not exist yet.
 */
#include "platform/UserDefaults.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class UserDefaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the trailing XXXXXX in place and creates the uniquely named folder, hence
    // the writable `tmpl.data()` buffer.
    std::string tmpl = (fs::temp_directory_path() / "strevio-defaults-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    file_ = dir_ / "Strevio" / "UserDefaults.json";
  }
  // The whole tree is removed, including any ".corrupt" file a test leaves behind.
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream writes the text and closes at the end of the statement.
    std::ofstream(p) << text;
  }
  // The sorted names of everything in the settings folder, so that any stray temporary file from a
  // save shows up in the comparison.
  std::vector<std::string> filesInFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file_.parent_path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  fs::path file_;
};

}  // namespace

TEST_F(UserDefaultsTest, RoundTripThroughAFreshInstance) {
  {
    UserDefaults defaults(file_);  // folder does not exist yet
    EXPECT_EQ(defaults.filePath(), file_);
    // Under umask 022 a new folder would normally be readable by group and others; the check below
    // expects owner-only access all the same.
    const mode_t old = ::umask(022);
    EXPECT_TRUE(defaults.setObject("first", 1));
    ::umask(old);
    // The keychain and credential files live beside the settings: private whoever made it.
    EXPECT_EQ(fs::status(file_.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(defaults.setObject("name", "Program 1080p"));
    EXPECT_TRUE(defaults.setObject("enabled", true));
    EXPECT_TRUE(defaults.setObject("bitrate", 6000));
    EXPECT_TRUE(defaults.setObject("ratio", 0.5));
    EXPECT_TRUE(defaults.setObject("layout", {{"rows", 2}, {"cols", 3}}));
    EXPECT_TRUE(defaults.setObject("gone", 1));
    EXPECT_TRUE(defaults.removeObjectForKey("gone"));
  }
  UserDefaults again(file_);
  // Registered values only fill gaps: the stored bitrate 6000 beats the registered 1.
  again.registerDefaults({{"bitrate", 1}, {"fps", 30}});
  EXPECT_EQ(again.stringForKey("name"), "Program 1080p");
  EXPECT_TRUE(again.boolForKey("enabled"));
  EXPECT_EQ(again.integerForKey("bitrate"), 6000);  // stored beats registered
  EXPECT_DOUBLE_EQ(again.doubleForKey("ratio"), 0.5);
  EXPECT_EQ(again.objectForKey("layout"), (nlohmann::json{{"rows", 2}, {"cols", 3}}));
  EXPECT_FALSE(again.hasKey("gone"));
  EXPECT_TRUE(again.objectForKey("gone").is_null());

  // Registered values are answered, but neither stored nor written.
  EXPECT_EQ(again.integerForKey("fps"), 30);
  EXPECT_FALSE(again.hasKey("fps"));
  EXPECT_TRUE(again.setObject("name", "Other"));
  // The write made by `setObject` contains no "fps" key.
  EXPECT_FALSE(nlohmann::json::parse(read(file_)).contains("fps"));

  // Typed getters answer their zero value for other types.
  EXPECT_EQ(again.stringForKey("bitrate"), "");
  // The reads below cover other cases too: the non-zero number 0.5 reads as true, an object reads
  // as false, and a string reads as integer 0.
  EXPECT_EQ(again.integerForKey("name"), 0);
  EXPECT_FALSE(again.boolForKey("layout"));
  EXPECT_TRUE(again.boolForKey("ratio"));
  // 1e300 is far beyond int64, so `integerForKey` gives the largest int64 instead.
  EXPECT_TRUE(again.setObject("huge", 1e300));
  EXPECT_EQ(again.integerForKey("huge"), std::numeric_limits<int64_t>::max());
}

TEST_F(UserDefaultsTest, WritesAtomicallyWithoutLeftovers) {
  UserDefaults defaults(file_);
  // Twenty saves still leave only the one file in the folder, and it holds all twenty keys.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(defaults.setObject("k" + std::to_string(i), i));
  EXPECT_EQ(filesInFolder(), (std::vector<std::string>{"UserDefaults.json"}));
  EXPECT_EQ(nlohmann::json::parse(read(file_)).size(), 20u);
  // Invalid UTF-8 in a value still saves.
  EXPECT_TRUE(defaults.setObject("bytes", std::string("\xff\xfe")));
  EXPECT_TRUE(UserDefaults(file_).hasKey("bytes"));
}

TEST_F(UserDefaultsTest, CorruptFileIsKeptAside) {
  // The four texts are a truncated object, an array, an empty file, and an object nested 100000
  // brackets deep. Each must be treated as corrupt.
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const std::string& text : {std::string("{\"name\": \"Prog"), std::string("[1, 2]"), std::string(), deep}) {
    SCOPED_TRACE(text.substr(0, 40));
    write(file_, text);
    LogCapture capture;
    UserDefaults defaults(file_);
    EXPECT_FALSE(defaults.hasKey("name"));
    // The file is renamed to ".corrupt" with its text unchanged, the original name is gone, and
    // one error line names the new path.
    EXPECT_EQ(read(file_.string() + ".corrupt"), text);
    EXPECT_FALSE(fs::exists(file_));
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, LogLevel::Error);
    EXPECT_NE(capture.lines()[0].message.find("kept as " + file_.string() + ".corrupt"), std::string::npos);

    // After setting the file aside, the store saves and rereads normally.
    EXPECT_TRUE(defaults.setObject("name", "fresh"));
    EXPECT_EQ(UserDefaults(file_).stringForKey("name"), "fresh");
    fs::remove(file_.string() + ".corrupt");
  }
}

TEST_F(UserDefaultsTest, FailedWriteIsReportedAndKeepsTheValue) {
  // A plain file sits where the settings folder must go, so the folder cannot be created.
  write(dir_ / "blocker", "a file where a folder should be");
  LogCapture capture;
  UserDefaults defaults(dir_ / "blocker" / "UserDefaults.json");
  // The write fails and returns false, but the value stays readable in memory, and one line is
  // logged.
  EXPECT_FALSE(defaults.setObject("name", "kept"));
  EXPECT_EQ(defaults.stringForKey("name"), "kept");
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST_F(UserDefaultsTest, ConcurrentSettersAllLand) {
  // 8 threads times 25 keys gives 200 distinct keys, each read back at once by its writer and
  // later from disk by a new instance.
  constexpr int kThreads = 8;
  constexpr int kKeysEach = 25;
  {
    UserDefaults defaults(file_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int k = 0; k < kKeysEach; ++k) {
          const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
          EXPECT_TRUE(defaults.setObject(key, t * 1000 + k));
          EXPECT_EQ(defaults.integerForKey(key), t * 1000 + k);
        }
      });
    for (auto& th : threads) th.join();
  }
  UserDefaults reread(file_);
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeysEach; ++k)
      EXPECT_EQ(reread.integerForKey("t" + std::to_string(t) + "k" + std::to_string(k)), t * 1000 + k);
  EXPECT_EQ(filesInFolder(), (std::vector<std::string>{"UserDefaults.json"}));
}

TEST(UserDefaults, StandardPathFollowsXdgConfigHome) {
  // The variable is saved and restored because it is process-wide.
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string savedValue = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
  EXPECT_EQ(UserDefaults::standardPath(), fs::path("/srv/cfg/Strevio/UserDefaults.json"));
  unsetenv("XDG_CONFIG_HOME");
  const fs::path home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // HOME may be unset, and then the fallback is not checked.
  if (!home.empty()) {
    EXPECT_EQ(UserDefaults::standardPath(), home / ".config/Strevio/UserDefaults.json");
  }
  if (saved) setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
}

TEST_F(UserDefaultsTest, RemoveAllObjectsKeepsRegisteredDefaults) {
  UserDefaults defaults(file_);
  defaults.registerDefaults({{"fps", 30}});
  EXPECT_TRUE(defaults.setObject("b", 1));
  EXPECT_TRUE(defaults.setObject("a", "x"));
  // `storedKeys` comes back sorted: "a" before "b", although "b" was set first.
  EXPECT_EQ(defaults.storedKeys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(defaults.removeAllObjects());
  EXPECT_TRUE(defaults.storedKeys().empty());
  EXPECT_EQ(defaults.integerForKey("fps"), 30);
  // The cleared state is saved too, so a new instance also sees no keys.
  EXPECT_TRUE(UserDefaults(file_).storedKeys().empty());
}
