/*
 * Reads, traces and writes H.264 NAL units (sequence and picture parameter sets, access unit
 * delimiters, and slices as a parsed header plus raw data bytes) between byte buffers and a
 * BitstreamContext. On input, readNal removes emulation prevention bytes into a temporary RBSP
 * buffer and hands it to Syntax, whose nalUnit parses the header and dispatches on nal_unit_type.
 * Each parameter set that parses cleanly is stored in spsById or ppsById, and a slice header loads
 * its current sets from those tables, so parameter sets must be read before the slices that name
 * them. On output, h264WriteNal serializes the context's current records and then re-inserts
 * emulation prevention bytes. Any failure sets BitCursor::failed, after which every element call
 * returns without effect.
 */
#include "encoding/H264Bitstream.h"

#include <algorithm>
#include <bit>
#include <cstring>

// The syntax of each structure is written once, in a template over the direction: the
// plain reader, the tracing reader and the writer take the same branches by construction.
// Values are computed in 64 bits; ids and counts are checked against the records' storage
// and a unit that exceeds it is refused through BitCursor::failed.

namespace {

// Read parses silently, Trace parses and prints each element with its starting bit position to a
// trace file, and Write serializes the context's records.
enum class Mode { Read, Trace, Write };

// kMaxSps and kMaxPps bound the parameter set ids that index spsById and ppsById. The others bound
// loop counters over CPB entries, slice groups, map units, POC cycle offsets, and reordering,
// marking and weight list entries.
constexpr int kMaxSps = 32;
constexpr int kMaxPps = 256;
constexpr int kMaxSliceGroups = 8;
constexpr int kMaxMapUnits = 256;
constexpr int kMaxRefFramesInCycle = 256;
constexpr int kMaxCpb = 32;
constexpr int kMaxListEntries = 64;

// ---- bit access ----

uint32_t readBit(BitCursor* b) {
  // bitsLeft counts the unread bits of the current byte, with 8 meaning none has been read yet. It
  // is decremented first and selects the bit, so bits come out most significant first: 8 becomes
  // 7, which reads bit 7. Past the end a 0 is returned but pos still advances, so overrun() can
  // later see the over-read.
  uint32_t bit = 0;
  --b->bitsLeft;
  if (b->pos < b->end) bit = (b->start[b->pos] >> b->bitsLeft) & 1u;
  if (b->bitsLeft == 0) {
    ++b->pos;
    b->bitsLeft = 8;
  }
  return bit;
}

// The target bit is cleared and then set, so the buffer need not be zeroed first. Bits beyond end
// are dropped, but pos still moves, which overrun() detects in h264WriteNal.
void writeBit(BitCursor* b, uint32_t bit) {
  --b->bitsLeft;
  if (b->pos < b->end) {
    b->start[b->pos] = static_cast<uint8_t>(b->start[b->pos] & ~(1u << b->bitsLeft));
    b->start[b->pos] = static_cast<uint8_t>(b->start[b->pos] | ((bit & 1u) << b->bitsLeft));
  }
  if (b->bitsLeft == 0) {
    ++b->pos;
    b->bitsLeft = 8;
  }
}

// Widths can come from stream fields, such as log2_max_frame_num_minus4 + 4. A 32-bit result
// cannot hold more than 32 bits, so any other width refuses the unit.
bool validWidth(BitCursor* b, int64_t n) {
  if (n < 0 || n > 32) {
    b->failed = true;
    return false;
  }
  return true;
}

uint32_t readU(BitCursor* b, int64_t n) {
  if (!validWidth(b, n)) return 0;
  // A byte-aligned 8-bit read takes the whole byte at once. pos advances even past end, so
  // overrun() still catches it.
  if (n == 8 && b->bitsLeft == 8) {
    uint32_t v = b->pos < b->end ? b->start[b->pos] : 0;
    ++b->pos;
    return v;
  }
  uint32_t v = 0;
  // Bits are accumulated most significant first. A width of 0 consumes nothing and yields 0.
  for (int64_t i = 0; i < n; ++i) v = (v << 1) | readBit(b);
  return v;
}

void writeU(BitCursor* b, int64_t n, uint64_t v) {
  if (!validWidth(b, n)) return;
  // Only the low n bits of v are written, highest first; higher bits of v are ignored.
  for (int64_t i = n - 1; i >= 0; --i) writeBit(b, static_cast<uint32_t>((v >> i) & 1u));
}

// Exp-Golomb decoding counts zero bits up to the first 1, then reads that many suffix bits, giving
// value = 2^zeros - 1 + suffix. Example: 00111 has 2 zeros, then the 1, then suffix 11 = 3, so the
// value is 3 + 3 = 6.
uint32_t readUe(BitCursor* b) {
  int leadingZeroBits = 0;
  int zeros = 0;
  for (;;) {
    if (readBit(b)) {
      leadingZeroBits = zeros;
      break;
    }
    ++zeros;
    // After 33 zeros without a 1, the prefix is treated as 32 zeros, so the suffix width stays
    // within readU's 32-bit limit.
    if (zeros == 33) {
      leadingZeroBits = 32;
      break;
    }
    // When the data runs out inside the prefix, the prefix stops and the suffix is read as zeros
    // beyond the end.
    if (b->pos >= b->end) {
      leadingZeroBits = zeros - 1;
      break;
    }
  }
  uint32_t suffix = readU(b, leadingZeroBits);
  // With 32 leading zeros, 1u << 32 would be undefined, so the suffix alone is the value.
  if (leadingZeroBits == 32) return suffix;
  return ((1u << leadingZeroBits) - 1u) + suffix;
}

// Odd codeNums map to positive values and even ones to zero or negative: 1 gives 1, 2 gives -1, 3
// gives 2, 4 gives -2. The arithmetic is done in 64 bits so k + 1 cannot wrap.
int32_t mapSe(uint32_t k) {
  int64_t v = (k & 1u) ? (static_cast<int64_t>(k) + 1) / 2 : -(static_cast<int64_t>(k) / 2);
  return static_cast<int32_t>(v);
}

// Writes length - 1 zeros, then x = v + 1 in length bits, whose leading 1 ends the prefix.
// Example: v = 6 gives x = 7 (111) and length 3, so the output is 00 then 111, which is 00111, the
// code readUe decodes as 6.
void writeUeValue(BitCursor* b, uint64_t v) {
  if (v >= 0xFFFFFFFFull) {  // v + 1 would need 33 bits, which no reader decodes back
    b->failed = true;
    return;
  }
  uint64_t x = v + 1;
  int length = std::bit_width(x);
  writeU(b, length - 1, 0);
  writeU(b, length, x);
}

void writeSeValue(BitCursor* b, int32_t x) {
  // This inverts mapSe: positive x becomes 2x - 1, and zero or negative x becomes -2x, so -2
  // becomes 4. It works in 64 bits, so INT32_MIN becomes 2^32, which writeUeValue refuses.
  int64_t v = x > 0 ? 2 * static_cast<int64_t>(x) - 1 : -2 * static_cast<int64_t>(x);
  writeUeValue(b, static_cast<uint64_t>(v));
}

// atEnd is true once no whole byte remains. overrun means a read or write went past the data, so
// some value came from zero padding.
bool atEnd(const BitCursor* b) { return b->pos >= b->end; }

bool overrun(const BitCursor* b) { return b->pos > b->end; }

// Bits needed for values 0 .. n - 1 of a u(v) element: Ceil(Log2(n)).
int64_t ceilLog2(uint64_t n) { return n <= 1 ? 0 : std::bit_width(n - 1); }

// Prints the cursor position before the element as byte index and bitsLeft, then the label and
// value. It prints nothing when no trace file is set.
void printTrace(std::FILE* out, const BitCursor* b, const char* label, int32_t value) {
  if (out) std::fprintf(out, "%ld.%d: %s: %d \n", static_cast<long>(b->pos), b->bitsLeft, label, value);
}

// ---- the syntax, once for three directions ----

template <Mode M>
class Syntax {
 public:
  // The context may be null for the scaling list entry points, since scalingList touches only the
  // cursor.
  Syntax(BitstreamContext* context, BitCursor* cursor, std::FILE* traceFile)
      : ctx_(context), b_(cursor), out_(traceFile) {}

