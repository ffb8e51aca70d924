/*
 * Checks the frame converter against the ffmpeg command-line scaler and pins down how pixel
 * buffers lay out their planes. Helpers build deterministic test pictures in the tightest rawvideo
 * layout, run ffmpeg's scale filter on the same bytes in a per-test scratch directory, and compare
 * the two outputs byte for byte. The converter is driven two ways: through its setters plus
 * convertFrame, and through convertVideoFrame on an HXVideoFrame or AVFrame, which builds its own
 * scale context. Other tests check when contexts are rebuilt, what gets logged, how invalid input
 * fails, and how libav error codes become exceptions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "foundation/AvCheck.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SWScaleAPI.h"
#include "platform/PixelBuffer.h"
#include "platform/Process.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;

namespace {

// A contiguous picture with the smallest row stride, as the rawvideo format lays it out.
std::vector<uint8_t> makePicture(uint32_t format, int w, int h, uint32_t seed = 1) {
  // The stride passed is the minimum for the width, so layout.totalSize is exactly what ffmpeg
  // expects for a rawvideo frame of this size.
  auto layout = PixelBuffer::layoutFor(format, w, h, PixelBuffer::minBytesPerRow(format, w));
  std::vector<uint8_t> bytes(layout.totalSize);
  // Smooth gradients with a little noise, so every filter tap matters.
  uint32_t lcg = seed;
  // The inner loop runs over bytes, not pixels, so every channel and every chroma byte gets a
  // value.
  for (int p = 0; p < layout.planeCount; ++p) {
    uint8_t* plane = bytes.data() + layout.offset[p];
    for (int y = 0; y < layout.height[p]; ++y)
      for (int x = 0; x < layout.bytesPerRow[p]; ++x) {
        lcg = lcg * 1664525u + 1013904223u;
        // Gradient term: x scaled across the row plus 3 per line plus 50 per plane, folded into
        // 28..227. Noise lcg>>29 is 0..7 and the 4 subtracted makes it -4..3, so the stored byte
        // stays in 24..230 and never wraps.
        int v = (x * 255 / std::max(1, layout.bytesPerRow[p] - 1) + y * 3 + p * 50) % 200 + 28;
        plane[static_cast<size_t>(y) * layout.bytesPerRow[p] + x] = uint8_t(v + int(lcg >> 29) - 4);
      }
  }
  return bytes;
}

fs::path scratchDir() {
  // Process id plus test name keeps concurrent test runs and different tests from sharing in.raw
  // and out.raw.
  fs::path dir = fs::temp_directory_path() /
                 ("strevio-converter-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::create_directories(dir);
  return dir;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The reference: the ffmpeg program's scale filter on the same bytes.
std::vector<uint8_t> ffmpegScale(const std::vector<uint8_t>& input, const char* inFormat, int inW,
                                 int inH, const char* outFormat, int outW, int outH,
                                 const char* flags, const char* extra = "") {
  const fs::path dir = scratchDir();
  writeFile(dir / "in.raw", input);
  Process::Options options;
  options.executable = "ffmpeg";
  // extra is appended right after the flags, so ":in_range=full" gives a filter such as
  // "scale=160:90:flags=bilinear:in_range=full".
  options.arguments = {"-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", inFormat,
                       "-s", std::to_string(inW) + "x" + std::to_string(inH),
                       "-i", (dir / "in.raw").string(),
                       "-vf", "scale=" + std::to_string(outW) + ":" + std::to_string(outH) + ":flags=" + flags + extra,
                       "-pix_fmt", outFormat, "-f", "rawvideo", "-y", (dir / "out.raw").string()};
  options.timeout = std::chrono::seconds(60);
  auto result = Process::run(options);
  // EXPECT rather than ASSERT lets cleanup still run. A failed run leaves no usable output, and
  // the size check in expectMatches then fails.
  EXPECT_TRUE(result.succeeded()) << result.error << result.standardError;
  auto out = readFile(dir / "out.raw");
  // Removed on every path, so scratch files do not pile up between cases.
  fs::remove_all(dir);
  return out;
}

// Largest byte difference, for the failure message.
int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  // Only the common prefix is compared. Size mismatches are reported separately by expectMatches.
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// One conversion to check: codes for the converter, ffmpeg format names for the reference, and the
// quality level paired with the ffmpeg flag it must reproduce.
struct ConversionCase {
  uint32_t in;
  const char* inName;
  int inW, inH;
  uint32_t out;
  const char* outName;
  int outW, outH;
  int32_t quality;
  const char* flags;
  const char* extra = "";  // further scale filter options
};

// Each row pairs a converter quality with a flag: 0 fast_bilinear, 1 bilinear, 2 bicubic, 3
// lanczos. 420v and 420f both map to nv12 for ffmpeg, and the full-range variant is told apart
// only through the in_range or out_range option.
const ConversionCase kCases[] = {
    {kPixelFormat2vuy, "uyvy422", 320, 180, kPixelFormatBGRA, "bgra", 160, 90, 1, "bilinear"},
    {kPixelFormat2vuy, "uyvy422", 320, 180, kPixelFormatBGRA, "bgra", 480, 270, 2, "bicubic"},
    {kPixelFormatBGRA, "bgra", 320, 180, kPixelFormat2vuy, "uyvy422", 160, 90, 3, "lanczos"},
    {kPixelFormatY420, "yuv420p", 320, 180, kPixelFormatBGRA, "bgra", 200, 112, 0, "fast_bilinear"},
    {kPixelFormatBGRA, "bgra", 320, 180, kPixelFormatY420, "yuv420p", 160, 90, 2, "bicubic"},
    {kPixelFormatRGBA, "rgba", 160, 90, kPixelFormatABGR, "abgr", 160, 90, 1, "bilinear"},
    {kPixelFormat32ARGB, "argb", 160, 90, kPixelFormatRGBA, "rgba", 96, 54, 1, "bilinear"},
    {kPixelFormatYuvs, "yuyv422", 320, 180, kPixelFormatBGRA, "bgra", 160, 90, 1, "bilinear"},
    {kPixelFormat420v, "nv12", 320, 180, kPixelFormatBGRA, "bgra", 160, 90, 2, "bicubic"},
    {kPixelFormat420f, "nv12", 320, 180, kPixelFormatBGRA, "bgra", 160, 90, 1, "bilinear",
     ":in_range=full"},
    {kPixelFormatBGRA, "bgra", 320, 180, kPixelFormat420f, "nv12", 160, 90, 1, "bilinear",
     ":out_range=full"},
};

// Same library, same filter: our output must match the reference byte for byte.
void expectMatches(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& reference,
                   const std::string& what) {
  // A size mismatch stops here so the content comparison below never reads past the shorter
  // buffer.
  ASSERT_EQ(ours.size(), reference.size()) << what;
  EXPECT_TRUE(ours == reference) << what << ": largest difference " << maxDifference(ours, reference);
}

}  // namespace

TEST(FrameConverter, FormatTable) {
  LogCapture log;
  struct Row {
    uint32_t code;
    int avFormat;
    int bytesPerPixel;
  };
  // Y420 lists 2 bytes per pixel, which is the value bytesPerPixelForFormat is expected to answer
  // for the planar format.
  const Row rows[] = {
      {kPixelFormat32ARGB, AV_PIX_FMT_ARGB, 4}, {kPixelFormat2vuy, AV_PIX_FMT_UYVY422, 2},
      {kPixelFormatABGR, AV_PIX_FMT_ABGR, 4},   {kPixelFormatBGRA, AV_PIX_FMT_BGRA, 4},
      {kPixelFormatRGBA, AV_PIX_FMT_RGBA, 4},   {kPixelFormatY420, AV_PIX_FMT_YUV420P, 2},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(SWScaleAPI::findSWPixelFormat(r.code), r.avFormat) << PixelBuffer::formatName(r.code);
    EXPECT_EQ(SWScaleAPI::bytesPerPixelForFormat(r.code), r.bytesPerPixel);
  }
  // Known formats must look up silently. Only the unknown code below may log.
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(SWScaleAPI::findSWPixelFormat(pixelFormatCode("v210")), -1);
  EXPECT_EQ(SWScaleAPI::bytesPerPixelForFormat(pixelFormatCode("v210")), -1);
  // One message per failed lookup, so two calls give a count of 2.
  EXPECT_EQ(log.count("Format type not found"), 2);
}

TEST(PixelBufferLayout, PlanesFollowTheFirstPlaneStride) {
  struct Row {
    uint32_t format;
    int w, h, stride;
    int planes;
    size_t offset1, offset2, total;
  };
  // Worked values: Y420 6x4 with stride 8 gives a 32-byte luma plane, then two 4-byte-stride
  // chroma planes of 2 rows, so offsets 32 and 40 and a total of 48. At 5x3 with stride 6 the
  // chroma is 3 bytes wide and 2 rows high, giving 18, 24 and 30. NV12 6x4 with stride 6 has one
  // 6-byte-stride chroma plane of 2 rows: 24 plus 12 is 36. 2vuy width 5 rounds up to 6 pixels of
  // 2 bytes, so 12 bytes per row.
  const Row rows[] = {
      {kPixelFormatBGRA, 5, 3, 20, 1, 0, 0, 60},
      {kPixelFormat2vuy, 5, 3, 12, 1, 0, 0, 36},            // odd width: whole pixel pairs
      {kPixelFormatY420, 6, 4, 8, 3, 32, 40, 48},           // chroma stride half the luma stride
      {kPixelFormatY420, 5, 3, 6, 3, 18, 24, 30},           // odd sizes round chroma up
      {kPixelFormat420v, 6, 4, 6, 2, 24, 0, 36},            // NV12: interleaved chroma, same stride
      {kPixelFormatBGRA, 5, 3, 19, 0, 0, 0, 0},             // stride below the width: refused
      {kPixelFormatY420, 6, 4, 7, 0, 0, 0, 0},              // odd I420 stride: refused
      {pixelFormatCode("v210"), 6, 4, 64, 0, 0, 0, 0},      // unknown format
      {kPixelFormatBGRA, 0, 4, 64, 0, 0, 0, 0},             // empty picture
  };
  for (const auto& r : rows) {
    auto l = PixelBuffer::layoutFor(r.format, r.w, r.h, r.stride);
    const std::string what = PixelBuffer::formatName(r.format) + " " + std::to_string(r.w) + "x" +
                             std::to_string(r.h) + "/" + std::to_string(r.stride);
    EXPECT_EQ(l.planeCount, r.planes) << what;
    // Refused layouts report zero planes, and their offsets and size are not checked.
    if (r.planes == 0) continue;
    if (r.planes > 1) {
      EXPECT_EQ(l.offset[1], r.offset1) << what;
    }
    if (r.planes > 2) {
      EXPECT_EQ(l.offset[2], r.offset2) << what;
    }
    EXPECT_EQ(l.totalSize, r.total) << what;
  }
  EXPECT_EQ(PixelBuffer::formatName(kPixelFormat2vuy), "2vuy");
  EXPECT_EQ(PixelBuffer::formatName(kPixelFormat32ARGB), "32");
  // Base address only while locked; locks are counted.
  auto pb = PixelBuffer::create(8, 8, kPixelFormatY420);
  ASSERT_TRUE(pb);
  // Before any lock the base address is null.
  EXPECT_EQ(pb->baseAddress(), nullptr);
  EXPECT_EQ(pb->lockBaseAddress(), PixelBuffer::kSuccess);
  EXPECT_EQ(pb->lockBaseAddress(), PixelBuffer::kSuccess);
  // Two locks and one unlock leave one lock held, so the address stays valid for the next checks.
  EXPECT_EQ(pb->unlockBaseAddress(), PixelBuffer::kSuccess);
  EXPECT_NE(pb->baseAddress(), nullptr);
  // Plane 1 starts right after the 8 luma rows, so its distance from the base is bytesPerRow times
  // 8.
  EXPECT_EQ(static_cast<uint8_t*>(pb->baseAddressOfPlane(1)) - static_cast<uint8_t*>(pb->baseAddress()),
            static_cast<ptrdiff_t>(pb->bytesPerRow()) * 8);
  EXPECT_EQ(pb->unlockBaseAddress(), PixelBuffer::kSuccess);
  // The second unlock balances the two locks, so a third finds nothing locked.
  EXPECT_EQ(pb->unlockBaseAddress(), PixelBuffer::kErrorNotLocked);
  EXPECT_EQ(pb->baseAddress(), nullptr);
  // Caller memory goes back through the release callback, once.
  int released = 0;
  std::vector<uint8_t> memory(64);
  // The returned buffer is not kept. The callback counts only calls that hand back the caller's
  // own pointer, so 1 means exactly one release with the right address.
  PixelBuffer::createWithBytes(4, 4, kPixelFormatBGRA, memory.data(), 16,
                               [&](void* base) { released += base == memory.data(); });
  EXPECT_EQ(released, 1);
}

TEST(FrameConverter, OutputLineSizeAndLength) {
  SWScaleAPI c;
  c.setInputSize({1920, 1080});
  c.setInputFormat(static_cast<int32_t>(kPixelFormat2vuy));
  c.setInputLineSize(3840);
  c.setOutputSize({1280, 720});
  c.setOutputFormat(static_cast<int32_t>(kPixelFormatBGRA));
  // BGRA at 1280 wide is 1280*4 = 5120 bytes per row, and 5120*720 = 3686400 bytes in all.
  EXPECT_EQ(c.outputLineSize(), 5120);
  EXPECT_EQ(c.outputBufferLength(), 3686400);
  c.setOutputFormat(static_cast<int32_t>(kPixelFormatY420));
  // For planar Y420, 1280*720 luma plus two quarter-size chroma planes is 1382400 bytes.
  EXPECT_EQ(c.outputBufferLength(), 1280 * 720 * 3 / 2);  // chroma planes included
}

TEST(FrameConverter, SettersLogChangesOnceAndRebuildOnce) {
  LogCapture log;
  auto input = makePicture(kPixelFormatBGRA, 64, 36);
  std::vector<uint8_t> output(32 * 18 * 4);
  SWScaleAPI c;
  c.setInputSize({64, 36});
  c.setInputFormat(static_cast<int32_t>(kPixelFormatBGRA));
  // 64 pixels of 4 bytes, so a line size of 256 with no padding.
  c.setInputLineSize(256);
  c.setInputBuffer(input.data());
  c.setOutputFormat(static_cast<int32_t>(kPixelFormatBGRA));
  c.setOutputBuffer(output.data());
  c.setScalingQuality(SWScaleAPI::kQualityHigh);
  c.setOutputSize({32, 18});
  // Repeating the same size must neither log again nor mark the context for rebuilding.
  c.setOutputSize({32, 18});
  ASSERT_TRUE(c.convertFrame());
  ASSERT_TRUE(c.convertFrame());
  c.setOutputSize({32, 18});
  ASSERT_TRUE(c.convertFrame());
  // Log lines print sizes as doubles with six decimals, and each must appear once across the three
  // conversions.
  EXPECT_EQ(log.count("SWScale: New output size of 32.000000 x 18.000000"), 1);
  EXPECT_EQ(log.count("SWScale: New input size of 64.000000 x 36.000000"), 1);
  // The format is logged as its numeric code, a decimal integer.
  EXPECT_EQ(log.count("SWScale: New input format of 1111970369"), 1);
  EXPECT_EQ(log.count("SWScale: New scaling quality of High Quality-CPU"), 1);
  EXPECT_EQ(log.count("Create scale context for the conversion fmt:bgra s:64.000000x36.000000 -> "
                      "fmt:bgra s:32.000000x18.000000\n"),
            1);
  // Three conversions with unchanged settings share one context.
  EXPECT_EQ(c.contextsCreated(), 1);
  // Changing only the quality is enough to force a second context.
  c.setScalingQuality(SWScaleAPI::kQualityFast);
  ASSERT_TRUE(c.convertFrame());
  EXPECT_EQ(c.contextsCreated(), 2);
}

TEST(FrameConverter, FrameDrivenConversionMatchesFfmpeg) {
  for (const auto& k : kCases) {
    const std::string what = std::string(k.inName) + " -> " + k.outName + " " + k.flags;
    auto input = makePicture(k.in, k.inW, k.inH);
    auto reference =
        ffmpegScale(input, k.inName, k.inW, k.inH, k.outName, k.outW, k.outH, k.flags, k.extra);
    SWScaleAPI c;
    c.setInputSize({double(k.inW), double(k.inH)});
    c.setInputFormat(static_cast<int32_t>(k.in));
    c.setInputLineSize(PixelBuffer::minBytesPerRow(k.in, k.inW));
    c.setInputBuffer(input.data());
    c.setOutputSize({double(k.outW), double(k.outH)});
    c.setOutputFormat(static_cast<int32_t>(k.out));
    c.setScalingQuality(k.quality);
    // The output is sized from the converter's own outputBufferLength, so a length that disagrees
    // with ffmpeg's frame size fails in expectMatches.
    std::vector<uint8_t> output(static_cast<size_t>(c.outputBufferLength()));
    c.setOutputBuffer(output.data());
    ASSERT_TRUE(c.convertFrame()) << what;
    expectMatches(output, reference, what);
  }
}

TEST(FrameConverter, BufferConversionOfFramesMatchesFfmpegBilinear) {
  // Each case changes formats and sizes on the same converter, so every case checks that its
  // context is rebuilt to match the new frame.
  SWScaleAPI c;  // one converter for every case: the context follows the description
  for (const auto& k : kCases) {
    const std::string what = std::string(k.inName) + " -> " + k.outName;
    // Seed 7 gives pictures that differ from the frame-driven test.
    auto input = makePicture(k.in, k.inW, k.inH, 7);
    auto reference =
        ffmpegScale(input, k.inName, k.inW, k.inH, k.outName, k.outW, k.outH, "bilinear", k.extra);
    HXVideoFrame frame;
    frame.data = input.data();
    frame.setWidth(k.inW);
    frame.setHeight(k.inH);
    frame.setBytesPerRow(PixelBuffer::minBytesPerRow(k.in, k.inW));
    frame.setLength(static_cast<int32_t>(input.size()));
    frame.setCvPixelFormat(k.in);
    // Derived from the row stride, for example 1280/320 = 4 for BGRA and 640/320 = 2 for 2vuy. For
    // planar input the luma stride gives 1, which the max also guarantees as a lower bound.
    frame.setBytesPerPixel(std::max(1, frame.bytesPerRow() / k.inW));
    frame.setFrameTimeStamp(MediaTime::make(1001, 60000));
    frame.setFrameDuration(MediaTime::make(1000, 60000));
    std::vector<uint8_t> output(reference.size());
    // The rectangle's width and height become the output size.
    auto result = c.convertVideoFrame(frame, output.data(), k.out, Rect2D::make(0, 0, k.outW, k.outH));
    // Cleared so the frame no longer points into input once it goes out of scope.
    frame.data = nullptr;
    ASSERT_TRUE(result) << what;
    EXPECT_EQ(result->data, output.data());
    // The result wraps the caller's output memory and is not marked disposable.
    EXPECT_FALSE(result->videoDisposable());
    EXPECT_EQ(result->width(), k.outW);
    EXPECT_EQ(result->height(), k.outH);
    EXPECT_EQ(result->cvPixelFormat(), k.out);
    EXPECT_EQ(result->length(), static_cast<int32_t>(output.size()));
    // Timestamp and duration carry over unchanged from the input frame.
    EXPECT_EQ(result->frameTimeStamp(), MediaTime::make(1001, 60000));
    EXPECT_EQ(result->frameDuration(), MediaTime::make(1000, 60000));
    expectMatches(output, reference, what);
  }
}

TEST(FrameConverter, PaddedRowsConvertLikePackedRows) {
  // 64 pixels of 2vuy are 128 bytes, and 96 bytes of padding make a 224-byte stride.
  const int w = 64, h = 32, padded = w * 2 + 96;
  auto packed = makePicture(kPixelFormat2vuy, w, h);
  // Padding bytes are filled with 0xee, so any read past the row width would change the output.
  std::vector<uint8_t> withPadding(static_cast<size_t>(padded) * h, 0xee);
  for (int y = 0; y < h; ++y) std::memcpy(&withPadding[y * padded], &packed[y * w * 2], w * 2);
  std::vector<uint8_t> a(48 * 24 * 4), b(48 * 24 * 4);
  SWScaleAPI c;
  c.setInputSize({double(w), double(h)});
  c.setInputFormat(static_cast<int32_t>(kPixelFormat2vuy));
  c.setOutputSize({48, 24});
  c.setOutputFormat(static_cast<int32_t>(kPixelFormatBGRA));
  c.setScalingQuality(SWScaleAPI::kQualityMedium);
  c.setInputLineSize(w * 2);
  c.setInputBuffer(packed.data());
  c.setOutputBuffer(a.data());
  ASSERT_TRUE(c.convertFrame());
  c.setInputLineSize(padded);
  c.setInputBuffer(withPadding.data());
  c.setOutputBuffer(b.data());
  ASSERT_TRUE(c.convertFrame());
  // Identical output proves the converter follows the line size and ignores the padding.
  EXPECT_EQ(a, b);
}

TEST(FrameConverter, BufferConversionReusesTheContextUntilTheRectangleChanges) {
  LogCapture log;
  auto input = makePicture(kPixelFormatBGRA, 64, 32);
  HXVideoFrame frame;
  frame.data = input.data();
  frame.setWidth(64);
  frame.setHeight(32);
  // The stride matches the width, 64*4 = 256.
  frame.setBytesPerRow(256);
  frame.setLength(256 * 32);
  frame.setCvPixelFormat(kPixelFormatBGRA);
  frame.setBytesPerPixel(4);
  std::vector<uint8_t> output(64 * 32 * 4);
  SWScaleAPI c;
  ASSERT_TRUE(c.convertVideoFrame(frame, output.data(), kPixelFormatBGRA, Rect2D::make(0, 0, 32, 16)));
  ASSERT_TRUE(c.convertVideoFrame(frame, output.data(), kPixelFormatBGRA, Rect2D::make(0, 0, 32, 16)));
  // A repeated identical rectangle neither refreshes nor creates a context.
  EXPECT_EQ(log.count("refresh swscale context"), 0);
  EXPECT_EQ(c.contextsCreated(), 1);
  ASSERT_TRUE(c.convertVideoFrame(frame, output.data(), kPixelFormatBGRA, Rect2D::make(0, 0, 16, 8)));
  ASSERT_TRUE(c.convertVideoFrame(frame, output.data(), kPixelFormatBGRA, Rect2D::make(0, 0, 16, 8)));
  // A new rectangle refreshes once, and the repeat after it reuses the new context.
  EXPECT_EQ(log.count("refresh swscale context"), 1);
  EXPECT_EQ(c.contextsCreated(), 2);
  frame.data = nullptr;
}

TEST(FrameConverter, PixelBufferInputIsLockedOnlyDuringTheConversion) {
  auto pb = PixelBuffer::create(32, 16, kPixelFormatBGRA);
  HXVideoFrame frame;
  frame.pixelBufferRef = pb;
  frame.setWidth(32);
  frame.setHeight(16);
  frame.setBytesPerRow(pb->bytesPerRow());
  // The stride comes from the pixel buffer, which may pad rows, so the length follows it too.
  frame.setLength(pb->bytesPerRow() * 16);
  frame.setCvPixelFormat(kPixelFormatBGRA);
  frame.setBytesPerPixel(4);
  std::vector<uint8_t> output(16 * 8 * 2);
  SWScaleAPI c;
  EXPECT_TRUE(c.convertVideoFrame(frame, output.data(), kPixelFormat2vuy, Rect2D::make(0, 0, 16, 8)));
  // Conversion locks the buffer only for its own duration and leaves it unlocked afterwards.
  EXPECT_FALSE(pb->isLocked());
}

TEST(FrameConverter, InvalidInputsAnswerNothing) {
  LogCapture log;
  SWScaleAPI c;
  std::vector<uint8_t> pixels(64 * 64 * 4), output(64 * 64 * 4);
  HXVideoFrame frame;
  frame.setWidth(64);
  frame.setHeight(64);
  frame.setBytesPerRow(256);
  frame.setLength(256 * 64);
  frame.setCvPixelFormat(kPixelFormatBGRA);
  frame.setBytesPerPixel(4);

  // frame.data is still null here, so the call fails before any context work.
  EXPECT_FALSE(c.convertVideoFrame(frame, output.data(), kPixelFormatBGRA, Rect2D::make(0, 0, 8, 8)));
  EXPECT_TRUE(log.contains("No video data buffer set"));

  frame.data = pixels.data();
  EXPECT_FALSE(c.convertVideoFrame(frame, nullptr, kPixelFormatBGRA, Rect2D::make(0, 0, 8, 8)));
  EXPECT_TRUE(log.contains("SWScaleAPI::convertVideoFrameWithAVFrame: Output buffer required"));

  // Zero bytes per pixel is refused. It is restored afterwards so the next case fails for its own
  // reason.
  frame.setBytesPerPixel(0);
  EXPECT_FALSE(c.convertVideoFrame(frame, output.data(), kPixelFormatBGRA, Rect2D::make(0, 0, 8, 8)));
  frame.setBytesPerPixel(4);

  // Cleared so the checks below see only messages from the unknown output format.
  log.clear();
  EXPECT_FALSE(c.convertVideoFrame(frame, output.data(), pixelFormatCode("v210"), Rect2D::make(0, 0, 8, 8)));
  EXPECT_TRUE(log.contains("Format type not found"));
  EXPECT_TRUE(log.contains("Unable to create SWScale context"));
  // The unknown output format has no name, so the message prints it as "(null)".
  EXPECT_TRUE(log.contains("Impossible to create scale context for the conversion fmt:bgra s:64x64 -> "
                           "fmt:(null) s:8x8\n"));
  // Afterwards the converter starts afresh.
  EXPECT_TRUE(c.convertVideoFrame(frame, output.data(), kPixelFormatBGRA, Rect2D::make(0, 0, 8, 8)));

  // Frame-driven: an empty output size cannot make a context.
  SWScaleAPI d;
  d.setInputSize({64, 64});
  d.setInputFormat(static_cast<int32_t>(kPixelFormatBGRA));
  d.setInputLineSize(256);
  d.setInputBuffer(pixels.data());
  d.setOutputFormat(static_cast<int32_t>(kPixelFormatBGRA));
  d.setOutputBuffer(output.data());
  // No output size was set, so the context is requested for 0x0 and refused.
  EXPECT_FALSE(d.convertFrame());
  EXPECT_TRUE(log.contains("Impossible to create scale context for the conversion fmt:bgra s:64x64 -> "
                           "fmt:bgra s:0x0\n"));
  // No output memory.
  d.setOutputSize({8, 8});
  // With a valid size but no memory, the failure moves to building the output frame.
  d.setOutputBuffer(nullptr);
  EXPECT_FALSE(d.convertFrame());
  EXPECT_TRUE(log.contains("Failed to create output frame for the conversion fmt:bgra s:64x64 -> "
                           "fmt:bgra s:8x8\n"));
  // Detached before the frame is destroyed, as in the tests above.
  frame.data = nullptr;
}

TEST(FrameConverter, DecodedFrameConversion) {
  auto input = makePicture(kPixelFormatY420, 64, 36, 3);
  auto reference = ffmpegScale(input, "yuv420p", 64, 36, "bgra", 32, 18, "bilinear");
  AVFrame* frame = av_frame_alloc();
  ASSERT_TRUE(frame);
  // Stride 64 equals the width, so the planes lie back to back as in makePicture and ffmpeg's
  // rawvideo input.
  auto layout = PixelBuffer::layoutFor(kPixelFormatY420, 64, 36, 64);
  // The AVFrame borrows the test's bytes and allocates no picture buffers of its own.
  for (int p = 0; p < 3; ++p) {
    frame->data[p] = input.data() + layout.offset[p];
    frame->linesize[p] = layout.bytesPerRow[p];
  }
  frame->width = 64;
  frame->height = 36;
  frame->format = AV_PIX_FMT_YUV420P;
  std::vector<uint8_t> output(reference.size());
  SWScaleAPI c;
  auto result = c.convertVideoFrameWithAVFrame(frame, output.data(), kPixelFormatBGRA, Rect2D::make(0, 0, 32, 18));
  // Freed before the checks. The result must stay valid, since it points into output.
  av_frame_free(&frame);
  ASSERT_TRUE(result);
  // 32 BGRA pixels give 128 bytes per row, and 128*18 = 2304 bytes in all.
  EXPECT_EQ(result->bytesPerRow(), 128);
  EXPECT_EQ(result->bytesPerPixel(), 4);
  EXPECT_EQ(result->length(), 128 * 18);
  expectMatches(output, reference, "yuv420p AVFrame -> bgra");
}

TEST(FrameConverter, GrowingOutputOnOneConverterStaysInsideItsBuffer) {
  // The output length follows the new size, not the line size of the previous picture.
  auto f = std::make_shared<HXVideoFrame>();
  auto input = makePicture(kPixelFormatBGRA, 32, 32);
  ASSERT_TRUE([&] {
    f->setWidth(32);
    f->setHeight(32);
    f->setBytesPerRow(128);
    f->setLength(128 * 32);
    f->setCvPixelFormat(kPixelFormatBGRA);
    // The frame gets its own copy of the pixels, and the lambda returns whether copying succeeded.
    return f->copyDataBuffer(input.data());
  }());
  auto shared = std::make_shared<SWScaleAPI>();
  f->setFrameConverter(shared);
  ASSERT_TRUE(f->convertFrameToSize({16, 16}, kPixelFormatBGRA, 1));
  // Going from 16x16 to 96x96 on the shared converter, the length must come from the new size,
  // 96*96*4 = 36864 bytes.
  ASSERT_TRUE(f->convertFrameToSize({96, 96}, kPixelFormatBGRA, 1));
  EXPECT_EQ(f->length(), 96 * 96 * 4);
}

TEST(AvCheck, NamesTheCallAndTheError) {
  // Non-negative results pass through unchanged.
  EXPECT_EQ(checkAv(5, "avio_read"), 5);
  try {
    checkAv(-EINVAL, "av_image_fill_arrays");
    FAIL() << "no exception";
  } catch (const AvError& e) {
    EXPECT_EQ(e.code(), -EINVAL);
    EXPECT_EQ(e.call(), "av_image_fill_arrays");
    // The message joins the call name, the libav error text and the numeric code.
    EXPECT_STREQ(e.what(), "av_image_fill_arrays: Invalid argument (-22)");
  }
  // A null pointer from an allocator is reported as the same exception type.
  EXPECT_THROW(checkAvPtr<AVFrame>(nullptr, "av_frame_alloc"), AvError);
  EXPECT_EQ(avErrorText(AVERROR_EOF), "End of file");
}
