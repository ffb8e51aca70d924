/*
 * Wraps a VideoToolboxEncoder session as an EncoderProtocol video encoder. Frames enter through
 * asyncEncodeVideo on the feed thread; the session returns each compressed sample through
 * encoderDidEncodeSampleBuffer on its output thread, which builds the stream's codec data once
 * from the SPS and PPS, wraps the sample in an NZPacket and hands it to the delegate. The bitrate
 * monitor, the key-frame gap watcher and updateBitrateScaler only raise the atomic flags; the feed
 * side consumes them on the next frame, forcing a key frame or rebuilding the session at
 * currentEncodedBitrate_. The mutex guards the info, the delegate and the codec data.
 */
#include "encoding/VideoEncoder_Toolbox.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoding/EncoderDelegateProtocol.h"
#include "encoding/EncoderInfo.h"
#include "encoding/HXh264Bitstream.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {

// A function-local static, so the reference handed to the session stays valid when no info or
// config exists.
const HXEncoderConfig& emptyConfig() {
  static const HXEncoderConfig config;
  return config;
}

}  // namespace

VideoEncoder_Toolbox::VideoEncoder_Toolbox(std::shared_ptr<EncoderInfo> info, VideoToolboxEncoder::Options options)
    : encoderInfo_(std::move(info)) {
  const HXEncoderConfig& config =
      encoderInfo_ && encoderInfo_->encoderConfig() ? *encoderInfo_->encoderConfig() : emptyConfig();
  const int64_t bitrate = HXEncoderConfig::integerValue(config.recommendedBitrate());
  // Clamped into int32 range: a configured 5,000,000,000 becomes INT32_MAX rather than wrapping.
  currentEncodedBitrate_ = static_cast<int32_t>(std::clamp<int64_t>(bitrate, INT32_MIN, INT32_MAX));
  toolboxEncoder_ = std::make_unique<VideoToolboxEncoder>(config, this, std::move(options));
}

VideoEncoder_Toolbox::~VideoEncoder_Toolbox() {
  // The session's output thread calls back into this object: end it first.
  toolboxEncoder_.reset();
}

bool VideoEncoder_Toolbox::asyncEncodeVideo(const std::shared_ptr<HXVideoFrame>& frame, EncoderError* error) {
  const std::shared_ptr<EncoderInfo> info = encoderInfo();
  // Audio-only setups refuse frames without filling `error`.
  if (info && info->audioOnly()) return false;
  if (!frame || (!frame->data && !frame->pixelBufferRef)) {
    HXLogError("Failed creating pixel buffer: {}", PixelBuffer::kErrorInvalidArgument);
    if (error) *error = EncoderError{"Failed to create pixel buffer", 0, "Failed to create pixel buffer"};
    return false;
  }

  VideoToolboxEncoder::SampleTiming timing;
  timing.duration = MediaTime::make(frame->sampleDuration(), frame->sampleTimeScale());
  timing.presentationTimeStamp = MediaTime::make(frame->sampleTime(), frame->sampleTimeScale());
  timing.decodeTimeStamp = MediaTime::invalid();

  // Read once before submitting, so the forced key frame and the clearing below refer to the same
  // request.
  const bool forceKeyFrame = needsKeyFrame_.load();
  const bool accepted = toolboxEncoder_->encodeSampleBuffer(frame, timing, forceKeyFrame);
  if (!accepted) {
    // Reported, not only logged: the recorder counts refused frames towards its failure limit.
    const auto config = info ? info->encoderConfig() : nullptr;
    std::string text = fmt::format("Failed to encode video data: [{}] x [{}] for encoder [{}]:[{}]", frame->width(),
                                   frame->height(), info ? info->streamName() : std::string("Undefined"),
                                   config ? HXEncoderConfig::textForm(config->recommendedBitrate()) : std::string());
    HXLogError("{}", text);
    if (error) *error = EncoderError{kErrorDomain, -1, std::move(text)};
  } else if (forceKeyFrame) {
    // A refused frame carried no key frame: the next one asks again.
    needsKeyFrame_ = false;
  }

  // exchange consumes the request exactly once; the rebuild happens after this frame was
  // submitted, and the new session starts at the bitrate last chosen by updateBitrateScaler or the
  // constructor.
  if (needsReset_.exchange(false)) {
    // Restarts the bitrate window so bytes from the old session are not measured against the new
    // one.
    bitrateCheckTime_ = 0;
    toolboxEncoder_->finishEncoding();
    const auto config = info ? info->encoderConfig() : nullptr;
    toolboxEncoder_->initEncoder(config ? *config : emptyConfig());
    toolboxEncoder_->updateBitrateProperty(currentEncodedBitrate_.load());
    HXLogInfo("Encoder reset complete, encode next frame with bitrate: {}", currentEncodedBitrate_.load());
  }
  return accepted;
}

