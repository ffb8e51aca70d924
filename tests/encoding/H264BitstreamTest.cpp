/*
 * Tests the H.264 reader and writer on NAL units built bit by bit. Shape structs describe an SPS,
 * PPS or P slice, BitWriter writes its fields, toNal adds emulation prevention, and h264ReadNal
 * parses the unit into a BitstreamContext. One context carries state between reads: an SPS is
 * filed by id in spsById and made active, a PPS names an SPS, and a slice names a PPS, so each
 * test reads the sets before the units that need them. The write helper drops the leading zero
 * byte that h264WriteNal puts before each unit, then compares bytes. Further cases cover emulation
 * prevention, id and count limits, trace and dump text, scaling lists and the writer's capacity
 * rule.
 */
#include "encoding/H264Bitstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "H264TestSupport.h"

using h264test::BitWriter;
using h264test::newContext;
using Bytes = std::vector<uint8_t>;

namespace {

// A NAL unit from an RBSP whose first byte is the header: emulation prevention added.
Bytes toNal(const BitWriter& w) {
  Bytes rbsp = w.bytes();
  // Twice the RBSP plus two bytes holds every inserted 0x03 and the leading zero byte that
  // h264RbspToNal writes first.
  Bytes out(rbsp.size() * 2 + 2);
  int capacity = static_cast<int>(out.size());
  int n = h264RbspToNal(rbsp.data(), static_cast<int>(rbsp.size()), out.data(), &capacity);
  // Drops that leading byte, leaving only the NAL unit.
  return Bytes(out.begin() + 1, out.begin() + n);
}

// The defaults describe a profile 66 SPS with id 0, a 4-bit frame_num, pic_order_cnt_type 0 and no
// VUI.
struct SpsShape {
  int profile = 66;
  uint64_t id = 0;
  int log2MaxFrameNumMinus4 = 0;
  int pocType = 0;
  uint64_t cycle = 0;  // num_ref_frames_in_pic_order_cnt_cycle for poc type 1
  std::function<void(BitWriter&)> highBranch = nullptr;  // after the id, for profile 100
  std::function<void(BitWriter&)> vui = nullptr;  // VUI body; none: no VUI
};

Bytes spsUnit(const SpsShape& s) {
  BitWriter w;
  // Header 0x67 is nal_ref_idc 3 and type 7. Then come the profile, a zero constraint byte, level
  // 30 and the id.
  w.u(8, 0x67).u(8, static_cast<uint64_t>(s.profile)).u(8, 0).u(8, 30).ue(s.id);
  if (s.highBranch) s.highBranch(w);
  w.ue(static_cast<uint64_t>(s.log2MaxFrameNumMinus4)).ue(static_cast<uint64_t>(s.pocType));
  // pic_order_cnt_type 0 carries log2_max_pic_order_cnt_lsb_minus4, here 0, so the lsb is 4 bits.
  if (s.pocType == 0) w.ue(0);
  if (s.pocType == 1) {
    // Type 1 carries the always-zero flag, two offsets of 0 and the cycle length, then one
    // offset_for_ref_frame of 1 per cycle entry.
    w.u(1, 0).se(0).se(0).ue(s.cycle);
    for (uint64_t i = 0; i < s.cycle; ++i) w.se(1);
  }
  // num_ref_frames 1, no frame_num gaps, width in macroblocks minus 1 of 3, height in map units
  // minus 1 of 2, frame_mbs_only, direct_8x8_inference and no cropping.
  w.ue(1).u(1, 0).ue(3).ue(2).u(1, 1).u(1, 1).u(1, 0);
  w.u(1, s.vui ? 1 : 0);
  if (s.vui) s.vui(w);
  return toNal(w.trailing());
}

// VUI with only the HRD flags set, each HRD given by its bit rate value and cpb count.
std::function<void(BitWriter&)> hrdVui(int nalCpbCnt, uint64_t nalRate, int vclCpbCnt, uint64_t vclRate) {
  return [=](BitWriter& w) {
    auto hrd = [&](int cnt, uint64_t rate) {
      // cpb_cnt_minus1, then bit_rate_scale and cpb_size_scale of 0.
      w.ue(static_cast<uint64_t>(cnt)).u(4, 0).u(4, 0);
      // cnt + 1 entries, each with the given bit rate value, a cpb size of 100 and cbr_flag 0.
      for (int i = 0; i <= cnt; ++i) w.ue(rate).ue(100).u(1, 0);
      // Three delay lengths minus 1 of 23, then time_offset_length 24.
      w.u(5, 23).u(5, 23).u(5, 23).u(5, 24);
    };
    w.u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0);  // aspect, overscan, signal, chroma loc, timing
    w.u(1, nalCpbCnt >= 0 ? 1 : 0);
    if (nalCpbCnt >= 0) hrd(nalCpbCnt, nalRate);
    w.u(1, vclCpbCnt >= 0 ? 1 : 0);
    if (vclCpbCnt >= 0) hrd(vclCpbCnt, vclRate);
    // low_delay_hrd_flag is present only when at least one HRD is.
    if (nalCpbCnt >= 0 || vclCpbCnt >= 0) w.u(1, 0);
    w.u(1, 0).u(1, 0);  // pic_struct, bitstream_restriction
  };
}

