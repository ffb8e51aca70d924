// The "Export to MP4" work: recordings made by the ffmpeg program (FLV, and HLS left
// without its end tag) remuxed into MP4 files, numbered names, and damaged sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "encoding/HXFFmpegUtils.h"
#include "foundation/HXExtrasManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "replay/ExportTestSupport.h"
#include "replay/HXMP4Remux.h"
#include "support/FFmpegTool.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Pairs the temporary folder and ffmpeg object that FFmpegTool supplies with an HXMP4Remux built
// over that object. The base is constructed first, so *ffmpeg already exists when the remux is
// made. The default program is the system ffmpeg, and DamagedSourcesFail passes a path with no
// program behind it.
struct Remux : FFmpegTool {
  std::unique_ptr<HXMP4Remux> remux;

  explicit Remux(std::string program = "/usr/bin/ffmpeg") : FFmpegTool(std::move(program)) {
    remux = std::make_unique<HXMP4Remux>(*ffmpeg);
  }
};

// Three seconds of 320x180 test picture at 30 fps with a 48 kHz tone, encoded as H.264 and AAC. A
// keyframe comes every 30 frames, one a second, and -shortest ends at the shorter stream.
// expectMp4 therefore expects 3.0 s.
const std::vector<std::string> kAv = {"-f", "lavfi", "-i", "testsrc=s=320x180:r=30:d=3", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=48000:d=3", "-c:v", "libx264", "-preset",
                                      "ultrafast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"};

// Appends the output options and path to a copy of kAv. For example, av({"-f", "flv", flv}) ends
// the argument list with the FLV path, and makeMedia puts its own flags in front.
std::vector<std::string> av(std::vector<std::string> tail) {
  std::vector<std::string> a = kAv;
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}

// Reads the whole file as raw bytes; the tests use it for playlist text and for cutting an FLV.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A failed ASSERT here returns from this helper only, and SCOPED_TRACE tags every failure with the
// path. ffprobe lists MP4 under a combined format name, so the check looks for "mp4" inside it
// rather than comparing the whole name. The duration may differ by up to 0.3 s.
void expectMp4(const std::string& path, double seconds) {
  SCOPED_TRACE(path);
  const auto p = exporttest::probe(path);
  ASSERT_TRUE(p.is_object());
  EXPECT_NE(p["format"].value("format_name", "").find("mp4"), std::string::npos);
  EXPECT_EQ(exporttest::stream(p, "video").value("codec_name", ""), "h264");
  EXPECT_EQ(exporttest::stream(p, "audio").value("codec_name", ""), "aac");
  EXPECT_NEAR(exporttest::durationOf(p), seconds, 0.3);
}

}  // namespace

TEST(MP4RemuxTest, OutputChecks) {
  Remux r;
  fs::create_directories(r.dir.path() / "folder.mp4");
  struct {
    std::string path;
    std::optional<std::string> error;
  } cases[] = {
      {(r.dir.path() / "missing" / "a.mp4").string(), HXMP4Remux::kInvalidOutputPath},
      {r.dir.file("a.mov"), HXMP4Remux::kInvalidFileName},
      {r.dir.file("a"), HXMP4Remux::kInvalidFileName},
      {r.dir.file("folder.mp4"), HXMP4Remux::kOutputIsFolder},
      {r.dir.file("fresh.mp4"), std::nullopt},
  };
  for (auto c : cases) {
    std::string path = c.path;
    EXPECT_EQ(r.remux->validateOutputFile(path), c.error) << c.path;
    EXPECT_EQ(path, c.path);
  }
}

// The source name holds a blank. Each pass asks for output.mp4 again, and because the previous run
// left its file, the name moves to the next free number: output.mp4, then output_1.mp4, then
// output_2.mp4.
TEST(MP4RemuxTest, FlvRecordingToNumberedMp4Names) {
  Remux r;
  const std::string flv = r.dir.file("stream archive.flv");
  ASSERT_TRUE(exporttest::makeMedia(av({"-f", "flv", flv})));
  for (const char* expected : {"output.mp4", "output_1.mp4", "output_2.mp4"}) {
    std::string out = r.dir.file("output.mp4");
    ASSERT_EQ(r.remux->validateOutputFile(out), std::nullopt);
    EXPECT_EQ(fs::path(out).filename(), expected);
    std::string in = flv;
    std::vector<float> progress;
    // Success is std::nullopt. The progress values are collected but not checked, and an FLV input
    // path comes back unchanged.
    EXPECT_EQ(r.remux->run(in, out, [&](float p) { progress.push_back(p); }), std::nullopt);
    EXPECT_EQ(in, flv);
    expectMp4(out, 3.0);
  }
}

