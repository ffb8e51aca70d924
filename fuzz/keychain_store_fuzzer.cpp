// libFuzzer target over the keychain's files: any bytes as "Keychain.json", beside a
// valid key file, a key file of the wrong size or none (the first input byte chooses).
// Every item the store names is looked up. Properties: whatever the files held, a secret
// set afterwards is read back by a fresh keychain and never stands in clear in the store.
// Seeds: fuzz/corpus/keychain (stores sealed with the key below).
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/Keychain.h"
#include "platform/Log.h"
#include "FuzzSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSecret = "fuzz-secret-7c1e";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The key the seed stores were sealed with: bytes 0, 1, ..., 31.
std::string seedKey() {
  std::string key(32, '\0');
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i);
  return key;
}

using fuzz_support::TempRoot;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::quietLog();
  static const TempRoot temp("/tmp/strevio-fuzz-keychain-XXXXXX");
  const fs::path& root = temp.path;
  if (size == 0) return 0;
  const fs::path folder = root / "store";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string_view store(reinterpret_cast<const char*>(data) + 1, size - 1);
  writeFile(folder / Keychain::kStoreFileName, store);
  switch (data[0] % 3) {
    case 0: writeFile(folder / Keychain::kKeyFileName, seedKey()); break;
    case 1: writeFile(folder / Keychain::kKeyFileName, seedKey().substr(0, data[0] % 32)); break;
    default: break;
  }

  {
    Keychain keychain(folder);
    const nlohmann::json parsed = nlohmann::json::parse(store, nullptr, false);
    if (parsed.is_object() && parsed.contains("items") && parsed["items"].is_array()) {
      for (const auto& item : parsed["items"]) {
        if (!item.is_object()) continue;
        const auto service = item.find("service");
        const auto account = item.find("account");
        if (service == item.end() || account == item.end() || !service->is_string() || !account->is_string()) continue;
        keychain.password(service->get<std::string>(), account->get<std::string>());
      }
    }
    if (!keychain.setPassword("fuzz.service", "fuzz.account", kSecret)) fail("a secret could not be set");
  }
  if (Keychain(folder).password("fuzz.service", "fuzz.account") != kSecret) fail("a secret set was not read back");
  if (store.find(kSecret) == std::string_view::npos &&
      readFile(folder / Keychain::kStoreFileName).find(kSecret) != std::string::npos)
    fail("a secret stands in clear in the store");
  return 0;
}
