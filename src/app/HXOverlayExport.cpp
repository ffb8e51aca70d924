/*
 * Exports one frame's overlays as a PNG. start registers the exporter with the overlay manager.
 * The first captureOverlayImages call unregisters it and queues write on the work queue. write
 * renders the list at the rendered video size and stores it under the first free numbered name.
 * The outcome goes to `done` on the completion queue. The environment's empty fields are filled in
 * the constructor, so later code uses them without checks.
 */
#include "app/HXOverlayExport.h"

#include <fmt/core.h>

#include <filesystem>
#include <system_error>

#include "foundation/HXSettings.h"
#include "foundation/HXUtils.h"
#include "mixer/HXImageUtils.h"
#include "overlays/HXOverlayManager.h"
#include "platform/DispatchQueue.h"
#include "platform/Image.h"
#include "platform/Log.h"

HXOverlayExport::HXOverlayExport(std::weak_ptr<HXOverlayManager> manager, Environment environment)
    : manager_(std::move(manager)), env_(std::move(environment)) {
  if (!env_.renderedVideoSize) env_.renderedVideoSize = [] { return HXSettings::sharedManager().renderedVideoSize(); };
  if (env_.folder.empty()) env_.folder = HXUtils::userDocumentsPath();
  if (!env_.workQueue) env_.workQueue = DispatchQueue::global(DispatchQueue::QoS::Background);
  if (!env_.completionQueue) env_.completionQueue = DispatchQueue::main();
}

std::shared_ptr<HXOverlayExport> HXOverlayExport::start(const std::shared_ptr<HXOverlayManager>& manager,
                                                        Environment environment) {
  if (!manager) return nullptr;
  // The constructor is private, so make_shared cannot reach it. Owning the object through a
  // shared_ptr from the start is what lets shared_from_this work later.
  std::shared_ptr<HXOverlayExport> exporter(new HXOverlayExport(manager, std::move(environment)));
  manager->registerOverlayDestination(exporter);
  return exporter;
}

void HXOverlayExport::captureOverlayImages(const OverlayList& images) {
  // exchange returns the old value. Only the first caller sees false and goes on, even when calls
  // race.
  if (taken_.exchange(true)) return;
  // One frame only: the manager lets go of this export (unless another took its place).
  if (auto manager = manager_.lock()) manager->registerOverlayDestination(nullptr);
  // A null list becomes an empty one, so the size log and write always have a list.
  const OverlayList list = images ? images : std::make_shared<const std::vector<std::shared_ptr<NZImage>>>();
  HXLogInfo("captureOverlayImages: {} overlays", list->size());
  // The queued blocks hold `self`, which keeps the export alive until `done` has run, even after
  // the manager lets it go.
  auto self = shared_from_this();
  env_.workQueue->async([self, list] {
    const Result result = self->write(list);
    if (result.written) {
      HXLogInfo("captureOverlayImages: {}", result.path);
    } else {
      HXLogError("Overlay export failed: {}: {}", result.path, result.error);
    }
    if (self->env_.done) self->env_.completionQueue->async([self, result] { self->env_.done(result); });
  });
}

HXOverlayExport::Result HXOverlayExport::write(const OverlayList& images) const {
  Result result;
  const HXSize size = env_.renderedVideoSize();
  const auto picture = HXOverlayManager::convertOverlayGroupToBitmap(
      images ? *images : std::vector<std::shared_ptr<NZImage>>(), size.width(), size.height());
  const std::filesystem::path folder(env_.folder);
  if (folder.empty() || !folder.is_absolute()) {
    // Never the working directory: without a documents folder there is nowhere to write.
    result.path = (folder / (std::string(kFilePrefix) + "0.png")).string();
    result.error = "the documents folder is not available";
    return result;
  }
  if (!picture) {
    result.path = (folder / (std::string(kFilePrefix) + "0.png")).string();
    result.error = fmt::format("no picture of the rendered video size {}", size.stringValue());
    return result;
  }
  std::error_code ec;
  // The error is ignored here; a folder that could not be made surfaces as the PNG write's error.
  std::filesystem::create_directories(folder, ec);
  // The first free number; a name taken meanwhile moves on to the next.
  for (int n = 0; n < kMaxNumber; ++n) {
    result.path = (folder / fmt::format("{}{}.png", kFilePrefix, n)).string();
    // If the check itself fails, exists returns false and the name is tried anyway.
    if (std::filesystem::exists(result.path, ec)) continue;
    bool taken = false;
    result.error.clear();
    // `taken` reports that another writer claimed the name between the check and the write. The
    // loop then moves on to the next number. Any other failure returns with its error.
    if (HXImageUtils::exportToPNGFile(*picture, result.path, result.error, &taken)) {
      result.written = true;
      return result;
    }
    if (!taken) return result;
  }
  result.error = "no free export name in the folder";
  return result;
}
