/*
 * Encodes audio blocks to AAC with libavcodec on a worker thread. asyncEncodeAudio runs on the
 * caller's thread. The first block fixes the source format and opens the codec, later blocks must
 * keep that format, and each accepted block goes into a queue that counts the blocks it drops.
 * processLoop drains the queue, drops out-of-order blocks, inserts silent blocks over timestamp
 * gaps, encodes, and hands packets to the delegate, with the first packet carrying codec data.
 * Closing the queue lets the loop drain and end in finishEncoding, which flushes the encoder's
 * tail and frees the context.
 */
#include "encoding/AudioEncoder_FFMPEG.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "encoding/EncoderInfo.h"
#include "foundation/AVUtils.h"
#include "foundation/AvCheck.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/HXEncoderConfig.h"
#include "foundation/HXUtils.h"
#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"
#include "foundation/SampleData.h"
#include "platform/Log.h"

namespace {

// One plane holds one block of float samples for one channel. The sample buffer holds one plane
// per channel side by side, as the planar encoder input needs.
constexpr int kPlaneBytes = AudioEncoder_FFMPEG::kSamplesPerBlock * static_cast<int>(sizeof(float));
constexpr int kSampleBufferBytes = kPlaneBytes * AudioEncoder_FFMPEG::kChannels;

EncoderError makeError(int32_t code, std::string description) {
  return EncoderError{AudioEncoder_FFMPEG::kErrorDomain, code, std::move(description)};
}

}  // namespace

AudioEncoder_FFMPEG::AudioEncoder_FFMPEG(std::shared_ptr<EncoderInfo> info) : info_(std::move(info)) {
  HXLogInfo("AudioEncoder::Starting");
  HXUtils::applicationTempPath();
  audioSampleBuffer_ = static_cast<uint8_t*>(av_malloc(kSampleBufferBytes));
  if (!audioSampleBuffer_) {
    std::fprintf(stderr, "Could not allocate %d bytes for samples buffer\n", kSampleBufferBytes);
    HXLogError("Malloc failed for audio sample buffers");
    throw std::runtime_error("FFMPEGEncodingError: Could not allocate audio buffer");
  }
  audioFrame_ = av_frame_alloc();
  if (!audioFrame_) {
    // The buffer is freed here because the destructor does not run when a constructor throws.
    av_freep(&audioSampleBuffer_);
    throw std::runtime_error("FFMPEGEncodingError: Could not allocate audio frame");
  }
}

AudioEncoder_FFMPEG::~AudioEncoder_FFMPEG() {
  HXLogInfo("Destroy Audio Encoder");
  // Closing the queue lets the worker leave its loop. The worker must be joined before the context
  // and buffers it uses are freed, and a context still open at this point is freed without a
  // flush.
  audioQueue_.close();
  if (processingThread_.joinable()) processingThread_.join();
  freeAllContexts();
  av_frame_free(&audioFrame_);
  av_freep(&audioSampleBuffer_);
}

void AudioEncoder_FFMPEG::startEncoding() {
  HXLogInfo("startAudioEncoding");
  // The worker is started at most once per object. A later call only resets the flags, so the next
  // block again fixes the format.
  if (!processingThread_.joinable()) processingThread_ = std::thread([this] { processLoop(); });
  hasStarted_ = false;
  hasFinished_ = false;
}