  // Trace reads as well, so both reading modes take the store-on-read branches.
  static constexpr bool kReading = M != Mode::Write;

  // Once failed is set, every element method returns without touching the cursor or the field, so
  // parsing stops at the first refusal.
  bool ok() const { return !b_->failed; }

  // The writer casts the field to uint32 and keeps its low n bits. The reader copies the cursor
  // first so the trace shows where the element began, and it prints only when the width was valid.
  void u(int64_t n, int32_t& field, const char* label) {
    if (!ok()) return;
    if constexpr (M == Mode::Write) {
      writeU(b_, n, static_cast<uint32_t>(field));
    } else {
      BitCursor before = *b_;
      field = static_cast<int32_t>(readU(b_, n));
      if constexpr (M == Mode::Trace) {
        if (ok()) printTrace(out_, &before, label, field);
      }
    }
  }

  // A negative field being written becomes a codeNum of 0xFFFFFFFF or another large value. -1, for
  // example, is refused by writeUeValue. Read codeNums above INT32_MAX are stored as negative
  // numbers, which index() refuses wherever the value is an id or a count.
  void ue(int32_t& field, const char* label) {
    if (!ok()) return;
    if constexpr (M == Mode::Write) {
      writeUeValue(b_, static_cast<uint32_t>(field));
    } else {
      BitCursor before = *b_;
      field = static_cast<int32_t>(readUe(b_));
      if constexpr (M == Mode::Trace) printTrace(out_, &before, label, field);
    }
  }

  void se(int32_t& field, const char* label) {
    if (!ok()) return;
    if constexpr (M == Mode::Write) {
      writeSeValue(b_, field);
    } else {
      BitCursor before = *b_;
      field = mapSe(readUe(b_));
      if constexpr (M == Mode::Trace) printTrace(out_, &before, label, field);
    }
  }

  // An element that is read but not kept; the writer writes `written`.
  void unstoredU(int n, const char* label, int32_t written) {
    // On read, the value lands in this local and is discarded, so reserved and forbidden bits are
    // never checked.
    int32_t v = written;
    u(n, v, label);
  }

  // Refuses the unit when i is outside [0, limit).
  bool index(int64_t i, int64_t limit) {
    // Negative values count as out of range, which catches large ue codeNums stored as negative
    // int32.
    if (i < 0 || i >= limit) b_->failed = true;
    return ok();
  }

  // Read skips to the next byte boundary without checking the stop bit. If the cursor is already
  // aligned, it skips the whole following stop byte. Trace reads and prints the bits, and Write
  // emits a 1 followed by zeros.
  void trailingBits() {
    if (!ok()) return;
    if constexpr (M == Mode::Read) {
      ++b_->pos;
      b_->bitsLeft = 8;
    } else if constexpr (M == Mode::Trace) {
      h264TraceTrailingBits(b_, out_);
    } else {
      h264WriteTrailingBits(b_);
    }
  }

  // Each entry is the previous one plus a coded delta, modulo 256. A zero nextScale ends the
  // deltas and repeats lastScale for the rest of the list. A zero at j == 0 marks the default
  // matrix. Example: a first delta of -8 gives (8 - 8 + 256) % 256 = 0, which sets useDefault, and
  // all entries read as 8.
  void scalingList(int32_t* list, int size, int32_t* useDefault) {
    if (!ok()) return;
    int64_t lastScale = 8;
    int64_t nextScale = 8;
    for (int j = 0; j < size && ok(); ++j) {
      if (nextScale != 0) {
        int32_t delta = 0;
        if constexpr (kReading) {
          se(delta, "delta_scale");
          // Adding 256 keeps the sum non-negative for deltas down to -256, so % yields a value
          // from 0 to 255.
          nextScale = (lastScale + delta + 256) % 256;
          *useDefault = (j == 0 && nextScale == 0) ? 1 : 0;
        } else {
          // The writer emits a delta for each entry until it meets a 0 in list or useDefault, so
          // trailing repeats are written in full rather than cut short with a zero.
          nextScale = *useDefault ? 0 : list[j];
          delta = static_cast<int32_t>((nextScale - lastScale) % 256);
          se(delta, "delta_scale");
        }
      }
      int64_t value = nextScale == 0 ? lastScale : nextScale;
      if constexpr (kReading) list[j] = static_cast<int32_t>(value);
      lastScale = value;
    }
  }

  void hrd() {
    HrdParameters& h = ctx_->sps.hrd;
    ue(h.cpb_cnt_minus1, "sps->hrd.cpb_cnt_minus1");
    u(4, h.bit_rate_scale, "sps->hrd.bit_rate_scale");
    u(4, h.cpb_size_scale, "sps->hrd.cpb_size_scale");
    // Counting in 64 bits keeps a huge cpb_cnt_minus1 from overflowing i; index() refuses the 33rd
    // entry.
    for (int64_t i = 0; ok() && i <= h.cpb_cnt_minus1; ++i) {
      if (!index(i, kMaxCpb)) return;
      ue(h.bit_rate_value_minus1[i], "sps->hrd.bit_rate_value_minus1[ SchedSelIdx ]");
      ue(h.cpb_size_value_minus1[i], "sps->hrd.cpb_size_value_minus1[ SchedSelIdx ]");
      u(1, h.cbr_flag[i], "sps->hrd.cbr_flag[ SchedSelIdx ]");
    }
    u(5, h.initial_cpb_removal_delay_length_minus1, "sps->hrd.initial_cpb_removal_delay_length_minus1");
    u(5, h.cpb_removal_delay_length_minus1, "sps->hrd.cpb_removal_delay_length_minus1");
    u(5, h.dpb_output_delay_length_minus1, "sps->hrd.dpb_output_delay_length_minus1");
    u(5, h.time_offset_length, "sps->hrd.time_offset_length");
  }

