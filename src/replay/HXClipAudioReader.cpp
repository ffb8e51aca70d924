/*
 * Decodes one audio track of a clip, or the sounding items of a playlist package, into stereo
 * planar 32-bit float blocks stamped with clip time in samples. open picks the file or package
 * path. openFile prepares a demuxer and decoder for one track, while openPackage builds a Part per
 * sounding item, each a nested reader of its own. blocksBefore pulls blocks through decodeNext,
 * which feeds packets to the decoder and hands each frame to blockFromFrame for resampling; a
 * package reader instead forwards to its current Part and shifts stamps by that Part's start. seek
 * repositions either the demuxer or the right Part and resets decoder state, so the next block
 * holds the asked time.
 */
#include "replay/HXClipAudioReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <filesystem>

#include "foundation/AVUtils.h"
#include "foundation/AudioBufferList.h"
#include "foundation/AvCheck.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/SampleData.h"
#include "platform/Log.h"
#include "replay/HXAVPlaylist.h"
#include "replay/HXClipReader.h"

namespace {
// Compared by value in openPackage to tell an item that simply lacks sound from one whose sound
// fails, so the missing-track path must report exactly this text.
constexpr const char* kNoAudioTrack = "No audio track\n";
}  // namespace

std::unique_ptr<HXClipAudioReader> HXClipAudioReader::open(const std::string& path, std::string* error) {
  std::unique_ptr<HXClipAudioReader> reader(new HXClipAudioReader());
  std::string reason;
  std::error_code ec;
  // A folder is read as a playlist package; if the directory test itself fails, ec absorbs the
  // error and the path is opened as a file.
  const bool opened = std::filesystem::is_directory(path, ec) ? reader->openPackage(path, reason) : reader->openFile(path, reason);
  // On failure the half-built reader is destroyed, and its destructor frees what opening
  // allocated; only then is the reason passed out. On success `error` is left untouched.
  if (!opened) {
    reader.reset();
    if (error) *error = reason;
  }
  return reader;
}

bool HXClipAudioReader::openFile(const std::string& path, std::string& error) {
  // The reason is set before each stage so that any early return reports the stage that failed; it
  // is cleared only after full success.
  error = "File could not be read\n";
  if (!checkAvLogged(avformat_open_input(&format_, path.c_str(), nullptr, nullptr), "avformat_open_input")) return false;
  if (!checkAvLogged(avformat_find_stream_info(format_, nullptr), "avformat_find_stream_info")) return false;
  // The best stream may be one without a decoder: ask for any audio track first.
  audioIndex_ = -1;
  // This first pass takes the lowest-numbered audio stream, which only proves that a track exists.
  for (unsigned i = 0; i < format_->nb_streams && audioIndex_ < 0; ++i)
    if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audioIndex_ = static_cast<int>(i);
  if (audioIndex_ < 0) {
    error = kNoAudioTrack;
    return false;
  }
  const int best = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // libavformat's preferred audio stream wins when there is one; a negative result keeps the
  // first-pass choice.
  if (best >= 0) audioIndex_ = best;
  // Discarding every other stream makes av_read_frame skip their packets, so this reader's demuxer
  // mostly yields audio.
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (static_cast<int>(i) != audioIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
  const AVStream* stream = format_->streams[audioIndex_];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    error = "No decoder for this audio format\n";
    return false;
  }
  error = "Audio track could not be decoded\n";
  audio_ = avcodec_alloc_context3(codec);
  if (!audio_ || !checkAvLogged(avcodec_parameters_to_context(audio_, stream->codecpar), "avcodec_parameters_to_context"))
    return false;
  // The packet time base lets the decoder fill best_effort_timestamp in stream ticks, which
  // blockFromFrame then rescales.
  audio_->pkt_timebase = stream->time_base;
  if (!checkAvLogged(avcodec_open2(audio_, codec, nullptr), "avcodec_open2")) return false;
  // The decoder's rate becomes the output rate; a package may later overwrite sampleRate_ so that
  // the converter resamples to one shared rate.
  sampleRate_ = audio_->sample_rate;
  decoded_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  // A rate of zero or less would break every later rescale to 1/sampleRate_, so it counts as
  // undecodable.
  if (!decoded_ || !packet_ || sampleRate_ <= 0) return false;
  error.clear();
  return true;
}

