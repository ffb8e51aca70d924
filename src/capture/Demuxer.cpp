/*
 * Opens an input through libavformat under the shared demux lock, notes which streams carry H.264
 * video, audio and data, and wraps each one's parameters in an NZCodecData. readPacket then reads
 * one library packet at a time and tags it by stream index with a type, timescale and codec data.
 * The packet itself moves into the NZPacket, so the NZPacket owns it. The interrupt callback
 * forwards the library's blocking waits to the owner's check. close releases the format context,
 * and every read after that returns null.
 */
#include "capture/Demuxer.h"

#include "platform/Mutex.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <limits>

#include "foundation/AvCheck.h"
#include "foundation/HXUrl.h"
#include "foundation/NZCodecData.h"
#include "foundation/NZPacket.h"
#include "foundation/StaticSyncObject.h"
#include "platform/Log.h"

namespace {

// Longer names are cut to this many bytes before the library sees them.
constexpr size_t kMaxFilenameBytes = 1024;

}  // namespace

std::string Demuxer::maskedURL(std::string_view url) { return HXUrl::maskedForLog(url); }

std::string Demuxer::maskUserInfoIn(std::string_view text, std::string_view url) {
  return HXUrl::maskUserInfoIn(text, url);
}

// The library polls this during blocking I/O, and a nonzero answer makes the pending open or read
// give up. With no check set, it never interrupts.
int Demuxer::interruptCallback(void* opaque) {
  auto* self = static_cast<Demuxer*>(opaque);
  return self->interrupt_ && self->interrupt_() ? 1 : 0;
}

// The stream's time base denominator becomes the codec timebase, so a 1/90000 time base gives
// 90000.
std::shared_ptr<NZCodecData> Demuxer::codecDataForStream(const AVStream* stream) {
  auto data = std::make_shared<NZCodecData>(nullptr, stream);
  const AVCodecParameters* par = stream->codecpar;
  data->setWidth(par->width);
  data->setHeight(par->height);
  // The library's bit rate is 64-bit, so values above INT32_MAX are clamped instead of wrapping.
  data->setBitrate(static_cast<int32_t>(std::min<int64_t>(par->bit_rate, std::numeric_limits<int32_t>::max())));
  data->setAudioSampleRate(par->sample_rate);
  data->setCodecTimebase(stream->time_base.den);
  if (par->extradata && par->extradata_size > 0)
    data->setExtraData(std::vector<uint8_t>(par->extradata, par->extradata + par->extradata_size));
  data->setCodecParameters(par);
  return data;
}

