/*
 * Builds a preview uploader for the selected cloud broadcast, then writes its index file
 * "info.json" and numbered JPEG previews to the remote folders. Both factories set the uploaders
 * and the protocol, prepare the folders, read any earlier go-live time and only then create the
 * serial queue, which later calls need. The image and index uploads run on that queue. queueMutex_
 * guards the local index path shared between the writer and the queue. indexUploaded_ stays false
 * after each new index until an upload succeeds, and previews wait for it.
 */
#include "destinations/HXThumbnailUploader.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

#include "cloud/HXAWS.h"
#include "cloud/HXFTP.h"
#include "cloud/HXSFTP.h"
#include "cloud/NZAWSProperties.h"
#include "cloud/NZBroadcast.h"
#include "cloud/NZFTPProperties.h"
#include "cloud/NZPreviewSets.h"
#include "cloud/NZStartInfo.h"
#include "cloud/NZStreamInfo.h"
#include "destinations/HXStreamingService.h"
#include "destinations/HXStreamingServiceManager.h"
#include "foundation/HXSettings.h"
#include "foundation/HXStreamStats.h"
#include "foundation/HXUtils.h"
#include "foundation/HXVideoFrame.h"
#include "mixer/HXImageUtils.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A string is kept as is, null gives an empty string, and anything else is its JSON text (the
// number 21 gives "21").
std::string text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

// "a" / "b" as a remote path component.
std::string appendPath(const std::string& base, const std::string& component) {
  // For example "up" and "img" give "up/img", "up/" and "img" give "up/img", and an empty base
  // gives just "img".
  if (base.empty()) return component;
  if (base.back() == '/') return base + component;
  return base + "/" + component;
}

std::string withoutLeadingSlash(std::string path) {
  // The size check keeps a lone "/" as it is; "/a/b" becomes "a/b".
  if (path.size() > 1 && path.front() == '/') path.erase(0, 1);
  return path;
}

bool writeText(const fs::path& path, const std::string& content, std::string* error) {
  // The content goes to "<path>.part" first and is renamed over the target only after the stream
  // reports success, so the target never holds a partly written file; binary mode keeps JPEG bytes
  // unchanged.
  const fs::path temporary = path.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
      if (error) *error = "cannot write " + temporary.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec && error) *error = ec.message();
  return !ec;
}

}  // namespace

// Unset parts of the environment fall back to the system clock and the application support folder.
HXThumbnailUploader::HXThumbnailUploader(Environment environment) : env_(std::move(environment)) {
  if (!env_.clock) env_.clock = Clock::system();
  if (env_.localFolder.empty()) env_.localFolder = HXUtils::applicationSupportPath();
}

HXThumbnailUploader::~HXThumbnailUploader() { HXLogInfo("Destroy thumbnail uploader"); }

std::shared_ptr<NZStartInfo> HXThumbnailUploader::startInfo() const {
  // A null manager in the environment means the shared manager; the selected broadcast counts only
  // when it is a cloud NZBroadcast.
  auto& manager = env_.manager ? *env_.manager : HXStreamingServiceManager::sharedManager();
  const auto service = manager.streamingService();
  if (!service) return nullptr;
  const auto broadcast = std::dynamic_pointer_cast<NZBroadcast>(service->selectedBroadcast());
  return broadcast ? broadcast->startInfo() : nullptr;
}

