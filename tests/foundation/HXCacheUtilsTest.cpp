/*
 * Checks the cache helpers over a JSON-file store. Plain values are saved, read back from a fresh
 * store on the same file, and cleared. Strings and dictionaries are stored encrypted under a
 * password, and these paths are tested with wrong or empty passwords, with failures reported
 * through HXCacheUtils::Error, and with stored entries that are altered byte by byte, cut short or
 * replaced by other JSON kinds. HXAESTextCrypt is then checked directly: a fresh result per call,
 * its byte layout, and its Base64 and UTF-8 validators.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "SettingsTestSupport.h"
#include "foundation/HXAESTextCrypt.h"
#include "foundation/HXCacheUtils.h"

namespace {

// The store's file lives in a per-test temporary directory, so no saved entry is shared between
// tests.
struct CacheTest : ::testing::Test {
  TempDir dir;
  UserDefaults store{dir.path() / "UserDefaults.json"};
};

}  // namespace

TEST_F(CacheTest, PlainCacheRoundTripAndClear) {
  nlohmann::json value = {{"height", 720}, {"width", 1280}};
  HXCacheUtils::save(store, value, "size");
  EXPECT_EQ(HXCacheUtils::loadFromCache(store, "size"), value);
  // A new store on the same file: survives a restart.
  EXPECT_EQ(HXCacheUtils::loadFromCache(*std::make_unique<UserDefaults>(store.filePath()), "size"), value);

  HXCacheUtils::save(store, nullptr, "size");  // no object: untouched
  EXPECT_EQ(HXCacheUtils::loadFromCache(store, "size"), value);

  HXCacheUtils::clearCache(store, "size");
  // Both a cleared key and a key never written read as JSON null.
  EXPECT_TRUE(HXCacheUtils::loadFromCache(store, "size").is_null());
  EXPECT_TRUE(HXCacheUtils::loadFromCache(store, "never").is_null());
}

TEST_F(CacheTest, EncryptedStringRoundTrip) {
  HXCacheUtils::saveString(store, "scoreboard pässword", "com.corvanetech.Strevio.ScoreBot", "Unlock1234");
  EXPECT_EQ(HXCacheUtils::loadStringFromEncryptedCache(store, "com.corvanetech.Strevio.ScoreBot", "Unlock1234"),
            "scoreboard pässword");
  // Changing one character of the password, or giving none, makes the read answer nullopt rather
  // than any text.
  EXPECT_EQ(HXCacheUtils::loadStringFromEncryptedCache(store, "com.corvanetech.Strevio.ScoreBot", "Unlock1235"),
            std::nullopt);
  EXPECT_EQ(HXCacheUtils::loadStringFromEncryptedCache(store, "com.corvanetech.Strevio.ScoreBot", ""),
            std::nullopt);
  // Never stored in the clear.
  EXPECT_EQ(HXCacheUtils::loadFromCache(store, "com.corvanetech.Strevio.ScoreBot").dump().find("scoreboard"),
            std::string::npos);
  // No password: nothing stored.
  HXCacheUtils::saveString(store, "x", "other", "");
  EXPECT_FALSE(store.hasKey("other"));
  // A key never written also reads as nullopt, the same answer a wrong password gives.
  EXPECT_EQ(HXCacheUtils::loadStringFromEncryptedCache(store, "missing", "Unlock1234"), std::nullopt);
}

// Unlike string reads, dictionary reads answer an empty object, not nullopt, for a wrong or empty
// password and for a missing key.
TEST_F(CacheTest, EncryptedDictionaryRoundTripAndWrongPassword) {
  nlohmann::json tokens = {{"access_token", "abc"}, {"expires", 3600}, {"scopes", {"a", "b"}}};
  HXCacheUtils::Error error;
  ASSERT_TRUE(HXCacheUtils::saveDictionary(store, tokens, "tokens.alice", "Unlock1234", &error));
  EXPECT_EQ(HXCacheUtils::loadDictionaryFromEncryptedCache(store, "tokens.alice", "Unlock1234"), tokens);
  // The stored form is a single string, the encrypted text, not the JSON object.
  EXPECT_TRUE(store.objectForKey("tokens.alice").is_string());

  // Wrong, missing password and a key never written read as an empty dictionary.
  for (const char* password : {"Unlock1235", ""}) {
    auto loaded = HXCacheUtils::loadDictionaryFromEncryptedCache(store, "tokens.alice", password);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, nlohmann::json::object()) << password;
  }
  EXPECT_EQ(HXCacheUtils::loadDictionaryFromEncryptedCache(store, "tokens.bob", "Unlock1234"),
            nlohmann::json::object());
}

// Three failure paths, each naming its step in error.name. An empty password and data that cannot
// become JSON text both fail while saving and leave nothing written. A decryptable entry whose
// text is not JSON fails while loading.
TEST_F(CacheTest, DictionaryFailuresAreReported) {
  HXCacheUtils::Error error;
  EXPECT_FALSE(HXCacheUtils::saveDictionary(store, {{"a", 1}}, "k", "", &error));
  EXPECT_EQ(error.name, "cacheAccessToken failed");
  EXPECT_FALSE(store.hasKey("k"));

  // error is reset so that this check cannot pass on values left by the previous one.
  error = {};
  nlohmann::json badText = {{"name", std::string("\xff\xfe")}};  // not UTF-8: no JSON text
  EXPECT_FALSE(HXCacheUtils::saveDictionary(store, badText, "k", "Unlock1234", &error));
  EXPECT_EQ(error.name, "cacheAccessToken failed");
  EXPECT_NE(error.reason.find("Failed to encrypt data: "), std::string::npos);
  EXPECT_FALSE(store.hasKey("k"));

  // A readable entry whose text is not JSON.
  HXCacheUtils::saveString(store, "not json", "k", "Unlock1234");
  error = {};
  // This load answers nullopt, not the empty object a wrong password gives, so a caller can tell
  // unparseable text apart from a failed decryption.
  EXPECT_EQ(HXCacheUtils::loadDictionaryFromEncryptedCache(store, "k", "Unlock1234", &error), std::nullopt);
  EXPECT_EQ(error.name, "getCache failed");
  EXPECT_EQ(error.reason, "Failed to read data");

  // Top-level values other than objects are answered as they are.
  HXCacheUtils::saveString(store, "42", "n", "Unlock1234");
  // Parsed text is returned whatever its JSON kind, so "42" comes back as the number 42.
  EXPECT_EQ(HXCacheUtils::loadDictionaryFromEncryptedCache(store, "n", "Unlock1234"), nlohmann::json(42));
}

TEST_F(CacheTest, TamperedEntryIsRefused) {
  ASSERT_TRUE(HXCacheUtils::saveDictionary(store, {{"access_token", "abc"}}, "t", "Unlock1234"));
  const std::string stored = store.objectForKey("t").get<std::string>();
  auto bytes = HXAESTextCrypt::base64Decode(stored);
  ASSERT_TRUE(bytes);
  // Version, iteration count, salt, IV, cipher text and tag.
  for (size_t offset : {size_t(0), size_t(3), size_t(10), size_t(25), size_t(40), bytes->size() - 1}) {
    auto changed = *bytes;
    changed[offset] ^= 0x01;
    store.setObject("t", HXAESTextCrypt::base64Encode(changed));
    EXPECT_EQ(HXCacheUtils::loadDictionaryFromEncryptedCache(store, "t", "Unlock1234"),
              nlohmann::json::object())
        << "offset " << offset;
  }
  // Cut short, not Base64, and not a text at all.
  for (const nlohmann::json& damaged :
       {nlohmann::json(stored.substr(0, 40)), nlohmann::json("!!not base64!!"), nlohmann::json(""),
        nlohmann::json(12), nlohmann::json::object()}) {
    // Every damaged value must fail for both readers in the same way: the dictionary read gives an
    // empty object and the string read gives nullopt.
    store.setObject("t", damaged);
    EXPECT_EQ(HXCacheUtils::loadDictionaryFromEncryptedCache(store, "t", "Unlock1234"),
              nlohmann::json::object())
        << damaged.dump();
    EXPECT_EQ(HXCacheUtils::loadStringFromEncryptedCache(store, "t", "Unlock1234"), std::nullopt);
  }
}

TEST(HXAESTextCrypt, EachEncryptionIsFreshAndVersioned) {
  auto a = HXAESTextCrypt::encrypt("same text", "pw");
  auto b = HXAESTextCrypt::encrypt("same text", "pw");
  ASSERT_TRUE(a && b);
  // Two encryptions of the same text and password must differ, yet both must decrypt.
  EXPECT_NE(*a, *b);  // random salt and IV
  EXPECT_EQ(HXAESTextCrypt::decrypt(*a, "pw"), "same text");
  EXPECT_EQ(HXAESTextCrypt::decrypt(*b, "pw"), "same text");
  auto bytes = HXAESTextCrypt::base64Decode(*a);
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes)[0], HXAESTextCrypt::kFormatVersion);
  // For a 9-byte text: 1 version byte, 4 iteration-count bytes, 16 salt, 12 IV, 9 cipher bytes (as
  // many as the text) and a 16-byte tag, 58 bytes in all.
  EXPECT_EQ(bytes->size(), 1 + 4 + 16 + 12 + 9 + 16u);
  // The empty text must also round-trip: encrypting zero bytes still succeeds.
  EXPECT_EQ(HXAESTextCrypt::decrypt(*HXAESTextCrypt::encrypt("", "pw"), "pw"), "");
}

TEST(HXAESTextCrypt, Base64AndUtf8Checks) {
  struct {
    const char* text;
    bool valid;
  } base64[] = {{"QUJD", true}, {"QUI=", true}, {"QQ==", true}, {"QQ=", false},
                {"Q===", false}, {"QU=I", false}, {"QUJD\n", false}, {"", false}};
  // Decoding is strict: padding may only close a whole four-character group, no character may
  // follow '=', a trailing newline is refused, and the empty text is not valid.
  for (const auto& c : base64) EXPECT_EQ(HXAESTextCrypt::base64Decode(c.text).has_value(), c.valid) << c.text;
  EXPECT_EQ(*HXAESTextCrypt::base64Decode("QUI="), (std::vector<uint8_t>{'A', 'B'}));
  EXPECT_EQ(HXAESTextCrypt::base64Encode({'A', 'B'}), "QUI=");

  EXPECT_TRUE(HXAESTextCrypt::isValidUTF8("plain ä € 😀"));
  // A lead byte with no continuation byte is cut short.
  EXPECT_FALSE(HXAESTextCrypt::isValidUTF8("\xc3"));
  EXPECT_FALSE(HXAESTextCrypt::isValidUTF8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(HXAESTextCrypt::isValidUTF8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(HXAESTextCrypt::isValidUTF8("\xf4\x90\x80\x80"));  // above U+10FFFF
}
