// The operations every encoder offers to its owner. Input calls come from the owner's
// feed threads; output leaves through the delegate (EncoderDelegateProtocol). Set the
// delegate and set-up before the first input; each implementation says which other
// calls are safe from any thread.
#pragma once

#include <memory>

#include "encoding/EncoderError.h"

class EncoderDelegateProtocol;
class EncoderInfo;
class HXVideoFrame;
class NZCodecData;
class SampleData;

class EncoderProtocol {
 public:
  virtual ~EncoderProtocol() = default;

  // Submits one program frame; false (with `error` filled when given and known) when it
  // was refused. The output arrives later through the delegate.
  virtual bool asyncEncodeVideo(const std::shared_ptr<HXVideoFrame>& frame, EncoderError* error) = 0;
  // Submits one audio block; as asyncEncodeVideo.
  virtual bool asyncEncodeAudio(const std::shared_ptr<SampleData>& block, EncoderError* error) = 0;
  virtual bool readyForData() = 0;
  // Ends the encoder.
  virtual void finishAndFlushEncoder() = 0;

  // The receiver of the output; held weakly.
  virtual std::shared_ptr<EncoderDelegateProtocol> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<EncoderDelegateProtocol> delegate) = 0;
  virtual std::shared_ptr<EncoderInfo> encoderInfo() const = 0;
  virtual void setEncoderInfo(std::shared_ptr<EncoderInfo> info) = 0;
  // Codec data of a video encoder, null until its first output and for audio encoders.
  virtual std::shared_ptr<NZCodecData> videoCodecData() const = 0;
  // Codec data of an audio encoder, null until its first output and for video encoders.
  virtual std::shared_ptr<NZCodecData> audioCodecData() const = 0;

  // Optional: applies a bitrate scale factor (nothing by default).
  virtual void updateBitrateScaler(float /*scaleFactor*/) {}
  // Optional: starts an encoder that needs an explicit start (nothing by default).
  virtual void startEncoding() {}
};
