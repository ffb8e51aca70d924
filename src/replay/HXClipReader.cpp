/*
 * Decodes a clip's video track into BGRA pictures stamped on a clip time of 60000 ticks per second
 * starting at 0, or stitches a playlist package's items into one such timeline. open chooses
 * openFile or openPackage. A package holds a nested reader per playable item, with its start in
 * partStarts_, and forwards nextPicture and seek to the current one, shifting times by its start.
 * For a file, nextPicture pulls packets through the decoder and pictureFromFrame converts each
 * frame, while seek flushes the decoder so decoding restarts at a key frame. imageAt combines both
 * to grab one scaled still.
 */
#include "replay/HXClipReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <filesystem>

#include "foundation/AvCheck.h"
#include "foundation/HXVideoFrame.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "replay/HXAVPlaylist.h"

namespace {
constexpr int32_t kClipTimescale = 60000;

// Converts stream ticks to clip time: with ticks of 1/90000, a value of 180000 gives 120000, which
// is 2 s. Missing stamps and bad bases give an invalid time that callers test for.
MediaTime streamTime(int64_t value, AVRational base) {
  if (value == AV_NOPTS_VALUE || base.den <= 0) return MediaTime::invalid();
  return MediaTime::make(av_rescale_q(value, base, AVRational{1, kClipTimescale}), kClipTimescale);
}
}  // namespace

std::unique_ptr<HXClipReader> HXClipReader::open(const std::string& path, OpenError* error) {
  std::unique_ptr<HXClipReader> reader(new HXClipReader());
  OpenError why = OpenError::None;
  std::error_code ec;
  const bool opened = std::filesystem::is_directory(path, ec) ? reader->openPackage(path, &why) : reader->openFile(path, &why);
  if (!opened) reader.reset();
  // The error is written on success too, as None.
  if (error) *error = why;
  return reader;
}

bool HXClipReader::openFile(const std::string& path, OpenError* error) {
  *error = OpenError::Unreadable;
  if (!checkAvLogged(avformat_open_input(&format_, path.c_str(), nullptr, nullptr), "avformat_open_input")) return false;
  if (!checkAvLogged(avformat_find_stream_info(format_, nullptr), "avformat_find_stream_info")) return false;
  videoIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // The audio track is only noted for hasAudio; its packets are ignored while decoding.
  audioIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (audioIndex_ < 0) audioIndex_ = -1;
  if (videoIndex_ < 0) {
    videoIndex_ = -1;
    *error = OpenError::NoVideoTrack;
    return false;
  }
  const AVStream* stream = format_->streams[videoIndex_];
  *error = OpenError::NoDecoder;
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return false;
  video_ = avcodec_alloc_context3(codec);
  if (!video_ || !checkAvLogged(avcodec_parameters_to_context(video_, stream->codecpar), "avcodec_parameters_to_context"))
    return false;
  video_->pkt_timebase = stream->time_base;
  if (!checkAvLogged(avcodec_open2(video_, codec, nullptr), "avcodec_open2")) return false;
  decoded_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  // A decoder without a known size at open time is refused, because width() and the scaler rely on
  // it.
  if (!decoded_ || !packet_ || video_->width <= 0 || video_->height <= 0) return false;

  // Container duration is in AV_TIME_BASE units, so 5000000 becomes 300000. When neither duration
  // is positive, duration_ stays zero.
  if (format_->duration > 0) {
    duration_ = MediaTime::make(av_rescale(format_->duration, kClipTimescale, AV_TIME_BASE), kClipTimescale);
  } else if (stream->duration > 0) {
    duration_ = streamTime(stream->duration, stream->time_base);
  }
  // An unknown rate leaves frameRate_ at 0.
  if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) frameRate_ = av_q2d(stream->avg_frame_rate);
  *error = OpenError::None;
  return true;
}

bool HXClipReader::openPackage(const std::string& path, OpenError* error) {
  *error = OpenError::Unreadable;
  const auto playlist = HXAVPlaylist::create(path);
  if (!playlist) return false;
  OpenError first = OpenError::None;
  MediaTime start = MediaTime::make(0, kClipTimescale);
  for (const auto& item : playlist->getAssets()) {
    OpenError why = OpenError::None;
    auto reader = open(item, &why);
    // An item of no length would hold the clip time still: it is left out as well.
    if (!reader || !(reader->duration() > MediaTime::zero())) {
      // Only the first failure is kept; an item that opened but has no length reports Unreadable.
      if (first == OpenError::None) first = reader ? OpenError::Unreadable : why;
      HXLogError("Playlist item [{}] cannot be played; skipped", item);
      continue;
    }
    // Starts accumulate: items of 2 s and 3 s start at 0 and 120000, and the package lasts 300000.
    partStarts_.push_back(start);
    start = start + reader->duration().convertScale(kClipTimescale);
    parts_.push_back(std::move(reader));
  }
  if (parts_.empty()) {
    if (first != OpenError::None) *error = first;
    return false;
  }
  duration_ = start;
  // Rate and size come from the first playable item, even if later items differ.
  frameRate_ = parts_.front()->frameRate();
  *error = OpenError::None;
  return true;
}

