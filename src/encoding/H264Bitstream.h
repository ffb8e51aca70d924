// H.264 NAL unit reader and writer at the level of syntax elements: NAL header, SPS,
// PPS, access unit delimiter and slice header, with a tracing reader and a record dump.
// A BitstreamContext is not shared: one thread at a time uses it; the functions keep no
// state of their own. Every failure is the result -1 (nothing is logged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

struct NalHeader {
  int32_t forbidden_zero_bit;
  int32_t nal_ref_idc;
  int32_t nal_unit_type;
};

struct HrdParameters {
  int32_t cpb_cnt_minus1;
  int32_t bit_rate_scale;
  int32_t cpb_size_scale;
  int32_t bit_rate_value_minus1[32];
  int32_t cpb_size_value_minus1[32];
  int32_t cbr_flag[32];
  int32_t initial_cpb_removal_delay_length_minus1;
  int32_t cpb_removal_delay_length_minus1;
  int32_t dpb_output_delay_length_minus1;
  int32_t time_offset_length;
};

struct VuiParameters {
  int32_t aspect_ratio_info_present_flag;
  int32_t aspect_ratio_idc;
  int32_t sar_width;
  int32_t sar_height;
  int32_t overscan_info_present_flag;
  int32_t overscan_appropriate_flag;
  int32_t video_signal_type_present_flag;
  int32_t video_format;
  int32_t video_full_range_flag;
  int32_t colour_description_present_flag;
  int32_t colour_primaries;
  int32_t transfer_characteristics;
  int32_t matrix_coefficients;
  int32_t chroma_loc_info_present_flag;
  int32_t chroma_sample_loc_type_top_field;
  int32_t chroma_sample_loc_type_bottom_field;
  int32_t timing_info_present_flag;
  int32_t num_units_in_tick;  // u(32), held bit for bit
  int32_t time_scale;         // u(32), held bit for bit
  int32_t fixed_frame_rate_flag;
  int32_t nal_hrd_parameters_present_flag;
  int32_t vcl_hrd_parameters_present_flag;
  int32_t low_delay_hrd_flag;
  int32_t pic_struct_present_flag;
  int32_t bitstream_restriction_flag;
  int32_t motion_vectors_over_pic_boundaries_flag;
  int32_t max_bytes_per_pic_denom;
  int32_t max_bits_per_mb_denom;
  int32_t log2_max_mv_length_horizontal;
  int32_t log2_max_mv_length_vertical;
  int32_t num_reorder_frames;
  int32_t max_dec_frame_buffering;
};

struct SeqParameterSet {
  int32_t profile_idc;
  int32_t constraint_set0_flag;
  int32_t constraint_set1_flag;
  int32_t constraint_set2_flag;
  int32_t constraint_set3_flag;
  int32_t constraint_set4_flag;
  int32_t constraint_set5_flag;
  int32_t reserved_zero_2bits;  // read but never stored
  int32_t level_idc;
  int32_t seq_parameter_set_id;
  int32_t chroma_format_idc;
  int32_t residual_colour_transform_flag;
  int32_t bit_depth_luma_minus8;
  int32_t bit_depth_chroma_minus8;
  int32_t qpprime_y_zero_transform_bypass_flag;
  int32_t seq_scaling_matrix_present_flag;
  int32_t seq_scaling_list_present_flag[8];
  int32_t ScalingList4x4[6][16];
  int32_t UseDefaultScalingMatrix4x4Flag[6];
  int32_t ScalingList8x8[2][64];
  int32_t UseDefaultScalingMatrix8x8Flag[2];
  int32_t log2_max_frame_num_minus4;
  int32_t pic_order_cnt_type;
  int32_t log2_max_pic_order_cnt_lsb_minus4;
  int32_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  int32_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[256];
  int32_t num_ref_frames;
  int32_t gaps_in_frame_num_value_allowed_flag;
  int32_t pic_width_in_mbs_minus1;
  int32_t pic_height_in_map_units_minus1;
  int32_t frame_mbs_only_flag;
  int32_t mb_adaptive_frame_field_flag;
  int32_t direct_8x8_inference_flag;
  int32_t frame_cropping_flag;
  int32_t frame_crop_left_offset;
  int32_t frame_crop_right_offset;
  int32_t frame_crop_top_offset;
  int32_t frame_crop_bottom_offset;
  int32_t vui_parameters_present_flag;
  VuiParameters vui;
  HrdParameters hrd;  // NAL and VCL parameters share it; VCL wins when both are present
};