// Opens an AAC-LC encoder for float planar input at the saved sample rate, with the bitrate from
// the encoder config (0 when there is none). Any failure frees the context and leaves
// audioCodecContext_ null.
bool AudioEncoder_FFMPEG::initCodecContext(std::string& errorString) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) {
    errorString = "FFMPEGEncoder Error:  AAC Codec not found.";
    return false;
  }
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) {
    errorString = "FFMPEGEncoder Error:  Codec open error.";
    return false;
  }
  const std::shared_ptr<EncoderInfo> info = encoderInfo();
  const auto config = info ? info->encoderConfig() : nullptr;
  c->codec_type = AVMEDIA_TYPE_AUDIO;
  c->bit_rate = config ? HXEncoderConfig::integerValue(config->audioBitrate()) : 0;
  c->sample_rate = static_cast<int>(savedSampleRate_);
  av_channel_layout_default(&c->ch_layout, kChannels);
  // The time base is one tick per sample, e.g. 1/48000; a saved rate of 0 gives 1/1 instead of
  // dividing by zero.
  c->time_base = AVRational{1, c->sample_rate > 0 ? c->sample_rate : 1};
  c->profile = FF_PROFILE_AAC_LOW;
  c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  // The global header flag keeps the codec's setup data on the context, from which deliver builds
  // the codec data.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  bool supported = false;
  // The format list ends at AV_SAMPLE_FMT_NONE, and a codec with no list counts as not supporting
  // planar float.
  for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_FLTP) supported = true;
  if (!supported) {
    errorString = fmt::format("Encoder does not support sample format: {}", av_get_sample_fmt_name(c->sample_fmt));
    avcodec_free_context(&c);
    return false;
  }
  if (!checkAvLogged(avcodec_open2(c, codec, nullptr), "avcodec_open2")) {
    errorString = "FFMPEGEncoder Error:  Codec open error.";
    avcodec_free_context(&c);
    return false;
  }
  audioCodecContext_ = c;
  return true;
}

void AudioEncoder_FFMPEG::saveAudioSourceDescription(const SampleData& block) {
  const HXAudioDescription* d = block.audioDescription().get();
  if (!d) return;
  savedBytesPerFrame_ = static_cast<uint32_t>(d->bytesPerFrame());
  savedChannelsPerFrame_ = static_cast<uint32_t>(d->channelsPerFrame());
  savedFormatFlags_ = static_cast<uint32_t>(d->formatFlags());
  savedFormatID_ = static_cast<uint32_t>(d->formatID());
  // A rate of 0 or below, or of 1e7 or more, is stored as 0; e.g. 48000.0 is stored as 48000.
  savedSampleRate_ = d->sampleRate() > 0 && d->sampleRate() < 1e7 ? static_cast<uint32_t>(d->sampleRate()) : 0;
  HXLogInfo("AudioEncoder Start:::with following audio format");
  HXLogInfo("bits/channel = {} : bytes/frame = {} : bytes/packet = {} : channels = {}", d->bitsPerChannel(),
            d->bytesPerFrame(), d->bytesPerPacket(), d->channelsPerFrame());
  HXLogInfo("flags = {} : formatID = {} : frames/packet = {} : rate = {:f}", d->formatFlags(), d->formatID(),
            d->framesPerPacket(), d->sampleRate());
}

// Compares bytes per frame, format flags and format ID with the saved values; channel count and
// sample rate are not compared. A block with no description compares as zeros. All three are
// checked and logged, and when several differ errorString keeps the last message.
bool AudioEncoder_FFMPEG::checkAudioSourceDescription(const SampleData& block, std::string& errorString) {
  const HXAudioDescription* d = block.audioDescription().get();
  const uint32_t bytesPerFrame = d ? static_cast<uint32_t>(d->bytesPerFrame()) : 0;
  const uint32_t flags = d ? static_cast<uint32_t>(d->formatFlags()) : 0;
  const uint32_t formatID = d ? static_cast<uint32_t>(d->formatID()) : 0;
  bool same = true;
  if (bytesPerFrame != savedBytesPerFrame_) {
    HXLogError("{}: {} != {}", "checkAudioSourceDescription", bytesPerFrame, savedBytesPerFrame_);
    errorString = "Audio bytes per frame changed during stream";
    same = false;
  }
  if (flags != savedFormatFlags_) {
    HXLogError("{}: {} != {}", "checkAudioSourceDescription", flags, savedFormatFlags_);
    errorString = "Audio format Flags changed during stream";
    same = false;
  }
  if (formatID != savedFormatID_) {
    HXLogError("{}: {} != {}", "checkAudioSourceDescription", formatID, savedFormatID_);
    errorString = "Audio format ID changed during stream";
    same = false;
  }
  return same;
}