struct PpsShape {
  uint64_t id = 0;
  uint64_t spsId = 0;
  uint64_t sliceGroupsMinus1 = 0;
  uint64_t mapType = 0;
  uint64_t mapUnitsMinus1 = 0;
  int weightedPred = 0;
  bool extension = false;  // transform_8x8_mode_flag etc. present, all zero
};

// Header 0x68 is type 8. It is followed by the ids, CAVLC entropy coding, a clear bottom-field pic
// order flag and the slice group count.
Bytes ppsUnit(const PpsShape& p) {
  BitWriter w;
  w.u(8, 0x68).ue(p.id).ue(p.spsId).u(1, 0).u(1, 0).ue(p.sliceGroupsMinus1);
  if (p.sliceGroupsMinus1 > 0) {
    w.ue(p.mapType);
    // Map type 6 lists a slice group id per map unit; with two groups, each id takes one bit.
    if (p.mapType == 6) {
      w.ue(p.mapUnitsMinus1);
      for (uint64_t i = 0; i <= p.mapUnitsMinus1; ++i) w.u(1, 0);
    }
  }
  // Default reference counts of 0, weighted_pred_flag, bipred idc 0, QP and chroma offsets of 0,
  // and three zero flags ending the mandatory fields.
  w.ue(0).ue(0).u(1, static_cast<uint64_t>(p.weightedPred)).u(2, 0).se(0).se(0).se(0).u(1, 0).u(1, 0).u(1, 0);
  // transform_8x8_mode_flag, pic_scaling_matrix_present_flag and second_chroma_qp_index_offset,
  // all zero.
  if (p.extension) w.u(1, 0).u(1, 0).se(0);
  return toNal(w.trailing());
}

// A P slice (nal_ref_idc 2, type 1) of PPS `ppsId` after the SPS of spsUnit defaults.
Bytes pSliceUnit(uint64_t ppsId, const std::function<void(BitWriter&)>& afterOverride) {
  BitWriter w;
  // first_mb_in_slice 0, slice_type 0 (P), then the PPS id. frame_num and pic_order_cnt_lsb take 4
  // bits each because the default SPS gives both a log2 size of 4.
  w.u(8, 0x41).ue(0).ue(0).ue(ppsId).u(4, 1).u(4, 2);  // frame_num, pic_order_cnt_lsb
  // The caller writes everything from num_ref_idx_active_override_flag on, slice data included; no
  // trailing bits are added.
  afterOverride(w);
  return toNal(w);
}

// Returns the bytes consumed, or -1 when the unit is refused.
int read(BitstreamContext* ctx, const Bytes& unit) {
  return h264ReadNal(ctx, unit.data(), static_cast<int>(unit.size()));
}

// Empty when the writer refuses; otherwise the unit without the writer's leading zero byte.
Bytes write(BitstreamContext* ctx, int capacity = 1024) {
  Bytes out(static_cast<size_t>(capacity));
  int n = h264WriteNal(ctx, out.data(), capacity);
  if (n <= 0) return {};
  EXPECT_EQ(out[0], 0);
  return Bytes(out.begin() + 1, out.begin() + n);
}

}  // namespace

