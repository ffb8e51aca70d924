/*
 * Keeps generic passwords named by (service, account) in a JSON store file, each sealed with
 * AES-256-GCM under one random key held in a separate key file. Keychain::Impl holds the decoded
 * items in a map in memory and the key, both under one mutex. The constructor reads the store
 * first and then the key. setPassword and removePassword change the map and then rewrite the whole
 * store, putting the map back as it was when the write fails. The key is created only by the first
 * save, and an existing key file is never overwritten.
 */
#include "platform/Keychain.h"

#include "platform/Base64.h"
#include "platform/DurableFile.h"
#include "platform/JsonParse.h"
#include "platform/Log.h"
#include "platform/Mutex.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Written into every store; loadStoreLocked refuses any other value and sets the store aside as
// corrupt.
constexpr int kStoreVersion = 1;
// A 32-byte key for AES-256, the 12-byte IV length set on every GCM context, and a 16-byte
// authentication tag; parseItem rejects stored IVs or tags of any other length.
constexpr size_t kKeyBytes = 32;
constexpr size_t kIvBytes = 12;
constexpr size_t kTagBytes = 16;

using Key = std::array<uint8_t, kKeyBytes>;
using Bytes = std::vector<uint8_t>;

// One sealed secret. The IV is drawn fresh on every seal, the ciphertext has the same length as
// the secret because GCM does not pad, and the tag covers both the ciphertext and the associated
// data.
struct Item {
  Bytes iv;
  Bytes ciphertext;
  Bytes tag;
};
using ItemName = std::pair<std::string, std::string>;  // service, account

// Lets CipherCtx free the OpenSSL context on every early return of sealItem and openItem.
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

std::string errnoText(int err) { return std::system_category().message(err); }

// Binds a ciphertext to its item, so that it cannot be moved under another name. Lengths
// go first so that ("a.b", "c") and ("a", "b.c") differ.
Bytes associatedData(std::string_view service, std::string_view account) {
  // Prefixes every associated-data block. openItem must rebuild exactly the same bytes, so
  // changing this label makes every stored item fail authentication.
  static constexpr std::string_view kLabel = "Strevio Keychain 1";
  Bytes out(kLabel.begin(), kLabel.end());
  out.reserve(kLabel.size() + 16 + service.size() + account.size());
  for (std::string_view part : {service, account}) {
    const uint64_t size = part.size();
    // Writes an 8-byte big-endian length. For example, service "ab" adds 00 00 00 00 00 00 00 02
    // and then 'a' 'b'.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Fails with false when a length exceeds INT_MAX, because OpenSSL takes lengths as int. On failure
// `item` may be half filled, and callers drop it.
bool sealItem(const Key& key, const Bytes& aad, std::string_view plain, Item& item) {
  if (aad.size() > INT_MAX || plain.size() > INT_MAX) return false;
  // The buffers are sized before any cipher call, so the Update and Final calls write into memory
  // that already exists.
  item.iv.assign(kIvBytes, 0);
  item.ciphertext.assign(plain.size(), 0);
  item.tag.assign(kTagBytes, 0);
  if (RAND_bytes(item.iv.data(), static_cast<int>(kIvBytes)) != 1) return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The IV length is set before the key and IV are given. The associated data is fed with a null
  // output buffer, so it is authenticated but not encrypted.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvBytes), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), item.iv.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
  // An empty secret skips the data update but still gets a tag over the associated data alone.
  if (ok && !plain.empty())
    ok = EVP_EncryptUpdate(ctx.get(), item.ciphertext.data(), &len, reinterpret_cast<const uint8_t*>(plain.data()),
                           static_cast<int>(plain.size())) == 1;
  int finalLen = 0;
  // Final writes at the end of the ciphertext; GCM emits no extra bytes there. The tag can only be
  // read after Final.
  return ok && EVP_EncryptFinal_ex(ctx.get(), item.ciphertext.data() + plain.size(), &finalLen) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), item.tag.data()) == 1;
}

