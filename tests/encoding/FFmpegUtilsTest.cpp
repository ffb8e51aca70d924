// The ffmpeg job runner: argument vectors, progress parsing, refusals, the exit status
// of real jobs, set-up and the HDR check (inputs made by the ffmpeg program).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encoding/EncoderTestSupport.h"
#include "encoding/HXFFmpegOptions.h"
#include "encoding/HXFFmpegProgressHandler.h"
#include "encoding/HXFFmpegUtils.h"
#include "foundation/HXExtrasManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "support/Eventually.h"
#include "support/FFmpegTool.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

using Tool = FFmpegTool;

// Prepends quiet and overwrite flags to the given ffmpeg arguments, with a 120 s limit. A failed
// ASSERT here ends only this helper, so the calling test carries on and fails in its later checks.
void makeMedia(const Args& arguments) {
  Process::Options options;
  options.executable = "ffmpeg";
  options.arguments = {"-hide_banner", "-loglevel", "error", "-y"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.timeout = std::chrono::seconds(120);
  const auto result = Process::run(options);
  ASSERT_TRUE(result.succeeded()) << result.standardError;
}

}  // namespace

// Remuxing adds aac_adtstoasc only for .m3u8 and .ts inputs. Transcoding always starts with the
// fixed head; options append -r, -b:v or a second -pix_fmt, and the output comes last. Paths with
// spaces remain single, unquoted elements.
TEST(FFmpegUtilsTest, ArgumentVectors) {
  HXFFmpegOptions social;
  social.setFps(30);
  social.setVideo_bitrate(2500000);
  HXFFmpegOptions pix;
  pix.setPix_fmt("yuv422p");
  const Args transcodeHead = {"-y", "-i", "in put.mov", "-strict", "-2", "-c:v", "libx264", "-profile:v", "main",
                              "-level:v", "4.1", "-preset", "fast", "-c:a", "aac", "-ar", "48000", "-ac", "2",
                              "-pix_fmt", "yuv420p"};
  // Appends the case-specific tail to a copy of the shared transcode head.
  auto with = [&](Args tail) {
    Args all = transcodeHead;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    Args got, want;
  } cases[] = {
      {HXFFmpegUtils::args(HXFFmpegUtils::remuxArguments("/r/a.m3u8"), "/r/a.m3u8", "/o.mp4", nullptr),
       {"-y", "-i", "/r/a.m3u8", "-bsf:a", "aac_adtstoasc", "-codec", "copy", "/o.mp4"}},
      {HXFFmpegUtils::args(HXFFmpegUtils::remuxArguments("/r/b.ts"), "/r/b.ts", "/o.mp4", nullptr),
       {"-y", "-i", "/r/b.ts", "-bsf:a", "aac_adtstoasc", "-codec", "copy", "/o.mp4"}},
      {HXFFmpegUtils::args(HXFFmpegUtils::remuxArguments("/r/c.flv"), "/r/c.flv", "/o.mp4", nullptr),
       {"-y", "-i", "/r/c.flv", "-codec", "copy", "/o.mp4"}},
      {HXFFmpegUtils::args(HXFFmpegUtils::kTranscodeArguments, "in put.mov", "out put.mp4", nullptr),
       with({"out put.mp4"})},
      {HXFFmpegUtils::args(HXFFmpegUtils::kTranscodeArguments, "in put.mov", "o.mp4", &social),
       with({"-r", "30", "-b:v", "2500000", "o.mp4"})},
      {HXFFmpegUtils::args(HXFFmpegUtils::kTranscodeArguments, "in put.mov", "o.mp4", &pix),
       with({"-pix_fmt", "yuv422p", "o.mp4"})},
      {HXFFmpegUtils::args("x", "i.png", "o.jpg", nullptr), {"-y", "-i", "i.png", "o.jpg"}},
  };
  // Comparing whole vectors prints both sides on a mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FFmpegUtilsTest, ProgressFromOutputChunks) {
  std::vector<float> reported;
  HXFFmpegProgressHandler handler([&](float p) { reported.push_back(p); });
  // The 100 s duration is read here and first reported as 0.
  handler.update("Input #0, mov\n  Duration: 00:01:40.00, start: 0.000000, bitrate: 9 kb/s\n");
  // The tool ends its progress line with a carriage return.
  handler.update("frame=  10 fps=0.0 q=-1.0 size=  1kB time=00:00:25.00 bitrate=1.0kbits/s\r");
  handler.update("frame=  11 (no stamp here)\r");
  handler.update("");  // end of output: no report
  handler.update("size=  9kB time=00:01:50.00 bitrate\r");
  // A line without a stamp repeats the last value, and an empty chunk reports nothing. 110 s
  // against 100 s gives 110, showing that the value is not clamped.
  EXPECT_EQ(reported, (std::vector<float>{0.0f, 25.0f, 25.0f, 110.0f}));

  // Stamps cut by the pipe's reads are read whole with the next chunk.
  std::vector<float> cut;
  HXFFmpegProgressHandler split([&](float p) { cut.push_back(p); });
  split.update("Input #0, mov\n  Durat");
  split.update("ion: 00:00:10.00, start: 0.000000\nframe=  5 time=00:00:0");
  split.update("5.00 bitrate=1.0kbits/s\rframe=  9 time=00:0");
  // With a 10 s duration, the stamp 00:00:05.00, completed only in the third chunk, gives 50.
  EXPECT_EQ(cut, (std::vector<float>{0.0f, 0.0f, 50.0f}));

  std::vector<float> unknown;
  HXFFmpegProgressHandler na([&](float p) { unknown.push_back(p); });
  na.update("  Duration: N/A, start: 0.0\n");
  na.update("time=00:00:05.00");
  // With no known duration, progress stays at 0.
  EXPECT_EQ(unknown, (std::vector<float>{0.0f, 0.0f}));

  struct {
    const char* text;
    int64_t ms;
  } times[] = {{"00:00:25.00", 25000}, {"01:02:03.45", 3723450}, {"30:00:00.00", 108000000},
               {"00:61:00.00", 0},     {"1:00:00.00", 0},        {"garbage", 0}};
  // 01:02:03.45 is 3600000 + 120000 + 3000 + 450 ms = 3723450. Minutes over 59, a one-digit hour
  // or non-numeric text give 0, while 30 hours is accepted.
  for (const auto& t : times) EXPECT_EQ(HXFFmpegProgressHandler::longFromString(t.text), t.ms) << t.text;
}