TEST(H264Bitstream, EmulationPreventionStripping) {
  struct Case {
    Bytes nal;
    int result;
    Bytes rbsp;
    int consumed;
  };
  // E.g. 00 00 03 00 00 03 03: each 0x03 after two zeros is removed and the zero count restarts,
  // giving 00 00 00 00 03 from all seven bytes. A 0x03 that ends the input is not consumed, and
  // two zeros followed by 00 or 02 are refused.
  const Case cases[] = {
      {{0x00, 0x00, 0x03, 0x01}, 3, {0x00, 0x00, 0x01}, 4},
      {{0x00, 0x00, 0x03}, 2, {0x00, 0x00}, 2},
      {{0x00, 0x00, 0x03, 0x05}, -1, {}, 0},
      {{0x00, 0x00, 0x02}, -1, {}, 0},
      {{0x00, 0x00, 0x00}, -1, {}, 0},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x03}, 5, {0x00, 0x00, 0x00, 0x00, 0x03}, 7},
      {{}, 0, {}, 0},
  };
  for (const Case& c : cases) {
    Bytes out(c.nal.size() + 1);
    int size = static_cast<int>(c.nal.size());
    // The capacity equals the input size, since stripping never grows the data; on success it is
    // set to the bytes written.
    int capacity = static_cast<int>(c.nal.size());
    int r = h264NalToRbsp(c.nal.data(), &size, out.data(), &capacity);
    ASSERT_EQ(r, c.result);
    if (r < 0) continue;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + r), c.rbsp);
    EXPECT_EQ(size, c.consumed);
    EXPECT_EQ(capacity, r);
  }
  Bytes nal{0x01, 0x02, 0x03};
  Bytes small(2);
  int size = 3, capacity = 2;
  EXPECT_EQ(h264NalToRbsp(nal.data(), &size, small.data(), &capacity), -1);  // RBSP buffer full
}

TEST(H264Bitstream, EmulationPreventionInsertion) {
  struct Case {
    Bytes rbsp;
    int capacity;
    int result;
    Bytes nal;
  };
  // Output starts with a zero byte, then the RBSP with 0x03 inserted after two zeros that are
  // followed by a byte of 3 or less: 00 00 01 becomes 00, 00 00 03 01, five bytes.
  const Case cases[] = {
      {{0x00, 0x00, 0x01}, 16, 5, {0x00, 0x00, 0x00, 0x03, 0x01}},
      {{0x00, 0x00, 0x04}, 16, 4, {0x00, 0x00, 0x00, 0x04}},
      {{0x00, 0x00, 0x00, 0x00}, 16, 6, {0x00, 0x00, 0x00, 0x03, 0x00, 0x00}},
      {{}, 16, 1, {0x00}},
      {{0x00, 0x00, 0x01}, 4, -1, {}},  // the inserted byte does not fit
      {{0x05}, 0, -1, {}},
  };
  for (const Case& c : cases) {
    Bytes out(16);
    int capacity = c.capacity;
    int r = h264RbspToNal(c.rbsp.data(), static_cast<int>(c.rbsp.size()), out.data(), &capacity);
    ASSERT_EQ(r, c.result);
    if (r < 0) continue;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + r), c.nal);
    EXPECT_EQ(capacity, r);
  }
}

TEST(H264Bitstream, ReadResultsByUnitKind) {
  struct Case {
    const char* what;
    Bytes unit;
    int result;
    int nalType;
  };
  // End units with only a header return 1, and an AUD returns 2. SPS without a body, SEI and
  // filler are refused after their type is recorded. Bad emulation prevention is refused before
  // the header is read, which leaves type 0.
  const Case cases[] = {
      {"empty", {}, -1, 0},
      {"end of sequence", {0x0A}, 1, 10},
      {"end of stream", {0x0B}, 1, 11},
      {"SPS header only", {0x67}, -1, 7},
      {"SEI", {0x06, 0x05, 0x01, 0x80}, -1, 6},
      {"filler", {0x0C, 0xFF, 0x80}, -1, 12},
      {"bad emulation prevention", {0x0A, 0x00, 0x00, 0x03, 0x04}, -1, 0},
      {"trailing emulation prevention byte", {0x0A, 0x00, 0x00, 0x03}, 3, 10},
      {"access unit delimiter", {0x09, 0x30}, 2, 9},
  };
  for (const Case& c : cases) {
    auto ctx = newContext();
    EXPECT_EQ(read(ctx.get(), c.unit), c.result) << c.what;
    EXPECT_EQ(ctx->nal.nal_unit_type, c.nalType) << c.what;
  }
}

