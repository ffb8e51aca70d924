/*
 * Builds a snapshot request whose notification key is the frame-generated name, a dot and a fresh
 * random UUID, so each request listens for its own picture. makeUUID draws 128 bits from a
 * per-thread 64-bit Mersenne Twister seeded once from random_device.
 */
#include "mixer/HXFrameRequest.h"

#include <cstdio>
#include <random>

HXFrameRequest::HXFrameRequest(float quality, int32_t width, int32_t height)
    : width_(width), height_(height), quality_(quality), uuid_(makeUUID()) {
  notifKey_ = std::string(kFrameGeneratedNotification) + "." + uuid_;
}

std::string HXFrameRequest::makeUUID() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  uint8_t b[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t v = engine();
    for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  // The high nibble of byte 6 becomes 4 and the top two bits of byte 8 become 10, marking version
  // 4 and the variant; the text is uppercase hex in 8-4-4-4-12 groups.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}
