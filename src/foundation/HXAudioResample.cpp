/*
 * Turns incoming stereo float blocks of any rate into fixed-size blocks at the output rate.
 * resampleForAACEncoder checks a block, then either copies its samples straight into the two
 * output rings (when the rate already matches) or feeds pieces through resampleAudioData.
 * resampleAudioData queues them in the per-channel input rings, and convertQueued runs them
 * through two mono converters into the output rings. After each step, appendBlocks cuts every
 * complete block out of the output rings. A change of source rate first drains the old converters
 * so their audio comes out ahead of the new block.
 */
#include "foundation/HXAudioResample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "foundation/AVUtils.h"
#include "foundation/AudioBufferList.h"
#include "foundation/AvCheck.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/RingBuffer.h"
#include "foundation/SampleData.h"
#include "platform/Log.h"

namespace {

constexpr const char* kConvertOp = "resampleAudioData";
// Output block format flags: float, packed, non-interleaved.
constexpr int32_t kOutputFormatFlags = 41;
// Rates past this are nonsense for audio and would overflow the sample arithmetic.
constexpr double kMaxSampleRate = 10'000'000.0;

struct BlockChannels {
  const float* left = nullptr;
  const float* right = nullptr;
  int32_t count = 0;
};

// The channels of a block that holds at least numSamples floats in every buffer used.
bool readChannels(const SampleData& block, BlockChannels& out) {
  const AudioBufferList* list = block.bufferList;
  const int32_t count = block.numSamples();
  if (list == nullptr || list->numberBuffers == 0 || list->buffers[0].data == nullptr || count < 0)
    return false;
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(float);
  const AudioBuffer& left = list->buffers[0];
  if (left.dataByteSize < bytes) return false;
  out.left = static_cast<const float*>(left.data);
  out.right = out.left;
  if (list->numberBuffers >= 2 && list->buffers[1].data != nullptr) {
    if (list->buffers[1].dataByteSize < bytes) return false;
    out.right = static_cast<const float*>(list->buffers[1].data);
  }
  out.count = count;
  return true;
}

}  // namespace

// The output rings exist from construction because pass-through and block building need them. The
// input rings are created on first conversion; a unit is 4 bytes, one float.
HXAudioResample::HXAudioResample()
    : leftOutputBuffer_(RingBuffer::createWithCapacity(kOutputRingUnits, 4)),
      rightOutputBuffer_(RingBuffer::createWithCapacity(kOutputRingUnits, 4)) {}

HXAudioResample::~HXAudioResample() { cleanupConversionContext(); }

int32_t HXAudioResample::greatestCommonDivisor(int32_t a, int32_t b) {
  // Widening to 64 bits keeps abs of the most negative int32 from overflowing. gcd(0, 0) is 0,
  // which the caller treats as invalid rates.
  int64_t x = std::abs(static_cast<int64_t>(a));
  int64_t y = std::abs(static_cast<int64_t>(b));
  while (y != 0) {
    const int64_t r = x % y;
    x = y;
    y = r;
  }
  return static_cast<int32_t>(std::min<int64_t>(x, std::numeric_limits<int32_t>::max()));
}

int32_t HXAudioResample::calculateNumberOfSamplesToConvert(int32_t count) {
  if (minSourceSamples_ == 0) {
    // Example: 44100 to 48000 has a divisor of 300, so the minimum is 147 input samples, which
    // convert to exactly 160 output samples. It is cached until cleanupConversionContext resets
    // it.
    const int32_t g = greatestCommonDivisor(outputSampleRate_, sourceSampleRate_);
    minSourceSamples_ = g > 0 ? sourceSampleRate_ / g : 0;
  }
  if (minSourceSamples_ <= 0) {
    HXLogError("Invalid sample rate conversion from {} to {}", sourceSampleRate_, outputSampleRate_);
    minSourceSamples_ = 0;
    throw AudioResampleError();
  }
  // A minimum that the input ring cannot gather (rates with a tiny common divisor)
  // would hold every sample back for ever: such pairs convert whatever is waiting.
  if (minSourceSamples_ > kInputRingUnits / 2) return count;
  // With the minimum at 147, 1000 queued samples convert 882 and leave 118 waiting for the next
  // call.
  return count - count % minSourceSamples_;
}