TEST(H264Bitstream, RefusesIdsAndCountsBeyondTheTables) {
  const Bytes sps0 = spsUnit({});
  const Bytes pps0 = ppsUnit({});
  struct Case {
    const char* what;
    std::vector<Bytes> setup;
    Bytes unit;
  };
  auto longFrameNum = spsUnit({.log2MaxFrameNumMinus4 = 29});  // frame_num of 33 bits
  // Each case exceeds one table limit by one. SPS ids stop at 31 and PPS ids at 255.
  // offset_for_ref_frame allows 256 entries and an HRD 32 cpbs. Slice groups stop at 8 and
  // explicit map units at 256. frame_num is at most 32 bits, and reordering and marking lists hold
  // at most 64 entries.
  const Case cases[] = {
      {"SPS id 32", {}, spsUnit({.id = 32})},
      {"SPS id 2^32 - 2", {}, spsUnit({.id = 0xFFFFFFFEull})},
      {"offset_for_ref_frame 257", {}, spsUnit({.pocType = 1, .cycle = 257})},
      {"HRD cpb count 33", {}, spsUnit({.vui = hrdVui(32, 1, -1, 0)})},
      {"PPS id 256", {sps0}, ppsUnit({.id = 256})},
      {"PPS naming SPS 32", {sps0}, ppsUnit({.spsId = 32})},
      {"nine slice groups", {sps0}, ppsUnit({.sliceGroupsMinus1 = 8})},
      {"257 map units", {sps0}, ppsUnit({.sliceGroupsMinus1 = 1, .mapType = 6, .mapUnitsMinus1 = 256})},
      {"slice naming PPS 300", {sps0, pps0}, pSliceUnit(300, [](BitWriter&) {})},
      {"frame_num wider than 32 bits", {longFrameNum, pps0}, pSliceUnit(0, [](BitWriter&) {})},
      {"65 reordering entries", {sps0, pps0}, pSliceUnit(0, [](BitWriter& w) {
         // No override, reordering on, 65 entries of idc 0 with difference 0, end idc 3, no
         // adaptive marking, QP delta 0 and a byte of slice data.
         w.u(1, 0).u(1, 1);
         for (int i = 0; i < 65; ++i) w.ue(0).ue(0);
         w.ue(3).u(1, 0).se(0).u(8, 0xFF);
       })},
      {"65 marking operations", {sps0, pps0}, pSliceUnit(0, [](BitWriter& w) {
         // No override, no reordering, adaptive marking with 65 operations of type 1, end
         // operation 0, QP delta 0 and a byte of slice data.
         w.u(1, 0).u(1, 0).u(1, 1);
         for (int i = 0; i < 65; ++i) w.ue(1).ue(0);
         w.ue(0).se(0).u(8, 0xFF);
       })},
  };
  for (const Case& c : cases) {
    auto ctx = newContext();
    // The sets each case needs must be accepted before its unit is tried.
    for (const Bytes& unit : c.setup) ASSERT_GT(read(ctx.get(), unit), 0) << c.what;
    EXPECT_EQ(read(ctx.get(), c.unit), -1) << c.what;
  }
  // The same sets within their limits are read.
  auto ctx = newContext();
  // Id 31, 256 cycle offsets and 32 cpbs are the largest values accepted.
  EXPECT_GT(read(ctx.get(), spsUnit({.id = 31, .pocType = 1, .cycle = 256, .vui = hrdVui(31, 1, -1, 0)})), 0);
  EXPECT_EQ(ctx->spsById[31].offset_for_ref_frame[255], 1);
  EXPECT_EQ(ctx->spsById[31].hrd.cpb_cnt_minus1, 31);
  EXPECT_GT(read(ctx.get(), ppsUnit({.id = 255, .spsId = 31, .sliceGroupsMinus1 = 1, .mapType = 6,
                                     .mapUnitsMinus1 = 255})),
            0);
  // A writer refuses the same out-of-range ids instead of indexing with them.
  ctx->sps.seq_parameter_set_id = 32;
  // Type 7 makes the writer serialize ctx->sps.
  ctx->nal.nal_unit_type = 7;
  EXPECT_TRUE(write(ctx.get()).empty());
}

