/*
 * Adds a 1316-byte (seven-packet) datagram size to the destination unless one is already named,
 * then opens the new muxer.
 */
#include "transport/UDPStreamer.h"

#include <nlohmann/json.hpp>

#include "foundation/HXUrl.h"
#include "foundation/HXUtils.h"

std::string UDPStreamer::datagramUrl(const std::string& url) {
  if (HXUtils::stringContains(url, "pkt_size")) return url;
  // When the query item cannot be added, the URL is used unchanged.
  return HXUrl::urlString(url, nlohmann::json{{"pkt_size", "1316"}}).value_or(url);
}

std::shared_ptr<UDPStreamer> UDPStreamer::create(const std::string& url, std::shared_ptr<EncoderInfo> info,
                                                 Options options) {
  std::shared_ptr<UDPStreamer> streamer(new UDPStreamer(datagramUrl(url), std::move(info), std::move(options)));
  streamer->open();
  return streamer;
}