bool HXClipAudioReader::openPackage(const std::string& path, std::string& error) {
  error = "File could not be read\n";
  const auto playlist = HXAVPlaylist::create(path);
  if (!playlist) return false;
  // Items are placed exactly as the picture reader places them: those it cannot play
  // are left out, the others take their whole length.
  MediaTime start = MediaTime::zero();
  // Each sounding item with its start and end on the clip time, kept as MediaTime until the
  // package rate is known.
  std::vector<std::pair<std::unique_ptr<HXClipAudioReader>, std::pair<MediaTime, MediaTime>>> found;
  std::string firstError;
  for (const auto& item : playlist->getAssets()) {
    // The picture reader is opened only to measure the item, so sound lines up with the picture
    // timeline even when an item's audio is shorter or longer than its pictures.
    const auto pictures = HXClipReader::open(item);
    // Items the picture reader would skip are skipped here too and do not advance start, which
    // keeps both timelines identical.
    if (!pictures || !(pictures->duration() > MediaTime::zero())) continue;
    const MediaTime end = start + pictures->duration();
    std::string why;
    // open recurses into openPackage when the item is itself a folder.
    if (auto sound = open(item, &why)) {
      found.emplace_back(std::move(sound), std::make_pair(start, end));
    } else if (why != kNoAudioTrack) {
      HXLogError("Playlist item [{}] plays silent: {}", item, why);
      // A sound that cannot be decoded tells more than a missing one.
      if (firstError.empty() || firstError == kNoAudioTrack) firstError = why;
    } else if (firstError.empty()) {
      firstError = why;
    }
    // start also advances past silent items, so the next sounding item begins after their length
    // and nothing is given out across that gap.
    start = end;
  }
  if (found.empty()) {
    // With no sounding item, the more telling reason is reported: a decode failure is preferred
    // over a missing track.
    if (!firstError.empty()) error = firstError;
    return false;
  }
  // The first sounding item's rate becomes the package rate. For example, items at 44100 and 48000
  // both deliver 44100 blocks.
  sampleRate_ = found.front().first->sampleRate_;
  for (auto& [sound, range] : found) {
    // Set before any frame is decoded, so each item's converter, created lazily in blockFromFrame,
    // resamples to the package rate and stamps at it.
    sound->sampleRate_ = sampleRate_;
    // Bounds are in samples: an item from 2 s to 5 s at 48000 becomes start 96000 and end 240000.
    parts_.push_back(Part{std::move(sound), range.first.convertScale(sampleRate_).value,
                          range.second.convertScale(sampleRate_).value});
  }
  error.clear();
  return true;
}

// Each of these libav free calls accepts null, so a reader that failed halfway through opening is
// torn down the same way.
HXClipAudioReader::~HXClipAudioReader() {
  swr_free(&converter_);
  av_packet_free(&packet_);
  av_frame_free(&decoded_);
  avcodec_free_context(&audio_);
  avformat_close_input(&format_);
}

std::vector<std::shared_ptr<SampleData>> HXClipAudioReader::blocksBefore(MediaTime clipTime) {
  std::vector<std::shared_ptr<SampleData>> out;
  if (!parts_.empty()) {
    // An invalid or indefinite time is treated as sample 0.
    const int64_t limit = clipTime.isNumeric() ? clipTime.convertScale(sampleRate_).value : 0;
    while (true) {
      Part& part = parts_[part_];
      // The part is asked in its own time. At 48000, with the part starting at 96000 and clipTime
      // at 2.5 s, limit 120000 becomes 24000, and a block the part stamps 1024 is moved to 97024.
      for (auto& block : part.reader->blocksBefore(MediaTime::make(limit - part.start, sampleRate_))) {
        const int64_t at = block->frameTimeStamp().value + part.start;
        // Sound running past its item's end (encoder padding) would overlap the next
        // item: it is cut at the end.
        if (part_ + 1 < parts_.size()) {
          if (at >= part.end) continue;
          if (at + block->numSamples() > part.end) {
            // Example: with end 240000, a block at 239000 holding 1024 samples keeps 1000, and
            // each plane's byte size becomes 4000, since every sample is one 32-bit float.
            const auto kept = static_cast<int32_t>(part.end - at);
            block->setNumSamples(kept);
            block->setFrameDuration(MediaTime::make(kept, sampleRate_));
            for (uint32_t i = 0; i < block->bufferList->numberBuffers; ++i)
              block->bufferList->buffers[i].dataByteSize = static_cast<uint32_t>(kept) * 4;
          }
        }
        block->setFrameTimeStamp(MediaTime::make(at, sampleRate_));
        out.push_back(std::move(block));
      }
      // Moves to the next part only when this one is spent and the request reaches past the next
      // start; otherwise a later call resumes here.
      if (!part.reader->exhausted() || part_ + 1 >= parts_.size() || limit <= parts_[part_ + 1].start) break;
      ++part_;
      // The next part is rewound because an earlier seek may have left its reader elsewhere; if
      // the rewind fails, this call returns what it has gathered.
      if (!parts_[part_].reader->seek(MediaTime::zero())) break;
    }
    return out;
  }
  const int64_t limit = clipTime.isNumeric() ? clipTime.convertScale(sampleRate_).value : 0;
  while (true) {
    // pending_ holds the one decoded block that lies at or past the limit, so it is not decoded
    // twice and is returned by the next call whose limit passes it.
    if (!pending_) pending_ = decodeNext();
    // Blocks are compared by their start only, so one starting just before the limit is returned
    // whole even if it runs past it.
    if (!pending_ || pending_->frameTimeStamp().value >= limit) break;
    out.push_back(std::move(pending_));
  }
  return out;
}