TEST(H264Bitstream, UeCodeOf33ZerosEndsTheCountAt32) {
  // 33 zero bits, then the 32-bit suffix alone is the value.
  BitWriter w;
  // Header, profile 66, constraint byte and level, then the id's code.
  w.u(8, 0x67).u(8, 66).u(8, 0).u(8, 30).u(33, 0).u(32, 5);
  // The rest is the default SPS without VUI, so a width of 3 shows that the reader stayed aligned
  // after the long code.
  w.ue(0).ue(0).ue(0).ue(1).u(1, 0).ue(3).ue(2).u(1, 1).u(1, 1).u(1, 0).u(1, 0);
  auto ctx = newContext();
  ASSERT_GT(read(ctx.get(), toNal(w.trailing())), 0);
  EXPECT_EQ(ctx->sps.seq_parameter_set_id, 5);
  EXPECT_EQ(ctx->spsById[5].pic_width_in_mbs_minus1, 3);
}

TEST(H264Bitstream, TraceOfTheSpsExample) {
  auto unit = h264test::readFile(std::string(STREVIO_SOURCE_DIR) + "/fuzz/corpus/h264/baseline_l30_type7.bin");
  ASSERT_GE(unit.size(), 4u);
  // 0x42 is profile 66, 0xC0 sets constraint_set0 and constraint_set1, and 0x1E is level 30, as
  // the expected trace lists.
  ASSERT_EQ(Bytes(unit.begin(), unit.begin() + 4), (Bytes{0x67, 0x42, 0xC0, 0x1E}));
  auto ctx = newContext();
  int result = 0;
  std::string trace = h264test::captureFile([&](std::FILE* f) {
    ctx->traceFile = f;
    result = h264TraceNal(ctx.get(), unit.data(), static_cast<int>(unit.size()));
  });
  EXPECT_EQ(result, static_cast<int>(unit.size()));
  // Each line reads "byte.bit: name: value ", with the bit counted from 8 at the most significant
  // end, so nal_unit_type starts at 0.5.
  const char* expected =
      "0.8: forbidden_zero_bit: 0 \n"
      "0.7: nal->nal_ref_idc: 3 \n"
      "0.5: nal->nal_unit_type: 7 \n"
      "1.8: sps->profile_idc: 66 \n"
      "2.8: sps->constraint_set0_flag: 1 \n"
      "2.7: sps->constraint_set1_flag: 1 \n"
      "2.6: sps->constraint_set2_flag: 0 \n"
      "2.5: sps->constraint_set3_flag: 0 \n"
      "2.4: sps->constraint_set4_flag: 0 \n"
      "2.3: sps->constraint_set5_flag: 0 \n"
      "2.2: reserved_zero_2bits: 0 \n"
      "3.8: sps->level_idc: 30 \n";
  EXPECT_EQ(trace.substr(0, std::strlen(expected)), expected);
  // This SPS has VUI timing and ends with a stop bit of 1.
  EXPECT_NE(trace.find(": sps->vui.timing_info_present_flag: 1 \n"), std::string::npos);
  EXPECT_NE(trace.find(": rbsp_stop_one_bit: 1 \n"), std::string::npos);

  // The plain reader ends in the same state and prints nothing.
  auto plain = newContext();
  EXPECT_EQ(read(plain.get(), unit), result);
  EXPECT_EQ(std::memcmp(&plain->sps, &ctx->sps, sizeof plain->sps), 0);
}

