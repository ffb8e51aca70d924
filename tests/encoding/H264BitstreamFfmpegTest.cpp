// The reader against the ffmpeg program's trace_headers on libx264 streams, round trips,
// and the SPS rewrite decoded back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "H264TestSupport.h"
#include "encoding/H264Bitstream.h"
#include "encoding/HXh264Bitstream.h"
#include "platform/Process.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Stream files in the fixtures directory's h264 folder; each test below loops over all ten.
const char* const kFixtures[] = {
    "baseline_l30",     "baseline_l31_range", "main_l31_aud_weight", "main_l40_crop", "high_l40_hrd_vbr",
    "high_l41_hrd_cbr", "high_l51_interlaced", "high_l40_cqm",       "high10_l41",    "high422_l41",
};

fs::path fixture(const std::string& name) { return fs::path(STREVIO_FIXTURES_DIR) / "h264" / (name + ".h264"); }

// One traced syntax element: its bit offset from the start of the NAL unit, its name with index
// and record prefix removed, and its value. The defaulted equality lets ASSERT_EQ compare whole
// unit traces.
struct Element {
  long bit;
  std::string name;
  long long value;
  bool operator==(const Element&) const = default;
};

// Lets gtest print the differing elements when two unit traces don't match.
std::ostream& operator<<(std::ostream& os, const Element& e) {
  return os << e.bit << " " << e.name << " = " << e.value;
}

using UnitTrace = std::vector<Element>;

// ffmpeg's names of the elements whose record name here is an older one.
const std::map<std::string, std::string> kRenamed = {
    {"max_num_ref_frames", "num_ref_frames"},
    {"gaps_in_frame_num_allowed_flag", "gaps_in_frame_num_value_allowed_flag"},
    {"max_num_reorder_frames", "num_reorder_frames"},
    {"bottom_field_pic_order_in_frame_present_flag", "pic_order_present_flag"},
    {"num_ref_idx_l0_default_active_minus1", "num_ref_idx_l0_active_minus1"},
    {"num_ref_idx_l1_default_active_minus1", "num_ref_idx_l1_active_minus1"},
    {"ref_pic_list_modification_flag_l0", "ref_pic_list_reordering_flag_l0"},
    {"ref_pic_list_modification_flag_l1", "ref_pic_list_reordering_flag_l1"},
    {"modification_of_pic_nums_idc", "reordering_of_pic_nums_idc"},
    {"separate_colour_plane_flag", "residual_colour_transform_flag"},
};

