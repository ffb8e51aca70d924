// A store stack on temporary folders: its own user defaults file, application-support
// folder and resources folder (holding the shipped model unless a test writes another).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "overlays/HXOverlayStore.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

class OverlayStoreFixture : public ::testing::Test {
 protected:
  // Each test gets its own defaults file and a copy of the shipped model in its own resources
  // folder, so writeModel can replace the model without touching the source tree.
  void SetUp() override {
    defaults_ = std::make_unique<UserDefaults>(dir_.path() / "defaults.json");
    std::filesystem::create_directories(resources());
    std::filesystem::copy_file(
        std::filesystem::path(STREVIO_SOURCE_DIR) / "resources" / HXOverlayStore::kModelFileName,
        resources() / HXOverlayStore::kModelFileName);
  }

  std::filesystem::path support() const { return dir_.path() / "support"; }
  std::filesystem::path resources() const { return dir_.path() / "resources"; }
  std::filesystem::path storeFile() const {
    return support() / HXOverlayStore::kStoresFolderName / HXOverlayStore::kStoreFileName;
  }

  HXOverlayStore::Environment environment() {
    HXOverlayStore::Environment env;
    env.applicationSupportPath = support();
    env.defaults = defaults_.get();
    env.resourcesDir = resources();
    // The clock is fixed at kNow, so any time the store takes from env.now is the same in every
    // run.
    env.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    return env;
  }
  std::unique_ptr<HXOverlayStore> makeStore() {
    return std::make_unique<HXOverlayStore>(environment());
  }

  // Overwrites the copied model, so a store made afterwards reads the written one.
  void writeModel(const nlohmann::json& model) {
    std::ofstream(resources() / HXOverlayStore::kModelFileName) << model.dump();
  }

  // Runs statements on the store file over a connection of the test's own.
  static void rawExec(const std::filesystem::path& file, const std::string& sql) {
    // Opens a connection of its own on the file, separate from any connection the store holds.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // Prints SQLite's message on failure. sqlite3_free accepts null, so it runs in both cases.
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // 2026-12-17 01:45:00 UTC.
  static constexpr int64_t kNow = 1797471900;
  // Its digits are kNow in UTC, so the suffix matches only while environment().now returns kNow.
  static constexpr const char* kAsideSuffix = ".damaged-20261217-014500";

  TempDir dir_;
  std::unique_ptr<UserDefaults> defaults_;
};