std::shared_ptr<HXThumbnailUploader> HXThumbnailUploader::create(Environment environment) {
  // The constructor is private, so the object is built with new inside a shared_ptr, which
  // shared_from_this in the queued work also needs.
  std::shared_ptr<HXThumbnailUploader> self(new HXThumbnailUploader(std::move(environment)));
  if (!self->connectToThumbnailUploader()) {
    HXLogError("Could not connect to thumbnail uploader");
    return nullptr;
  }
  HXLogInfo("Thumbnail uploader connected");
  if (!self->configureUploadDestinations()) {
    HXLogError("Could not configure thumbnail upload destinations");
    return nullptr;
  }
  HXLogInfo("image destination: {}", self->imageDestination_);
  HXLogInfo("index destination: {}", self->indexDestination_);
  HXLogInfo("base url: {}", self->baseUrl_);
  // This must follow the destination setup, because the earlier index file is read from
  // indexDestination_.
  self->goLiveTime_ = self->retrievePreviousGoLiveTime();
  self->thumbnailQueue_ = DispatchQueue::serial("thumbnailQueue");
  return self;
}

std::shared_ptr<HXThumbnailUploader> HXThumbnailUploader::createWithUploaders(
    Environment environment, std::shared_ptr<UploaderProtocol> imageUploader,
    std::shared_ptr<UploaderProtocol> indexUploader) {
  if (!imageUploader) {
    HXLogError("Invalid image uploader");
    return nullptr;
  }
  if (!indexUploader) {
    HXLogError("Uploaders not set.");
    return nullptr;
  }
  std::shared_ptr<HXThumbnailUploader> self(new HXThumbnailUploader(std::move(environment)));
  self->imageUploader_ = std::move(imageUploader);
  self->indexUploader_ = std::move(indexUploader);
  // configureUploadDestinations branches on protocol_, so it is read from the start answer here,
  // where connectToThumbnailUploader would otherwise set it.
  const auto info = self->startInfo();
  if (info && info->streamInfo()) self->protocol_ = text(info->streamInfo()->protocol());
  if (!self->configureUploadDestinations()) {
    HXLogError("Could not configure thumbnail upload destinations");
    return nullptr;
  }
  HXLogInfo("image destination: {}", self->imageDestination_);
  HXLogInfo("index destination: {}", self->indexDestination_);
  HXLogInfo("base url: {}", self->baseUrl_);
  self->goLiveTime_ = self->retrievePreviousGoLiveTime();
  self->thumbnailQueue_ = DispatchQueue::serial("thumbnailQueue");
  return self;
}

bool HXThumbnailUploader::connectToThumbnailUploader() {
  auto& manager = env_.manager ? *env_.manager : HXStreamingServiceManager::sharedManager();
  const auto service = manager.streamingService();
  if (!service || service->type() != StreamingServiceProtocol::kTypeCloud) {
    HXLogInfo("Thumbnails only relevant to Tessary Streaming Service");
    return false;
  }
  const auto info = startInfo();
  if (!info || info->previewSets().empty()) {
    HXLogInfo("No Thumbnail Info sent from CMS");
    return false;
  }
  thumbnailSettings_ = info->previewSets().front();
  const auto stream = info->streamInfo();
  protocol_ = stream ? text(stream->protocol()) : std::string();
  json credentials;
  std::string host;
  const auto ftp = stream ? stream->chunkFTP() : nullptr;
  const auto s3 = stream ? stream->chunkS3() : nullptr;
  // "ftp" uses one FTP uploader for both files, "sftp" one SFTP uploader, "sftp+ftp" SFTP images
  // with an FTP index, "s3" one storage uploader and "split" storage images with an FTP index; any
  // other protocol leaves the uploaders null and fails just below.
  if (protocol_ == "ftp" && ftp) {
    imageUploader_ = std::make_shared<HXFTP>(env_.clock);
    credentials = {{"host", ftp->host()}, {"user", ftp->user()}, {"password", ftp->password()}};
    indexUploader_ = imageUploader_;
    host = text(ftp->host());
  } else if ((protocol_ == "sftp" || protocol_ == "sftp+ftp") && ftp) {
    imageUploader_ = std::make_shared<HXSFTP>(env_.clock);
    credentials = {{"host", ftp->host()}, {"user", ftp->user()}, {"keyPath", ftp->privateKey()}};
    indexUploader_ = protocol_ == "sftp" ? imageUploader_ : std::make_shared<HXFTP>(env_.clock);
    host = text(ftp->host());
  } else if ((protocol_ == "split" || protocol_ == "s3") && s3) {
    imageUploader_ = std::make_shared<HXAWS>(env_.clock);
    credentials = {{"bucket", s3->bucket()}, {"key", s3->key()}, {"secret", s3->secret()}, {"region", s3->region()}};
    indexUploader_ = protocol_ == "s3" ? imageUploader_ : std::make_shared<HXFTP>(env_.clock);
    host = text(s3->bucket());
  }
  if (!imageUploader_ || !imageUploader_->connectWithCredentials(credentials)) {
    HXLogError("Failed to connect to host: {} protocol: {}", host, protocol_);
    return false;
  }
  // A shared uploader is already connected; only a separate index uploader needs its own login.
  if (indexUploader_ == imageUploader_) return true;
  const auto index = stream->indexFTP();
  // The index login comes from the index FTP endpoint, or is an empty object when the start answer
  // has none.
  const json indexCredentials = index ? json{{"host", index->host()}, {"user", index->user()}, {"password", index->password()}}
                                      : json::object();
  if (!indexUploader_->connectWithCredentials(indexCredentials)) {
    HXLogError("Failed to connect to host: {} protocol: {}", host, protocol_);
    return false;
  }
  return true;
}