bool HXClipAudioReader::seek(MediaTime clipTime) {
  if (!parts_.empty()) {
    // Negative and non-numeric times go to sample 0.
    const int64_t at = clipTime.isNumeric() ? std::max<int64_t>(0, clipTime.convertScale(sampleRate_).value) : 0;
    part_ = 0;
    while (part_ + 1 < parts_.size() && at >= parts_[part_ + 1].start) ++part_;
    // A target before the first part's start (when the leading items are silent) seeks that part
    // to its beginning.
    const int64_t within = std::max<int64_t>(0, at - parts_[part_].start);
    return parts_[part_].reader->seek(MediaTime::make(within, sampleRate_));
  }
  const AVStream* stream = format_->streams[audioIndex_];
  const int64_t samples = clipTime.isNumeric() ? std::max<int64_t>(0, clipTime.convertScale(sampleRate_).value) : 0;
  // The sample count goes back to stream ticks, plus the stream's start time, because
  // blockFromFrame subtracts that start from every stamp.
  int64_t target = av_rescale_q(samples, AVRational{1, sampleRate_}, stream->time_base);
  if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
  // The backward flag lands on a point at or before the target, so decoding resumes early and
  // skipBefore_ drops the blocks that end before the target.
  if (!checkAvLogged(av_seek_frame(format_, audioIndex_, target, AVSEEK_FLAG_BACKWARD), "av_seek_frame")) return false;
  // Flushing drops frames decoded before the jump; pending_ and the end flags are reset for the
  // same reason.
  avcodec_flush_buffers(audio_);
  pending_.reset();
  draining_ = atEnd_ = false;
  skipBefore_ = samples;
  return true;
}

std::shared_ptr<SampleData> HXClipAudioReader::decodeNext() {
  // Receives before reading, because the decoder may still hold frames from earlier packets; only
  // EAGAIN asks for more input.
  while (!atEnd_) {
    const int received = avcodec_receive_frame(audio_, decoded_);
    if (received == 0) {
      auto block = blockFromFrame();
      av_frame_unref(decoded_);
      // A block is kept when it ends past skipBefore_. After a seek to 48000, a 1024-sample block
      // at 47104 is kept, while one at 46080 (ending at 47104) is dropped. Frames that fail
      // conversion are skipped.
      if (block && block->frameTimeStamp().value + block->numSamples() > skipBefore_) return block;
      continue;
    }
    // Once draining, EAGAIN can no longer be answered with input, so it ends the stream just like
    // EOF or an error.
    if (received != AVERROR(EAGAIN) || draining_) {
      if (received != AVERROR_EOF && received != AVERROR(EAGAIN)) checkAvLogged(received, "avcodec_receive_frame");
      atEnd_ = true;
      break;
    }
    const int read = av_read_frame(format_, packet_);
    if (read < 0) {
      if (read != AVERROR_EOF) checkAvLogged(read, "av_read_frame");
      draining_ = true;
      // A null packet puts the decoder into drain mode, so its buffered frames come out before
      // EOF.
      avcodec_send_packet(audio_, nullptr);
      continue;
    }
    // Packets of other streams are dropped, and a refused packet loses only its own audio, not the
    // track.
    if (packet_->stream_index == audioIndex_) {
      const int sent = avcodec_send_packet(audio_, packet_);
      if (sent < 0 && sent != AVERROR(EAGAIN)) checkAvLogged(sent, "avcodec_send_packet");
    }
    av_packet_unref(packet_);
  }
  return nullptr;
}

