// Helpers of the H.264 bitstream tests: a bit writer for hand-made units, Annex B
// splitting, fixture files and trace capture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "encoding/H264Bitstream.h"

namespace h264test {

// Builds an RBSP bit by bit; bytes() pads the last byte with zero bits.
class BitWriter {
 public:
  BitWriter& u(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1u);
    return *this;
  }
  BitWriter& ue(uint64_t v) {
    uint64_t x = v + 1;
    int length = 0;
    while ((x >> length) > 1) ++length;
    u(length, 0);
    return u(length + 1, x);
  }
  BitWriter& se(int64_t v) { return ue(v > 0 ? 2 * v - 1 : -2 * v); }
  BitWriter& trailing() {
    bit(1);
    while (bits_ % 8) bit(0);
    return *this;
  }
  std::vector<uint8_t> bytes() const { return data_; }

 private:
  void bit(uint64_t b) {
    if (bits_ % 8 == 0) data_.push_back(0);
    if (b) data_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
  }
  std::vector<uint8_t> data_;
  size_t bits_ = 0;
};

inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// NAL units of an Annex B stream, without start codes and trailing zero bytes.
inline std::vector<std::vector<uint8_t>> splitAnnexB(const std::vector<uint8_t>& stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (end > starts[k] && stream[end - 1] == 0) --end;
    units.emplace_back(stream.begin() + static_cast<long>(starts[k]), stream.begin() + static_cast<long>(end));
  }
  return units;
}

inline std::vector<uint8_t> joinAnnexB(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> out;
  for (const auto& unit : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// Runs `body` with a FILE* whose text is answered.
inline std::string captureFile(const std::function<void(std::FILE*)>& body) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* file = open_memstream(&buffer, &size);
  body(file);
  std::fclose(file);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

struct ContextDeleter {
  void operator()(BitstreamContext* context) const { h264ContextFree(context); }
};
using ContextPtr = std::unique_ptr<BitstreamContext, ContextDeleter>;

inline ContextPtr newContext() {
  ContextPtr context(h264ContextNew());
  context->traceFile = nullptr;
  return context;
}

}  // namespace h264test