bool HXThumbnailUploader::configureUploadDestinations() {
  const auto info = startInfo();
  if (!info || info->previewSets().empty()) {
    HXLogInfo("No Thumbnail Info sent from CMS");
    return false;
  }
  thumbnailSettings_ = info->previewSets().front();
  const std::string name = text(thumbnailSettings_->name());
  const auto stream = info->streamInfo();
  const auto ftp = stream ? stream->chunkFTP() : nullptr;
  const auto index = stream ? stream->indexFTP() : nullptr;
  const auto s3 = stream ? stream->chunkS3() : nullptr;
  // When no branch matches (for example "sftp+ftp" without an index endpoint), both destinations
  // stay as they were and the directory creation below decides the result.
  if ((protocol_ == "ftp" || protocol_ == "sftp") && ftp) {
    imageDestination_ = appendPath(text(ftp->path()), name);
    indexDestination_ = imageDestination_;
  } else if (protocol_ == "sftp+ftp" && ftp && index) {
    imageDestination_ = appendPath(text(ftp->path()), name);
    indexDestination_ = appendPath(text(index->path()), name);
  } else if ((protocol_ == "split" || protocol_ == "s3") && s3) {
    // Storage keys drop the leading slash, so path "/p" and name "n" give "p/n".
    imageDestination_ = withoutLeadingSlash(appendPath(text(s3->path()), name));
    if (protocol_ == "split") {
      indexDestination_ = appendPath(index ? text(index->path()) : std::string(), name);
      // For a path "p", a name "n" and a base URL B, the base URL becomes "B/p/n", which the index
      // then carries as "base_url".
      baseUrl_ = text(stream->chunkBaseURL()) + "/" + text(s3->path()) + "/" + withoutLeadingSlash(name);
    } else {
      indexDestination_ = imageDestination_;
    }
  }
  if (!imageUploader_ || !imageUploader_->createDirectory(imageDestination_)) return false;
  // One uploader and one folder need only one directory creation.
  if (indexDestination_ == imageDestination_ && indexUploader_ == imageUploader_) return true;
  return indexUploader_ && indexUploader_->createDirectory(indexDestination_);
}