bool HXAudioResample::initSwrContext(SwrContext** context) {
  HXLogInfo("Init audio conversion from {} to {}", sourceSampleRate_, outputSampleRate_);
  if (sourceSampleRate_ <= 0 || outputSampleRate_ <= 0) {
    HXLogError("{}: Must set valid source and convert sample rate. input: [{}] output: [{}]", __func__,
               sourceSampleRate_, outputSampleRate_);
    return false;
  }
  if (!leftOutputBuffer_ || !rightOutputBuffer_) {
    HXLogError("{}: Must set valid output ring buffers", __func__);
    return false;
  }
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;  // front centre
  // Each channel gets its own mono float converter, so left and right run as two independent
  // streams at the same rates.
  try {
    checkAv(swr_alloc_set_opts2(context, &mono, AV_SAMPLE_FMT_FLT, outputSampleRate_, &mono, AV_SAMPLE_FMT_FLT,
                                sourceSampleRate_, 0, nullptr),
            "swr_alloc_set_opts2");
    checkAv(swr_init(*context), "swr_init");
  } catch (const AvError& e) {
    HXLogError("Error initializing resample context");
    HXLogError("{}", e.what());
    // Frees whatever swr_alloc_set_opts2 allocated so that a failed context is not left behind.
    swr_free(context);
    return false;
  }
  return true;
}

bool HXAudioResample::allocateConversionBuffers(int32_t count) {
  // Each array holds two float planes of `count` samples. The scratch size only grows through
  // maxNumberOfSamples_, so later calls reallocate only for larger requests.
  freeBuffers();
  // Two planes each: left and right are taken from the input rings together, so that a
  // failure in either conversion loses the same samples on both channels.
  if (count <= 0 ||
      av_samples_alloc_array_and_samples(&srcData_, nullptr, 2, count, AV_SAMPLE_FMT_FLTP, 0) < 0) {
    HXLogError("{}: Error allocating source resample buffer", __func__);
    srcData_ = nullptr;
    return false;
  }
  if (av_samples_alloc_array_and_samples(&dstData_, nullptr, 2, count, AV_SAMPLE_FMT_FLTP, 0) < 0) {
    HXLogError("{}: Error allocating resample buffer", __func__);
    dstData_ = nullptr;
    freeBuffers();
    return false;
  }
  maxNumberOfSamples_ = std::max(maxNumberOfSamples_, count);
  return true;
}

void HXAudioResample::freeBuffers() {
  for (uint8_t*** holder : {&srcData_, &dstData_}) {
    if (*holder != nullptr) {
      // The allocator makes one sample buffer reached through plane 0 plus the pointer array; both
      // are freed, and av_freep nulls the holder.
      av_freep(&(*holder)[0]);
      av_freep(holder);
    }
  }
}

void HXAudioResample::cleanupConversionContext() {
  // After this, the next resampleAudioData builds fresh converters. Samples still queued for input
  // are discarded, while the output rings keep what they hold.
  contextInitialized_ = false;
  freeBuffers();
  swr_free(&swrLeft_);
  swr_free(&swrRight_);
  if (leftResampleBuffer_) leftResampleBuffer_->flush();
  if (rightResampleBuffer_) rightResampleBuffer_->flush();
  minSourceSamples_ = 0;
}

int HXAudioResample::queuedInputSamples() const {
  return leftResampleBuffer_ ? leftResampleBuffer_->queuedUnits() : 0;
}

int HXAudioResample::queuedOutputSamples() const {
  return leftOutputBuffer_ ? leftOutputBuffer_->queuedUnits() : 0;
}

int HXAudioResample::outputSpace() const {
  if (!leftOutputBuffer_ || !rightOutputBuffer_) return 0;
  // Both rings are filled together, so the smaller free room is what can be added safely to both.
  return std::min(leftOutputBuffer_->capacity() - leftOutputBuffer_->queuedUnits(),
                  rightOutputBuffer_->capacity() - rightOutputBuffer_->queuedUnits());
}