bool VideoEncoder_Toolbox::asyncEncodeAudio(const std::shared_ptr<SampleData>&, EncoderError*) {
  HXLogError("Audio encode not supported.");
  return false;
}

void VideoEncoder_Toolbox::finishAndFlushEncoder() {
  const std::shared_ptr<EncoderInfo> info = encoderInfo();
  // Returns without finishing the session or notifying the delegate.
  if (info && info->audioOnly()) {
    HXLogWarning("Trying to stop video encoder for audio only configuration... what?");
    return;
  }
  toolboxEncoder_->finishEncoding();
  if (auto d = delegate()) d->encoderStopped(this);
}

void VideoEncoder_Toolbox::updateBitrateScaler(float scaleFactor) {
  reducedBitrateScaler_ = scaleFactor;
  const std::shared_ptr<EncoderInfo> info = encoderInfo();
  const auto config = info ? info->encoderConfig() : nullptr;
  if (!config) return;
  const double recommended = HXEncoderConfig::doubleValue(config->recommendedBitrate());
  const double minimum = HXEncoderConfig::doubleValue(config->minBitrate());
  // Truncated target, floored at the minimum: recommended 4,000,000 at 0.5 gives 2,000,000, raised
  // to 2,500,000 if that is the minimum.
  double target = std::trunc(recommended * static_cast<double>(scaleFactor));
  if (minimum > target) target = std::trunc(minimum);
  // A NaN or infinite scale factor leaves the bitrate unchanged, though the scale factor itself
  // was already stored.
  if (!std::isfinite(target)) return;
  const auto newBitrate = static_cast<int32_t>(std::clamp<double>(target, INT32_MIN, INT32_MAX));
  // An unchanged bitrate requests no rebuild.
  if (newBitrate != currentEncodedBitrate_.load()) {
    currentEncodedBitrate_ = newBitrate;
    needsReset_ = true;
  }
}

std::shared_ptr<EncoderDelegateProtocol> VideoEncoder_Toolbox::delegate() const {
  MutexLock lock(mutex_);
  return delegate_.lock();
}