TEST(FFmpegUtilsTest, RefusesExistingOutputAndMissingProgram) {
  Tool tool;
  const std::string existing = tool.dir.file("exists.mp4");
  std::ofstream(existing) << "keep";
  bool called = false, ok = true;
  // An existing output is refused at once: no job is returned, the callback reports false, and the
  // file's content stays as written.
  EXPECT_EQ(tool.ffmpeg->remux(tool.dir.file("in.flv"), existing, [&](bool s) { called = true, ok = s; }, nullptr),
            nullptr);
  EXPECT_TRUE(called);
  EXPECT_FALSE(ok);
  std::ifstream in(existing);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");

  Tool missing("/nonexistent/ffmpeg");
  called = false;
  // With the program missing, the job is likewise refused with a false callback, and identify
  // gives no value.
  EXPECT_EQ(missing.ffmpeg->transcode("a", missing.dir.file("o.mp4"), nullptr, [&](bool s) { called = true, ok = s; },
                                      nullptr),
            nullptr);
  EXPECT_TRUE(called);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(missing.ffmpeg->identify({"-version"}).has_value());
}

TEST(FFmpegUtilsTest, SetUpAnnouncesReadinessAlsoWhenItFails) {
  for (const bool present : {true, false}) {
    Tool tool(present ? "/usr/bin/ffmpeg" : "/nonexistent/ffmpeg");
    std::vector<nlohmann::json> posted;
    tool.center.addObserver(HXFFmpegUtils::kReadyNotification, nullptr,
                            [&](const Notification& n) { posted.push_back(n.userInfo()); });
    tool.ffmpeg->setupAndUpdate(std::nullopt);
    EXPECT_EQ(tool.ffmpeg->ready(), present);
    ASSERT_EQ(posted.size(), 1u);
    // Exactly one readiness notice is posted whether or not the program exists. The default
    // !present makes a missing "ready" key fail the check.
    EXPECT_EQ(posted[0].value("ready", !present), present);
  }
}

