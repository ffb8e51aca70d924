/*
 * Turns a JSON array into a run of AMF0 values, written big-endian with each value introduced by
 * its one-byte type marker. writeAsAMFToBuffer writes each element in turn through appendValue,
 * which recurses into objects and arrays. Strings, booleans, numbers, objects, arrays and null
 * each map to one AMF0 form. Other JSON kinds write nothing.
 */
#include "transport/AMFSerializer.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstring>
#include <string>

namespace {

enum : uint8_t {
  kAMFNumber = 0x00,
  kAMFBoolean = 0x01,
  kAMFString = 0x02,
  kAMFNull = 0x05,
  kAMFECMAArray = 0x08,
  kAMFObjectEnd = 0x09,
  kAMFStrictArray = 0x0A,
  kAMFLongString = 0x0C,
};

// Big-endian, as AMF0 requires: 300 (0x012C) is written as 01 2C.
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The IEEE-754 bit pattern is written most significant byte first, so 1.0 becomes 3F F0 00 00 00
// 00 00 00.
void putDouble(std::vector<uint8_t>& out, double d) {
  const auto bits = std::bit_cast<uint64_t>(d);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

void putBytes(std::vector<uint8_t>& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

std::vector<uint8_t> AMFSerializer::writeAsAMFToBuffer(const nlohmann::json& values) {
  std::vector<uint8_t> out;
  if (!values.is_array()) return out;
  for (const auto& v : values) appendValue(v, out);
  return out;
}

void AMFSerializer::appendValue(const nlohmann::json& value, std::vector<uint8_t>& out) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      // The marker picks the width of the length field. "ab" gives 02 00 02 61 62. A 70,000-byte
      // string takes the long form: marker 0C, then a 4-byte length.
      if (s.size() < 65536) {
        out.push_back(kAMFString);
        put16(out, static_cast<uint16_t>(s.size()));
      } else if (s.size() <= UINT32_MAX) {
        out.push_back(kAMFLongString);
        put32(out, static_cast<uint32_t>(s.size()));
      } else {
        // A string too long for even a 32-bit length writes neither a marker nor bytes.
        return;
      }
      putBytes(out, s);
      return;
    }
    case nlohmann::json::value_t::boolean:
      out.push_back(kAMFBoolean);
      out.push_back(value.get<bool>() ? 1 : 0);
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      out.push_back(kAMFNumber);
      // Integers are widened to double, since AMF0 has only the one number type.
      putDouble(out, value.get<double>());
      return;
    case nlohmann::json::value_t::object: {
      // A field name carries a 16-bit length: longer keys cannot be written, so they
      // are left out of the count as well as the body.
      uint32_t count = 0;
      for (const auto& item : value.items())
        if (item.key().size() < 65536) ++count;
      out.push_back(kAMFECMAArray);
      put32(out, count);
      for (const auto& item : value.items()) {
        if (item.key().size() >= 65536) continue;
        put16(out, static_cast<uint16_t>(item.key().size()));
        putBytes(out, item.key());
        appendValue(item.value(), out);
      }
      // An empty key (00 00) followed by marker 09 closes the ECMA array.
      put16(out, 0);
      out.push_back(kAMFObjectEnd);
      return;
    }
    case nlohmann::json::value_t::array:
      out.push_back(kAMFStrictArray);
      put32(out, static_cast<uint32_t>(value.size()));
      for (const auto& v : value) appendValue(v, out);
      return;
    case nlohmann::json::value_t::null:
      out.push_back(kAMFNull);
      return;
    // Binary and discarded JSON values have no mapping and add no bytes.
    default:
      return;
  }
}