// Drops an array index and the spaces before it, so both traces name an entry such as
// "bit_rate_value_minus1[1]" as "bit_rate_value_minus1".
std::string withoutIndex(std::string name) {
  auto at = name.find('[');
  if (at != std::string::npos) name.erase(at);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// Runs the named program, ffmpeg by default, with a 120-second timeout; the trace is read from the
// result's standard error.
Process::Result run(const std::vector<std::string>& arguments, const std::string& program = "ffmpeg") {
  Process::Options options;
  options.executable = program;
  options.arguments = arguments;
  options.timeout = std::chrono::seconds(120);
  return Process::run(options);
}

// Frames of a stream and of its reference decoded in the same ffmpeg run as the trace:
// their MD5 lists land in these files.
struct DecodeAlongside {
  // The unmodified stream, decoded as ffmpeg's second input.
  fs::path reference;
  // framemd5 output for the stream under test.
  fs::path streamMd5s;
  // framemd5 output for the reference.
  fs::path referenceMd5s;
};

// One element list per NAL unit of the stream's packets, SEI left out. One ffmpeg run
// per stream: starting the program costs more than the work itself.
std::vector<UnitTrace> ffmpegTrace(const fs::path& stream, const DecodeAlongside* decode = nullptr) {
  // -nostats keeps progress lines out of standard error, which is where the trace is parsed.
  std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-nostats", "-i", stream.string()};
  if (decode) arguments.insert(arguments.end(), {"-i", decode->reference.string()});
  // The stream is copied, not decoded, through the trace_headers filter into the null muxer, so
  // only its headers are printed.
  arguments.insert(arguments.end(), {"-map", "0:v", "-c:v", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
  // With a reference, both inputs are also decoded and every frame's MD5 is written: the stream's
  // to streamMd5s and the reference's to referenceMd5s.
  if (decode)
    arguments.insert(arguments.end(), {"-map", "0:v", "-f", "framemd5", decode->streamMd5s.string(), "-map", "1:v",
                                       "-f", "framemd5", decode->referenceMd5s.string()});
  auto result = run(arguments);
  EXPECT_TRUE(result.succeeded()) << result.standardError;
  // Element lines carry the bit position, the name, the raw bits and " = " with the decimal value.
  static const std::regex element(R"(^(\d+)\s+(\S+)\s+[01]+ = (-?\d+)$)");
  std::vector<UnitTrace> units;
  bool inPackets = false;
  std::istringstream lines(result.standardError);
  for (std::string line; std::getline(lines, line);) {
    // Removes the "[trace_headers ...] " prefix up to the first "] ", leaving the bare element
    // text.
    if (line.rfind("[trace_headers", 0) == 0) line = line.substr(line.find("] ") + 2);
    // Elements traced before the first packet header are skipped; from then on every matching line
    // counts.
    if (line.rfind("Packet: ", 0) == 0) inPackets = true;
    std::smatch m;
    if (!inPackets || !std::regex_match(line, m, element)) continue;
    std::string name = withoutIndex(m[2]);
    if (name == "cabac_alignment_one_bit") continue;  // slice data, not parsed here
    if (auto it = kRenamed.find(name); it != kRenamed.end()) name = it->second;
    // Each NAL unit's trace starts with forbidden_zero_bit, so that element opens a new list.
    if (name == "forbidden_zero_bit") units.emplace_back();
    // An element seen before any unit's first bit has no list to join.
    if (units.empty()) continue;
    units.back().push_back({std::stol(m[1]), name, std::stoll(m[3])});
  }
  // The third element is nal_unit_type, and type 6 is SEI, which unitsWithoutSei also removes on
  // our side.
  std::erase_if(units, [](const UnitTrace& u) { return u.size() > 2 && u[2].value == 6; });
  return units;
}

// Our trace of one unit, as elements with the record prefixes and index texts removed.
UnitTrace ourTrace(BitstreamContext* ctx, const Bytes& unit, int* result) {
  // The trace goes to a captured file, and the reader's return value (bytes consumed, or negative)
  // comes back through result.
  std::string text = h264test::captureFile([&](std::FILE* f) {
    ctx->traceFile = f;
    *result = h264TraceNal(ctx, unit.data(), static_cast<int>(unit.size()));
  });
  // Cleared so that later reads on this context don't write to the captured file.
  ctx->traceFile = nullptr;
  // Our lines read "byte.bit: record->name: value " with a trailing space; the bit is counted from
  // 8 at the byte's most significant end.
  static const std::regex line(R"(^(\d+)\.(\d): (.+): (-?\d+) $)");
  UnitTrace out;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    // Each trace line must parse. One that doesn't fails the test, and the remaining lines are
    // still collected.
    if (!std::regex_match(l, m, line)) {
      ADD_FAILURE() << "trace line: " << l;
      continue;
    }
    std::string label = withoutIndex(m[3]);
    // Keeps the text after the last '.' or '>', so "sps->vui.timing_info_present_flag" becomes
    // "timing_info_present_flag", as ffmpeg names it.
    auto dot = label.find_last_of(".>");
    if (dot != std::string::npos) label = label.substr(dot + 1);
    // Converts to ffmpeg's absolute bit offset: "0.8" is bit 0, "0.5" is bit 3 and "1.8" is bit 8.
    out.push_back({std::stol(m[1]) * 8 + 8 - std::stol(m[2]), label, std::stoll(m[4])});
  }
  return out;
}

std::vector<Bytes> unitsWithoutSei(const Bytes& stream) {
  auto units = h264test::splitAnnexB(stream);
  // The low five header bits are nal_unit_type. Empty units have no header to test and are dropped
  // along with SEI (type 6).
  std::erase_if(units, [](const Bytes& u) { return u.empty() || (u[0] & 0x1F) == 6; });
  return units;
}

void expectMatchesFfmpeg(const fs::path& stream, const std::string& what, const DecodeAlongside* decode = nullptr) {
  auto expected = ffmpegTrace(stream, decode);
  auto units = unitsWithoutSei(h264test::readFile(stream));
  // Both sides drop SEI, so the i-th unit here must be the i-th unit traced by ffmpeg.
  ASSERT_EQ(units.size(), expected.size()) << what;
  ASSERT_GE(units.size(), 6u) << what;  // SPS, PPS and a slice per frame at least
  // One context serves the whole stream, so each slice finds the SPS and PPS read before it.
  auto ctx = h264test::newContext();
  for (size_t i = 0; i < units.size(); ++i) {
    int result = 0;
    UnitTrace ours = ourTrace(ctx.get(), units[i], &result);
    // A fully parsed unit returns its own size.
    EXPECT_EQ(result, static_cast<int>(units[i].size())) << what << " unit " << i;
    ASSERT_GE(ours.size(), 3u) << what << " unit " << i;
    ASSERT_EQ(ours, expected[i]) << what << " unit " << i;
  }
}


// Decoded frames' MD5s that ffmpeg wrote to `file` (its framemd5 format).
std::vector<std::string> md5Column(const fs::path& file) {
  std::vector<std::string> md5s;
  std::ifstream lines(file);
  for (std::string l; std::getline(lines, l);)
    if (!l.empty() && l[0] != '#') md5s.push_back(l.substr(l.find_last_of(',') + 1));
  return md5s;
}

}  // namespace

TEST(H264BitstreamFfmpeg, ElementsMatchTraceHeaders) {
  for (const char* name : kFixtures) expectMatchesFfmpeg(fixture(name), name);
}

TEST(H264BitstreamFfmpeg, ReadWriteReadRoundTrips) {
  for (const char* name : kFixtures) {
    // SEI is left out because the writer refuses type 6 units.
    auto units = unitsWithoutSei(h264test::readFile(fixture(name)));
    auto ctx = h264test::newContext();
    for (size_t i = 0; i < units.size(); ++i) {
      const Bytes& unit = units[i];
      ASSERT_EQ(h264ReadNal(ctx.get(), unit.data(), static_cast<int>(unit.size())), static_cast<int>(unit.size()))
          << name << " unit " << i;
      int type = unit[0] & 0x1F;
      // The slice header is kept to compare with the one read back from the written unit.
      SliceHeader sh = ctx->sh;
      // Leaves room for emulation prevention bytes and for the writer's rule that the RBSP fit in
      // three quarters of the capacity.
      Bytes out(unit.size() * 2 + 64);
      int n = h264WriteNal(ctx.get(), out.data(), static_cast<int>(out.size()));
      ASSERT_GT(n, 0) << name << " unit " << i;
      // The writer's first byte is a leading zero and not part of the unit.
      Bytes written(out.begin() + 1, out.begin() + n);
      // CAVLC slice data starts inside a byte and is kept only from the next byte on.
      bool exact = !((type == 1 || type == 5) && !ctx->pps.entropy_coding_mode_flag);
      // CABAC slice data is byte aligned, so every unit except a CAVLC slice must come back byte
      // for byte.
      if (exact) {
        EXPECT_EQ(written, unit) << name << " unit " << i;
      }
      // Whatever its bytes, the written unit must parse completely.
      ASSERT_EQ(h264ReadNal(ctx.get(), written.data(), static_cast<int>(written.size())),
                static_cast<int>(written.size()));
      if (type == 1 || type == 5) {
        // For slices, the header read back from the written unit must equal the one read from the
        // fixture.
        EXPECT_EQ(std::memcmp(&sh, &ctx->sh, sizeof sh), 0) << name << " unit " << i;
      }
    }
  }
}

TEST(H264BitstreamFfmpeg, RewriteClearsVuiTimingAndTheStreamStillDecodes) {
  TempDir dir;
  for (const char* name : kFixtures) {
    auto units = h264test::splitAnnexB(h264test::readFile(fixture(name)));
    auto original = h264test::newContext();
    Bytes newSps;
    size_t originalSize = 0;
    for (Bytes& unit : units) {
      // Only SPS units (type 7) are rewritten; every other unit of the stream is kept as it is.
      if ((unit[0] & 0x1F) != 7) continue;
      // The original SPS is read into its own context, which supplies the expected values.
      ASSERT_GT(h264ReadNal(original.get(), unit.data(), static_cast<int>(unit.size())), 0);
      originalSize = unit.size();
      Bytes out(1024);
      std::string trace;
      int n = 0;
      trace = h264test::captureFile([&](std::FILE* f) {
        n = HXh264Bitstream::ModifyH264Bitstream(unit.data(), static_cast<int>(unit.size()), out.data(), 1024, f);
      });
      ASSERT_GT(n, 0) << name;
      // Traced twice: the encoder's SPS, then the rewritten one.
      auto first = trace.find("sps->vui.timing_info_present_flag: ");
      ASSERT_NE(first, std::string::npos);
      // A second occurrence, after the first, must show the flag cleared.
      EXPECT_NE(trace.find("sps->vui.timing_info_present_flag: 0 \n", first + 1), std::string::npos) << name;
      newSps.assign(out.begin(), out.begin() + n);
      // Replaced in place, so joining the units below gives the stream with the rewritten SPS.
      unit = newSps;
    }
    ASSERT_FALSE(newSps.empty()) << name;

    auto rewritten = h264test::newContext();
    ASSERT_EQ(h264ReadNal(rewritten.get(), newSps.data(), static_cast<int>(newSps.size())),
              static_cast<int>(newSps.size()));
    // Expected: the original SPS with the timing flag and its three fields zeroed, and every other
    // field unchanged.
    SeqParameterSet expected = original->sps;
    bool hadTiming = expected.vui.timing_info_present_flag;
    expected.vui.timing_info_present_flag = 0;
    expected.vui.num_units_in_tick = 0;
    expected.vui.time_scale = 0;
    expected.vui.fixed_frame_rate_flag = 0;
    EXPECT_EQ(std::memcmp(&expected, &rewritten->sps, sizeof expected), 0) << name;
    // Dropping timing removes num_units_in_tick, time_scale and fixed_frame_rate_flag (65 bits),
    // so the unit shrinks. Without timing, the rewrite keeps the same size.
    if (hadTiming) {
      EXPECT_LT(newSps.size(), originalSize) << name;
    } else {
      EXPECT_EQ(newSps.size(), originalSize) << name;
    }

    fs::path stream = dir.path() / (std::string(name) + "_rewritten.h264");
    h264test::writeFile(stream, h264test::joinAnnexB(units));
    const DecodeAlongside decode{fixture(name), dir.path() / (std::string(name) + "_rewritten.md5"),
                                 dir.path() / (std::string(name) + ".md5")};
    // The rewritten stream must still match ffmpeg's trace, while the same run decodes it and the
    // fixture.
    expectMatchesFfmpeg(stream, std::string(name) + " rewritten", &decode);
    auto decoded = md5Column(decode.streamMd5s);
    // Each fixture decodes to four frames.
    EXPECT_EQ(decoded.size(), 4u) << name;
    // Identical frame MD5s show that the rewrite left the decoded pictures unchanged.
    EXPECT_EQ(decoded, md5Column(decode.referenceMd5s)) << name;
  }
}

TEST(H264BitstreamFfmpeg, RewriteRefusesWhatItCannotWriteWhole) {
  Bytes sps = h264test::readFile(fs::path(STREVIO_SOURCE_DIR) / "fuzz/corpus/h264/high_l40_hrd_vbr_type7.bin");
  ASSERT_FALSE(sps.empty());
  // Filled with 0xEE so that a write before a refusal would show in the first byte.
  Bytes out(1024, 0xEE);
  std::FILE* devNull = std::fopen("/dev/null", "w");
  struct Case {
    const char* what;
    Bytes input;
    int outSize;
  };
  Bytes truncated(sps.begin(), sps.begin() + 6);
  Bytes pps = h264test::readFile(fs::path(STREVIO_SOURCE_DIR) / "fuzz/corpus/h264/high_l40_hrd_vbr_type8.bin");
  // Each case must give a negative result: 8 bytes of output for a whole SPS, an SPS cut to six
  // bytes, a PPS, and a 0x03 after two zeros followed by 0x07.
  const Case cases[] = {
      {"output too small", sps, 8},
      {"truncated SPS", truncated, 1024},
      {"not an SPS", pps, 1024},
      {"malformed emulation prevention", {0x67, 0x42, 0x00, 0x00, 0x03, 0x07}, 1024},
  };
  for (const Case& c : cases) {
    EXPECT_LT(HXh264Bitstream::ModifyH264Bitstream(c.input.data(), static_cast<int>(c.input.size()), out.data(),
                                                   c.outSize, devNull),
              0)
        << c.what;
    // A refused input leaves the output untouched.
    EXPECT_EQ(out[0], 0xEE) << c.what;
  }
  std::fclose(devNull);
}