// Returns the plaintext only when the tag checks out against both the ciphertext and the
// associated data. Any other outcome gives nullopt.
std::optional<std::string> openItem(const Key& key, const Bytes& aad, const Item& item) {
  if (aad.size() > INT_MAX || item.ciphertext.size() > INT_MAX) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), item.iv.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
  // GCM output has the same length as its input, so the plaintext buffer matches the ciphertext
  // size.
  std::string plain(item.ciphertext.size(), '\0');
  auto* out = reinterpret_cast<uint8_t*>(plain.data());
  if (ok && !plain.empty())
    ok = EVP_DecryptUpdate(ctx.get(), out, &len, item.ciphertext.data(), static_cast<int>(item.ciphertext.size())) == 1;
  // The library reads the expected tag only; the cast is its interface.
  int finalLen = 0;
  // The expected tag must be set before DecryptFinal, which is the step that compares it. A wrong
  // key, wrong names or altered bytes fail here.
  ok = ok &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                           const_cast<uint8_t*>(item.tag.data())) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), out + plain.size(), &finalLen) == 1;
  if (!ok) {
    // Wipes whatever was decrypted before the tag check failed, so unauthenticated plaintext does
    // not linger in memory.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

// Names become JSON text; bytes that are not UTF-8 could not be written back as they are.
bool isWritableName(std::string_view name) {
  // nlohmann's dump() throws on invalid UTF-8 with its default error handler. Catching that
  // exception is the test.
  try {
    (void)nlohmann::json(std::string(name)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// Parses one stored item; a message naming the fault otherwise.
std::optional<std::string> parseItem(const nlohmann::json& j, ItemName& name, Item& item) {
  // Returns nullopt on success. `name` may already be set when a later check fails, and the caller
  // then discards it.
  if (!j.is_object()) return "not an object";
  for (const char* field : {"service", "account", "iv", "ciphertext", "tag"})
    if (!j.contains(field) || !j[field].is_string()) return std::string("no text \"") + field + "\"";
  name = {j["service"].get<std::string>(), j["account"].get<std::string>()};
  auto iv = Base64::decode(j["iv"].get_ref<const std::string&>());
  auto ciphertext = Base64::decode(j["ciphertext"].get_ref<const std::string&>());
  auto tag = Base64::decode(j["tag"].get_ref<const std::string&>());
  if (!iv || !ciphertext || !tag) return "a field is not base64";
  // The ciphertext length is not checked, because any length, including zero, is a valid secret.
  if (iv->size() != kIvBytes || tag->size() != kTagBytes) return "wrong IV or tag size";
  item = {std::move(*iv), std::move(*ciphertext), std::move(*tag)};
  return std::nullopt;
}

// Missing is only ENOENT; Corrupt means the file was read but is not exactly kKeyBytes long;
// Unreadable covers every other read error.
enum class KeyRead { Ok, Missing, Corrupt, Unreadable };

// Copies into `key` only on Ok; otherwise `key` is untouched and `problem` describes the failure.
KeyRead readKey(const fs::path& path, Key& key, std::string& problem) {
  std::string bytes;
  int err = 0;
  if (!DurableFile::read(path, bytes, err)) {
    if (err == ENOENT) return KeyRead::Missing;
    problem = errnoText(err);
    return KeyRead::Unreadable;
  }
  KeyRead result = KeyRead::Corrupt;
  if (bytes.size() == kKeyBytes) {
    std::copy(bytes.begin(), bytes.end(), key.begin());
    result = KeyRead::Ok;
  } else {
    problem = "size " + std::to_string(bytes.size()) + ", expected " + std::to_string(kKeyBytes);
  }
  // The temporary copy of the key bytes is wiped on every path that read the file.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return result;
}

}  // namespace

// The paths are fixed at construction. `items` mirrors the store file, and every change rewrites
// the whole map. `haveKey` is true once `key` holds bytes read from, or written to, the key file.
struct Keychain::Impl {
  fs::path folder;
  fs::path storePath;
  fs::path keyPath;

  // Mutable so that the const password() can lock it and load the key lazily.
  mutable Mutex mutex;
  std::map<ItemName, Item> items GUARDED_BY(mutex);
  Key key GUARDED_BY(mutex){};
  bool haveKey GUARDED_BY(mutex) = false;

  // Wipes the key from memory, whether or not one was loaded.
  ~Impl() { OPENSSL_cleanse(key.data(), key.size()); }

  void loadLocked() REQUIRES(mutex);
  void loadStoreLocked() REQUIRES(mutex);
  bool ensureKeyLocked(bool create) REQUIRES(mutex);
  bool createKeyLocked() REQUIRES(mutex);
  bool saveLocked(std::string& error) REQUIRES(mutex);
};

// A missing store, or a missing folder (ENOTDIR), leaves the keychain empty without any log. Every
// other fault moves the whole file aside and leaves `items` as it was.
void Keychain::Impl::loadStoreLocked() {
  std::string text;
  int err = 0;
  std::string problem;
  if (!DurableFile::read(storePath, text, err)) {
    if (err == ENOENT || err == ENOTDIR) return;  // no store yet
    problem = errnoText(err);
  } else {
    const auto parsed = JsonParse::parse(text);
    // The items are gathered apart from `items`, so a fault on a later item does not leave a
    // half-loaded map.
    std::map<ItemName, Item> loaded;
    if (parsed.is_discarded()) {
      problem = "not valid JSON";
    } else if (!parsed.is_object() || !parsed.contains("version") || !parsed.contains("items")) {
      problem = "not a keychain store";
    } else if (parsed["version"] != kStoreVersion) {
      problem = "unknown version " + parsed["version"].dump();
    } else if (!parsed["items"].is_array()) {
      problem = "items are not a list";
    } else {
      size_t index = 0;
      for (const auto& j : parsed["items"]) {
        ItemName name;
        Item item;
        if (auto fault = parseItem(j, name, item)) {
          problem = "item " + std::to_string(index) + ": " + *fault;
          break;
        }
        // When two items share a name, the later one replaces the earlier.
        loaded[std::move(name)] = std::move(item);
        ++index;
      }
    }
    if (problem.empty()) {
      items = std::move(loaded);
      return;
    }
  }
  // Kept whole rather than half read: nothing in it is lost, and it may be mended by hand.
  const fs::path aside = storePath.string() + ".corrupt";
  std::error_code ec;
  // When the rename fails, the file stays at storePath and the next saveLocked writes over it with
  // the items in memory.
  fs::rename(storePath, aside, ec);
  if (ec)
    HXLogError("Keychain: unreadable store {} ({}); could not keep it aside: {}", storePath.string(), problem,
               ec.message());
  else
    HXLogError("Keychain: unreadable store {} ({}); kept as {}, starting empty", storePath.string(), problem,
               aside.string());
}

// The store must be read before the key, because the missing-key branch needs to know whether
// there are items that could no longer be opened.
void Keychain::Impl::loadLocked() {
  loadStoreLocked();
  std::string problem;
  KeyRead state = readKey(keyPath, key, problem);
  if (state == KeyRead::Ok) {
    haveKey = true;
    return;
  }
  // Leaves haveKey false and the items loaded. ensureKeyLocked tries to read the key again on each
  // later use.
  if (state == KeyRead::Unreadable) {
    // Perhaps passing (permissions, I/O): touch nothing, refuse until it reads.
    HXLogError("Keychain: cannot read key file {}: {}", keyPath.string(), problem);
    return;
  }
  if (state == KeyRead::Corrupt) {
    const fs::path aside = keyPath.string() + ".corrupt";
    std::error_code ec;
    // Moving the corrupt key out of the way is what lets createKeyLocked, which never replaces a
    // file, write a new one. If the move fails, the store is also left alone.
    fs::rename(keyPath, aside, ec);
    if (ec) {
      HXLogError("Keychain: corrupt key file {} ({}); could not keep it aside: {}", keyPath.string(), problem,
                 ec.message());
      return;
    }
    HXLogError("Keychain: corrupt key file {} ({}); kept as {}", keyPath.string(), problem, aside.string());
  }
  // Reached for a missing key, or a corrupt key that was moved aside. With no items there is
  // nothing a new key would fail to open.
  if (items.empty()) return;  // a key is made by the first save
  const fs::path aside = storePath.string() + ".orphaned";
  std::error_code ec;
  fs::rename(storePath, aside, ec);
  if (ec) {
    HXLogError("Keychain: no key for the {} items of {}; they cannot be read: {}", items.size(), storePath.string(),
               ec.message());
    return;
  }
  HXLogError("Keychain: no key for the {} items of {}; they cannot be read, kept as {}, starting empty",
             items.size(), storePath.string(), aside.string());
  // The items are cleared only after the store was moved aside. Otherwise they stay in memory, and
  // password() will fail to open them.
  items.clear();
}

// Returns the cached key when there is one. Only setPassword passes create=true; a read through
// password() never makes a key.
bool Keychain::Impl::ensureKeyLocked(bool create) {
  if (haveKey) return true;
  std::string problem;
  switch (readKey(keyPath, key, problem)) {
    case KeyRead::Ok:
      haveKey = true;
      return true;
    case KeyRead::Missing:
      // Only a key file that is absent leads to creation; a corrupt or unreadable one is never
      // replaced here.
      if (create) return createKeyLocked();
      HXLogError("Keychain: key file {} is missing", keyPath.string());
      return false;
    case KeyRead::Corrupt:
    case KeyRead::Unreadable:
      break;
  }
  HXLogError("Keychain: cannot read key file {}: {}", keyPath.string(), problem);
  return false;
}

// The folder is made first, then a random key is written with replace=false, so a key file that
// already exists is never overwritten.
bool Keychain::Impl::createKeyLocked() {
  std::string error;
  if (!DurableFile::createPrivateFolder(folder, error)) {
    HXLogError("Keychain: cannot create key file {}: {}", keyPath.string(), error);
    return false;
  }
  Key fresh{};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
    HXLogError("Keychain: no random bytes for a new key");
    return false;
  }
  int err = 0;
  const bool written = DurableFile::write(keyPath, std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()), /*replace=*/false, error, err);
  // The key is copied into `key` only after the write succeeded, so the key in memory always
  // matches the key file.
  if (written) key = fresh;
  OPENSSL_cleanse(fresh.data(), fresh.size());
  if (written) {
    HXLogInfo("Keychain: created key file {}", keyPath.string());
    haveKey = true;
    return true;
  }
  // Another process wrote the file between the read and this write, so its key is read instead.
  // Passing create=false stops this from recursing again.
  if (err == EEXIST) return ensureKeyLocked(false);  // another process made one first
  HXLogError("Keychain: cannot create key file {}: {}", keyPath.string(), error);
  return false;
}

bool Keychain::Impl::saveLocked(std::string& error) {
  nlohmann::json list = nlohmann::json::array();
  // std::map iterates in (service, account) order, so the file lists items in sorted order.
  for (const auto& [name, item] : items)
    list.push_back({{"service", name.first},
                    {"account", name.second},
                    {"iv", Base64::encode(item.iv)},
                    {"ciphertext", Base64::encode(item.ciphertext)},
                    {"tag", Base64::encode(item.tag)}});
  const nlohmann::json store = {{"version", kStoreVersion}, {"items", std::move(list)}};
  // Two-space indentation plus a trailing newline. The names already passed isWritableName, so
  // dump() does not throw on them.
  std::string text = store.dump(2);
  text.push_back('\n');
  if (!DurableFile::createPrivateFolder(folder, error)) return false;
  int err = 0;
  // replace=true: each save replaces the previous store file as a whole.
  return DurableFile::write(storePath, text, /*replace=*/true, error, err);
}

Keychain& Keychain::standardKeychain() {
  // Never destroyed: any thread may still ask for a password while the process exits.
  static auto* keychain = new Keychain(standardFolder());
  return *keychain;
}

fs::path Keychain::standardFolder() { return UserDefaults::standardPath().parent_path(); }

Keychain::Keychain(fs::path folder) : impl_(std::make_unique<Impl>()) {
  impl_->folder = std::move(folder);
  impl_->storePath = impl_->folder / kStoreFileName;
  impl_->keyPath = impl_->folder / kKeyFileName;
  // No other thread can reach the object yet; the lock meets loadLocked's REQUIRES(mutex)
  // contract.
  MutexLock lock(impl_->mutex);
  impl_->loadLocked();
}

Keychain::~Keychain() = default;

bool Keychain::setPassword(std::string_view service, std::string_view account, std::string_view secret) {
  // Both checks run before locking, so a rejected call never touches the key or the store.
  if (!isWritableName(service) || !isWritableName(account)) {
    HXLogError("Keychain: cannot save an item whose service or account is not UTF-8 text");
    return false;
  }
  // kMaxSecretBytes is 1 << 20, which is 1048576 bytes.
  if (secret.size() > kMaxSecretBytes) {
    HXLogError("Keychain: cannot save item (service '{}', account '{}'): secret of {} bytes, at most {}", service,
               account, secret.size(), kMaxSecretBytes);
    return false;
  }
  MutexLock lock(impl_->mutex);
  if (!impl_->ensureKeyLocked(/*create=*/true)) {
    HXLogError("Keychain: cannot save item (service '{}', account '{}'): no key", service, account);
    return false;
  }
  Item item;
  // The associated data comes from the names as given, so the item opens only under this exact
  // (service, account) pair.
  if (!sealItem(impl_->key, associatedData(service, account), secret, item)) {
    HXLogError("Keychain: cannot save item (service '{}', account '{}'): encryption failed", service, account);
    return false;
  }
  ItemName name{std::string(service), std::string(account)};
  std::optional<Item> previous;
  // The old item is kept so that a failed write can restore the map to match the store file.
  if (auto it = impl_->items.find(name); it != impl_->items.end()) previous = std::move(it->second);
  impl_->items[name] = std::move(item);
  std::string error;
  // On success the map and the file on disk hold the same items.
  if (impl_->saveLocked(error)) return true;
  if (previous)
    impl_->items[name] = std::move(*previous);
  else
    impl_->items.erase(name);
  HXLogError("Keychain: cannot save item (service '{}', account '{}'): {}", service, account, error);
  return false;
}

std::optional<std::string> Keychain::password(std::string_view service, std::string_view account) const {
  MutexLock lock(impl_->mutex);
  // The lookup comes before the key check, so an absent item returns nullopt without reading or
  // logging anything about the key file.
  const auto it = impl_->items.find(ItemName{std::string(service), std::string(account)});
  if (it == impl_->items.end()) return std::nullopt;
  if (!impl_->ensureKeyLocked(/*create=*/false)) {
    HXLogError("Keychain: cannot read item (service '{}', account '{}'): no key", service, account);
    return std::nullopt;
  }
  auto secret = openItem(impl_->key, associatedData(service, account), it->second);
  // A nullopt here means the tag check failed; the decrypted bytes were already wiped in openItem.
  if (!secret)
    HXLogError("Keychain: item (service '{}', account '{}') failed authentication: altered, moved, or under "
               "another key",
               service, account);
  return secret;
}

bool Keychain::removePassword(std::string_view service, std::string_view account) {
  MutexLock lock(impl_->mutex);
  const auto it = impl_->items.find(ItemName{std::string(service), std::string(account)});
  // An absent item counts as removed and does not rewrite the store.
  if (it == impl_->items.end()) return true;
  // The extracted node keeps the item, so a failed write can put it back unchanged.
  auto node = impl_->items.extract(it);
  std::string error;
  if (impl_->saveLocked(error)) return true;
  impl_->items.insert(std::move(node));
  HXLogError("Keychain: cannot remove item (service '{}', account '{}'): {}", service, account, error);
  return false;
}

const fs::path& Keychain::folder() const { return impl_->folder; }
fs::path Keychain::storeFile() const { return impl_->storePath; }
fs::path Keychain::keyFile() const { return impl_->keyPath; }