  void vui() {
    VuiParameters& v = ctx_->sps.vui;
    u(1, v.aspect_ratio_info_present_flag, "sps->vui.aspect_ratio_info_present_flag");
    if (v.aspect_ratio_info_present_flag) {
      u(8, v.aspect_ratio_idc, "sps->vui.aspect_ratio_idc");
      if (v.aspect_ratio_idc == 255) {  // Extended_SAR
        u(16, v.sar_width, "sps->vui.sar_width");
        u(16, v.sar_height, "sps->vui.sar_height");
      }
    }
    u(1, v.overscan_info_present_flag, "sps->vui.overscan_info_present_flag");
    if (v.overscan_info_present_flag) u(1, v.overscan_appropriate_flag, "sps->vui.overscan_appropriate_flag");
    u(1, v.video_signal_type_present_flag, "sps->vui.video_signal_type_present_flag");
    if (v.video_signal_type_present_flag) {
      u(3, v.video_format, "sps->vui.video_format");
      u(1, v.video_full_range_flag, "sps->vui.video_full_range_flag");
      u(1, v.colour_description_present_flag, "sps->vui.colour_description_present_flag");
      if (v.colour_description_present_flag) {
        u(8, v.colour_primaries, "sps->vui.colour_primaries");
        u(8, v.transfer_characteristics, "sps->vui.transfer_characteristics");
        u(8, v.matrix_coefficients, "sps->vui.matrix_coefficients");
      }
    }
    u(1, v.chroma_loc_info_present_flag, "sps->vui.chroma_loc_info_present_flag");
    if (v.chroma_loc_info_present_flag) {
      ue(v.chroma_sample_loc_type_top_field, "sps->vui.chroma_sample_loc_type_top_field");
      ue(v.chroma_sample_loc_type_bottom_field, "sps->vui.chroma_sample_loc_type_bottom_field");
    }
    u(1, v.timing_info_present_flag, "sps->vui.timing_info_present_flag");
    if (v.timing_info_present_flag) {
      u(32, v.num_units_in_tick, "sps->vui.num_units_in_tick");
      u(32, v.time_scale, "sps->vui.time_scale");
      u(1, v.fixed_frame_rate_flag, "sps->vui.fixed_frame_rate_flag");
    }
    u(1, v.nal_hrd_parameters_present_flag, "sps->vui.nal_hrd_parameters_present_flag");
    // The NAL and VCL hrd() calls both fill the single sps.hrd record, so when both are present
    // the VCL values replace the NAL ones.
    if (v.nal_hrd_parameters_present_flag) hrd();
    u(1, v.vcl_hrd_parameters_present_flag, "sps->vui.vcl_hrd_parameters_present_flag");
    if (v.vcl_hrd_parameters_present_flag) hrd();
    // low_delay_hrd_flag is coded only when at least one HRD block is present.
    if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag)
      u(1, v.low_delay_hrd_flag, "sps->vui.low_delay_hrd_flag");
    u(1, v.pic_struct_present_flag, "sps->vui.pic_struct_present_flag");
    u(1, v.bitstream_restriction_flag, "sps->vui.bitstream_restriction_flag");
    if (v.bitstream_restriction_flag) {
      u(1, v.motion_vectors_over_pic_boundaries_flag, "sps->vui.motion_vectors_over_pic_boundaries_flag");
      ue(v.max_bytes_per_pic_denom, "sps->vui.max_bytes_per_pic_denom");
      ue(v.max_bits_per_mb_denom, "sps->vui.max_bits_per_mb_denom");
      ue(v.log2_max_mv_length_horizontal, "sps->vui.log2_max_mv_length_horizontal");
      ue(v.log2_max_mv_length_vertical, "sps->vui.log2_max_mv_length_vertical");
      ue(v.num_reorder_frames, "sps->vui.num_reorder_frames");
      ue(v.max_dec_frame_buffering, "sps->vui.max_dec_frame_buffering");
    }
  }