TEST(H264Bitstream, DumpOfHeaderAndRecords) {
  auto ctx = newContext();
  // The top three bits of 0x30 give primary_pic_type 1, followed by the stop bit.
  ASSERT_EQ(read(ctx.get(), {0x09, 0x30}), 2);
  std::string aud = h264test::captureFile([&](std::FILE* f) { h264DumpNal(ctx.get(), &ctx->nal, f); });
  EXPECT_EQ(aud,
            "==================== NAL ====================\n"
            " forbidden_zero_bit : 0 \n"
            " nal_ref_idc : 0 \n"
            " nal_unit_type : 9 ( Access unit delimiter ) \n"
            "======= Access Unit Delimiter =======\n"
            " primary_pic_type : 1 ( I, P ) \n");

  // An SPS with one NAL HRD of two cpbs whose bit rate value is 7.
  ASSERT_GT(read(ctx.get(), spsUnit({.vui = hrdVui(1, 7, -1, 0)})), 0);
  std::string sps = h264test::captureFile([&](std::FILE* f) { h264DumpNal(ctx.get(), &ctx->nal, f); });
  // Nested records print with deeper indents, and array entries carry their index.
  for (const char* line : {" nal_unit_type : 7 ( Sequence parameter set ) \n", "======= SPS =======\n",
                           "   log2_max_pic_order_cnt_lsb_minus4 : 0 \n", " pic_width_in_mbs_minus1 : 3 \n",
                           "=== VUI ===\n", "     sar_width : 0 \n", "=== HRD ===\n", " cpb_cnt_minus1 : 1 \n",
                           "   bit_rate_value_minus1[1] : 7 \n", "   cbr_flag[1] : 0 \n",
                           " time_offset_length : 24 \n"})
    EXPECT_NE(sps.find(line), std::string::npos) << line;

  ctx->nal.nal_unit_type = 6;
  SeiMessage* message = h264SeiNew();
  message->payloadType = 5;
  message->payloadSize = 17;
  // The payload bytes are 0, 15, ... 240. The dump breaks the line after 16 bytes, so F0 sits
  // alone on the next one.
  for (int i = 0; i < 17; ++i) message->payload.push_back(static_cast<uint8_t>(i * 15));
  ctx->seiMessages.push_back(message);  // released with the context
  std::string sei = h264test::captureFile([&](std::FILE* f) { h264DumpSei(ctx.get(), f); });
  EXPECT_EQ(sei,
            "======= SEI =======\n"
            "=== User data unregistered ===\n"
            " payloadType : 5 \n"
            " payloadSize : 17 \n"
            " payload : 00 0F 1E 2D 3C 4B 5A 69 78 87 96 A5 B4 C3 D2 E1 \nF0 \n");

  // 12 is not a known slice_type, so the dump labels it Unknown.
  SliceHeader sh{};
  sh.slice_type = 12;
  std::string slice = h264test::captureFile([&](std::FILE* f) { h264DumpSliceHeader(&sh, f); });
  EXPECT_NE(slice.find(" slice_type : 12 ( Unknown ) \n"), std::string::npos);
}

TEST(H264Bitstream, SpsBranchesByProfile) {
  auto ctx = newContext();
  // Profile 77 has no chroma fields, so chroma_format_idc takes 1.
  ASSERT_GT(read(ctx.get(), spsUnit({.profile = 77})), 0);
  EXPECT_EQ(ctx->sps.chroma_format_idc, 1);

  auto high = spsUnit({.profile = 100, .highBranch = [](BitWriter& w) {
                         // chroma_format_idc 3, the flag stored as residual_colour_transform_flag
                         // set, bit depths minus 8 of 2, no QP bypass and no scaling matrix.
                         w.ue(3).u(1, 1).ue(2).ue(2).u(1, 0).u(1, 0);
                       }});
  ASSERT_EQ(read(ctx.get(), high), static_cast<int>(high.size()));
  EXPECT_EQ(ctx->sps.chroma_format_idc, 3);
  EXPECT_EQ(ctx->sps.residual_colour_transform_flag, 1);
  EXPECT_EQ(ctx->sps.bit_depth_chroma_minus8, 2);
  // The high-profile fields are written back exactly.
  EXPECT_EQ(write(ctx.get()), high);
}

TEST(H264Bitstream, BothHrdKindsKeepTheVclValuesAndWriteThemTwice) {
  auto ctx = newContext();
  // NAL HRD rate 5 and VCL HRD rate 6 share one hrd record. The later VCL values remain, and the
  // writer emits them for both, so rate 6 appears twice.
  ASSERT_GT(read(ctx.get(), spsUnit({.vui = hrdVui(0, 5, 0, 6)})), 0);
  EXPECT_EQ(ctx->sps.hrd.bit_rate_value_minus1[0], 6);
  EXPECT_EQ(write(ctx.get()), spsUnit({.vui = hrdVui(0, 6, 0, 6)}));
}