bool HXAudioResample::convertQueued(int32_t count) {
  // This is an upper bound for `count` new samples plus what the converter already holds. Checking
  // it against the output room first means nothing is taken from the input rings that the output
  // rings could not take.
  int outCapacity = swr_get_out_samples(swrLeft_, count);
  if (outCapacity < 0) {
    HXLogError("{}: Error resampling left channel", kConvertOp);
    return false;
  }
  if (outCapacity > outputSpace()) {
    HXLogError("{}: Output ring buffers full: {} > {}", kConvertOp, outCapacity, outputSpace());
    return false;
  }
  const int32_t needed = std::max(count, outCapacity);
  if ((maxNumberOfSamples_ < needed || srcData_ == nullptr) && !allocateConversionBuffers(needed)) {
    cleanupConversionContext();
    return false;
  }
  // Both channels are taken together; if either ring holds too little, both are flushed so that
  // left and right stay aligned.
  if (count > 0) {
    if (leftResampleBuffer_->queuedUnits() < count || rightResampleBuffer_->queuedUnits() < count ||
        !leftResampleBuffer_->getData(srcData_[0], count) || !rightResampleBuffer_->getData(srcData_[1], count)) {
      HXLogError("{}: Input ring buffers out of step", kConvertOp);
      leftResampleBuffer_->flush();
      rightResampleBuffer_->flush();
      return false;
    }
  }
  // Only what the converters answer is appended: the first call answers less than the
  // rate ratio promises (the filter delay), the rest of dstData is not audio.
  const uint8_t* leftIn[1] = {count > 0 ? srcData_[0] : nullptr};
  const uint8_t* rightIn[1] = {count > 0 ? srcData_[1] : nullptr};
  int produced[2] = {0, 0};
  try {
    produced[0] = checkAv(swr_convert(swrLeft_, &dstData_[0], outCapacity, leftIn, count), "swr_convert");
  } catch (const AvError& e) {
    HXLogError("{}: Error resampling left channel", kConvertOp);
    HXLogError("{}", e.what());
    return false;
  }
  try {
    produced[1] = checkAv(swr_convert(swrRight_, &dstData_[1], outCapacity, rightIn, count), "swr_convert");
  } catch (const AvError& e) {
    HXLogError("{}: Error resampling right channel", kConvertOp);
    HXLogError("{}", e.what());
    return false;
  }
  if (produced[0] != produced[1]) {
    HXLogError("{}: Channel conversions differ: {} != {}", kConvertOp, produced[0], produced[1]);
  }
  // Only the shorter result is appended, so both output rings always grow by the same number of
  // samples.
  const int appended = std::min(produced[0], produced[1]);
  if (appended == 0) return true;
  if (!leftOutputBuffer_->putData(dstData_[0], appended) || !rightOutputBuffer_->putData(dstData_[1], appended)) {
    // Cannot happen after the space check; keep the channels in step if it does.
    HXLogError("{}: Output ring buffers refused {} samples", kConvertOp, appended);
    leftOutputBuffer_->flush();
    rightOutputBuffer_->flush();
    return false;
  }
  return true;
}