int32_t HXThumbnailUploader::retrievePreviousGoLiveTime() {
  if (!indexUploader_) return 0;
  const auto content = indexUploader_->retrieveFile("info.json", indexDestination_);
  if (!content || content->empty()) return 0;
  // Parsing without exceptions turns bad text into a discarded value, which fails the object check
  // and gives 0.
  const json index = json::parse(*content, nullptr, false);
  if (!index.is_object()) return 0;
  const json ranges = index.value("ranges", json());
  // Only the first element of the first range counts: {"ranges":[[37,null]]} gives 37.
  if (!ranges.is_array() || ranges.empty() || !ranges[0].is_array() || ranges[0].empty()) return 0;
  HXLogInfo("GoLive time from previous stream [{}] seconds", ranges[0][0].dump());
  return ranges[0][0].is_number() ? ranges[0][0].get<int32_t>() : 0;
}

void HXThumbnailUploader::uploadPreviewSetJson(int32_t rangeStart, int32_t offset) {
  // This is cleared before the new index is uploaded, so previews retry the index upload until it
  // succeeds.
  indexUploaded_ = false;
  HXLogInfo("Thumbnailer: Upload info.json range start:[{}] offset:[{}]", rangeStart, offset);
  int32_t start = rangeStart;
  // A go-live time found at creation replaces the given start, so a resumed broadcast keeps
  // counting preview numbers from its first start.
  if (goLiveTime_ != 0) {
    HXLogInfo("Using previous golive time of [{}] for thumbnails", goLiveTime_);
    start = goLiveTime_;
  }
  // Built with the JSON library: a quote or backslash in a cloud text cannot break the
  // file; ordinary values give the same text as plain formatting.
  nlohmann::ordered_json index;
  // The single open range [start, null] is written as an array nested in "ranges", the form
  // retrievePreviousGoLiveTime reads back.
  index["ranges"] = nlohmann::ordered_json::array({nlohmann::ordered_json::array({start, nullptr})});
  index["offset"] = offset;
  // The cast truncates, so a rate of 0.5 previews a second is written as 0.
  index["frame_rate"] = static_cast<int32_t>(thumbnailSettings_ ? thumbnailSettings_->fps() : 0.0f);
  index["format"] = thumbnailSettings_ ? text(thumbnailSettings_->format()) : std::string();
  index["width"] = thumbnailSettings_ ? thumbnailSettings_->width() : 0;
  index["height"] = thumbnailSettings_ ? thumbnailSettings_->height() : 0;
  if (!baseUrl_.empty()) index["base_url"] = baseUrl_;
  const std::string content = index.dump();

  const fs::path folder = env_.localFolder / "tmp";
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path path = folder / "info.json";
  std::string error;
  if (!writeText(path, content, &error)) {
    HXLogError("Could not save info.json because of error: [{}]", error);
    return;
  }
  {
    // The queue reads this path under the same lock, both for this upload and for the retries in
    // uploadImage.
    MutexLock lock(queueMutex_);
    jsonInfoFilepath_ = path.string();
  }
  // The captured shared pointer keeps the uploader alive until the queued upload has run.
  thumbnailQueue_->async([this, self = shared_from_this(), content] {
    MutexLock lock(queueMutex_);
    if (!indexUploader_) {
      HXLogError("Index uploader not set");
      return;
    }
    const bool ok = putIndexLocked();
    if (ok)
      HXLogInfo("info.json successfully updated.\n{}", content);
    else
      HXLogError("Failed to upload info.json.\n{}", content);
  });
}

// The caller holds queueMutex_; the result is also stored in indexUploaded_, which the image
// uploads check.
bool HXThumbnailUploader::putIndexLocked() {
  const bool ok = indexUploader_->putFile(jsonInfoFilepath_, appendPath(indexDestination_, "info.json"), 2);
  indexUploaded_ = ok;
  return ok;
}

// An empty block queued in sync returns only after every block queued before it.
void HXThumbnailUploader::sync() { thumbnailQueue_->sync([] {}); }