Demuxer::Demuxer(const std::string& filename, InterruptCheck interrupt) : interrupt_(std::move(interrupt)) {
  const std::string name = filename.substr(0, kMaxFilenameBytes);
  // The lock is deferred so that it can be tried once without waiting. If the try fails, it is
  // only logged and the open goes ahead unlocked.
  UniqueLock demuxLock(StaticSyncObject::sharedDemuxLock(), std::defer_lock);
  if (!demuxLock.try_lock()) HXLogError("{}: Failed to acquire lock", "Demuxer::initWithFilename");

  AVDictionary* options = nullptr;
  av_dict_set(&options, "rtsp_flags", "prefer_tcp", 0);
  file_ = avformat_alloc_context();
  std::string failure;
  if (!file_) {
    failure = "Connection Failed: " + std::string("Cannot allocate memory");
  } else {
    file_->interrupt_callback.callback = &Demuxer::interruptCallback;
    file_->interrupt_callback.opaque = this;
    // The options dictionary may be partly consumed here; whatever is left is freed after the
    // open.
    const int ret = avformat_open_input(&file_, name.c_str(), nullptr, &options);  // frees file_ on failure
    if (ret < 0) {
      const std::string text = maskUserInfoIn(avErrorText(ret), name);
      HXLogInfo("Demuxer::avformat_open_input error: {}", text);
      failure = "Connection Failed: " + text;
      // A null file_ is what makes the throw below fire once the lock has been released.
      file_ = nullptr;
    } else if (!checkAvLogged(avformat_find_stream_info(file_, nullptr), "avformat_find_stream_info")) {
      HXLogInfo("Demuxer::Couldn't get stream info");
    }
  }
  av_dict_free(&options);
  if (demuxLock.owns_lock()) demuxLock.unlock();
  if (!file_) throw DemuxerError(failure);

  videoCodecData_.reset();
  audioCodecData_.reset();
  videoIndex_ = -1;
  audioIndex_ = -1;
  // A later stream of the same type overwrites an earlier one, so the last audio stream and the
  // last H.264 video stream win. Video in any other codec is ignored.
  for (unsigned i = 0; i < file_->nb_streams; ++i) {
    const AVStream* stream = file_->streams[i];
    switch (stream->codecpar->codec_type) {
      case AVMEDIA_TYPE_DATA:
        dataIndex_ = static_cast<int32_t>(i);
        dataFound_ = true;
        break;
      case AVMEDIA_TYPE_AUDIO:
        audioIndex_ = static_cast<int32_t>(i);
        audioCodecData_ = codecDataForStream(stream);
        break;
      case AVMEDIA_TYPE_VIDEO:
        if (stream->codecpar->codec_id == AV_CODEC_ID_H264) {
          videoIndex_ = static_cast<int32_t>(i);
          videoCodecData_ = codecDataForStream(stream);
        }
        break;
      default:
        break;
    }
  }
  // Only an input with no streams at all is rejected; an input with only audio or only data opens
  // normally.
  if (file_->nb_streams == 0) {
    HXLogInfo("No video stream found");
    close();
    throw DemuxerError("No video stream found");
  }
}

Demuxer::~Demuxer() { close(); }

void Demuxer::close() {
  // Calling close twice does no harm: the second call finds file_ null.
  if (file_) avformat_close_input(&file_);
  file_ = nullptr;
}

std::shared_ptr<NZPacket> Demuxer::readPacket() {
  if (!file_) return nullptr;
  AVPacketPtr packet(av_packet_alloc());
  if (!packet) return nullptr;
  // The end of the input and a cancelled read are no faults; the reader counts empty
  // reads either way.
  if (const int ret = av_read_frame(file_, packet.get()); ret < 0) {
    if (ret != AVERROR_EOF && ret != AVERROR_EXIT) checkAvLogged(ret, "av_read_frame");
    return nullptr;
  }

  auto result = std::make_shared<NZPacket>();
  result->setType(NZPacket::kTypeOther);
  result->setPts(packet->pts);
  result->setDts(packet->dts);
  result->setSize(packet->size);
  const int streamIndex = packet->stream_index;
  // The key flag and stream index are read before the move, because packet is empty afterwards.
  const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  result->setAvPacket(std::move(packet));

  // When no audio stream was found at open, each read asks the library again, and a stream found
  // later is adopted with fresh codec data.
  if (audioIndex_ < 0) {
    const int best = av_find_best_stream(file_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (best > 0) {
      audioIndex_ = best;
      audioCodecData_ = codecDataForStream(file_->streams[best]);
    }
  }
  // Video is checked first, then audio, then data. Any other stream stays kTypeOther and has no
  // codec data or timescale.
  if (streamIndex == videoIndex_ && videoCodecData_) {
    result->setType(NZPacket::kTypeVideo);
    result->setTimescale(videoCodecData_->streamTimebase());
    result->setKeyFrame(key);
    result->setCodecData(videoCodecData_);
  } else if (streamIndex == audioIndex_ && audioCodecData_) {
    result->setType(NZPacket::kTypeAudio);
    result->setTimescale(audioCodecData_->streamTimebase());
    // Every audio packet is marked as a key frame.
    result->setKeyFrame(true);
    result->setCodecData(audioCodecData_);
  } else if (dataFound_ && streamIndex == dataIndex_) {
    result->setType(NZPacket::kTypeData);
  }
  return result;
}
