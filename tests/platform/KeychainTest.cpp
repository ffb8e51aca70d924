/*
 * Exercises Keychain, which keeps secrets by service and account in a store file beside a key file
 * in one folder. Tests reopen that folder to prove what was saved. The fixture points every test
 * at a Strevio subfolder of a fresh temporary directory that does not exist yet, so a test can see
 * when the folder is first made. Tests read and rewrite the store as JSON to tamper with it. They
 * then check replies, file modes, copies kept aside and the captured log; the two log helpers let
 * a test require an Error line or forbid a secret in any line.
 */
#include "platform/Keychain.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes, so embedded NULs and binary key bytes survive for exact
// comparison.
std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's whole content; used both to plant damaged stores and to overwrite the key.
void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives the permission and special bits, masked to 07777. 0xFFFF marks a failed stat, which no
// masked mode can equal, so a missing path fails any mode check.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

// No log line may carry any of `secrets`, whatever its level.
void expectNoSecretLogged(const LogCapture& log, const std::vector<std::string>& secrets) {
  for (const auto& line : log.messages())
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// True when a single Error-level line contains every part; parts split over lines, or found only
// at lower levels, do not count.
bool anyLineHas(const LogCapture& log, const std::vector<std::string>& parts) {
  for (const auto& line : log.lines()) {
    if (line.level != LogLevel::Error) continue;
    bool all = true;
    for (const auto& part : parts) all = all && line.message.find(part) != std::string::npos;
    if (all) return true;
  }
  return false;
}

class KeychainTest : public testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "Strevio"; }
  fs::path storeFile() const { return folder() / Keychain::kStoreFileName; }
  fs::path keyFile() const { return folder() / Keychain::kKeyFileName; }
  // Parses the file as written on disk, so checks see what a later instance would load rather than
  // in-memory state.
  nlohmann::json storeJson() const { return nlohmann::json::parse(readBytes(storeFile())); }

  TempDir dir_;
};

}  // namespace

// Each secret is written over the same item and read back at once: empty, with an embedded NUL and
// a high byte, 4096 bytes long, and multibyte text.
TEST_F(KeychainTest, RoundTripOverwriteAndRemove) {
  const std::vector<std::string> secrets = {"hunter2", "", std::string("a\0b\xff", 4), std::string(4096, 'x'),
                                            "p\xc3\xa4sswort \xe2\x98\x83"};
  Keychain keychain(folder());
  EXPECT_EQ(keychain.password("svc", "acct"), std::nullopt);
  EXPECT_TRUE(keychain.removePassword("svc", "acct"));  // nothing to remove
  for (const auto& secret : secrets) {
    SCOPED_TRACE(secret.size());
    ASSERT_TRUE(keychain.setPassword("svc", "acct", secret));
    EXPECT_EQ(keychain.password("svc", "acct"), secret);
  }
  EXPECT_EQ(storeJson()["items"].size(), 1u);  // overwritten, not added
  EXPECT_TRUE(keychain.removePassword("svc", "acct"));
  EXPECT_EQ(keychain.password("svc", "acct"), std::nullopt);
  EXPECT_TRUE(storeJson()["items"].empty());
  // One byte over kMaxSecretBytes is refused.
  EXPECT_FALSE(keychain.setPassword("svc", "acct", std::string(Keychain::kMaxSecretBytes + 1, 's')));
  EXPECT_FALSE(keychain.setPassword("svc\xff", "acct", "x"));  // not writable as JSON text
}

TEST_F(KeychainTest, ItemsAreIndependent) {
  struct Case {
    std::string service, account, secret;
  };
  // The a.b/c and a/b.c pair would collide if service and account were joined with a dot, both
  // giving a.b.c, so the two must be kept apart. Empty names are allowed as well.
  const std::vector<Case> cases = {
      {"com.example.app", "host.alice", "secret-1"},
      {"com.example.app", "host.bob", "secret-2"},
      {"com.example.other", "host.alice", "secret-3"},
      {"a.b", "c", "secret-4"},  // same concatenation as the next
      {"a", "b.c", "secret-5"},
      {"", "", "secret-6"},
  };
  Keychain keychain(folder());
  for (const auto& c : cases) ASSERT_TRUE(keychain.setPassword(c.service, c.account, c.secret));
  for (const auto& c : cases) EXPECT_EQ(keychain.password(c.service, c.account), c.secret) << c.secret;
  // Same service but an unknown account: no other account's secret may be returned.
  EXPECT_EQ(keychain.password("com.example.app", "host.carol"), std::nullopt);

  // Removing the first item must leave the other five intact.
  ASSERT_TRUE(keychain.removePassword(cases[0].service, cases[0].account));
  EXPECT_EQ(keychain.password(cases[0].service, cases[0].account), std::nullopt);
  for (size_t i = 1; i < cases.size(); ++i)
    EXPECT_EQ(keychain.password(cases[i].service, cases[i].account), cases[i].secret);
}