bool AudioEncoder_FFMPEG::asyncEncodeAudio(const std::shared_ptr<SampleData>& block, EncoderError* error) {
  if (!block) return false;
  std::string errorString;
  // The first block after start, before any finish, fixes the format and opens the codec if none
  // is open yet. The time-base values are cached for flushEncoder.
  if (!hasStarted_.load() && !hasFinished_.load() && !finishRequested_.load()) {
    saveAudioSourceDescription(*block);
    if (!audioCodecContext_ && !initCodecContext(errorString)) {
      if (error) *error = makeError(0, errorString);
      return false;
    }
    hasStarted_ = true;
    timeBaseNum_ = audioCodecContext_->time_base.num;
    timeBaseDen_ = audioCodecContext_->time_base.den;
    contextReady_ = true;
  } else if (!hasFinished_.load() && !finishRequested_.load() && !checkAudioSourceDescription(*block, errorString)) {
    if (error) *error = makeError(0, fmt::format("Encoding Error: {}", errorString));
    return false;
  }
  if (hasFinished_.load() || finishRequested_.load()) {
    HXLogWarning("Encoder has stopped");
    return false;
  }
  const uint64_t droppedBefore = audioQueue_.droppedCount();
  audioQueue_.push(block);
  // A stalled loop would log this at the block rate: the first drop and every 100th.
  const uint64_t dropped = audioQueue_.droppedCount();
  // For example, counts going from 0 to 1 and from 99 to 100 log, but 100 to 101 does not.
  if (dropped != droppedBefore && (droppedBefore == 0 || dropped / 100 != droppedBefore / 100))
    HXLogWarning("Audio encoder queue full: [{}] blocks dropped", dropped);
  return true;
}

bool AudioEncoder_FFMPEG::asyncEncodeVideo(const std::shared_ptr<HXVideoFrame>&, EncoderError*) {
  HXLogError("{}: Not Implemented", "asyncEncodeVideo");
  return false;
}

bool AudioEncoder_FFMPEG::appendVideoSample(const std::shared_ptr<HXVideoFrame>&) {
  HXLogError("WARNING!!! Should never call this method");
  return false;
}

void AudioEncoder_FFMPEG::finishAndFlushEncoder() {
  // Closing the queue makes the worker's pop return nothing once the queue is drained, so blocks
  // already queued are still encoded before the loop ends.
  finishRequested_ = true;
  if (const size_t queued = audioQueue_.count(); queued > 0)
    HXLogInfo("Audio encoder waiting for [{}] frames", queued);
  audioQueue_.close();
  if (processingThread_.joinable()) {
    // A call made from the worker itself, such as from a delegate callback, cannot join its own
    // thread.
    if (processingThread_.get_id() == std::this_thread::get_id()) return;  // the loop ends by itself
    processingThread_.join();
  } else if (!hasFinished_.load()) {
    // Never started: encode and deliver what is queued here.
    while (auto block = audioQueue_.tryPop()) {
      if (!*block) continue;
      EncoderError error;
      // Encode errors are ignored here. Each block that yields packets is delivered in order, then
      // finishEncoding flushes the tail.
      if (auto packets = encodeAudioFrameWithData(**block, error)) deliver(std::move(*packets));
    }
    finishEncoding();
  }
}

// Builds one block of silence: float stereo 48 kHz, zero-filled and marked disposable, lasting
// kSamplesPerBlock ticks in the stamp's timescale (48000 when the stamp has none). Returns null if
// the buffer list cannot be allocated.
std::shared_ptr<SampleData> AudioEncoder_FFMPEG::generateAudioSampleForTimestamp(const MediaTime& timeStamp) {
  auto description = HXAudioDescription::makeFloatStereo48k();
  AudioBufferList* list = AVUtils::AEAllocateAndInitAudioBufferList(*description, kSamplesPerBlock);
  if (!list) return nullptr;
  for (uint32_t i = 0; i < list->numberBuffers; ++i)
    if (list->buffers[i].data) std::memset(list->buffers[i].data, 0, list->buffers[i].dataByteSize);
  auto block = std::make_shared<SampleData>();
  block->bufferList = list;
  block->setAudioDisposable(true);
  block->setAudioDescription(std::move(description));
  block->setNumSamples(kSamplesPerBlock);
  block->setFrameTimeStamp(timeStamp);
  block->setFrameDuration(MediaTime::make(kSamplesPerBlock, timeStamp.timescale > 0 ? timeStamp.timescale : 48000));
  block->setIsValid(true);
  return block;
}