struct PicParameterSet {
  int32_t pic_parameter_set_id;
  int32_t seq_parameter_set_id;
  int32_t entropy_coding_mode_flag;
  int32_t pic_order_present_flag;
  int32_t num_slice_groups_minus1;
  int32_t slice_group_map_type;
  int32_t run_length_minus1[8];
  int32_t top_left[8];
  int32_t bottom_right[8];
  int32_t slice_group_change_direction_flag;
  int32_t slice_group_change_rate_minus1;
  int32_t pic_size_in_map_units_minus1;
  int32_t slice_group_id[256];
  int32_t num_ref_idx_l0_active_minus1;
  int32_t num_ref_idx_l1_active_minus1;
  int32_t weighted_pred_flag;
  int32_t weighted_bipred_idc;
  int32_t pic_init_qp_minus26;
  int32_t pic_init_qs_minus26;
  int32_t chroma_qp_index_offset;
  int32_t deblocking_filter_control_present_flag;
  int32_t constrained_intra_pred_flag;
  int32_t redundant_pic_cnt_present_flag;
  int32_t transform_8x8_mode_flag;
  int32_t pic_scaling_matrix_present_flag;
  int32_t pic_scaling_list_present_flag[8];
  int32_t ScalingList4x4[6][16];
  int32_t UseDefaultScalingMatrix4x4Flag[6];
  int32_t ScalingList8x8[2][64];
  int32_t UseDefaultScalingMatrix8x8Flag[2];
  int32_t second_chroma_qp_index_offset;
};

struct PredWeightTable {
  int32_t luma_log2_weight_denom;
  int32_t chroma_log2_weight_denom;
  int32_t luma_weight_l0_flag[64];
  int32_t luma_weight_l0[64];
  int32_t luma_offset_l0[64];
  int32_t chroma_weight_l0_flag[64];
  int32_t chroma_weight_l0[64][2];
  int32_t chroma_offset_l0[64][2];
  int32_t luma_weight_l1_flag[64];
  int32_t luma_weight_l1[64];
  int32_t luma_offset_l1[64];
  int32_t chroma_weight_l1_flag[64];
  int32_t chroma_weight_l1[64][2];
  int32_t chroma_offset_l1[64][2];
};

struct RefPicListReorderingList {
  int32_t reordering_of_pic_nums_idc[64];
  int32_t abs_diff_pic_num_minus1[64];
  int32_t long_term_pic_num[64];
};

struct RefPicListReordering {
  int32_t ref_pic_list_reordering_flag_l0;
  RefPicListReorderingList reorder_l0;
  int32_t ref_pic_list_reordering_flag_l1;
  RefPicListReorderingList reorder_l1;
};

struct DecRefPicMarking {
  int32_t no_output_of_prior_pics_flag;
  int32_t long_term_reference_flag;
  int32_t adaptive_ref_pic_marking_mode_flag;
  int32_t memory_management_control_operation[64];
  int32_t difference_of_pic_nums_minus1[64];
  int32_t long_term_pic_num[64];
  int32_t long_term_frame_idx[64];
  int32_t max_long_term_frame_idx_plus1[64];
};

struct SliceHeader {
  int32_t first_mb_in_slice;
  int32_t slice_type;
  int32_t pic_parameter_set_id;
  int32_t frame_num;
  int32_t field_pic_flag;
  int32_t bottom_field_flag;
  int32_t idr_pic_id;
  int32_t pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom;
  int32_t delta_pic_order_cnt[2];
  int32_t redundant_pic_cnt;
  int32_t direct_spatial_mv_pred_flag;
  int32_t num_ref_idx_active_override_flag;
  int32_t num_ref_idx_l0_active_minus1;
  int32_t num_ref_idx_l1_active_minus1;
  int32_t cabac_init_idc;
  int32_t slice_qp_delta;
  int32_t sp_for_switch_flag;
  int32_t slice_qs_delta;
  int32_t disable_deblocking_filter_idc;
  int32_t slice_alpha_c0_offset_div2;
  int32_t slice_beta_offset_div2;
  int32_t slice_group_change_cycle;
  PredWeightTable pwt;
  RefPicListReordering rplr;
  DecRefPicMarking drpm;
};

struct AccessUnitDelimiter {
  int32_t primary_pic_type;
};

struct SeiMessage {
  int32_t payloadType = 0;
  int32_t payloadSize = 0;
  std::vector<uint8_t> payload;
};