// Saves through one instance, then checks the files directly and reads through a second instance
// after the first is destroyed.
TEST_F(KeychainTest, PersistsAcrossInstancesInPrivateFilesWithoutClearText) {
  const std::string secret = "correct horse battery staple";
  {
    struct UmaskGuard {  // the modes must not depend on the umask
      mode_t old = ::umask(0);
      ~UmaskGuard() { ::umask(old); }
    } umaskGuard;
    Keychain keychain(folder());
    EXPECT_FALSE(fs::exists(folder()));  // nothing written until the first save
    ASSERT_TRUE(keychain.setPassword("svc", "alice", secret));
    ASSERT_TRUE(keychain.setPassword("svc", "bob", secret));
    ASSERT_TRUE(keychain.setPassword("svc", "gone", "x"));
    ASSERT_TRUE(keychain.removePassword("svc", "gone"));
  }

  // The exact modes hold because the umask was 0 while the folder and files were made.
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(modeOf(storeFile()), 0600u);
  EXPECT_EQ(modeOf(keyFile()), 0600u);
  EXPECT_EQ(fs::file_size(keyFile()), 32u);
  // Listing the folder in sorted order makes any extra file, such as a leftover temporary, fail
  // the equality.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{Keychain::kStoreFileName, Keychain::kKeyFileName}));  // no temp files

  // Neither file may hold the secret, or even one word of it, in clear.
  for (const auto& file : {storeFile(), keyFile()}) {
    const std::string bytes = readBytes(file);
    EXPECT_EQ(bytes.find(secret), std::string::npos) << file;
    EXPECT_EQ(bytes.find("horse"), std::string::npos) << file;
  }
  const auto store = storeJson();
  EXPECT_EQ(store["version"], 1);
  // gone was removed, so only alice and bob remain.
  ASSERT_EQ(store["items"].size(), 2u);
  for (const char* field : {"service", "account", "iv", "ciphertext", "tag"})
    EXPECT_TRUE(store["items"][0][field].is_string()) << field;
  // A fresh IV per item: the same secret does not encrypt alike.
  EXPECT_NE(store["items"][0]["iv"], store["items"][1]["iv"]);
  EXPECT_NE(store["items"][0]["ciphertext"], store["items"][1]["ciphertext"]);

  // A new instance loads from disk: both secrets decrypt with the saved key, and the removed item
  // stays gone.
  Keychain again(folder());
  EXPECT_EQ(again.password("svc", "alice"), secret);
  EXPECT_EQ(again.password("svc", "bob"), secret);
  EXPECT_EQ(again.password("svc", "gone"), std::nullopt);
}

