// The muxer interface of the stream session: one network output or the local archive.
// The session's worker thread writes, rescales and stops; insertDataPacket may come
// from any thread, and the properties are set before the first write.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/MediaTime.h"

class NZCodecData;
class NZPacket;

class StreamerProtocol {
 public:
  virtual ~StreamerProtocol() = default;

  // 0: accepted (written, or skipped by the muxer's own rules); -1: failed, which the
  // session treats as a broken connection.
  virtual int32_t writePacketCommon(NZPacket& packet) = 0;
  // Writes the header first when still pending, then converts pts and dts in place
  // into the output time base and sets the packet's time scale to it. False leaves the
  // packet unchanged.
  virtual bool rescalePacketTiming(NZPacket& packet) = 0;
  // Queues a timed data packet (an array of AMF values) for the data stream.
  virtual void insertDataPacket(const nlohmann::json& values, const MediaTime& pts) = 0;
  // Closes the output; the flag is informational.
  virtual void stopWithError(bool error) = 0;
  // Every later write answers -1.
  virtual void abortStream() = 0;

  virtual bool enableAudio() const = 0;
  virtual void setEnableAudio(bool v) = 0;
  virtual bool enableVideo() const = 0;
  virtual void setEnableVideo(bool v) = 0;
  virtual bool enableData() const = 0;
  virtual void setEnableData(bool v) = 0;
  virtual bool isLocalArchive() const = 0;
  virtual void setIsLocalArchive(bool v) = 0;
  bool isAudioOnly() const { return enableAudio() && !enableVideo(); }
  virtual std::string streamName() const = 0;
  virtual void setStreamName(std::string name) = 0;
  virtual std::shared_ptr<NZCodecData> videoCodecData() const = 0;
  virtual void setVideoCodecData(std::shared_ptr<NZCodecData> codecData) = 0;
  virtual std::shared_ptr<NZCodecData> audioCodecData() const = 0;
  virtual void setAudioCodecData(std::shared_ptr<NZCodecData> codecData) = 0;
};
