// An overlay library on a store in a temporary folder: the manager for one user of one
// domain, its download cache, an application-support folder of its own, and the
// notifications it posted, in order.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "OverlayStoreFixture.h"
#include "cloud/NZAPI.h"
#include "overlays/HXOverlayDownloadManager.h"
#include "overlays/ManagedObjectContext.h"
#include "platform/NotificationCenter.h"
#include "support/ScopedDataHome.h"

class OverlayLibraryFixture : public OverlayStoreFixture {
 protected:
  void SetUp() override {
    OverlayStoreFixture::SetUp();
    openLibrary();
    observer_ = ScopedObserver(center_, center_.addObserver({}, nullptr, [this](const Notification& n) {
      posted_.emplace_back(n.name(), n.object());
    }));
  }

  // A fresh store object and manager on the same files: what a restart sees.
  void openLibrary(const std::string& user = "ann") {
    manager_.reset();
    store_ = makeStore();
    HXOverlayDownloadManager::Environment env;
    env.context = [this] { return store_->managedObjectContext(); };
    env.saveObjectContext = [this] { return store_->saveObjectContext(); };
    env.notificationCenter = &center_;
    env.restoreOverlays = [this] { return restoreOverlays_; };
    env.downloadCachePath = cache();
    env.api = api_.get();
    env.alert = [this](const std::string& message) { alerts_.push_back(message); };
    env.platformBaseURL = platformBaseURL_;
    env.storageEndpoint = storageEndpoint_;
    manager_ = std::make_unique<HXOverlayDownloadManager>(std::move(env));
    manager_->setUser(user, kDomain);
  }

  ManagedObjectContext& context() { return *store_->managedObjectContext(); }
  std::filesystem::path cache() const { return dir_.path() / "download"; }

  std::vector<std::string> postedNames() const {
    std::vector<std::string> names;
    for (const auto& p : posted_) names.push_back(p.first);
    return names;
  }

  static nlohmann::json item(int64_t id, const std::string& modified,
                             const std::string& type = "Overlay") {
    return {{"id", id},
            {"type", type},
            {"last_modified", modified},
            {"url", "https://cdn.test/" + std::to_string(id) + ".zip"},
            {"title", "Item " + std::to_string(id)}};
  }

  static void touch(const std::filesystem::path& file) { std::ofstream(file) << "x"; }

  static constexpr const char* kDomain = "acme.example";

  // The application-support folder, where opened packages get their containers.
  ScopedDataHome dataHome_;
  // A client of its own (tests of the platform point it at the fake one).
  std::shared_ptr<NZAPI> api_ = NZAPI::create({});
  NotificationCenter center_;
  ScopedObserver observer_;
  std::vector<std::pair<std::string, std::shared_ptr<void>>> posted_;
  std::vector<std::string> alerts_;
  bool restoreOverlays_ = true;
  std::string platformBaseURL_;  // the library's upload and delete calls go here
  std::string storageEndpoint_;  // and its storage puts here
  std::unique_ptr<HXOverlayStore> store_;
  std::unique_ptr<HXOverlayDownloadManager> manager_;
};