// Each case saves alice and bob in its own folder, edits the stored JSON or the key file, then
// reopens. Alice must fail authentication with an Error naming service and account, and no
// .corrupt copy may appear. Bob's result shows whether the change reached him.
TEST_F(KeychainTest, TamperedMovedOrForeignKeyItemsAreRefused) {
  const std::string secretA = "alpha-secret-123";
  const std::string secretB = "bravo-secret-456";
  // Switches the first base64 character between A and B, so the field stays well-formed and keeps
  // its length; only decryption, not the format check, can catch it.
  auto flipFirstChar = [](nlohmann::json& field) {
    auto text = field.get<std::string>();
    text[0] = text[0] == 'A' ? 'B' : 'A';
    field = text;
  };
  struct Case {
    std::string name;
    std::function<void(nlohmann::json& items, const fs::path& keyFile)> change;
    bool bobReadable;  // the untouched item
  };
  const std::vector<Case> cases = {
      {"ciphertext", [&](nlohmann::json& items, const fs::path&) { flipFirstChar(items[0]["ciphertext"]); }, true},
      {"tag", [&](nlohmann::json& items, const fs::path&) { flipFirstChar(items[0]["tag"]); }, true},
      {"iv", [&](nlohmann::json& items, const fs::path&) { flipFirstChar(items[0]["iv"]); }, true},
      {"swapped",
       [](nlohmann::json& items, const fs::path&) {
         // Swapping the crypto fields leaves each item well-formed but under the other's names, so
         // neither may read: a ciphertext must not decrypt under another item's service and
         // account.
         for (const char* field : {"iv", "ciphertext", "tag"}) std::swap(items[0][field], items[1][field]);
       },
       false},
      {"moved", [](nlohmann::json& items, const fs::path&) { items[0]["service"] = "svc2"; }, true},
      {"other key", [](nlohmann::json&, const fs::path& key) { writeBytes(key, std::string(32, '\x42')); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path caseFolder = dir_.path() / ("case-" + c.name);
    {
      Keychain keychain(caseFolder);
      ASSERT_TRUE(keychain.setPassword("svc", "alice", secretA));  // items[0]: sorted by name
      ASSERT_TRUE(keychain.setPassword("svc", "bob", secretB));
    }
    const fs::path file = caseFolder / Keychain::kStoreFileName;
    auto store = nlohmann::json::parse(readBytes(file));
    c.change(store["items"], caseFolder / Keychain::kKeyFileName);
    writeBytes(file, store.dump());

    LogCapture log;
    Keychain keychain(caseFolder);
    // The moved case renamed alice's service, so she is looked up under svc2.
    const std::string service = c.name == "moved" ? "svc2" : "svc";
    EXPECT_EQ(keychain.password(service, "alice"), std::nullopt);
    EXPECT_TRUE(anyLineHas(log, {"failed authentication", "'" + service + "'", "'alice'"}));
    // Bob stays readable unless the change swapped his fields or replaced the key.
    EXPECT_EQ(keychain.password("svc", "bob"), c.bobReadable ? std::optional(secretB) : std::nullopt);
    expectNoSecretLogged(log, {secretA, secretB});
    EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));  // a bad item is no bad file
  }
}

// Each case writes a damaged store into a fresh folder. Opening it must log the problem text
// verbatim, copy the bytes to .corrupt, start empty, and still save and reload a new secret.
TEST_F(KeychainTest, CorruptStoreIsKeptAsideAndStartsEmpty) {
  // A well-formed item, so the item 1 case proves that one bad item rejects the whole store even
  // after a good one.
  const std::string goodItem =
      R"({"service":"s","account":"a","iv":"AAAAAAAAAAAAAAAA","ciphertext":"","tag":"AAAAAAAAAAAAAAAAAAAAAA=="})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not valid JSON", "{\"version\": 1, \"items\": ["},
      {"not a keychain store", "[]"},
      {"unknown version 2", R"({"version":2,"items":[]})"},
      {"items are not a list", R"({"version":1,"items":{}})"},
      {"item 1: no text \"tag\"", R"({"version":1,"items":[)" + goodItem +
                                      R"(,{"service":"s","account":"b","iv":"AAAAAAAAAAAAAAAA","ciphertext":""}]})"},
      {"item 0: a field is not base64",
       R"({"version":1,"items":[{"service":"s","account":"a","iv":"!!!!","ciphertext":"","tag":"AA=="}]})"},
      {"item 0: wrong IV or tag size",
       R"({"version":1,"items":[{"service":"s","account":"a","iv":"AAAA","ciphertext":"","tag":"AAAAAAAAAAAAAAAAAAAAAA=="}]})"},
  };
  // The case name is also the reason text expected inside the log line.
  for (const auto& [problem, text] : cases) {
    SCOPED_TRACE(problem);
    fs::create_directories(folder());
    writeBytes(storeFile(), text);
    LogCapture log;
    Keychain keychain(folder());
    const std::string aside = storeFile().string() + ".corrupt";
    EXPECT_TRUE(log.contains("Keychain: unreadable store " + storeFile().string() + " (" + problem + "); kept as " +
                             aside + ", starting empty"));
    EXPECT_EQ(readBytes(aside), text);
    EXPECT_EQ(keychain.password("s", "a"), std::nullopt);
    ASSERT_TRUE(keychain.setPassword("s", "a", "fresh"));
    EXPECT_EQ(Keychain(folder()).password("s", "a"), "fresh");
    // Removes the folder so the next case starts with neither the previous store nor its key.
    fs::remove_all(folder());
  }
}