void HXThumbnailUploader::postThumbnailFromSample(std::shared_ptr<HXVideoFrame> frame) {
  // A zero time scale would divide by zero, and without settings there is no preview rate.
  if (!frame || !thumbnailSettings_ || frame->sampleTimeScale() == 0) return;
  const float slot = static_cast<float>(frame->sampleTime()) * thumbnailSettings_->fps() /
                     static_cast<float>(frame->sampleTimeScale());
  // The slot is the sample time in preview periods: sample time 90000 at scale 30000 and 1 preview
  // a second gives 3.0. After lastUpload_ 3, slot 4.0 is skipped (a gap of exactly 1) and 4.03 is
  // taken. The negated comparison also skips a NaN slot.
  if (!(slot - static_cast<float>(lastUpload_) > 1.0f)) return;
  lastUpload_ = static_cast<int32_t>(std::floor(slot));
  // The index grows even when the preview is skipped below, so the numbers stay tied to slots.
  ++uploadIndex_;
  auto& settings = env_.settings ? *env_.settings : HXSettings::sharedManager();
  const double startOffset = settings.streamStats()->streamStartOffset();
  if (startOffset < 0) {
    HXLogInfo("Stream start offset is uninitialized.  Skipping thumbnail {}", uploadIndex_);
    return;
  }
  // With a start offset of 12.7 and index 3 the preview is named "15.jpg".
  const int32_t number = static_cast<int32_t>(std::floor(static_cast<float>(startOffset))) + uploadIndex_;
  // The counter counts uploads running on the queue; with 4 or more the frame is dropped instead
  // of queued.
  if (dispatchedUploads_.load() >= 4) {
    HXLogInfo("Skipping thumbnail {}", number);
    return;
  }
  thumbnailQueue_->async([self = shared_from_this(), frame, number] { self->uploadImage(frame, number); });
}

void HXThumbnailUploader::uploadImage(const std::shared_ptr<HXVideoFrame>& frame, int32_t number) {
  ++dispatchedUploads_;
  auto& manager = env_.manager ? *env_.manager : HXStreamingServiceManager::sharedManager();
  const int32_t status = manager.streamingStatus();
  // Previews are uploaded only while the manager's status is not stopping, ready or error.
  if (status == HXStreamingStatusStopping || status == HXStreamingStatusReady || status == HXStreamingStatusError) {
    HXLogInfo("No longer streaming.  Skip thumbnail upload.");
    --dispatchedUploads_;
    return;
  }
  if (!imageUploader_) HXLogError("Image uploader not configured");
  // A failed or pending index upload is retried before each preview, and the preview itself waits
  // until the index has succeeded.
  if (!indexUploaded_) {
    HXLogInfo("Index has not uploaded.  Retry.");
    MutexLock lock(queueMutex_);
    if (!indexUploader_) {
      HXLogError("Failed to create thumbnail index uploader");
    } else if (jsonInfoFilepath_.empty()) {
      HXLogError("Failed to created thumbnail info.json");
    } else if (!putIndexLocked()) {
      HXLogError("Failed to upload info.json");
    }
  }
  if (indexUploaded_ && imageUploader_) {
    const std::string name = std::to_string(number) + ".jpg";
    const fs::path local = env_.localFolder / name;
    bool ok = false;
    // The preview size comes from the preview set; a frame that gives no JPEG counts as a failed
    // upload.
    if (auto jpeg = HXImageUtils::createJpegThumbnail(*frame, thumbnailSettings_->height(),
                                                      thumbnailSettings_->width(), 0.7f, false)) {
      std::string error;
      if (writeText(local, std::string(jpeg->begin(), jpeg->end()), &error))
        ok = imageUploader_->putFile(local.string(), appendPath(imageDestination_, name), 2);
    }
    if (!ok)
      HXLogError("Failed to upload thumbnail: [{}] to [{}]", local.string(), imageDestination_);
    else if (number % 100 == 0)
      HXLogInfo("Uploaded jpeg not jpg image {}", number);
    // The local copy is removed whether or not the upload worked; a missing file leaves only an
    // error code.
    std::error_code ec;
    fs::remove(local, ec);
  }
  --dispatchedUploads_;
}