struct SliceDataBuffer {
  std::vector<uint8_t> bytes;  // the slice data after the header, from a byte boundary
};

struct BitstreamContext {
  NalHeader nal{};
  SeqParameterSet sps{};  // current: last SPS read, or activated by the last slice header
  PicParameterSet pps{};  // current, in the same way
  AccessUnitDelimiter aud{};
  std::vector<SeiMessage*> seiMessages;  // owned; released with the context
  SliceHeader sh{};
  SliceDataBuffer sliceData;
  SeqParameterSet spsById[32]{};
  PicParameterSet ppsById[256]{};
  std::FILE* traceFile = stdout;  // where the tracing reader prints
};

// One read or write position over an RBSP buffer. `pos` and `end` are byte offsets from
// `start`; the cursor has overrun when pos > end. Reads past `end` yield zero bits and
// writes past `end` store nothing; `failed` marks an id, count or width the records
// cannot hold, and the entry points refuse the unit for it.
struct BitCursor {
  uint8_t* start = nullptr;
  size_t pos = 0;
  size_t end = 0;
  int bitsLeft = 8;
  bool failed = false;
};

BitstreamContext* h264ContextNew();
void h264ContextFree(BitstreamContext* context);
// Returns the context to its state when new (its SEI messages released, its trace file
// kept), without allocating: for callers that read many streams one after another.
void h264ContextReset(BitstreamContext* context);
SeiMessage* h264SeiNew();
void h264SeiFree(SeiMessage* message);

// Emulation prevention. Both answer the produced length (also stored in *capacity) or -1.
int h264NalToRbsp(const uint8_t* nal, int* nalSize, uint8_t* rbsp, int* rbspCapacity);
int h264RbspToNal(const uint8_t* rbsp, int rbspSize, uint8_t* nal, int* nalCapacity);

// One NAL unit, header byte first, no start code. Answer the NAL bytes consumed or -1.
int h264ReadNal(BitstreamContext* context, const uint8_t* bytes, int size);
int h264TraceNal(BitstreamContext* context, const uint8_t* bytes, int size);
// Writes a zero byte then the NAL unit of context->nal; answers the bytes used or -1.
int h264WriteNal(BitstreamContext* context, uint8_t* out, int capacity);

// Per-structure members (cursor over an RBSP; they report through the cursor).
#define H264_BITSTREAM_FAMILY(Name)                               \
  void h264Read##Name(BitstreamContext* context, BitCursor* b);   \
  void h264Trace##Name(BitstreamContext* context, BitCursor* b);  \
  void h264Write##Name(BitstreamContext* context, BitCursor* b);
H264_BITSTREAM_FAMILY(SliceLayer)
H264_BITSTREAM_FAMILY(Sps)
H264_BITSTREAM_FAMILY(Pps)
H264_BITSTREAM_FAMILY(Aud)
H264_BITSTREAM_FAMILY(SliceHeader)
H264_BITSTREAM_FAMILY(RefPicListReordering)
H264_BITSTREAM_FAMILY(PredWeightTable)
H264_BITSTREAM_FAMILY(DecRefPicMarking)
H264_BITSTREAM_FAMILY(Vui)
H264_BITSTREAM_FAMILY(Hrd)
#undef H264_BITSTREAM_FAMILY
void h264ReadScalingList(BitCursor* b, int32_t* list, int size, int32_t* useDefault);
void h264TraceScalingList(BitCursor* b, int32_t* list, int size, int32_t* useDefault,
                          std::FILE* traceFile = stdout);
void h264WriteScalingList(BitCursor* b, int32_t* list, int size, int32_t* useDefault);
void h264TraceTrailingBits(BitCursor* b, std::FILE* traceFile = stdout);
void h264WriteTrailingBits(BitCursor* b);
bool moreRbspData(const BitCursor* b);

// Record dump (to `out`, standard output unless given).
void h264DumpNal(const BitstreamContext* context, const NalHeader* nal, std::FILE* out = stdout);
void h264DumpSps(const SeqParameterSet* sps, std::FILE* out = stdout);
void h264DumpPps(const PicParameterSet* pps, std::FILE* out = stdout);
void h264DumpSliceHeader(const SliceHeader* sh, std::FILE* out = stdout);
void h264DumpAud(const AccessUnitDelimiter* aud, std::FILE* out = stdout);
void h264DumpSei(const BitstreamContext* context, std::FILE* out = stdout);
void dumpBytes(const uint8_t* bytes, int count, std::FILE* out = stdout);
