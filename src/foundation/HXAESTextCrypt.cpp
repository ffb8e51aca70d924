/*
 * Encrypts and decrypts text in the versioned Base64 format. encrypt writes the header (version,
 * iteration count, fresh random salt and IV), derives a key with PBKDF2 and runs AES-256-GCM with
 * the header as authenticated data. decrypt reads those fields back, checks the version and the
 * bounds on the iteration count, and then has GCM check the tag. The key is wiped as soon as the
 * cipher context has taken it, and plaintext that fails authentication is wiped before nothing is
 * answered.
 */
#include "foundation/HXAESTextCrypt.h"

#include "platform/Base64.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kIvBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kKeyBytes = 32;
// 33 bytes, so a 10-byte text becomes 33 + 10 + 16 = 59 bytes, which is 80 Base64 characters.
constexpr size_t kHeaderBytes = 1 + 4 + kSaltBytes + kIvBytes;

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

bool deriveKey(std::string_view password, const uint8_t* salt, uint32_t iterations,
               uint8_t (&key)[kKeyBytes]) {
  // PBKDF2 answers 1 on success. The iteration count comes from the caller, so decrypt derives
  // with the count stored in the header.
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                           static_cast<int>(kSaltBytes), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(kKeyBytes), key) == 1;
}

void wipe(void* p, size_t n) { OPENSSL_cleanse(p, n); }

}  // namespace

std::optional<std::string> HXAESTextCrypt::encrypt(std::string_view plaintext,
                                                   std::string_view password) {
  if (password.empty()) return std::nullopt;
  // Sized for header, cipher text and tag at once. GCM cipher text is the same length as the
  // plaintext.
  std::vector<uint8_t> out(kHeaderBytes + plaintext.size() + kTagBytes);
  out[0] = kFormatVersion;
  out[1] = static_cast<uint8_t>(kIterations >> 24);
  out[2] = static_cast<uint8_t>(kIterations >> 16);
  out[3] = static_cast<uint8_t>(kIterations >> 8);
  out[4] = static_cast<uint8_t>(kIterations);
  uint8_t* salt = out.data() + 5;
  uint8_t* iv = salt + kSaltBytes;
  // Salt and IV sit next to each other in the header, so one RAND_bytes call fills both.
  if (RAND_bytes(salt, static_cast<int>(kSaltBytes + kIvBytes)) != 1) return std::nullopt;

  uint8_t key[kKeyBytes];
  if (!deriveKey(password, salt, kIterations, key)) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvBytes), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, out.data(), static_cast<int>(kHeaderBytes)) == 1;
  // Wiped here on every path, whether or not setup succeeded; the context keeps its own copy of
  // the expanded key.
  wipe(key, sizeof key);
  uint8_t* cipher = out.data() + kHeaderBytes;
  // Skipped for empty plaintext, so the output is header plus tag only.
  if (ok && !plaintext.empty())
    ok = EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const uint8_t*>(plaintext.data()),
                           static_cast<int>(plaintext.size())) == 1;
  int finalLen = 0;
  // GCM final writes no bytes, so the tag is placed right after the cipher text.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher + plaintext.size(), &finalLen) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                           cipher + plaintext.size()) == 1;
  if (!ok) return std::nullopt;
  return base64Encode(out);
}

std::optional<std::string> HXAESTextCrypt::decrypt(std::string_view encrypted,
                                                   std::string_view password) {
  if (password.empty()) return std::nullopt;
  auto bytes = base64Decode(encrypted);
  // The size check guarantees room for the header and the tag; the cipher text may be empty.
  if (!bytes || bytes->size() < kHeaderBytes + kTagBytes || (*bytes)[0] != kFormatVersion)
    return std::nullopt;
  const uint8_t* in = bytes->data();
  uint32_t iterations = (uint32_t(in[1]) << 24) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 8) | in[4];
  // Checked before the costly derivation. The count is also covered by the tag, so a count that is
  // changed but still in range only fails later.
  if (iterations < kMinIterations || iterations > kMaxIterations) return std::nullopt;
  const uint8_t* salt = in + 5;
  const uint8_t* iv = salt + kSaltBytes;
  const size_t cipherBytes = bytes->size() - kHeaderBytes - kTagBytes;
  const uint8_t* cipher = in + kHeaderBytes;
  // Copied out now because the tag has to be handed to the context before the final call.
  std::vector<uint8_t> tag(cipher + cipherBytes, cipher + cipherBytes + kTagBytes);

  uint8_t key[kKeyBytes];
  if (!deriveKey(password, salt, iterations, key)) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, in, static_cast<int>(kHeaderBytes)) == 1;
  wipe(key, sizeof key);
  std::string plain(cipherBytes, '\0');
  if (ok && cipherBytes > 0)
    ok = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()), &len, cipher,
                           static_cast<int>(cipherBytes)) == 1;
  int finalLen = 0;
  // The final call fails when the tag does not match, which is how a wrong password or a changed
  // byte is refused.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()) + cipherBytes, &finalLen) == 1;
  if (!ok) {
    wipe(plain.data(), plain.size());
    return std::nullopt;
  }
  if (!isValidUTF8(plain)) return std::nullopt;
  return plain;
}

std::string HXAESTextCrypt::base64Encode(const std::vector<uint8_t>& bytes) { return Base64::encode(bytes); }

std::optional<std::vector<uint8_t>> HXAESTextCrypt::base64Decode(std::string_view text) {
  // Empty text is refused before decoding, so decrypt("") yields nothing.
  if (text.empty()) return std::nullopt;
  return Base64::decode(text);
}

// Decodes one sequence at a time from the lead byte's high bits. For example, C3 A9 gives extra 1
// and cp (0x03 << 6) | 0x29 = 0xE9, which is accepted.
bool HXAESTextCrypt::isValidUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Rejects a sequence cut short at the end of the text.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values above U+10FFFF and UTF-16
    // surrogates.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}
