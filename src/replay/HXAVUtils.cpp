/*
 * Answers questions about clip files, either through the clip reader (compositions, thumbnails) or
 * by opening the container directly with libavformat (byte size, audio format, duration). Probe
 * holds one opened AVFormatContext for the length of a single call and closes it when it goes out
 * of scope, so each query opens and closes the file itself. Composition and export hand their work
 * to HXAssetComp and HXAVExportSession, and nothing is kept between calls.
 */
#include "replay/HXAVUtils.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "foundation/AvCheck.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "replay/HXAVExportSession.h"
#include "replay/HXClipReader.h"

namespace {

// An opened container with its stream information; null when unreadable.
struct Probe {
  AVFormatContext* format = nullptr;
  // Runs on every exit path, including a failed open or a failed stream-info read, so a query that
  // returns early leaves no container open.
  ~Probe() { avformat_close_input(&format); }
  bool open(const std::string& path) {
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    // Reading stream information fills in the per-stream durations, codec parameters and bit rates
    // the queries below read; a file that opens but fails this counts as unreadable.
    return checkAvLogged(avformat_find_stream_info(format, nullptr), "avformat_find_stream_info");
  }
  const AVStream* firstAudio() const {
    // Streams are checked in index order, so with several audio tracks the lowest-indexed one
    // answers.
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return format->streams[i];
    return nullptr;
  }
};

}  // namespace

std::optional<HXAssetComp> HXAVUtils::compositionFromAssets(const std::vector<std::string>& assets) {
  return compositionFromAssets(assets, kRenderWidth, kRenderHeight);
}

std::optional<HXAssetComp> HXAVUtils::compositionFromAssets(const std::vector<std::string>& assets,
                                                            int32_t renderWidth, int32_t renderHeight) {
  if (renderWidth <= 0 || renderHeight <= 0) return std::nullopt;
  std::vector<HXAssetComp::Segment> segments;
  MediaTime insertAt = MediaTime::zero();
  for (const auto& path : assets) {
    auto reader = HXClipReader::open(path);
    // A clip with an unknown, zero or negative duration is skipped like one that will not open,
    // and the next kept clip starts where the last kept clip ended.
    if (!reader || !reader->duration().isNumeric() || reader->duration() <= MediaTime::zero()) {
      HXLogError("Composition skips [{}]: no readable video track", path);
      continue;
    }
    HXAssetComp::Segment s;
    s.path = path;
    s.insertAt = insertAt;
    s.duration = reader->duration();
    s.naturalWidth = reader->width();
    s.naturalHeight = reader->height();
    s.hasAudio = reader->hasAudio();
    // Width and height scale independently, so the aspect ratio is not kept: a 640 x 480 clip into
    // 1280 x 720 gets 2.0 across and 1.5 down.
    s.scaleX = static_cast<double>(renderWidth) / s.naturalWidth;
    s.scaleY = static_cast<double>(renderHeight) / s.naturalHeight;
    // insertAt is the running total: clips of 4 s and 6 s start at 0 s and 4 s, and the log
    // reports 4 and then 10.
    insertAt = insertAt + s.duration;
    HXLogInfo("Composition length [{}]", static_cast<long long>(insertAt.seconds()));
    segments.push_back(std::move(s));
  }
  if (segments.empty()) return std::nullopt;
  HXAssetComp::VideoComposition video;
  video.renderWidth = renderWidth;
  video.renderHeight = renderHeight;
  return HXAssetComp(std::move(segments), video);
}

std::shared_ptr<HXAVExportSession> HXAVUtils::exportClip(const std::string& asset,
                                                         const std::optional<HXAssetComp>& videoComp,
                                                         const std::string& preset, TimeRange timeRange,
                                                         const std::string& dest, std::function<void()> success,
                                                         std::function<void()> failure) {
  HXAVExportSession::Request request;
  request.asset = asset;
  request.composition = videoComp;
  request.preset = preset;
  // A zero range (such as the empty range) exports the whole asset.
  if (timeRange.duration.isNumeric() && timeRange.duration > MediaTime::zero()) {
    request.start = timeRange.start;
    request.duration = timeRange.duration;
  }
  request.outputURL = dest;
  auto session = HXAVExportSession::create(std::move(request));
  session->exportAsynchronously([session = session.get(), dest, success = std::move(success),
                                 failure = std::move(failure)](HXAVExportSession::Status status) {
    // Any status other than Completed takes the failure path and logs the session's error text.
    if (status == HXAVExportSession::Status::Completed) {
      HXLogInfo("Export Successful -> Video saved to [{}]", dest);
      if (success) success();
    } else {
      HXLogError("Export Failed -> [{}]", session->errorText());
      if (failure) failure();
    }
  });
  return session;
}

std::shared_ptr<PixelBuffer> HXAVUtils::imageForAsset(const std::string& asset, MediaTime time, int32_t width,
                                                      int32_t height) {
  auto reader = HXClipReader::open(asset);
  // The reader is opened before the size is checked, so a non-positive size still costs one open
  // before returning null.
  if (!reader || width <= 0 || height <= 0) return nullptr;
  return reader->imageAt(time, width, height);
}

std::shared_ptr<PixelBuffer> HXAVUtils::imageForAsset(const std::string& asset) {
  return imageForAsset(asset, MediaTime::make(2, 1), 160, 90);
}

float HXAVUtils::numBytesForAsset(const std::string& asset) {
  Probe probe;
  if (!probe.open(asset)) return 0.0f;
  double bytes = 0.0;
  for (unsigned i = 0; i < probe.format->nb_streams; ++i) {
    const AVStream* s = probe.format->streams[i];
    // A stream's own duration is in its time-base units; when unknown, the container's duration,
    // in AV_TIME_BASE units (microseconds), is used instead.
    double seconds = s->duration > 0 ? s->duration * av_q2d(s->time_base) : 0.0;
    if (seconds <= 0.0 && probe.format->duration > 0) seconds = probe.format->duration / double(AV_TIME_BASE);
    // bit_rate is bits per second, so 0.125 turns it into bytes: an 8,000,000 bit/s stream lasting
    // 10 s adds 10,000,000 bytes, and a stream with no known bit rate adds nothing.
    bytes += static_cast<double>(s->codecpar->bit_rate) * 0.125 * seconds;
  }
  return static_cast<float>(bytes);
}

int32_t HXAVUtils::sampleRateForAsset(const std::string& asset) {
  Probe probe;
  if (!probe.open(asset)) return 0;
  const AVStream* audio = probe.firstAudio();
  return audio ? audio->codecpar->sample_rate : 0;
}

int32_t HXAVUtils::numChannelsForAsset(const std::string& asset) {
  Probe probe;
  if (!probe.open(asset)) return 0;
  const AVStream* audio = probe.firstAudio();
  return audio ? audio->codecpar->ch_layout.nb_channels : 0;
}

int32_t HXAVUtils::durationSecondsForAsset(const std::string& asset) {
  Probe probe;
  // An unknown container duration is stored as AV_NOPTS_VALUE, which is negative, so it returns 0
  // just like an unreadable file.
  if (!probe.open(asset) || probe.format->duration <= 0) return 0;
  // Truncated toward zero: 59.9 s is 59.
  return static_cast<int32_t>(probe.format->duration / AV_TIME_BASE);
}