TEST_F(KeychainTest, StoreWithoutItsKeyIsKeptAsideAndANewKeyMade) {
  {
    Keychain keychain(folder());
    ASSERT_TRUE(keychain.setPassword("svc", "alice", "old-secret"));
  }
  const std::string oldKey = readBytes(keyFile());
  const std::string oldStore = readBytes(storeFile());
  fs::remove(keyFile());

  LogCapture log;
  Keychain keychain(folder());
  EXPECT_EQ(keychain.password("svc", "alice"), std::nullopt);
  const std::string aside = storeFile().string() + ".orphaned";
  EXPECT_TRUE(log.contains("Keychain: no key for the 1 items of " + storeFile().string() +
                           "; they cannot be read, kept as " + aside + ", starting empty"));
  EXPECT_EQ(readBytes(aside), oldStore);
  ASSERT_TRUE(keychain.setPassword("svc", "alice", "new-secret"));
  // A different key shows a new one was generated rather than reused.
  EXPECT_NE(readBytes(keyFile()), oldKey);
  EXPECT_EQ(Keychain(folder()).password("svc", "alice"), "new-secret");
  expectNoSecretLogged(log, {"old-secret", "new-secret"});
}

// A key path that exists but cannot be read must not be overwritten, as that would leave items
// under the old key unreadable. Saving fails instead, and no store appears.
TEST_F(KeychainTest, UnreadableKeyIsNeverReplaced) {
  fs::create_directories(keyFile() / "x");  // reads fail, as on an I/O or permission error
  LogCapture log;
  Keychain keychain(folder());
  EXPECT_FALSE(keychain.setPassword("svc", "alice", "some-secret"));
  EXPECT_TRUE(fs::is_directory(keyFile() / "x"));
  EXPECT_FALSE(fs::exists(storeFile()));
  EXPECT_TRUE(anyLineHas(log, {"Keychain: cannot save item (service 'svc', account 'alice'): no key"}));
  expectNoSecretLogged(log, {"some-secret"});
}

// After a failed save, memory must match disk: the overwrite, the new item and the removal all
// fail, and none of them shows through password.
TEST_F(KeychainTest, FailedWriteLeavesItemsAsTheyWere) {
  Keychain keychain(folder());
  ASSERT_TRUE(keychain.setPassword("svc", "alice", "first-secret"));
  // A non-empty folder where the store goes: the rename into place fails.
  fs::remove(storeFile());
  fs::create_directories(storeFile() / "blocker");

  LogCapture log;
  EXPECT_FALSE(keychain.setPassword("svc", "alice", "second-secret"));
  EXPECT_FALSE(keychain.setPassword("svc", "bob", "third-secret"));
  EXPECT_FALSE(keychain.removePassword("svc", "alice"));
  EXPECT_EQ(keychain.password("svc", "alice"), "first-secret");
  EXPECT_EQ(keychain.password("svc", "bob"), std::nullopt);
  EXPECT_TRUE(anyLineHas(log, {"Keychain: cannot save item (service 'svc', account 'alice')"}));
  EXPECT_TRUE(anyLineHas(log, {"Keychain: cannot remove item (service 'svc', account 'alice')"}));
  expectNoSecretLogged(log, {"first-secret", "second-secret", "third-secret"});
}

// Four threads each save and read back eight accounts named thread.item on one instance. Every
// future is joined before the instance is destroyed. A new instance must then find all 32 secrets,
// so no save dropped another thread's item.
TEST_F(KeychainTest, CallersOnManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kItems = 8;
  auto secretOf = [](int t, int i) { return "secret-" + std::to_string(t) + "-" + std::to_string(i); };
  {
    Keychain keychain(folder());
    std::vector<std::future<bool>> done;
    for (int t = 0; t < kThreads; ++t)
      done.push_back(std::async(std::launch::async, [&, t] {
        bool ok = true;
        for (int i = 0; i < kItems; ++i) {
          const std::string account = std::to_string(t) + "." + std::to_string(i);
          ok = ok && keychain.setPassword("svc", account, secretOf(t, i)) &&
               keychain.password("svc", account) == secretOf(t, i);
        }
        return ok;
      }));
    for (auto& f : done) EXPECT_TRUE(f.get());
  }
  Keychain again(folder());
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kItems; ++i)
      EXPECT_EQ(again.password("svc", std::to_string(t) + "." + std::to_string(i)), secretOf(t, i));
}

// Points XDG_CONFIG_HOME at the temporary directory and expects the Strevio folder inside it.
TEST_F(KeychainTest, StandardFolderIsTheSettingsFolder) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copies the old value, since the pointer from getenv may not survive setenv.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  EXPECT_EQ(Keychain::standardFolder(), folder());
  // Restores or clears the variable so later tests see the original environment.
  if (old)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}