  // Reading zeroes the record first, so absent elements read as 0, except chroma_format_idc, which
  // defaults to 1 for profiles that do not code it. Writing uses the current record as it stands.
  void sps() {
    SeqParameterSet& s = ctx_->sps;
    if constexpr (kReading) {
      std::memset(&s, 0, sizeof s);
      s.chroma_format_idc = 1;
    }
    u(8, s.profile_idc, "sps->profile_idc");
    u(1, s.constraint_set0_flag, "sps->constraint_set0_flag");
    u(1, s.constraint_set1_flag, "sps->constraint_set1_flag");
    u(1, s.constraint_set2_flag, "sps->constraint_set2_flag");
    u(1, s.constraint_set3_flag, "sps->constraint_set3_flag");
    u(1, s.constraint_set4_flag, "sps->constraint_set4_flag");
    u(1, s.constraint_set5_flag, "sps->constraint_set5_flag");
    unstoredU(2, "reserved_zero_2bits", 0);
    u(8, s.level_idc, "sps->level_idc");
    ue(s.seq_parameter_set_id, "sps->seq_parameter_set_id");
    // The id is checked as soon as it is read, because the finished record is stored under it in
    // spsById.
    if (!index(s.seq_parameter_set_id, kMaxSps)) return;
    // Only these profile_idc values carry the chroma format, bit depths and sequence scaling
    // matrices.
    if (s.profile_idc == 100 || s.profile_idc == 110 || s.profile_idc == 122 || s.profile_idc == 144) {
      ue(s.chroma_format_idc, "sps->chroma_format_idc");
      if (s.chroma_format_idc == 3)
        u(1, s.residual_colour_transform_flag, "sps->residual_colour_transform_flag");
      ue(s.bit_depth_luma_minus8, "sps->bit_depth_luma_minus8");
      ue(s.bit_depth_chroma_minus8, "sps->bit_depth_chroma_minus8");
      u(1, s.qpprime_y_zero_transform_bypass_flag, "sps->qpprime_y_zero_transform_bypass_flag");
      u(1, s.seq_scaling_matrix_present_flag, "sps->seq_scaling_matrix_present_flag");
      if (s.seq_scaling_matrix_present_flag) {
        // Lists 0 to 5 are 4x4 lists with 16 entries; lists 6 and 7 are 8x8 lists with 64 entries,
        // stored at index i - 6.
        for (int i = 0; i < 8 && ok(); ++i) {
          u(1, s.seq_scaling_list_present_flag[i], "sps->seq_scaling_list_present_flag[ i ]");
          if (!s.seq_scaling_list_present_flag[i]) continue;
          if (i < 6)
            scalingList(s.ScalingList4x4[i], 16, &s.UseDefaultScalingMatrix4x4Flag[i]);
          else
            scalingList(s.ScalingList8x8[i - 6], 64, &s.UseDefaultScalingMatrix8x8Flag[i - 6]);
        }
      }
    }
    ue(s.log2_max_frame_num_minus4, "sps->log2_max_frame_num_minus4");
    ue(s.pic_order_cnt_type, "sps->pic_order_cnt_type");
    // POC type 0 codes an LSB length, type 1 codes offsets and a cycle of per-frame offsets, and
    // other types code nothing here.
    if (s.pic_order_cnt_type == 0) {
      ue(s.log2_max_pic_order_cnt_lsb_minus4, "sps->log2_max_pic_order_cnt_lsb_minus4");
    } else if (s.pic_order_cnt_type == 1) {
      u(1, s.delta_pic_order_always_zero_flag, "sps->delta_pic_order_always_zero_flag");
      se(s.offset_for_non_ref_pic, "sps->offset_for_non_ref_pic");
      se(s.offset_for_top_to_bottom_field, "sps->offset_for_top_to_bottom_field");
      ue(s.num_ref_frames_in_pic_order_cnt_cycle, "sps->num_ref_frames_in_pic_order_cnt_cycle");
      for (int64_t i = 0; ok() && i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
        if (!index(i, kMaxRefFramesInCycle)) return;
        se(s.offset_for_ref_frame[i], "sps->offset_for_ref_frame[ i ]");
      }
    }
    ue(s.num_ref_frames, "sps->num_ref_frames");
    u(1, s.gaps_in_frame_num_value_allowed_flag, "sps->gaps_in_frame_num_value_allowed_flag");
    ue(s.pic_width_in_mbs_minus1, "sps->pic_width_in_mbs_minus1");
    ue(s.pic_height_in_map_units_minus1, "sps->pic_height_in_map_units_minus1");
    u(1, s.frame_mbs_only_flag, "sps->frame_mbs_only_flag");
    if (!s.frame_mbs_only_flag) u(1, s.mb_adaptive_frame_field_flag, "sps->mb_adaptive_frame_field_flag");
    u(1, s.direct_8x8_inference_flag, "sps->direct_8x8_inference_flag");
    u(1, s.frame_cropping_flag, "sps->frame_cropping_flag");
    if (s.frame_cropping_flag) {
      ue(s.frame_crop_left_offset, "sps->frame_crop_left_offset");
      ue(s.frame_crop_right_offset, "sps->frame_crop_right_offset");
      ue(s.frame_crop_top_offset, "sps->frame_crop_top_offset");
      ue(s.frame_crop_bottom_offset, "sps->frame_crop_bottom_offset");
    }
    u(1, s.vui_parameters_present_flag, "sps->vui_parameters_present_flag");
    if (s.vui_parameters_present_flag) vui();
    trailingBits();
    if constexpr (kReading) {
      // The table entry is updated only when the whole unit parsed. A refused unit still leaves
      // its partial values in ctx_->sps.
      if (ok()) ctx_->spsById[s.seq_parameter_set_id] = s;
    }
  }

  void pps() {
    PicParameterSet& p = ctx_->pps;
    // The record is zeroed so absent optional fields read as 0.
    if constexpr (kReading) std::memset(&p, 0, sizeof p);
    ue(p.pic_parameter_set_id, "pps->pic_parameter_set_id");
    if (!index(p.pic_parameter_set_id, kMaxPps)) return;
    ue(p.seq_parameter_set_id, "pps->seq_parameter_set_id");
    if (!index(p.seq_parameter_set_id, kMaxSps)) return;
    u(1, p.entropy_coding_mode_flag, "pps->entropy_coding_mode_flag");
    u(1, p.pic_order_present_flag, "pps->pic_order_present_flag");
    ue(p.num_slice_groups_minus1, "pps->num_slice_groups_minus1");
    // This caps num_slice_groups_minus1 at 7, which bounds the run_length_minus1, top_left and
    // bottom_right loops below.
    if (!index(p.num_slice_groups_minus1, kMaxSliceGroups)) return;
    if (p.num_slice_groups_minus1 > 0) {
      ue(p.slice_group_map_type, "pps->slice_group_map_type");
      if (p.slice_group_map_type == 0) {
        for (int i = 0; i <= p.num_slice_groups_minus1 && ok(); ++i)
          ue(p.run_length_minus1[i], "pps->run_length_minus1[ i_group ]");
      } else if (p.slice_group_map_type == 2) {
        for (int i = 0; i < p.num_slice_groups_minus1 && ok(); ++i) {
          ue(p.top_left[i], "pps->top_left[ i_group ]");
          ue(p.bottom_right[i], "pps->bottom_right[ i_group ]");
        }
      } else if (p.slice_group_map_type >= 3 && p.slice_group_map_type <= 5) {
        u(1, p.slice_group_change_direction_flag, "pps->slice_group_change_direction_flag");
        ue(p.slice_group_change_rate_minus1, "pps->slice_group_change_rate_minus1");
      } else if (p.slice_group_map_type == 6) {
        ue(p.pic_size_in_map_units_minus1, "pps->pic_size_in_map_units_minus1");
        // Each slice_group_id takes Ceil(Log2(groups)) bits. Example: 3 groups (minus1 = 2) gives
        // bit_width(2) = 2 bits.
        int64_t bits = ceilLog2(static_cast<uint64_t>(p.num_slice_groups_minus1) + 1);
        for (int64_t i = 0; ok() && i <= p.pic_size_in_map_units_minus1; ++i) {
          if (!index(i, kMaxMapUnits)) return;
          u(bits, p.slice_group_id[i], "pps->slice_group_id[ i ]");
        }
      }
    }
    ue(p.num_ref_idx_l0_active_minus1, "pps->num_ref_idx_l0_active_minus1");
    ue(p.num_ref_idx_l1_active_minus1, "pps->num_ref_idx_l1_active_minus1");
    u(1, p.weighted_pred_flag, "pps->weighted_pred_flag");
    u(2, p.weighted_bipred_idc, "pps->weighted_bipred_idc");
    se(p.pic_init_qp_minus26, "pps->pic_init_qp_minus26");
    se(p.pic_init_qs_minus26, "pps->pic_init_qs_minus26");
    se(p.chroma_qp_index_offset, "pps->chroma_qp_index_offset");
    u(1, p.deblocking_filter_control_present_flag, "pps->deblocking_filter_control_present_flag");
    u(1, p.constrained_intra_pred_flag, "pps->constrained_intra_pred_flag");
    u(1, p.redundant_pic_cnt_present_flag, "pps->redundant_pic_cnt_present_flag");
    // Reading checks moreRbspData. The writer instead emits the optional tail only when one of its
    // three fields is nonzero, so a PPS read with explicit zeros there is written back without
    // them.
    bool more;
    if constexpr (kReading)
      more = moreRbspData(b_);
    else
      more = p.transform_8x8_mode_flag || p.pic_scaling_matrix_present_flag || p.second_chroma_qp_index_offset;
    if (more && ok()) {
      u(1, p.transform_8x8_mode_flag, "pps->transform_8x8_mode_flag");
      u(1, p.pic_scaling_matrix_present_flag, "pps->pic_scaling_matrix_present_flag");
      if (p.pic_scaling_matrix_present_flag) {
        // There are six 4x4 lists, plus two 8x8 lists when transform_8x8_mode_flag is 1; index(i,
        // 8) guards other flag values.
        int64_t count = 6 + 2 * static_cast<int64_t>(p.transform_8x8_mode_flag);
        for (int64_t i = 0; i < count && ok(); ++i) {
          if (!index(i, 8)) return;
          u(1, p.pic_scaling_list_present_flag[i], "pps->pic_scaling_list_present_flag[ i ]");
          if (!p.pic_scaling_list_present_flag[i]) continue;
          if (i < 6)
            scalingList(p.ScalingList4x4[i], 16, &p.UseDefaultScalingMatrix4x4Flag[i]);
          else
            scalingList(p.ScalingList8x8[i - 6], 64, &p.UseDefaultScalingMatrix8x8Flag[i - 6]);
        }
      }
      se(p.second_chroma_qp_index_offset, "pps->second_chroma_qp_index_offset");
    }
    trailingBits();
    if constexpr (kReading) {
      // As with the SPS, the table keeps only units that parsed completely.
      if (ok()) ctx_->ppsById[p.pic_parameter_set_id] = p;
    }
  }