// omit_endlist writes the playlist as a recording still in progress. run points `in` at
// modified.m3u8 beside it, a copy with "\n#EXT-X-ENDLIST" appended, and remuxes from that copy.
// The folder name holds a blank and "m3u8" to test path handling.
TEST(MP4RemuxTest, UnterminatedHlsIsClosedInACopyFirst) {
  Remux r;
  const fs::path folder = r.dir.path() / "hls m3u8 folder";
  fs::create_directories(folder);
  const std::string open = (folder / "live.m3u8").string();
  ASSERT_TRUE(exporttest::makeMedia(
      av({"-f", "hls", "-hls_time", "1", "-hls_list_size", "0", "-hls_flags", "omit_endlist", open})));
  ASSERT_EQ(readText(open).find("#EXT-X-ENDLIST"), std::string::npos);
  std::string in = open;
  std::string out = r.dir.file("replay.mp4");
  EXPECT_EQ(r.remux->run(in, out, nullptr), std::nullopt);
  EXPECT_EQ(in, (folder / "modified.m3u8").string());
  EXPECT_NE(readText(in).find("\n#EXT-X-ENDLIST"), std::string::npos);
  EXPECT_EQ(readText(open).find("#EXT-X-ENDLIST"), std::string::npos);  // the recording itself is untouched
  expectMp4(out, 3.0);

  // A closed playlist is remuxed from itself.
  fs::remove(in);
  // A normally finished playlist already carries its end tag. Because the earlier copy was removed
  // above, the exists check shows that no new copy was made.
  const std::string closed = (folder / "closed.m3u8").string();
  ASSERT_TRUE(exporttest::makeMedia(av({"-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                                        "-hls_segment_filename", (folder / "c%d.ts").string(), closed})));
  in = closed;
  out = r.dir.file("closed.mp4");
  EXPECT_EQ(r.remux->run(in, out, nullptr), std::nullopt);
  EXPECT_EQ(in, closed);
  EXPECT_FALSE(fs::exists(folder / "modified.m3u8"));
}

TEST(MP4RemuxTest, DamagedSourcesFail) {
  Remux r;
  const std::string flv = r.dir.file("full.flv");
  ASSERT_TRUE(exporttest::makeMedia(av({"-f", "flv", flv})));
  // Cut off after its first tags.
  const std::string truncated = r.dir.file("truncated.flv");
  {
    const std::string bytes = readText(flv);
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, 700);
  }
  std::string in = truncated;
  std::string out = r.dir.file("truncated.mp4");
  EXPECT_EQ(r.remux->run(in, out, nullptr), std::string(HXMP4Remux::kRemuxFailed));

  // A playlist whose later segments are lost: its text is as large as ever, the media
  // that reaches the MP4 is not.
  const fs::path folder = r.dir.path() / "lost";
  fs::create_directories(folder);
  const std::string playlist = (folder / "rec.m3u8").string();
  ASSERT_TRUE(exporttest::makeMedia(av({"-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                                        "-hls_segment_filename", (folder / "s%d.ts").string(), playlist})));
  // With one-second segments and a three-second recording, the segments should be s0.ts to s2.ts.
  // Removing the later two leaves about a second of media behind a full playlist.
  fs::remove(folder / "s1.ts");
  fs::remove(folder / "s2.ts");
  in = playlist;
  out = r.dir.file("lost.mp4");
  EXPECT_EQ(r.remux->run(in, out, nullptr), std::string(HXMP4Remux::kRemuxFailed));

  // No program: nothing is launched and the export fails at the check.
  Remux missing("/nonexistent/ffmpeg");
  in = flv;
  // The missing-program fixture has its own folder; the input FLV stays in r's folder.
  out = missing.dir.file("none.mp4");
  EXPECT_EQ(missing.remux->run(in, out, nullptr), std::string(HXMP4Remux::kRemuxFailed));
}