void VideoEncoder_Toolbox::setDelegate(std::weak_ptr<EncoderDelegateProtocol> delegate) {
  MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<EncoderInfo> VideoEncoder_Toolbox::encoderInfo() const {
  MutexLock lock(mutex_);
  return encoderInfo_;
}

void VideoEncoder_Toolbox::setEncoderInfo(std::shared_ptr<EncoderInfo> info) {
  MutexLock lock(mutex_);
  encoderInfo_ = std::move(info);
}

std::shared_ptr<NZCodecData> VideoEncoder_Toolbox::videoCodecData() const {
  MutexLock lock(mutex_);
  return videoCodecData_;
}

bool VideoEncoder_Toolbox::usingHardware() const { return toolboxEncoder_ && toolboxEncoder_->usingHardware(); }

std::vector<uint8_t> VideoEncoder_Toolbox::buildAvcDecoderConfigurationRecord(const std::vector<uint8_t>& sps,
                                                                             const std::vector<uint8_t>& pps) {
  // sps[1..3] must exist; each length must fit the record's 16-bit fields. An empty PPS is
  // accepted.
  if (sps.size() < 4 || sps.size() > 0xFFFF || pps.size() > 0xFFFF) return {};
  std::vector<uint8_t> record;
  record.reserve(sps.size() + pps.size() + 11);
  // Version 1, then profile, compatibility and level copied from the SPS bytes after its NAL
  // header.
  record.push_back(1);
  record.push_back(sps[1]);
  record.push_back(sps[2]);
  record.push_back(sps[3]);
  // 0xFF declares 4-byte NAL lengths, 0xE1 exactly one SPS; each parameter set is preceded by its
  // big-endian length, so a 25-byte SPS is written as 0x00 0x19.
  record.push_back(0xFF);
  record.push_back(0xE1);
  record.push_back(uint8_t(sps.size() >> 8));
  record.push_back(uint8_t(sps.size()));
  record.insert(record.end(), sps.begin(), sps.end());
  record.push_back(1);
  record.push_back(uint8_t(pps.size() >> 8));
  record.push_back(uint8_t(pps.size()));
  record.insert(record.end(), pps.begin(), pps.end());
  return record;
}

void VideoEncoder_Toolbox::encoderDidEncodeSampleBuffer(VideoToolboxEncoder&, EncodedSampleBuffer& sample) {
  if (!sample.packet) return;
  const std::shared_ptr<EncoderInfo> info = encoderInfo();
  const std::shared_ptr<HXEncoderConfig> config = info ? info->encoderConfig() : nullptr;
  MediaTime pts = sample.presentationTime;
  MediaTime dts = sample.decodingTime;
  // Samples without a usable decoding time are timed by their presentation time.
  if (!dts.isValid() || dts.timescale == 0) dts = pts;

  std::shared_ptr<NZCodecData> codecData = videoCodecData();
  // Codec data is built once, from the first sample while none is stored; later samples reuse it.
  if (!codecData) {
    std::vector<uint8_t> sps = sample.sequenceParameterSet;
    uint8_t rewritten[HXh264Bitstream::kWorkingBufferSize];
    const int length = sps.empty() ? -1
                                   : HXh264Bitstream::ModifyH264Bitstream(sps.data(), static_cast<int>(sps.size()),
                                                                          rewritten, sizeof rewritten, nullptr);
    if (length > 0) {
      sps.assign(rewritten, rewritten + length);
    } else {
      // Never build the record from a failed rewrite: keep the encoder's own SPS.
      HXLogWarning("SPS rewrite failed ({}), codec data keeps the encoder's SPS", length);
    }
    std::vector<uint8_t> record = buildAvcDecoderConfigurationRecord(sps, sample.pictureParameterSet);
    codecData = std::make_shared<NZCodecData>();
    if (!record.empty()) {
      AVCodecParameters* parameters = avcodec_parameters_alloc();
      if (parameters) {
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = AV_CODEC_ID_H264;
        parameters->width = config ? static_cast<int>(HXEncoderConfig::integerValue(config->width())) : 0;
        parameters->height = config ? static_cast<int>(HXEncoderConfig::integerValue(config->height())) : 0;
        // Profile and level come from record bytes 1 and 3, copied from the SPS.
        parameters->profile = record[1];
        parameters->level = record[3];
        parameters->bit_rate = currentEncodedBitrate_.load();
        // Extradata is zero-padded by AV_INPUT_BUFFER_PADDING_SIZE, the tail libavcodec expects
        // after such buffers.
        parameters->extradata = static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (parameters->extradata) {
          std::memcpy(parameters->extradata, record.data(), record.size());
          parameters->extradata_size = static_cast<int>(record.size());
        }
        // A refused parameter set is only logged; the codec data still gets the raw record and the
        // sizes below.
        try {
          codecData->setCodecParameters(parameters);
        } catch (const std::exception& e) {
          HXLogError("{}", e.what());
        }
        avcodec_parameters_free(&parameters);
      }
    } else {
      HXLogError("Could not build the decoder configuration record: SPS {} bytes, PPS {} bytes", sps.size(),
                 sample.pictureParameterSet.size());
    }
    codecData->setExtraData(std::move(record));
    codecData->setWidth(config ? static_cast<int32_t>(HXEncoderConfig::integerValue(config->width())) : 0);
    codecData->setHeight(config ? static_cast<int32_t>(HXEncoderConfig::integerValue(config->height())) : 0);
    codecData->setBitrate(currentEncodedBitrate_.load());
    codecData->setAudioSampleRate(0);
    // Codec time base is the presentation timescale of the first sample.
    codecData->setCodecTimebase(pts.timescale);
    MutexLock lock(mutex_);
    videoCodecData_ = codecData;
  }

  const bool keyFrame = !sample.notSync;
  auto packet = std::make_shared<NZPacket>();
  packet->setType(NZPacket::kTypeVideo);
  // Read before the packet is moved into the NZPacket.
  const int32_t size = sample.packet->size;
  packet->setAvPacket(std::move(sample.packet));
  packet->setPts(pts.value);
  packet->setDts(dts.value);
  packet->setSize(size);
  packet->setEncodedBitrate(static_cast<float>(currentEncodedBitrate_.load()));
  packet->setTimescale(pts.timescale);
  packet->setKeyFrame(keyFrame);
  const float decodingSeconds =
      dts.timescale > 0 ? static_cast<float>(static_cast<double>(dts.value) / dts.timescale) : 0.0f;
  // Only key frames carry the codec data, so a consumer starting at any key frame has the decoder
  // configuration.
  if (keyFrame) {
    packet->setCodecData(codecData);
    // Decoding time in seconds: dts 90000 at timescale 30000 is 3.0 s.
    lastKeyFrameTime_ = decodingSeconds;
  }

  // Byte counting happens after the monitor, so the packet that opens a window counts toward it.
  if (config && config->shouldMonitorBitrate()) monitorBitrate(dts.value, dts.timescale);
  if (config && HXEncoderConfig::integerValue(config->keyFrameInterval()) > 0) watchKeyFrameGap(decodingSeconds);

  totalBytes_ += static_cast<uint64_t>(std::max(size, 0));
  // Each encoded sample reaches the delegate alone, as a one-packet array.
  if (auto d = delegate()) d->encodedFramesCompleted({packet}, this);
}

void VideoEncoder_Toolbox::monitorBitrate(int64_t dtsValue, int32_t dtsTimescale) {
  // Zero means no window is open: this packet opens one, interval seconds long in decoding time.
  const uint64_t windowEnd = bitrateCheckTime_.load();
  if (windowEnd == 0) {
    totalBytes_ = 0;
    // Window end in dts units: dts 0 at timescale 600 with a 5-second interval ends at 3000.
    const int64_t end = dtsValue + static_cast<int64_t>(dtsTimescale) * bitrateCheckInterval_;
    // 0 means "no window": a window ending at 0 would never close.
    bitrateCheckTime_ = end == 0 ? 1 : static_cast<uint64_t>(end);
    return;
  }
  // Signed: with reordering the first decoding times are negative.
  if (dtsValue <= static_cast<int64_t>(windowEnd)) return;
  const int32_t interval = bitrateCheckInterval_ > 0 ? bitrateCheckInterval_ : 1;
  // Bits per second over the nominal interval: 3,750,000 bytes over 5 s measures 6,000,000 b/s,
  // above 1.25 × 4,000,000, so a rebuild is requested.
  const double measured = static_cast<double>(totalBytes_ * 8 / static_cast<uint64_t>(interval));
  const int32_t current = currentEncodedBitrate_.load();
  if (measured > kResetAboveFactor * current) {
    HXLogWarning("Resetting encoder: [{:f}] > 1.25 * [{}]", measured, current);
    needsReset_ = true;
  } else if (measured < kResetBelowFactor * current) {
    HXLogWarning("Resetting encoder: [{:f}] < 0.5 * [{}]", measured, current);
    needsReset_ = true;
  }
  // Closing the window lets the next packet open a fresh one.
  bitrateCheckTime_ = 0;
}

void VideoEncoder_Toolbox::watchKeyFrameGap(float t) {
  // Checks run at most once per second of decoding time.
  if (t - lastKeyFrameCheckTime_ <= 1.0f) return;
  lastKeyFrameCheckTime_ = t;
  const float gap = t - lastKeyFrameTime_;
  // Last key frame at 10.0 s and t 13.5 s gives a 3.5 s gap: a forced key frame; beyond 5 s the
  // whole session is rebuilt.
  if (gap > 5.0f) {
    needsReset_ = true;
    HXLogWarning("Request Reset due to KeyFrame Gap: {:f}", gap);
  } else if (gap > 2.0f) {
    needsKeyFrame_ = true;
    HXLogInfo("Request KeyFrame due to KeyFrame Gap: {:f}", gap);
  }
}