  // An access unit delimiter carries only primary_pic_type, then the trailing bits.
  void aud() {
    u(3, ctx_->aud.primary_pic_type, "h->aud->primary_pic_type");
    trailingBits();
  }

  // slice_type values 5 to 9 have the same meaning as 0 to 4 (P, B, I, SP, SI). Values above 9
  // stay at 5 or more and match none of the type branches.
  int sliceTypeOf() const {
    int32_t t = ctx_->sh.slice_type;
    return t >= 5 ? t - 5 : t;
  }

  void refPicListReorderingList(RefPicListReorderingList& r, bool l1) {
    const char* idcLabel = l1 ? "sh->rplr.reorder_l1.reordering_of_pic_nums_idc[ n ]"
                              : "sh->rplr.reorder_l0.reordering_of_pic_nums_idc[ n ]";
    const char* absLabel = l1 ? "sh->rplr.reorder_l1.abs_diff_pic_num_minus1[ n ]"
                              : "sh->rplr.reorder_l0.abs_diff_pic_num_minus1[ n ]";
    const char* ltLabel = l1 ? "sh->rplr.reorder_l1.long_term_pic_num[ n ]"
                             : "sh->rplr.reorder_l0.long_term_pic_num[ n ]";
    // Entries are read until idc 3 or the end of the data; more than 64 entries refuse the unit.
    for (int n = 0; ok(); ++n) {
      if (!index(n, kMaxListEntries)) return;
      ue(r.reordering_of_pic_nums_idc[n], idcLabel);
      int32_t idc = r.reordering_of_pic_nums_idc[n];
      if (idc == 0 || idc == 1)
        ue(r.abs_diff_pic_num_minus1[n], absLabel);
      else if (idc == 2)
        ue(r.long_term_pic_num[n], ltLabel);
      if (idc == 3 || atEnd(b_)) break;
    }
  }

  void refPicListReordering() {
    RefPicListReordering& r = ctx_->sh.rplr;
    int type = sliceTypeOf();
    if (type != 2 && type != 4) {
      u(1, r.ref_pic_list_reordering_flag_l0, "sh->rplr.ref_pic_list_reordering_flag_l0");
      if (r.ref_pic_list_reordering_flag_l0) refPicListReorderingList(r.reorder_l0, false);
    }
    if (type == 1) {
      u(1, r.ref_pic_list_reordering_flag_l1, "sh->rplr.ref_pic_list_reordering_flag_l1");
      if (r.ref_pic_list_reordering_flag_l1) refPicListReorderingList(r.reorder_l1, true);
    }
  }

  void predWeightList(int64_t count, int32_t* lumaFlag, int32_t* lumaWeight, int32_t* lumaOffset,
                      int32_t* chromaFlag, int32_t (*chromaWeight)[2], int32_t (*chromaOffset)[2],
                      bool l1) {
    // Chroma weights are coded only when chroma_format_idc is nonzero; it is 0 for monochrome.
    bool chroma = ctx_->sps.chroma_format_idc != 0;
    for (int64_t i = 0; i < count && ok(); ++i) {
      if (!index(i, kMaxListEntries)) return;
      u(1, lumaFlag[i], l1 ? "sh->pwt.luma_weight_l1_flag[i]" : "sh->pwt.luma_weight_l0_flag[i]");
      if (lumaFlag[i]) {
        se(lumaWeight[i], l1 ? "sh->pwt.luma_weight_l1[ i ]" : "sh->pwt.luma_weight_l0[ i ]");
        se(lumaOffset[i], l1 ? "sh->pwt.luma_offset_l1[ i ]" : "sh->pwt.luma_offset_l0[ i ]");
      }
      if (chroma) {
        u(1, chromaFlag[i], l1 ? "sh->pwt.chroma_weight_l1_flag[i]" : "sh->pwt.chroma_weight_l0_flag[i]");
        if (chromaFlag[i]) {
          for (int j = 0; j < 2; ++j) {
            se(chromaWeight[i][j], l1 ? "sh->pwt.chroma_weight_l1[ i ][ j ]" : "sh->pwt.chroma_weight_l0[ i ][ j ]");
            se(chromaOffset[i][j], l1 ? "sh->pwt.chroma_offset_l1[ i ][ j ]" : "sh->pwt.chroma_offset_l0[ i ][ j ]");
          }
        }
      }
    }
  }

  void predWeightTable() {
    SliceHeader& h = ctx_->sh;
    PredWeightTable& w = h.pwt;
    ue(w.luma_log2_weight_denom, "sh->pwt.luma_log2_weight_denom");
    if (ctx_->sps.chroma_format_idc != 0) ue(w.chroma_log2_weight_denom, "sh->pwt.chroma_log2_weight_denom");
    // Active reference counts come from the slice header when it overrides them, else from the
    // PPS. They are computed in 64 bits so that minus1 = INT32_MAX plus 1 cannot overflow; entries
    // past 64 are refused.
    bool override = h.num_ref_idx_active_override_flag == 1;
    int64_t l0 = 1 + static_cast<int64_t>(override ? h.num_ref_idx_l0_active_minus1 : ctx_->pps.num_ref_idx_l0_active_minus1);
    int64_t l1 = 1 + static_cast<int64_t>(override ? h.num_ref_idx_l1_active_minus1 : ctx_->pps.num_ref_idx_l1_active_minus1);
    predWeightList(l0, w.luma_weight_l0_flag, w.luma_weight_l0, w.luma_offset_l0, w.chroma_weight_l0_flag,
                   w.chroma_weight_l0, w.chroma_offset_l0, false);
    // List 1 weights exist only for B slices.
    if (sliceTypeOf() == 1)
      predWeightList(l1, w.luma_weight_l1_flag, w.luma_weight_l1, w.luma_offset_l1, w.chroma_weight_l1_flag,
                     w.chroma_weight_l1, w.chroma_offset_l1, true);
  }