TEST(H264Bitstream, PpsOptionalTailIsReadWhenPresentAndWrittenOnlyWhenNeeded) {
  auto ctx = newContext();
  ASSERT_GT(read(ctx.get(), spsUnit({})), 0);
  for (bool extension : {false, true}) {
    // Whether the optional tail is present or not, the zero values read the same.
    ASSERT_GT(read(ctx.get(), ppsUnit({.extension = extension})), 0);
    EXPECT_EQ(ctx->pps.second_chroma_qp_index_offset, 0);
    // An all-zero tail is left out on writing, so both reads give the unit without it.
    EXPECT_EQ(write(ctx.get()), ppsUnit({.extension = false})) << extension;
  }
}

TEST(H264Bitstream, SliceActivatesTheSetsItNames) {
  auto ctx = newContext();
  ASSERT_GT(read(ctx.get(), spsUnit({.id = 0})), 0);
  ASSERT_GT(read(ctx.get(), ppsUnit({.id = 0, .spsId = 0, .weightedPred = 1})), 0);
  // Reading an SPS makes it active even with no slice, and the entry for id 0 stays as read.
  ASSERT_GT(read(ctx.get(), spsUnit({.id = 1, .log2MaxFrameNumMinus4 = 5})), 0);
  EXPECT_EQ(ctx->sps.seq_parameter_set_id, 1);
  EXPECT_EQ(ctx->spsById[0].log2_max_frame_num_minus4, 0);

  // P slice with override: three list-0 weight entries whatever the PPS says.
  auto slice = pSliceUnit(0, [](BitWriter& w) {
    w.u(1, 1).ue(2);                                        // override, l0 count 3
    w.u(1, 0);                                              // no reordering
    w.ue(5).ue(0);                                          // weight denominators
    // Each entry has the luma weight flag, weight i + 1, offset -i and no chroma; entry 2 gives
    // weight 3 and offset -2.
    for (int i = 0; i < 3; ++i) w.u(1, 1).se(i + 1).se(-i).u(1, 0);  // luma only
    w.u(1, 0);                                              // adaptive_ref_pic_marking_mode_flag
    w.se(-3);                                               // slice_qp_delta
    w.u(3, 0b101).u(8, 0xAB).u(8, 0xCD);                    // then slice data
  });
  // The whole unit is consumed, slice data included, and naming PPS 0 makes SPS 0 active again.
  ASSERT_EQ(read(ctx.get(), slice), static_cast<int>(slice.size()));
  EXPECT_EQ(ctx->sps.seq_parameter_set_id, 0);
  EXPECT_EQ(ctx->sh.pwt.luma_weight_l0[2], 3);
  EXPECT_EQ(ctx->sh.pwt.luma_offset_l0[2], -2);
  EXPECT_EQ(ctx->sh.slice_qp_delta, -3);
  // The header ended inside a byte: the slice data starts with the next byte.
  EXPECT_FALSE(ctx->sliceData.bytes.empty());
  std::string dumped = h264test::captureFile([&](std::FILE* f) { h264DumpNal(ctx.get(), &ctx->nal, f); });
  EXPECT_NE(dumped.find(" slice_type : 0 ( P slice ) \n"), std::string::npos);

  // Written back and read again, the header and the slice data are the same.
  SliceHeader first = ctx->sh;
  Bytes data = ctx->sliceData.bytes;
  Bytes written = write(ctx.get());
  ASSERT_FALSE(written.empty());
  ASSERT_EQ(read(ctx.get(), written), static_cast<int>(written.size()));
  EXPECT_EQ(std::memcmp(&first, &ctx->sh, sizeof first), 0);
  // Written back and read again, the slice data bytes must come back unchanged too.
  EXPECT_EQ(ctx->sliceData.bytes, data);
}

TEST(H264Bitstream, MoreRbspDataStopsAtTheStopBit) {
  struct Case {
    Bytes rbsp;
    int bitsLeft;
    bool expected;
  };
  // bitsLeft counts the unread bits of the current byte. The result is true only when a 1 bit
  // comes before the last 1 bit, which is the stop bit: 0x40 and 0x81 hold data, as does 0x80
  // followed by 0x01, while 0x80 alone, 0x80 followed by zeros and the last bit of 0x01 do not.
  const Case cases[] = {
      {{0x80}, 8, false}, {{0x40}, 8, true}, {{0x81}, 8, true},
      {{0x80, 0x00}, 8, false}, {{0x80, 0x01}, 8, true}, {{0x01}, 1, false}, {{}, 8, false},
  };
  for (const Case& c : cases) {
    Bytes buffer = c.rbsp;
    BitCursor b;
    b.start = buffer.data();
    b.end = buffer.size();
    b.bitsLeft = c.bitsLeft;
    EXPECT_EQ(moreRbspData(&b), c.expected);
  }
}