// Returns one silent block for the slot right after previous when at least one block is missing,
// else null. n counts block steps from previous to this block, truncated: with a block size of
// 1024, p = 2048 and t = 5120 give n = 3, so silence at 3072 is returned and two blocks are logged
// as missing.
std::shared_ptr<SampleData> AudioEncoder_FFMPEG::fillMissingAudio(const SampleData& block, const MediaTime& previous) {
  const int64_t t = block.frameTimeStamp().value;
  const int64_t p = previous.value;
  if ((t - p) % kSamplesPerBlock != 0)
    HXLogWarning("Audio timestamps misaligned: [{}]/[{}] previous: [{}]/[{}]", t, block.frameTimeStamp().timescale,
                 p, previous.timescale);
  const int64_t n = (t - p) / kSamplesPerBlock;
  // n of 1 is the expected next block, and 0 or below means there is no gap.
  if (n < 2) return nullptr;
  MediaTime next = previous;
  next.value = p + kSamplesPerBlock;
  auto silent = generateAudioSampleForTimestamp(next);
  if (!silent) return nullptr;
  logQueue_.postLog(fmt::format("Missing audio frames: [{}] generate new sample: [{}] previous sample: [{}]", n - 1,
                                next.value, p));
  return silent;
}

// Gaps are filled one silent block per pass. The real block is held back and checked again against
// the silent block's stamp, so with the numbers above the passes encode silence at 3072, then
// silence at 4096, then the block at 5120.
void AudioEncoder_FFMPEG::processLoop() {
  std::optional<MediaTime> previous;
  std::shared_ptr<SampleData> heldBack;  // waits while silence fills the gap before it
  for (;;) {
    std::shared_ptr<SampleData> block = std::move(heldBack);
    if (!block) {
      // Waits for a block; nothing once the queue is closed and drained.
      std::optional<std::shared_ptr<SampleData>> next = audioQueue_.pop();
      if (!next) break;
      if (!*next) continue;
      block = std::move(*next);
    }
    const MediaTime stamp = block->frameTimeStamp();
    // Stamps equal to or older than the last encoded one are dropped.
    if (previous && stamp.value <= previous->value) {
      HXLogWarning("Out of order audio sample: {} < {}", stamp.value, previous->value);
      continue;
    }
    // There is no gap filling while previous is 0, so a stream whose first encoded block is
    // stamped 0 gets no silence before its second block.
    if (previous && previous->value > 0) {
      if (auto silent = fillMissingAudio(*block, *previous)) {
        heldBack = std::move(block);
        block = std::move(silent);
      }
    }
    EncoderError error;
    std::optional<NZPacketArray> packets = encodeAudioFrameWithData(*block, error);
    if (!packets) {
      HXLogError("Audio encoder error: {}", error.description);
      // Code -1 marks a codec failure and ends the loop; code 0 marks a bad block, which is
      // skipped.
      if (error.code == -1) break;
      continue;
    }
    // previous advances only after a successful encode, so a skipped block leaves the gap measured
    // from the last good one.
    previous = block->frameTimeStamp();
    deliver(std::move(*packets));
  }
  finishEncoding();
  HXLogInfo("Audio Encoder thread has ended");
}

// Moves the received packet into a fresh one, so received is blank for the next receive call.
// Every audio packet is marked a key frame, and pts and dts keep the codec's values in the given
// timescale.
std::shared_ptr<NZPacket> AudioEncoder_FFMPEG::wrapPacket(AVPacket* received, int32_t timescale) {
  AVPacketPtr record(av_packet_alloc());
  if (!record) return nullptr;
  av_packet_move_ref(record.get(), received);
  auto packet = std::make_shared<NZPacket>();
  packet->setTimescale(timescale);
  packet->setPts(record->pts);
  packet->setDts(record->dts);
  packet->setSize(record->size);
  packet->setKeyFrame(true);
  packet->setEncodedBitrate(static_cast<float>(audioCodecContext_->bit_rate));
  packet->setType(NZPacket::kTypeAudio);
  packet->setAvPacket(std::move(record));
  return packet;
}