  void decRefPicMarking() {
    DecRefPicMarking& d = ctx_->sh.drpm;
    // An IDR slice (unit type 5) codes two flags. Other reference slices may code a list of memory
    // management operations that ends with op 0.
    if (ctx_->nal.nal_unit_type == 5) {
      u(1, d.no_output_of_prior_pics_flag, "sh->drpm.no_output_of_prior_pics_flag");
      u(1, d.long_term_reference_flag, "sh->drpm.long_term_reference_flag");
      return;
    }
    u(1, d.adaptive_ref_pic_marking_mode_flag, "sh->drpm.adaptive_ref_pic_marking_mode_flag");
    if (!d.adaptive_ref_pic_marking_mode_flag) return;
    for (int n = 0; ok(); ++n) {
      if (!index(n, kMaxListEntries)) return;
      ue(d.memory_management_control_operation[n], "sh->drpm.memory_management_control_operation[ n ]");
      int32_t op = d.memory_management_control_operation[n];
      // Ops 1 and 3 carry a picture number difference, op 2 a long-term picture number, ops 3 and
      // 6 a long-term frame index, and op 4 a maximum long-term index.
      if (op == 1 || op == 3) ue(d.difference_of_pic_nums_minus1[n], "sh->drpm.difference_of_pic_nums_minus1[ n ]");
      if (op == 2) ue(d.long_term_pic_num[n], "sh->drpm.long_term_pic_num[ n ]");
      if (op == 3 || op == 6) ue(d.long_term_frame_idx[n], "sh->drpm.long_term_frame_idx[ n ]");
      if (op == 4) ue(d.max_long_term_frame_idx_plus1[n], "sh->drpm.max_long_term_frame_idx_plus1[ n ]");
      if (op == 0 || atEnd(b_)) break;
    }
  }

  // Makes the sets that the slice's pic_parameter_set_id names current.
  bool activate(int32_t ppsId) {
    // This also runs when writing, so the writer's current sps and pps are replaced by the table
    // entries the slice names. The sets to use must therefore be stored under those ids before a
    // slice is written.
    if (!index(ppsId, kMaxPps)) return false;
    const PicParameterSet& p = ctx_->ppsById[ppsId];
    if (!index(p.seq_parameter_set_id, kMaxSps)) return false;
    ctx_->pps = p;
    ctx_->sps = ctx_->spsById[p.seq_parameter_set_id];
    return true;
  }

  void sliceHeader() {
    SliceHeader& h = ctx_->sh;
    if constexpr (kReading) std::memset(&h, 0, sizeof h);
    ue(h.first_mb_in_slice, "sh->first_mb_in_slice");
    ue(h.slice_type, "sh->slice_type");
    ue(h.pic_parameter_set_id, "sh->pic_parameter_set_id");
    // Stops if the first three elements failed or the named PPS, or the SPS it refers to, has an
    // out-of-range id.
    if (!ok() || !activate(h.pic_parameter_set_id)) return;
    const SeqParameterSet& s = ctx_->sps;
    const PicParameterSet& p = ctx_->pps;
    int type = sliceTypeOf();
    // frame_num has log2_max_frame_num_minus4 + 4 bits, so minus4 = 0 gives 4 bits. The sum is
    // taken in 64 bits so a huge stored value reaches validWidth and is refused.
    u(static_cast<int64_t>(s.log2_max_frame_num_minus4) + 4, h.frame_num, "sh->frame_num");
    if (!s.frame_mbs_only_flag) {
      u(1, h.field_pic_flag, "sh->field_pic_flag");
      if (h.field_pic_flag) u(1, h.bottom_field_flag, "sh->bottom_field_flag");
    }
    // idr_pic_id is present only in IDR slices (unit type 5).
    if (ctx_->nal.nal_unit_type == 5) ue(h.idr_pic_id, "sh->idr_pic_id");
    if (s.pic_order_cnt_type == 0) {
      u(static_cast<int64_t>(s.log2_max_pic_order_cnt_lsb_minus4) + 4, h.pic_order_cnt_lsb, "sh->pic_order_cnt_lsb");
      if (p.pic_order_present_flag && !h.field_pic_flag)
        se(h.delta_pic_order_cnt_bottom, "sh->delta_pic_order_cnt_bottom");
    }
    if (s.pic_order_cnt_type == 1 && !s.delta_pic_order_always_zero_flag) {
      se(h.delta_pic_order_cnt[0], "sh->delta_pic_order_cnt[ 0 ]");
      if (p.pic_order_present_flag && !h.field_pic_flag) se(h.delta_pic_order_cnt[1], "sh->delta_pic_order_cnt[ 1 ]");
    }
    if (p.redundant_pic_cnt_present_flag) ue(h.redundant_pic_cnt, "sh->redundant_pic_cnt");
    if (type == 1) u(1, h.direct_spatial_mv_pred_flag, "sh->direct_spatial_mv_pred_flag");
    // P, SP and B slices may override the PPS reference counts.
    if (type == 0 || type == 3 || type == 1) {
      u(1, h.num_ref_idx_active_override_flag, "sh->num_ref_idx_active_override_flag");
      if (h.num_ref_idx_active_override_flag) {
        ue(h.num_ref_idx_l0_active_minus1, "sh->num_ref_idx_l0_active_minus1");
        if (type == 1) ue(h.num_ref_idx_l1_active_minus1, "sh->num_ref_idx_l1_active_minus1");
      }
    }
    refPicListReordering();
    // The weight table is present for P and SP slices when weighted_pred_flag is set, and for B
    // slices when weighted_bipred_idc is 1.
    if ((p.weighted_pred_flag && (type == 0 || type == 3)) || (p.weighted_bipred_idc == 1 && type == 1))
      predWeightTable();
    // Marking is coded only for reference pictures, those with nonzero nal_ref_idc.
    if (ctx_->nal.nal_ref_idc != 0) decRefPicMarking();
    if (p.entropy_coding_mode_flag && type != 2 && type != 4) ue(h.cabac_init_idc, "sh->cabac_init_idc");
    se(h.slice_qp_delta, "sh->slice_qp_delta");
    if (type == 3 || type == 4) {
      if (type == 3) u(1, h.sp_for_switch_flag, "sh->sp_for_switch_flag");
      se(h.slice_qs_delta, "sh->slice_qs_delta");
    }
    if (p.deblocking_filter_control_present_flag) {
      ue(h.disable_deblocking_filter_idc, "sh->disable_deblocking_filter_idc");
      if (h.disable_deblocking_filter_idc != 1) {
        se(h.slice_alpha_c0_offset_div2, "sh->slice_alpha_c0_offset_div2");
        se(h.slice_beta_offset_div2, "sh->slice_beta_offset_div2");
      }
    }
    if (p.num_slice_groups_minus1 > 0 && p.slice_group_map_type >= 3 && p.slice_group_map_type <= 5) {
      // Ceil(Log2(PicSizeInMapUnits / SliceGroupChangeRate + 1)), exact division:
      // the smallest n with 2^n * rate >= size + rate.
      unsigned __int128 size = static_cast<unsigned __int128>(static_cast<uint32_t>(s.pic_width_in_mbs_minus1) + 1ull) *
                               (static_cast<uint32_t>(s.pic_height_in_map_units_minus1) + 1ull);
      // Example: a 10 by 10 picture gives size 100. With rate 10, n must satisfy 2^n * 10 >= 110,
      // so n = 4, matching Ceil(Log2(100 / 10 + 1)) = Ceil(Log2(11)). 128-bit values keep the
      // products from overflowing, and n stops at 33, which validWidth refuses.
      unsigned __int128 rate = static_cast<uint32_t>(p.slice_group_change_rate_minus1) + 1ull;
      int64_t bits = 0;
      while (bits <= 32 && (static_cast<unsigned __int128>(1) << bits) * rate < size + rate) ++bits;
      u(bits, h.slice_group_change_cycle, "sh->slice_group_change_cycle");
    }
  }

