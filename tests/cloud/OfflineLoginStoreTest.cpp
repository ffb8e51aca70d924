// The offline login store: bcrypt rows in auth.sqlite, the offline admission rules,
// the remembered password in the keychain and the cache pass phrase.
#include <gtest/gtest.h>

#include "cloud/HXAuthTable.h"
#include "cloud/HXAuthTableUtil.h"
#include "cloud/HXBcrypt.h"
#include "cloud/HXLoginHost.h"
#include "cloud/HXOfflineLoginStore.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/ScopedDataHome.h"

namespace {

// Fixture giving each test a fresh data home and config directory, so the auth database, keychain
// and defaults start empty. Members initialise in declaration order, so keychain and defaults
// exist before store receives pointers to them.
class OfflineLoginStoreTest : public ::testing::Test {
 protected:
  ScopedDataHome home;
  TempDir config;
  Keychain keychain{config.path()};
  UserDefaults defaults{config.file("defaults.json")};
  HXOfflineLoginStore store{{&keychain, &defaults}};
};

TEST(BcryptTest, HashesInTheStandardFormAndVerifies) {
  // The salt is "$2b$10$" plus 22 more characters (29 in all), and the hash adds 31 more to reach
  // 60. The hash starts with its salt, the same input gives the same hash, and two generated salts
  // differ.
  const std::string salt = HXBcrypt::generateSalt();
  ASSERT_EQ(salt.substr(0, 7), "$2b$10$");
  EXPECT_EQ(salt.size(), 29u);
  const std::string hash = HXBcrypt::hash("s3cret", salt);
  ASSERT_EQ(hash.size(), 60u);
  EXPECT_EQ(hash.substr(0, 29), salt);
  EXPECT_EQ(HXBcrypt::hash("s3cret", salt), hash);
  EXPECT_NE(HXBcrypt::generateSalt(), salt);

  // verify refuses a changed password, an empty password and an empty stored hash.
  EXPECT_TRUE(HXBcrypt::verify("s3cret", hash, salt));
  EXPECT_FALSE(HXBcrypt::verify("s3cret!", hash, salt));
  EXPECT_FALSE(HXBcrypt::verify("", hash, salt));
  EXPECT_FALSE(HXBcrypt::verify("s3cret", "", salt));
  // hash reports failure with an empty string instead of throwing, both for a malformed salt and
  // for a password containing a NUL byte.
  EXPECT_TRUE(HXBcrypt::hash("s3cret", "not a salt").empty());
  // The length argument keeps the embedded NUL; the plain char* constructor would stop at it and
  // give just "a".
  EXPECT_TRUE(HXBcrypt::hash(std::string("a\0b", 3), salt).empty());
}

TEST(AuthTableTest, SchemaAndInsertionRow) {
  HXAuthTable row;
  EXPECT_EQ(row.schema(), (nlohmann::json{{"FILENAME", "auth.sqlite"}, {"TABLENAME", "Auth"}, {"name", "TEXT"},
                                          {"password", "TEXT"}, {"salt", "TEXT"}, {"domain", "TEXT"}}));
  row.name = "web@example.test";
  row.salt = "$2b$10$abcdefghijklmnopqrstuv";
  row.domain = "cloud.example.test";
  // Filling the insertion template swaps each column's type string for the row's value; password
  // was never set on this row.
  const auto filled = HXAuthTableUtil::populateDBInsertionRowTemplateWithActualData(row);
  EXPECT_EQ(filled["name"], "web@example.test");
  EXPECT_EQ(filled["password"], "");  // not the column type
  EXPECT_EQ(filled["domain"], "cloud.example.test");
}

// Accepted forms are a bare host, a host with port, or an http/https URL whose path is kept before
// "/api/". Without a scheme, https is assumed. A bare host with a path, localhost, another scheme
// and empty text are refused.
TEST(LoginHostTest, SplitsTheEnteredHost) {
  struct Case {
    std::string text;
    bool matches;
    std::string base;
    std::string host;
  };
  const Case cases[] = {
      {"https://host.example/dir", true, "https://host.example/dir/api/", "host.example"},
      {"host.example", true, "https://host.example/api/", "host.example"},
      {"http://host.example", true, "http://host.example/api/", "host.example"},
      {"127.0.0.1:8443", true, "https://127.0.0.1:8443/api/", "127.0.0.1:8443"},
      {"host.example/a/b", false, "", ""},
      {"localhost", false, "", ""},
      {"ftp://host.example", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = HXLoginHost::parse(c.text);
    // ASSERT ends the test on a mismatch, so the dereferences below never reach an empty optional.
    // The streamed text names the failing case.
    ASSERT_EQ(parsed.has_value(), c.matches) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->baseAddress(), c.base) << c.text;
    EXPECT_EQ(parsed->host, c.host) << c.text;
  }
}

TEST_F(OfflineLoginStoreTest, EmptyStoreRefusesAndSaysWhy) {
  LogCapture log;
  EXPECT_FALSE(store.validateCredentials("op", "pw", "cloud.example.test"));
  EXPECT_TRUE(log.contains("Credentials couldn't be validated because of Nothing found in the database"));
  EXPECT_FALSE(store.lastGoodUser());
}

// Admission needs user, password and domain to match exactly: case differs, a URL form of the
// domain and another domain all fail.
TEST_F(OfflineLoginStoreTest, AdmitsOnlyTheExactStoredLogin) {
  ASSERT_TRUE(store.addAuthCred("op@example.test", "cloud.example.test", "pw-1", false));
  struct Case {
    const char* user;
    const char* password;
    const char* domain;
    bool admitted;
  };
  const Case cases[] = {
      {"op@example.test", "pw-1", "cloud.example.test", true},
      {"op@example.test", "pw-2", "cloud.example.test", false},
      {"op@example.test", "", "cloud.example.test", false},
      {"OP@example.test", "pw-1", "cloud.example.test", false},
      {"op@example.test", "pw-1", "https://cloud.example.test", false},
      {"op@example.test", "pw-1", "other.example.test", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(store.validateCredentials(c.user, c.password, c.domain), c.admitted)
        << c.user << " / " << c.password << " / " << c.domain;

  // After the admitted first case, the failed attempts that followed left the reported user and
  // domain in place.
  const auto last = store.lastGoodUser();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->domain, "cloud.example.test");
  EXPECT_EQ(last->name, "op@example.test");
}

TEST_F(OfflineLoginStoreTest, PasswordChangeReplacesTheOldRow) {
  ASSERT_TRUE(store.addAuthCred("op", "cloud.example.test", "old-pass", false));
  ASSERT_TRUE(store.addAuthCred("other", "cloud.example.test", "theirs", false));
  // Adding the same user and domain again replaces that user's row, so two rows remain and other's
  // row is untouched.
  ASSERT_TRUE(store.addAuthCred("op", "cloud.example.test", "new-pass", false));
  EXPECT_TRUE(store.validateCredentials("op", "new-pass", "cloud.example.test"));
  EXPECT_FALSE(store.validateCredentials("op", "old-pass", "cloud.example.test"));
  EXPECT_TRUE(store.validateCredentials("other", "theirs", "cloud.example.test"));
  EXPECT_EQ(store.allRows().size(), 2u);
  // This reports op, the last login added, even though other was the last one validated.
  EXPECT_EQ(store.lastGoodUser()->name, "op");
}

// A row stored with an empty password keeps an empty password column and admits neither an empty
// nor any other password.
TEST_F(OfflineLoginStoreTest, WebLoginRowWithoutPasswordNeverMatches) {
  ASSERT_TRUE(store.addAuthCred("web@example.test", "cloud.example.test", "", false));
  const auto rows = store.allRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["password"], "");
  EXPECT_FALSE(store.validateCredentials("web@example.test", "", "cloud.example.test"));
  EXPECT_FALSE(store.validateCredentials("web@example.test", "anything", "cloud.example.test"));
}

// The name contains SQL quote syntax yet acts as a plain name: another user is refused, the exact
// name is admitted, and deleting by that name and domain removes the only row.
TEST_F(OfflineLoginStoreTest, HostileTextIsStoredAsData) {
  const std::string user = "x' OR '1'='1";
  ASSERT_TRUE(store.addAuthCred(user, "cloud.example.test", "pw", false));
  EXPECT_FALSE(store.validateCredentials("anyone", "pw", "cloud.example.test"));
  EXPECT_TRUE(store.validateCredentials(user, "pw", "cloud.example.test"));
  EXPECT_TRUE(store.dbDeleteRow(user, "cloud.example.test"));
  EXPECT_TRUE(store.allRows().empty());
}

TEST_F(OfflineLoginStoreTest, RememberMeKeepsThePasswordAndDerivesThePassPhrase) {
  std::string unlock;
  // With remember set, the password goes into the keychain under the account "domain.user" and a
  // pass phrase is written to the out-parameter. The phrase repeats for the same password, differs
  // for another password and does not contain the password text.
  ASSERT_TRUE(store.addAuthCred("op", "cloud.example.test", "pw", true, &unlock));
  EXPECT_EQ(keychain.password("com.corvanetech.Strevio", "cloud.example.test.op"), "pw");
  EXPECT_EQ(store.retrievePassword("cloud.example.test", "op"), "pw");
  EXPECT_FALSE(unlock.empty());
  EXPECT_EQ(store.unlockCodeForPassword("pw"), unlock);  // stable per installation
  EXPECT_NE(store.unlockCodeForPassword("pw2"), unlock);
  EXPECT_EQ(unlock.find("pw"), std::string::npos);

  // Another installation (salt) gives another pass phrase for the same password.
  TempDir otherConfig;
  UserDefaults otherDefaults(otherConfig.file("defaults.json"));
  // Only the defaults differ from store, because the keychain is shared, so the differing phrase
  // comes from what each defaults file holds.
  HXOfflineLoginStore other({&keychain, &otherDefaults});
  EXPECT_NE(other.unlockCodeForPassword("pw"), unlock);

  std::string none;
  // Adding again without remember removes the keychain entry. retrievePassword then returns an
  // empty string, and the out-parameter is left empty.
  ASSERT_TRUE(store.addAuthCred("op", "cloud.example.test", "pw", false, &none));
  EXPECT_FALSE(keychain.password("com.corvanetech.Strevio", "cloud.example.test.op"));
  EXPECT_EQ(store.retrievePassword("cloud.example.test", "op"), "");
  EXPECT_TRUE(none.empty());
}

}  // namespace