std::optional<NZPacketArray> AudioEncoder_FFMPEG::encodeAudioFrameWithData(const SampleData& block,
                                                                           EncoderError& error) {
  // Needs an open codec (error code -1 otherwise) and a block of exactly kSamplesPerBlock samples
  // with kChannels channels (error code 0 otherwise).
  if (!audioCodecContext_) {
    error = makeError(-1, fmt::format("Invalid audio codec context... [{}] : [{}]", hasStarted_.load() ? 1 : 0,
                                      hasFinished_.load() ? 1 : 0));
    return std::nullopt;
  }
  const int32_t channels = block.audioDescription() ? block.audioDescription()->channelsPerFrame() : 0;
  if (block.numSamples() != kSamplesPerBlock || channels != kChannels) {
    error = makeError(0, fmt::format("Invalid audio sample... [{}] : [{}]", block.numSamples(), channels));
    return std::nullopt;
  }
  // planeSize is the byte size of one channel's samples with no padding, and it must fit in one
  // plane of the buffer.
  const int planeSize = av_samples_get_buffer_size(nullptr, 1, kSamplesPerBlock, audioCodecContext_->sample_fmt, 1);
  const AudioBufferList* list = block.bufferList;
  const auto usable = [&](uint32_t i) {
    return list && list->numberBuffers > i && list->buffers[i].data &&
           list->buffers[i].dataByteSize >= static_cast<uint32_t>(planeSize);
  };
  if (planeSize <= 0 || planeSize > kPlaneBytes || !usable(0)) {
    error = makeError(0, "Invalid audio sample.  No samples encoded.");
    return std::nullopt;
  }
  std::memcpy(audioSampleBuffer_, list->buffers[0].data, static_cast<size_t>(planeSize));
  // A block with only one usable plane is encoded with the left plane copied into both.
  if (usable(1)) {
    std::memcpy(audioSampleBuffer_ + planeSize, list->buffers[1].data, static_cast<size_t>(planeSize));
  } else {
    HXLogWarning("Falling back to left channel only for audio encode.");
    std::memcpy(audioSampleBuffer_ + planeSize, list->buffers[0].data, static_cast<size_t>(planeSize));
  }

  // The frame is reset each time, since the channel layout and data pointers left from the
  // previous encode belong to that frame.
  av_frame_unref(audioFrame_);
  audioFrame_->nb_samples = kSamplesPerBlock;
  audioFrame_->format = audioCodecContext_->sample_fmt;
  audioFrame_->sample_rate = audioCodecContext_->sample_rate;
  // The fill points the frame's planes into audioSampleBuffer_ at steps of planeSize with
  // alignment 1, matching the copies above.
  if (!checkAvLogged(av_channel_layout_copy(&audioFrame_->ch_layout, &audioCodecContext_->ch_layout),
                     "av_channel_layout_copy") ||
      !checkAvLogged(avcodec_fill_audio_frame(audioFrame_, kChannels, audioCodecContext_->sample_fmt,
                                              audioSampleBuffer_, planeSize * kChannels, 1),
                     "avcodec_fill_audio_frame")) {
    error = makeError(-1, "Could not fill audio frame");
    return std::nullopt;
  }
  // The block's stamp value becomes the pts, read in the codec's one-tick-per-sample time base.
  audioFrame_->pts = block.frameTimeStamp().value;
  if (!checkAvLogged(avcodec_send_frame(audioCodecContext_, audioFrame_), "avcodec_send_frame")) {
    error = makeError(-1, "Error Encoding Packet");
    return std::nullopt;
  }
  NZPacketArray packets;
  AVPacketPtr received(av_packet_alloc());
  if (!received) {
    error = makeError(-1, "Error Encoding Packet");
    return std::nullopt;
  }
  for (;;) {
    const int ret = avcodec_receive_packet(audioCodecContext_, received.get());
    // EAGAIN means the encoder wants more input. The encoder may hold samples back, so a block can
    // yield no packets, and deliver then does nothing.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (!checkAvLogged(ret, "avcodec_receive_packet")) {
      error = makeError(-1, "Error Encoding Packet");
      return std::nullopt;
    }
    if (auto packet = wrapPacket(received.get(), block.frameTimeStamp().timescale)) packets.push_back(packet);
  }
  return packets;
}