// Each of these libav free calls accepts null, so a half-opened reader is torn down the same way;
// for a package, only the nested readers hold resources.
HXClipReader::~HXClipReader() {
  sws_freeContext(scaler_);
  av_packet_free(&packet_);
  av_frame_free(&decoded_);
  avcodec_free_context(&video_);
  avformat_close_input(&format_);
}

int32_t HXClipReader::width() const {
  if (!parts_.empty()) return parts_.front()->width();
  return video_ ? video_->width : 0;
}
int32_t HXClipReader::height() const {
  if (!parts_.empty()) return parts_.front()->height();
  return video_ ? video_->height : 0;
}

// A package has audio when any item does; its own audioIndex_ stays -1.
bool HXClipReader::hasAudio() const {
  for (const auto& part : parts_)
    if (part->hasAudio()) return true;
  return audioIndex_ >= 0;
}

bool HXClipReader::atEnd() const {
  // A package is at its end only on its last item; an earlier item at its end just means
  // nextPicture will move on.
  if (!parts_.empty()) return part_ + 1 >= parts_.size() && parts_[part_]->atEnd();
  return atEnd_;
}

HXClipReader::Picture HXClipReader::nextPicture() {
  if (!parts_.empty()) {
    while (true) {
      Picture picture = parts_[part_]->nextPicture();
      if (picture.frame) {
        // Pictures stamped past their item's end (a longer stream than the container
        // says) would overlap the next item: they are dropped.
        if (part_ + 1 < parts_.size() && !(picture.time < parts_[part_]->duration())) continue;
        // Item time becomes clip time: a picture at 0.5 s of the second item (start 120000)
        // becomes 150000.
        picture.time = picture.time + partStarts_[part_];
        picture.frame->setFrameTimeStamp(picture.time);
        return picture;
      }
      // A null frame that is not the item's end is a read error, and it ends the package too.
      if (!parts_[part_]->atEnd() || part_ + 1 >= parts_.size()) return picture;
      ++part_;
      // The next item is rewound because an earlier seek or imageAt may have left it elsewhere; a
      // failed rewind ends reading.
      if (!parts_[part_]->seek(MediaTime::zero())) return {};
    }
  }
  while (!atEnd_) {
    // Receives before reading. EAGAIN asks for more input, EOF ends the clip, and any other error
    // ends it after logging.
    const int received = avcodec_receive_frame(video_, decoded_);
    if (received == 0) {
      Picture picture = pictureFromFrame();
      av_frame_unref(decoded_);
      // Frames without a time stamp or that fail conversion are skipped rather than returned as
      // the end.
      if (picture.frame) return picture;
      continue;
    }
    if (received == AVERROR_EOF) {
      atEnd_ = true;
      break;
    }
    if (received != AVERROR(EAGAIN)) {
      checkAvLogged(received, "avcodec_receive_frame");
      atEnd_ = true;
      break;
    }
    // After the drain packet, EAGAIN can no longer be answered with input, so it ends the clip.
    if (draining_) {
      atEnd_ = true;
      break;
    }
    const int read = av_read_frame(format_, packet_);
    if (read < 0) {
      // End of file (or an unreadable tail): let the decoder give out what it holds.
      if (read != AVERROR_EOF) checkAvLogged(read, "av_read_frame");
      draining_ = true;
      avcodec_send_packet(video_, nullptr);
      continue;
    }
    // Packets of other streams, audio included, are read and dropped.
    if (packet_->stream_index == videoIndex_) {
      const int sent = avcodec_send_packet(video_, packet_);
      // A damaged packet costs its picture, not the clip.
      if (sent < 0 && sent != AVERROR(EAGAIN)) checkAvLogged(sent, "avcodec_send_packet");
    }
    av_packet_unref(packet_);
  }
  return {};
}

