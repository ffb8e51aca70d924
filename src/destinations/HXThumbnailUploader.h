// Preview images of a stream to a cloud broadcast of the chunked-upload protocol: the
// index "info.json" (where the previews lie, from which stream second they count) and
// numbered JPEG previews ("%d.jpg"), over the FTP, SFTP or cloud-storage endpoints of
// the broadcast's start answer. Made by the recorder at each such stream start. Any
// thread: the counters of postThumbnailFromSample belong to its caller's thread; every
// transfer runs in order on the serial queue "thumbnailQueue".
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "transport/ThumbnailUploaderProtocol.h"

class Clock;
class DispatchQueue;
class HXSettings;
class HXStreamingServiceManager;
class HXVideoFrame;
class NZPreviewSets;
class NZStartInfo;
class UploaderProtocol;

class HXThumbnailUploader : public ThumbnailUploaderProtocol, public std::enable_shared_from_this<HXThumbnailUploader> {
 public:
  struct Environment {
    HXStreamingServiceManager* manager = nullptr;  // HXStreamingServiceManager::sharedManager()
    HXSettings* settings = nullptr;                // HXSettings::sharedManager()
    std::shared_ptr<Clock> clock;                  // the uploaders' retry waits; Clock::system()
    std::filesystem::path localFolder;             // "info.json" and the images; application support
  };

  // Connects to the current cloud broadcast's endpoints and prepares the folders; null
  // (logged) when the service, its start answer or an endpoint does not allow it.
  static std::shared_ptr<HXThumbnailUploader> create(Environment environment);
  // The same with uploaders already connected.
  static std::shared_ptr<HXThumbnailUploader> createWithUploaders(Environment environment,
                                                                  std::shared_ptr<UploaderProtocol> imageUploader,
                                                                  std::shared_ptr<UploaderProtocol> indexUploader);
  ~HXThumbnailUploader() override;

  // Writes the index file and queues its upload.
  void uploadPreviewSetJson(int32_t rangeStart, int32_t offset) override;
  // The range start of an index file already at the index destination; 0 without one.
  int32_t retrievePreviousGoLiveTime();
  // Queues `frame` as the next preview when its slot is due.
  void postThumbnailFromSample(std::shared_ptr<HXVideoFrame> frame);

  bool indexUploaded() const { return indexUploaded_.load(); }
  std::string imageDestination() const { return imageDestination_; }
  std::string indexDestination() const { return indexDestination_; }
  std::string baseUrl() const { return baseUrl_; }
  int32_t goLiveTime() const { return goLiveTime_; }
  // Waits until the uploads queued so far have run (tests, tools).
  void sync();

 private:
  explicit HXThumbnailUploader(Environment environment);
  bool connectToThumbnailUploader();
  bool configureUploadDestinations();
  std::shared_ptr<NZStartInfo> startInfo() const;
  bool putIndexLocked() REQUIRES(queueMutex_);
  void uploadImage(const std::shared_ptr<HXVideoFrame>& frame, int32_t number);

  Environment env_;
  std::shared_ptr<DispatchQueue> thumbnailQueue_;
  std::shared_ptr<UploaderProtocol> imageUploader_;
  std::shared_ptr<UploaderProtocol> indexUploader_;
  std::shared_ptr<NZPreviewSets> thumbnailSettings_;
  std::string protocol_;
  std::string imageDestination_;
  std::string indexDestination_;
  std::string baseUrl_;
  int32_t goLiveTime_ = 0;
  // The caller's thread of postThumbnailFromSample.
  int32_t lastUpload_ = 0;
  int32_t uploadIndex_ = 0;
  std::atomic<bool> indexUploaded_{false};
  std::atomic<int32_t> dispatchedUploads_{0};
  Mutex queueMutex_;  // the index file's path and text between the writer and the queue
  std::string jsonInfoFilepath_ GUARDED_BY(queueMutex_);
};