TEST(FFmpegUtilsTest, TranscodeReportsProgressAndExitStatus) {
  Tool tool;
  const std::string clip = tool.dir.file("clip one.mov");
  // Builds a 2 s clip in MPEG-4 video and PCM audio, so the transcode must re-encode both streams.
  makeMedia({"-f", "lavfi", "-i", "testsrc=s=160x90:r=25:d=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v", "mpeg4",
             "-c:a", "pcm_s16le", "-shortest", clip});
  std::atomic<bool> done{false}, ok{false};
  std::atomic<float> last{0.0f};
  const std::string out = tool.dir.file("out put.mp4");
  auto job = tool.ffmpeg->transcode(clip, out, nullptr, [&](bool s) { ok = s, done = true; },
                                    [&](float p) { last = p; });
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_TRUE(ok);
  // Progress is a percentage, so passing 50 shows that stamps were parsed against the probed
  // duration.
  EXPECT_GT(last.load(), 50.0f);
  const auto probe = enctest::ffprobe(out, {"-show_streams"});
  ASSERT_TRUE(probe.is_object());
  EXPECT_EQ(probe["streams"][0].value("codec_name", ""), "h264");

  // A source that is no media: the job fails and leaves no partial output behind.
  const std::string junk = tool.dir.file("junk.mov");
  // 5000 bytes of 'x' form no media container the program can read.
  std::ofstream(junk) << std::string(5000, 'x');
  done = false;
  ok = true;
  const std::string failed = tool.dir.file("failed.mp4");
  ASSERT_NE(tool.ffmpeg->transcode(junk, failed, nullptr, [&](bool s) { ok = s, done = true; }, nullptr), nullptr);
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(fs::exists(failed));
}

TEST(FFmpegUtilsTest, CancelEndsAJobAsFailed) {
  Tool tool;
  // A source nobody writes to: the program waits on it until it is told to stop.
  const std::string fifo = tool.dir.file("never.flv");
  // Opening a FIFO for reading blocks until a writer appears, so the job stays stuck until it is
  // cancelled.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false}, ok{true};
  const std::string out = tool.dir.file("cancelled.mp4");
  auto job = tool.ffmpeg->remux(fifo, out, [&](bool s) { ok = s, done = true; }, nullptr);
  ASSERT_NE(job, nullptr);
  EXPECT_FALSE(done.load());
  HXFFmpegUtils::cancel(job);
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(fs::exists(out));
  // Cancelling a finished job or null is expected to do nothing, and neither may crash.
  HXFFmpegUtils::cancel(job);  // ended: nothing happens
  HXFFmpegUtils::cancel(nullptr);
}

TEST(FFmpegUtilsTest, HdrCheckAndDurationFromTheProber) {
  Tool tool;
  const std::string sdr = tool.dir.file("sdr clip.mp4");
  const std::string hdr = tool.dir.file("hdr clip.mkv");
  makeMedia({"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=1.5", "-c:v", "libx264", "-pix_fmt", "yuv420p", sdr});
  // Tagged as 10-bit BT.2020 with the SMPTE 2084 transfer; FFV1 keeps these tags in the Matroska
  // file.
  makeMedia({"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=1", "-c:v", "ffv1", "-pix_fmt", "yuv420p10le",
             "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", hdr});
  EXPECT_FALSE(tool.ffmpeg->checkForHDR(sdr));
  EXPECT_TRUE(tool.ffmpeg->checkForHDR(hdr));
  // A file URL with "%20" for its spaces names the same file.
  EXPECT_TRUE(tool.ffmpeg->checkForHDR("file://" + tool.dir.file("hdr%20clip.mkv")));
  EXPECT_FALSE(tool.ffmpeg->checkForHDR(tool.dir.file("missing.mkv")));
  const auto seconds = tool.ffmpeg->durationSeconds(sdr);
  ASSERT_TRUE(seconds.has_value());
  // The SDR clip was made 1.5 s long; the tolerance allows for frame rounding.
  EXPECT_NEAR(*seconds, 1.5, 0.1);
  EXPECT_FALSE(tool.ffmpeg->durationSeconds(tool.dir.file("missing.mkv")).has_value());
}