HXClipReader::Picture HXClipReader::pictureFromFrame() {
  Picture picture;
  const AVStream* stream = format_->streams[videoIndex_];
  // best_effort_timestamp is preferred, and pts is the fallback when it is missing.
  const int64_t pts = decoded_->best_effort_timestamp != AV_NOPTS_VALUE ? decoded_->best_effort_timestamp : decoded_->pts;
  picture.time = streamTime(pts, stream->time_base);
  // Without a time, the picture is returned with no frame, and nextPicture skips it.
  if (!picture.time.isValid()) return picture;
  // Subtracting the stream's start puts the first picture near 0, even for streams that start
  // late.
  if (stream->start_time != AV_NOPTS_VALUE) picture.time = picture.time - streamTime(stream->start_time, stream->time_base);
  picture.keyFrame = decoded_->key_frame != 0;

  const int32_t w = decoded_->width;
  const int32_t h = decoded_->height;
  // The cached context is reused while size and format hold; it only converts the pixel format,
  // never the size.
  scaler_ = sws_getCachedContext(scaler_, w, h, static_cast<AVPixelFormat>(decoded_->format), w, h, AV_PIX_FMT_BGRA,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
  auto pixels = PixelBuffer::create(w, h, kPixelFormatBGRA);
  if (!scaler_ || !pixels) {
    HXLogError("Unable to create video clip pixel buffer");
    return picture;
  }
  {
    PixelBufferLock lock(pixels.get());
    if (!lock.locked()) return picture;
    uint8_t* planes[4] = {static_cast<uint8_t*>(pixels->baseAddress()), nullptr, nullptr, nullptr};
    int strides[4] = {pixels->bytesPerRow(), 0, 0, 0};
    if (sws_scale(scaler_, decoded_->data, decoded_->linesize, 0, h, planes, strides) != h) return picture;
  }
  auto frame = std::make_shared<HXVideoFrame>();
  frame->pixelBufferRef = pixels;
  frame->setWidth(w);
  frame->setHeight(h);
  frame->setBytesPerRow(pixels->bytesPerRow());
  // Bytes per pixel and length are derived from the row stride, so the length includes any row
  // padding.
  frame->setBytesPerPixel(pixels->bytesPerRow() / w);
  frame->setLength(pixels->bytesPerRow() * h);
  frame->setCvPixelFormat(kPixelFormatBGRA);
  frame->setFrameTimeStamp(picture.time);
  // The frame duration is zero when the packet carried no duration.
  const int64_t duration = decoded_->pkt_duration > 0 ? decoded_->pkt_duration : 0;
  frame->setFrameDuration(duration > 0 ? streamTime(duration, stream->time_base) : MediaTime::make(0, kClipTimescale));
  frame->setIsValid(true);
  picture.frame = std::move(frame);
  return picture;
}

bool HXClipReader::seek(MediaTime time) {
  if (!parts_.empty()) {
    // Negative or non-numeric times go to the start.
    if (!time.isNumeric() || time < MediaTime::zero()) time = MediaTime::zero();
    size_t index = 0;
    while (index + 1 < parts_.size() && !(time < partStarts_[index + 1])) ++index;
    part_ = index;
    return parts_[part_]->seek(time - partStarts_[part_]);
  }
  const AVStream* stream = format_->streams[videoIndex_];
  if (!time.isNumeric() || time < MediaTime::zero()) time = MediaTime::zero();
  // Clip time becomes stream ticks plus start_time, the inverse of pictureFromFrame's stamping.
  int64_t target = av_rescale_q(time.convertScale(kClipTimescale).value, AVRational{1, kClipTimescale}, stream->time_base);
  if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
  if (!checkAvLogged(av_seek_frame(format_, videoIndex_, target, AVSEEK_FLAG_BACKWARD), "av_seek_frame")) return false;
  // Flushing drops frames decoded before the jump, and the flags are reset so reading resumes even
  // after an earlier end.
  avcodec_flush_buffers(video_);
  draining_ = false;
  atEnd_ = false;
  return true;
}

std::shared_ptr<PixelBuffer> HXClipReader::imageAt(MediaTime time, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || !seek(time)) return nullptr;
  std::shared_ptr<HXVideoFrame> shown;
  // Decodes forward from the key frame, keeping the last picture at or before time. The first
  // later picture is consumed, so the reader sits past time afterwards.
  for (auto picture = nextPicture(); picture.frame && picture.time <= time; picture = nextPicture())
    shown = std::move(picture.frame);
  if (!shown || !shown->pixelBufferRef) return nullptr;
  const auto& source = shown->pixelBufferRef;
  auto image = PixelBuffer::create(width, height, kPixelFormatBGRA);
  // A fresh bicubic context per call does the resize; it is freed below even on failure.
  SwsContext* scaler = sws_getContext(source->width(), source->height(), AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_BGRA,
                                      SWS_BICUBIC, nullptr, nullptr, nullptr);
  bool ok = false;
  if (image && scaler) {
    PixelBufferLock in(source.get());
    PixelBufferLock out(image.get());
    if (in.locked() && out.locked()) {
      const uint8_t* src[4] = {static_cast<const uint8_t*>(source->baseAddress()), nullptr, nullptr, nullptr};
      const int srcStride[4] = {source->bytesPerRow(), 0, 0, 0};
      uint8_t* dst[4] = {static_cast<uint8_t*>(image->baseAddress()), nullptr, nullptr, nullptr};
      const int dstStride[4] = {image->bytesPerRow(), 0, 0, 0};
      // Success means every output row was written.
      ok = sws_scale(scaler, src, srcStride, 0, source->height(), dst, dstStride) == height;
    }
  }
  sws_freeContext(scaler);
  return ok ? image : nullptr;
}