  // The slice body is not parsed; it is kept as raw bytes, together with the RBSP trailing bits,
  // from the first byte boundary after the header.
  void sliceLayer() {
    sliceHeader();
    if (!ok()) return;
    std::vector<uint8_t>& data = ctx_->sliceData.bytes;
    // A partly read byte is skipped. If the header ends at pos 5 with bitsLeft 3, the data starts
    // at byte 6.
    size_t from = b_->bitsLeft == 8 ? b_->pos : b_->pos + 1;
    if constexpr (kReading) {
      data.clear();
      if (from < b_->end) data.assign(b_->start + from, b_->start + b_->end);
    } else {
      // Alignment bits as CABAC slice data expects them.
      while (b_->bitsLeft != 8) writeBit(b_, 1);
      // The stored bytes are copied unchanged after the alignment bits.
      for (uint8_t byte : data) writeU(b_, 8, byte);
    }
  }

  // Header and unit type; answers whether a structure of that type followed.
  bool nalUnit() {
    // Types 1, 5 and 19 are slices, 7 is an SPS, 8 a PPS and 9 an AUD. Types 10 and 11 carry
    // nothing further and are accepted; every other type, including SEI, is refused.
    NalHeader& n = ctx_->nal;
    unstoredU(1, "forbidden_zero_bit", 0);
    u(2, n.nal_ref_idc, "nal->nal_ref_idc");
    u(5, n.nal_unit_type, "nal->nal_unit_type");
    switch (n.nal_unit_type) {
      case 1:
      case 5:
      case 19:
        sliceLayer();
        return true;
      case 7:
        sps();
        return true;
      case 8:
        pps();
        return true;
      case 9:
        aud();
        return true;
      case 10:
      case 11:
        return true;
      default:
        return false;
    }
  }

 private:
  BitstreamContext* ctx_;
  BitCursor* b_;
  std::FILE* out_;
};

template <Mode M>
int readNal(BitstreamContext* ctx, const uint8_t* bytes, int size) {
  // Returns the number of input bytes consumed, or -1. bytes must begin with the NAL header byte,
  // since nalUnit reads the forbidden bit first.
  if (!ctx) return -1;
  // A negative size or null bytes counts as an empty unit. The header then reads as zeros, giving
  // type 0, which nalUnit refuses, so the result is -1.
  if (size < 0 || !bytes) size = 0;
  std::vector<uint8_t> rbsp(static_cast<size_t>(size) + 1);  // never empty: data() is valid
  int consumed = size;
  int capacity = size;
  // consumed and capacity go in as the input length and room, and come back as bytes consumed and
  // written.
  int rbspSize = h264NalToRbsp(bytes, &consumed, rbsp.data(), &capacity);
  if (rbspSize < 0) return -1;
  BitCursor b;
  b.start = rbsp.data();
  b.end = static_cast<size_t>(rbspSize);
  Syntax<M> syntax(ctx, &b, ctx->traceFile);
  if (!syntax.nalUnit()) return -1;
  // overrun catches elements that were read from padding beyond the unescaped data.
  if (b.failed || overrun(&b)) return -1;
  return consumed;
}

}  // namespace

// ---- context ----

BitstreamContext* h264ContextNew() { return new BitstreamContext(); }

void h264ContextFree(BitstreamContext* context) {
  // The context owns its SEI messages and frees each one before itself.
  if (!context) return;
  for (SeiMessage* message : context->seiMessages) h264SeiFree(message);
  delete context;
}

// Clears the current records, the SEI messages and both id tables. traceFile is left as set.
void h264ContextReset(BitstreamContext* context) {
  if (!context) return;
  for (SeiMessage* message : context->seiMessages) h264SeiFree(message);
  context->seiMessages.clear();
  context->nal = {};
  context->sps = {};
  context->pps = {};
  context->aud = {};
  context->sh = {};
  context->sliceData.bytes.clear();
  std::fill(std::begin(context->spsById), std::end(context->spsById), SeqParameterSet{});
  std::fill(std::begin(context->ppsById), std::end(context->ppsById), PicParameterSet{});
}

SeiMessage* h264SeiNew() { return new SeiMessage(); }

void h264SeiFree(SeiMessage* message) { delete message; }

// ---- emulation prevention ----

int h264NalToRbsp(const uint8_t* nal, int* nalSize, uint8_t* rbsp, int* rbspCapacity) {
  // Copies the NAL bytes and removes each 0x03 that follows two zero bytes. On return, *nalSize
  // holds the bytes consumed and *rbspCapacity the bytes written. Empty or null input returns 0
  // with both set to 0.
  if (!nalSize || !rbspCapacity) return -1;
  int size = *nalSize;
  if (size <= 0 || !nal) {
    *nalSize = 0;
    *rbspCapacity = 0;
    return 0;
  }
  int capacity = rbsp ? *rbspCapacity : 0;
  int zeros = 0;
  int written = 0;
  int i = 0;
  while (i < size) {
    uint8_t byte = nal[i];
    // After two zero bytes, a byte below 0x03 is refused. A 0x03 is removed and must be followed
    // by 0x00 to 0x03, so 00 00 03 01 becomes 00 00 01.
    if (zeros == 2) {
      if (byte < 0x03) return -1;
      if (byte == 0x03) {
        // A final 0x03 is neither copied nor counted, so *nalSize ends one short of the input
        // length.
        if (i == size - 1) break;  // a trailing emulation prevention byte is dropped
        if (nal[i + 1] > 0x03) return -1;
        ++i;
        byte = nal[i];
        zeros = 0;
      }
    }
    // A null rbsp gives zero capacity, so the first byte to be copied fails.
    if (written >= capacity) return -1;
    rbsp[written++] = byte;
    zeros = byte == 0 ? zeros + 1 : 0;
    ++i;
  }
  *nalSize = i;
  *rbspCapacity = written;
  return written;
}