// Sending a null frame puts the encoder into draining, and receiving until EOF collects the
// packets it still held. These packets use the cached time-base denominator, the sample rate, as
// their timescale rather than a block's timescale. The caller must have an open context.
NZPacketArray AudioEncoder_FFMPEG::flushEncoder() {
  NZPacketArray packets;
  if (!checkAvLogged(avcodec_send_frame(audioCodecContext_, nullptr), "avcodec_send_frame")) {
    HXLogError("FFMPEG_Encoder Audio::Encoding frame error");
    return packets;
  }
  AVPacketPtr received(av_packet_alloc());
  if (!received) return packets;
  const int32_t timescale = timeBaseDen_.load();
  for (;;) {
    const int ret = avcodec_receive_packet(audioCodecContext_, received.get());
    if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN)) break;
    if (!checkAvLogged(ret, "avcodec_receive_packet")) {
      HXLogError("FFMPEG_Encoder Audio::Encoding frame error");
      break;
    }
    if (auto packet = wrapPacket(received.get(), timescale)) packets.push_back(packet);
  }
  return packets;
}

// Codec data is built once, under the mutex, from the first delivery that has packets, and is
// attached only to that delivery's first packet. If building it throws, the error is logged, the
// packets go out without it, and the next delivery tries again. The delegate is called outside the
// lock.
void AudioEncoder_FFMPEG::deliver(NZPacketArray packets) {
  if (packets.empty()) return;
  std::shared_ptr<NZCodecData> codecData;
  {
    MutexLock lock(mutex_);
    if (!audioCodecData_) {
      try {
        audioCodecData_ = std::make_shared<NZCodecData>(audioCodecContext_, nullptr);
        audioCodecData_->setStreamTimebase(timeBaseDen_.load());
        codecData = audioCodecData_;
      } catch (const std::exception& e) {
        HXLogError("{}", e.what());
      }
    }
  }
  if (codecData) packets.front()->setCodecData(codecData);
  if (auto d = delegate()) d->encodedFramesCompleted(packets, this);
}

// Runs once the queue is drained, or when finishing without a worker. With a context open it
// flushes and delivers the tail, then frees the context, so the next start opens a new one.
void AudioEncoder_FFMPEG::finishEncoding() {
  hasFinished_ = true;
  if (const uint64_t dropped = audioQueue_.droppedCount(); dropped > 0)
    HXLogWarning("Audio encoder queue dropped [{}] blocks in all", dropped);
  if (audioCodecContext_) {
    hasStarted_ = false;
    // The tail the encoder still holds is real audio: deliver it.
    deliver(flushEncoder());
    freeAllContexts();
  }
}

void AudioEncoder_FFMPEG::freeAllContexts() {
  contextReady_ = false;
  // avcodec_free_context sets the pointer to null, so a second call, e.g. from the destructor
  // after finishEncoding, does nothing.
  avcodec_free_context(&audioCodecContext_);
}

std::shared_ptr<EncoderDelegateProtocol> AudioEncoder_FFMPEG::delegate() const {
  // The mutex guards delegate_, info_ and audioCodecData_, which the worker reads while other
  // threads may set them. The delegate is held weakly and comes back null once released.
  MutexLock lock(mutex_);
  return delegate_.lock();
}

void AudioEncoder_FFMPEG::setDelegate(std::weak_ptr<EncoderDelegateProtocol> delegate) {
  MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<EncoderInfo> AudioEncoder_FFMPEG::encoderInfo() const {
  MutexLock lock(mutex_);
  return info_;
}

void AudioEncoder_FFMPEG::setEncoderInfo(std::shared_ptr<EncoderInfo> info) {
  MutexLock lock(mutex_);
  info_ = std::move(info);
}

std::shared_ptr<NZCodecData> AudioEncoder_FFMPEG::audioCodecData() const {
  MutexLock lock(mutex_);
  return audioCodecData_;
}