std::shared_ptr<SampleData> HXClipAudioReader::blockFromFrame() {
  const AVStream* stream = format_->streams[audioIndex_];
  const int64_t pts = decoded_->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE || decoded_->nb_samples <= 0) return nullptr;
  // The stamp goes from stream ticks to samples at the output rate, less the stream's start, so
  // clip time begins at 0. With ticks of 1/90000, pts 180000 and rate 48000, the stamp is 96000.
  int64_t start = av_rescale_q(pts, stream->time_base, AVRational{1, sampleRate_});
  if (stream->start_time != AV_NOPTS_VALUE)
    start -= av_rescale_q(stream->start_time, stream->time_base, AVRational{1, sampleRate_});

  // The converter is rebuilt only when the decoded sample format changes; a change of channel
  // layout or input rate alone keeps the existing one.
  if (!converter_ || converterFormat_ != decoded_->format) {
    swr_free(&converter_);
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, 2);
    AVChannelLayout inLayout{};
    // Layouts that are invalid or of unspecified order are replaced by the default layout for
    // their channel count (at least one), so the converter always gets a usable input layout.
    if (av_channel_layout_check(&decoded_->ch_layout) == 0 || decoded_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
        av_channel_layout_copy(&inLayout, &decoded_->ch_layout) < 0)
      av_channel_layout_default(&inLayout, std::max(1, decoded_->ch_layout.nb_channels));
    // Output is fixed at stereo planar float at sampleRate_, which inside a package may differ
    // from the decoder's own rate.
    const int ret = swr_alloc_set_opts2(&converter_, &outLayout, AV_SAMPLE_FMT_FLTP, sampleRate_, &inLayout,
                                        static_cast<AVSampleFormat>(decoded_->format), audio_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (!checkAvLogged(ret, "swr_alloc_set_opts2") || !checkAvLogged(swr_init(converter_), "swr_init")) {
      swr_free(&converter_);
      return nullptr;
    }
    converterFormat_ = decoded_->format;
  }

  // The description matches the converter's output: two non-interleaved planes of 32-bit floats,
  // so one frame is 4 bytes per plane.
  auto description = std::make_shared<HXAudioDescription>();
  description->setFormatID(HXAudioDescription::kAudioFormatLinearPCM);
  description->setSampleRate(sampleRate_);
  description->setChannelsPerFrame(2);
  description->setFormatFlags(HXAudioDescription::kAudioFormatFlagIsFloat | HXAudioDescription::kAudioFormatFlagIsNonInterleaved);
  description->setBitsPerChannel(32);
  description->setBytesPerFrame(4);
  description->setBytesPerPacket(4);
  description->setFramesPerPacket(1);
  // swr_get_out_samples gives an upper bound that includes samples the converter still buffers, so
  // the planes never overflow.
  const int capacity = swr_get_out_samples(converter_, decoded_->nb_samples);
  AudioBufferList* list = AVUtils::AEAllocateAndInitAudioBufferList(*description, capacity);
  if (!list) return nullptr;
  // Only the first two buffers are used, one per channel, matching the two-channel description.
  uint8_t* planes[2] = {static_cast<uint8_t*>(list->buffers[0].data), static_cast<uint8_t*>(list->buffers[1].data)};
  const int converted =
      swr_convert(converter_, planes, capacity, const_cast<const uint8_t**>(decoded_->extended_data), decoded_->nb_samples);
  // Zero output (while the resampler is still filling) or an error yields no block, and decodeNext
  // then moves on.
  if (converted <= 0) {
    AVUtils::AEFreeAudioBufferList(list, true);
    return nullptr;
  }
  // Byte sizes reflect the samples actually converted, not the allocated capacity.
  for (uint32_t i = 0; i < list->numberBuffers; ++i) list->buffers[i].dataByteSize = static_cast<uint32_t>(converted) * 4;
  auto block = std::make_shared<SampleData>();
  block->setAudioDescription(description);
  block->bufferList = list;
  block->setAudioDisposable(true);
  block->setNumSamples(converted);
  block->setIsValid(true);
  block->setFrameTimeStamp(MediaTime::make(start, sampleRate_));
  block->setFrameDuration(MediaTime::make(converted, sampleRate_));
  return block;
}