bool HXAudioResample::resampleAudioData(const float* left, const float* right, int32_t count) {
  // The converters and scratch planes are built lazily. On any failure everything built so far is
  // torn down, so the next call starts fresh.
  if (!contextInitialized_) {
    if (!initSwrContext(&swrLeft_) || !initSwrContext(&swrRight_) ||
        !allocateConversionBuffers(maxNumberOfSamples_)) {
      cleanupConversionContext();
      return false;
    }
    contextInitialized_ = true;
  }
  if (!leftResampleBuffer_) leftResampleBuffer_ = RingBuffer::createWithCapacity(kInputRingUnits, 4);
  if (!rightResampleBuffer_) rightResampleBuffer_ = RingBuffer::createWithCapacity(kInputRingUnits, 4);
  if (!leftResampleBuffer_ || !rightResampleBuffer_) {
    HXLogError("{}: Error allocating input ring buffers", kConvertOp);
    return false;
  }
  const int leftRoom = leftResampleBuffer_->capacity() - leftResampleBuffer_->queuedUnits();
  const int rightRoom = rightResampleBuffer_->capacity() - rightResampleBuffer_->queuedUnits();
  // Room is checked before either put, so the two channels receive the same samples or none.
  if (count < 0 || count > leftRoom || count > rightRoom) {
    HXLogError("{}: Input ring buffers full: {} > {}", kConvertOp, count, std::min(leftRoom, rightRoom));
    return false;
  }
  if (count > 0 && (!leftResampleBuffer_->putData(left, count) || !rightResampleBuffer_->putData(right, count))) {
    HXLogError("{}: Input ring buffers refused {} samples", kConvertOp, count);
    leftResampleBuffer_->flush();
    rightResampleBuffer_->flush();
    return false;
  }
  const int32_t n = calculateNumberOfSamplesToConvert(leftResampleBuffer_->queuedUnits());
  // Fewer than the minimum are waiting; they stay queued and are converted together with the next
  // input.
  if (n == 0) return true;
  return convertQueued(n);
}

void HXAudioResample::drainConverters() {
  if (!contextInitialized_) return;
  // Everything waiting is converted regardless of the multiple rule, and then the converters are
  // flushed. The second check is needed because convertQueued tears the context down when it fails
  // to allocate scratch planes.
  const int waiting = queuedInputSamples();
  if (waiting > 0) convertQueued(waiting);
  if (contextInitialized_) convertQueued(0);
}

bool HXAudioResample::appendPassThrough(const float* left, const float* right, int32_t count) {
  if (count > outputSpace()) {
    HXLogError("{}: Output ring buffers full: {} > {}", __func__, count, outputSpace());
    return false;
  }
  if (!leftOutputBuffer_->putData(left, count) || !rightOutputBuffer_->putData(right, count)) {
    HXLogError("{}: Output ring buffers refused {} samples", __func__, count);
    leftOutputBuffer_->flush();
    rightOutputBuffer_->flush();
    return false;
  }
  return true;
}

std::shared_ptr<SampleData> HXAudioResample::buildAACSample() {
  // Nothing is built until both rings hold a full block; a partial tail stays queued for later
  // calls.
  if (!leftOutputBuffer_ || !rightOutputBuffer_ || leftOutputBuffer_->queuedUnits() < kBlockSamples ||
      rightOutputBuffer_->queuedUnits() < kBlockSamples)
    return nullptr;
  auto block = std::make_shared<SampleData>();
  auto description = std::make_shared<HXAudioDescription>();
  description->setSampleRate(outputSampleRate_);
  description->setFormatID(HXAudioDescription::kAudioFormatLinearPCM);
  description->setFormatFlags(kOutputFormatFlags);
  description->setBitsPerChannel(32);
  description->setBytesPerFrame(4);
  description->setBytesPerPacket(4);
  description->setFramesPerPacket(1);
  description->setChannelsPerFrame(2);
  AudioBufferList* list = AVUtils::AEAllocateAndInitAudioBufferList(*description, kBlockSamples);
  if (list == nullptr || list->numberBuffers != 2) {
    HXLogError("{}: Error allocating output block", __func__);
    AVUtils::AEFreeAudioBufferList(list, true);
    return nullptr;
  }
  leftOutputBuffer_->getData(list->buffers[0].data, kBlockSamples);
  rightOutputBuffer_->getData(list->buffers[1].data, kBlockSamples);
  block->bufferList = list;
  block->setAudioDisposable(true);
  block->setAudioDescription(std::move(description));
  block->setNumSamples(kBlockSamples);
  // The duration is kBlockSamples at the output rate, so at 48000 a block lasts
  // kBlockSamples/48000 seconds.
  if (outputSampleRate_ > 0) block->setFrameDuration(MediaTime::make(kBlockSamples, outputSampleRate_));
  return block;
}