// The output begins with one 0x00 byte, counted in the result, followed by the RBSP with 0x03
// inserted where needed. On return, *nalCapacity holds the bytes written.
int h264RbspToNal(const uint8_t* rbsp, int rbspSize, uint8_t* nal, int* nalCapacity) {
  if (!nalCapacity || !nal) return -1;
  int capacity = *nalCapacity;
  if (capacity < 1) return -1;
  if (rbspSize > 0 && !rbsp) return -1;
  nal[0] = 0x00;
  int written = 1;
  int zeros = 0;
  for (int i = 0; i < rbspSize; ++i) {
    uint8_t byte = rbsp[i];
    // After two zero bytes, a byte from 0x00 to 0x03 gets a 0x03 placed before it, so 00 00 01
    // becomes 00 00 03 01. The zero count restarts after each insertion.
    if (zeros == 2 && byte <= 0x03) {
      if (written >= capacity) return -1;
      nal[written++] = 0x03;
      zeros = 0;
    }
    if (written >= capacity) return -1;
    nal[written++] = byte;
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  *nalCapacity = written;
  return written;
}

// ---- entry points ----

int h264ReadNal(BitstreamContext* context, const uint8_t* bytes, int size) {
  return readNal<Mode::Read>(context, bytes, size);
}

int h264TraceNal(BitstreamContext* context, const uint8_t* bytes, int size) {
  return readNal<Mode::Trace>(context, bytes, size);
}

// Serializes the context's nal header and current record into a zeroed work buffer, then escapes
// it into out. Returns the bytes written or -1.
int h264WriteNal(BitstreamContext* context, uint8_t* out, int capacity) {
  if (!context || !out || capacity <= 0) return -1;
  std::vector<uint8_t> work(static_cast<size_t>(capacity), 0);
  BitCursor b;
  b.start = work.data();
  // The RBSP is limited to three quarters of capacity, leaving room for the leading byte and
  // inserted 0x03 bytes; if they still do not fit, h264RbspToNal returns -1.
  b.end = static_cast<size_t>(capacity) * 3 / 4;
  Syntax<Mode::Write> syntax(context, &b, nullptr);
  if (!syntax.nalUnit()) return -1;
  // The unit must end byte-aligned. Each structure ends with its trailing bits, and the slice
  // layer aligns before appending its data.
  if (b.failed || overrun(&b) || b.bitsLeft != 8) return -1;
  int used = capacity;
  return h264RbspToNal(work.data(), static_cast<int>(b.pos), out, &used);
}

// ---- per-structure members ----

#define H264_BITSTREAM_MEMBER(Name, method)                                                    \
  void h264Read##Name(BitstreamContext* context, BitCursor* b) {                              \
    Syntax<Mode::Read>(context, b, nullptr).method();                                          \
  }                                                                                            \
  void h264Trace##Name(BitstreamContext* context, BitCursor* b) {                             \
    Syntax<Mode::Trace>(context, b, context->traceFile).method();                              \
  }                                                                                            \
  void h264Write##Name(BitstreamContext* context, BitCursor* b) {                             \
    Syntax<Mode::Write>(context, b, nullptr).method();                                         \
  }
// Each line defines h264Read, h264Trace and h264Write for one structure, acting on a caller's
// cursor. They skip the NAL header, emulation handling and the final failed and overrun checks,
// which are left to the caller. The trace versions print to the context's traceFile.
H264_BITSTREAM_MEMBER(SliceLayer, sliceLayer)
H264_BITSTREAM_MEMBER(Sps, sps)
H264_BITSTREAM_MEMBER(Pps, pps)
H264_BITSTREAM_MEMBER(Aud, aud)
H264_BITSTREAM_MEMBER(SliceHeader, sliceHeader)
H264_BITSTREAM_MEMBER(RefPicListReordering, refPicListReordering)
H264_BITSTREAM_MEMBER(PredWeightTable, predWeightTable)
H264_BITSTREAM_MEMBER(DecRefPicMarking, decRefPicMarking)
H264_BITSTREAM_MEMBER(Vui, vui)
H264_BITSTREAM_MEMBER(Hrd, hrd)
#undef H264_BITSTREAM_MEMBER

void h264ReadScalingList(BitCursor* b, int32_t* list, int size, int32_t* useDefault) {
  // A null context is passed because scalingList uses only the cursor.
  Syntax<Mode::Read>(nullptr, b, nullptr).scalingList(list, size, useDefault);
}

void h264TraceScalingList(BitCursor* b, int32_t* list, int size, int32_t* useDefault, std::FILE* traceFile) {
  Syntax<Mode::Trace>(nullptr, b, traceFile).scalingList(list, size, useDefault);
}

void h264WriteScalingList(BitCursor* b, int32_t* list, int size, int32_t* useDefault) {
  Syntax<Mode::Write>(nullptr, b, nullptr).scalingList(list, size, useDefault);
}

void h264TraceTrailingBits(BitCursor* b, std::FILE* traceFile) {
  BitCursor before = *b;
  // The stop bit and alignment bits are printed as read, without checking their values. From an
  // aligned cursor this consumes a whole byte.
  printTrace(traceFile, &before, "rbsp_stop_one_bit", static_cast<int32_t>(readBit(b)));
  while (b->bitsLeft != 8) {
    before = *b;
    printTrace(traceFile, &before, "rbsp_alignment_zero_bit", static_cast<int32_t>(readBit(b)));
  }
}

void h264WriteTrailingBits(BitCursor* b) {
  // Example: with bitsLeft 3 this writes 1, 0, 0 and reaches alignment. From an aligned cursor it
  // writes a whole 0x80 byte.
  writeBit(b, 1);
  while (b->bitsLeft != 8) writeBit(b, 0);
}

// True when anything other than RBSP trailing bits remains. That means the next bit is 0, a later
// bit of the current byte is 1, or a later byte is nonzero. Example: a remaining 1000 0000
// followed only by zero bytes gives false.
bool moreRbspData(const BitCursor* b) {
  if (b->pos >= b->end) return false;
  int bit = b->bitsLeft - 1;
  uint8_t byte = b->start[b->pos];
  if (((byte >> bit) & 1u) == 0) return true;
  if ((byte & ((1u << bit) - 1u)) != 0) return true;
  for (size_t i = b->pos + 1; i < b->end; ++i)
    if (b->start[i] != 0) return true;
  return false;
}
