// The MPEG-TS muxer for "udp://" destinations: seven 188-byte transport packets per
// datagram. Threads as MPEGTSStreamer.
#pragma once

#include <memory>
#include <string>

#include "transport/MPEGTSStreamer.h"

class UDPStreamer : public MPEGTSStreamer {
 public:
  // `url` gets the query item pkt_size=1316 unless it names a pkt_size (any case).
  static std::shared_ptr<UDPStreamer> create(const std::string& url, std::shared_ptr<EncoderInfo> info,
                                             Options options);
  // The destination as the muxer opens it.
  static std::string datagramUrl(const std::string& url);

 private:
  using MPEGTSStreamer::MPEGTSStreamer;
};