void HXAudioResample::appendBlocks(const SampleData& model, std::vector<std::shared_ptr<SampleData>>& out) {
  // Every block cut during one call takes the timestamp, volume, mute, source and validity of the
  // incoming block, including blocks made from audio drained out of older converters.
  while (auto block = buildAACSample()) {
    block->setVolumeScaler(model.volumeScaler());
    block->setIsMuted(model.isMuted());
    block->setFrameTimeStamp(model.frameTimeStamp());
    block->setSourceID(model.sourceID());
    block->setIsValid(model.isValid());
    out.push_back(std::move(block));
  }
}

std::vector<std::shared_ptr<SampleData>> HXAudioResample::resampleForAACEncoder(const SampleData* block) {
  std::vector<std::shared_ptr<SampleData>> out;
  if (block == nullptr) {
    HXLogError("nil audio sample sent to resampler");
    return out;
  }
  const double rate = block->audioDescription() ? block->audioDescription()->sampleRate() : 0.0;
  BlockChannels channels;
  // Rates outside [1, 10 million) and blocks whose buffers are too short are refused before any
  // state changes.
  if (!(rate >= 1.0 && rate < kMaxSampleRate) || !readChannels(*block, channels)) {
    HXLogError("{}: Invalid audio block: rate {} samples {}", __func__, rate, block->numSamples());
    return out;
  }
  if (!leftOutputBuffer_ || !rightOutputBuffer_) {
    HXLogError("{}: Must set valid output ring buffers", __func__);
    return out;
  }

  int32_t offset = 0;
  if (rate != static_cast<double>(outputSampleRate_)) {
    // The rate is rounded to whole hertz for the converters, so 44099.6 becomes 44100; the exact
    // comparison above still routes it here.
    const int32_t rounded = static_cast<int32_t>(std::llround(rate));
    if (rounded != sourceSampleRate_) {
      // What the old converters still hold belongs before this block.
      drainConverters();
      appendBlocks(*block, out);
      cleanupConversionContext();
      sourceSampleRate_ = rounded;
    }
    // Pieces small enough for the input ring and, after conversion, for the output ring
    // (blocks are taken out between pieces), so that no append is ever refused.
    const int64_t ratio = outputSampleRate_ > 0 ? outputSampleRate_ / sourceSampleRate_ + 1 : 1;
    const int64_t margin = kBlockSamples + 64 * ratio;
    while (offset < channels.count) {
      const int64_t inputRoom = kInputRingUnits - queuedInputSamples();
      const int64_t outputRoom = std::max<int64_t>(0, outputSpace() - margin);
      // This gives the input samples whose converted output fits in the remaining room, minus
      // those already queued. At 44100 to 48000, 9600 free outputs allow 9600*44100/48000 = 8820,
      // or 8720 with 100 already queued.
      const int64_t forOutput =
          outputSampleRate_ > 0 ? outputRoom * sourceSampleRate_ / outputSampleRate_ - queuedInputSamples() : inputRoom;
      const int64_t piece = std::min({static_cast<int64_t>(channels.count - offset), inputRoom, forOutput});
      // When neither ring has room, the rest of this block is not converted and the call returns
      // what was built.
      if (piece <= 0) {
        HXLogError("{}: No room to convert {} samples", __func__, channels.count - offset);
        break;
      }
      if (!resampleAudioData(channels.left + offset, channels.right + offset, static_cast<int32_t>(piece))) break;
      offset += static_cast<int32_t>(piece);
      // Cutting blocks after each piece frees output room for the next piece.
      appendBlocks(*block, out);
    }
  } else {
    // Live converters mean the previous block had another rate; their audio is drained first so it
    // comes out ahead of this block. The cleanup also discards any queued input.
    if (contextInitialized_) {
      drainConverters();
      appendBlocks(*block, out);
    }
    cleanupConversionContext();
    while (offset < channels.count) {
      const int32_t piece = std::min(channels.count - offset, outputSpace());
      if (piece <= 0 || !appendPassThrough(channels.left + offset, channels.right + offset, piece)) break;
      offset += piece;
      appendBlocks(*block, out);
    }
  }
  // Catches complete blocks when the loops did not run; any tail shorter than a block stays in the
  // output rings.
  appendBlocks(*block, out);
  return out;
}