TEST(H264Bitstream, WriterKeepsTheRbspWithinThreeQuartersOfTheCapacity) {
  auto ctx = newContext();
  auto sps = spsUnit({.vui = hrdVui(0, 5, -1, 0)});
  ASSERT_GT(read(ctx.get(), sps), 0);
  Bytes rbsp(sps.size());
  int size = static_cast<int>(sps.size()), rbspSize = size;
  ASSERT_GT(h264NalToRbsp(sps.data(), &size, rbsp.data(), &rbspSize), 0);
  // E.g. an RBSP of 12 bytes gives (48 + 2) / 3 = 16, whose three quarters are exactly 12.
  int tight = (rbspSize * 4 + 2) / 3;  // the least capacity whose three quarters hold the RBSP
  EXPECT_EQ(write(ctx.get(), tight), sps);
  // One byte less breaks the rule, and so does a capacity of 1.
  EXPECT_TRUE(write(ctx.get(), tight - 1).empty());
  EXPECT_TRUE(write(ctx.get(), 1).empty());
  // The writer refuses SEI units (type 6).
  ctx->nal.nal_unit_type = 6;
  EXPECT_TRUE(write(ctx.get()).empty());
}

TEST(H264Bitstream, ScalingListsRoundTripThroughTheirValues) {
  int32_t list[16];
  // The first entry is 200 and every other entry is 44.
  for (int i = 0; i < 16; ++i) list[i] = i == 0 ? 200 : 44;
  int32_t useDefault = 0;
  Bytes buffer(64, 0);
  BitCursor w;
  w.start = buffer.data();
  w.end = buffer.size();
  // With useDefault 0, the list is coded as deltas that start from 8.
  h264WriteScalingList(&w, list, 16, &useDefault);

  int32_t back[16] = {};
  // Starts at 1 so that the reader must clear it.
  int32_t backDefault = 1;
  BitCursor r;
  r.start = buffer.data();
  r.end = buffer.size();
  std::string trace = h264test::captureFile([&](std::FILE* f) { h264TraceScalingList(&r, back, 16, &backDefault, f); });
  EXPECT_EQ(std::memcmp(list, back, sizeof list), 0);
  EXPECT_EQ(backDefault, 0);
  // The reader consumes exactly the bits the writer produced.
  EXPECT_EQ(r.pos, w.pos);
  // (200 - 8) % 256 is 192; a step from 200 to 44 is -156, not 100.
  EXPECT_EQ(trace.rfind("0.8: delta_scale: 192 \n2.7: delta_scale: -156 \n4.6: delta_scale: 0 \n", 0), 0u) << trace;
  // Sixteen lines: one delta per entry, none of them ending the list early.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 16);

  // The use-default flag is one delta that makes the first nextScale 0.
  useDefault = 1;
  BitCursor d;
  d.start = buffer.data();
  d.end = buffer.size();
  h264WriteScalingList(&d, list, 16, &useDefault);
  BitCursor rd;
  rd.start = buffer.data();
  rd.end = buffer.size();
  // back[15] of 8 shows that the entries then hold the starting scale.
  h264ReadScalingList(&rd, back, 16, &backDefault);
  EXPECT_EQ(backDefault, 1);
  EXPECT_EQ(back[15], 8);
}

TEST(H264Bitstream, SpsIsWrittenBackUnchangedButForTheReservedBits) {
  Bytes sps = spsUnit({.vui = hrdVui(0, 5, -1, 0)});
  Bytes reserved = sps;
  // Byte 2 is the constraint byte, and its two low bits are reserved_zero_2bits.
  reserved[2] |= 0x03;
  auto ctx = newContext();
  ASSERT_EQ(read(ctx.get(), reserved), static_cast<int>(reserved.size()));
  // The set reserved bits are read without complaint but written back as zero.
  EXPECT_EQ(write(ctx.get()), sps);
}
