// Record dump of the H.264 bitstream context.
#include "encoding/H264Bitstream.h"

namespace {

// Falls back to "Unknown" for a negative value, a value at or past `count`, or a null slot, so
// tables can leave gaps. `count` must equal the table's real length, because a larger count would
// let an index run past the array.
const char* nameOf(const char* const* names, int count, int32_t value) {
  if (value < 0 || value >= count || !names[value]) return "Unknown";
  return names[value];
}

// Names NAL unit types 0 to 19. Types 14 to 18 are null slots and 20 or above is out of range, so
// all of them print as "Unknown".
const char* nalUnitTypeName(int32_t type) {
  static const char* const names[] = {
      "Unspecified",
      "Coded slice of a non-IDR picture",
      "Coded slice data partition A",
      "Coded slice data partition B",
      "Coded slice data partition C",
      "Coded slice of an IDR picture",
      "Supplemental enhancement information (SEI)",
      "Sequence parameter set",
      "Picture parameter set",
      "Access unit delimiter",
      "End of sequence",
      "End of stream",
      "Filler data",
      "Sequence parameter set extension",
      nullptr, nullptr, nullptr, nullptr, nullptr,
      "Coded slice of an auxiliary coded picture without partitioning",
  };
  // 20 is the initializer count: 14 named entries, five nulls, and the auxiliary-slice name at
  // index 19.
  return nameOf(names, 20, type);
}

const char* sliceTypeName(int32_t type) {
  static const char* const names[] = {
      "P slice", "B slice", "I slice", "SP slice", "SI slice",
      "P slice only", "B slice only", "I slice only", "SP slice only", "SI slice only",
  };
  // 10 matches the ten initializers above.
  return nameOf(names, 10, type);
}

// Names the eight primary_pic_type values 0 to 7 by the slice kinds they list.
const char* primaryPicTypeName(int32_t type) {
  static const char* const names[] = {
      "I", "I, P", "I, P, B", "SI", "SI, SP", "I, SI", "I, SI, P, SP", "I, SI, P, SP, B",
  };
  return nameOf(names, 8, type);
}

// Names SEI payload types 0 to 21. Larger types, such as reserved or later ones, print as
// "Unknown".
const char* seiPayloadTypeName(int32_t type) {
  static const char* const names[] = {
      "Buffering period",
      "Pic timing",
      "Pan scan rect",
      "Filler payload",
      "User data registered ITU-T T35",
      "User data unregistered",
      "Recovery point",
      "Dec ref pic marking repetition",
      "Spare pic",
      "Scene info",
      "Sub seq info",
      "Sub seq layer characteristics",
      "Sub seq characteristics",
      "Full frame freeze",
      "Full frame freeze release",
      "Full frame snapshot",
      "Progressive refinement segment start",
      "Progressive refinement segment end",
      "Motion constrained slice group set",
      "Film grain characteristics",
      "Deblocking filter display preference",
      "Stereo video info",
  };
  return nameOf(names, 22, type);
}

// One field line: indent 1, 3 or 5.
void line(std::FILE* out, int indent, const char* name, int32_t value) {
  // "%*s" with an empty string pads `indent` spaces, and every line keeps a space before the
  // newline. For example, indent 3, "time_scale" and 25 give "   time_scale : 25 \n".
  std::fprintf(out, "%*s%s : %d \n", indent, "", name, value);
}

// Stringizing makes the printed label exactly the member name. All three macros use a variable
// named `out` from the calling scope.
#define F1(rec, field) line(out, 1, #field, (rec)->field)
#define F3(rec, field) line(out, 3, #field, (rec)->field)
#define F5(rec, field) line(out, 5, #field, (rec)->field)

}  // namespace

// The header fields come from `nal`, but the record printed below is the context's current one of
// that kind, not one parsed from `nal`. A header passed alone therefore shows whatever the context
// last stored.
void h264DumpNal(const BitstreamContext* context, const NalHeader* nal, std::FILE* out) {
  std::fprintf(out, "==================== NAL ====================\n");
  F1(nal, forbidden_zero_bit);
  F1(nal, nal_ref_idc);
  std::fprintf(out, " nal_unit_type : %d ( %s ) \n", nal->nal_unit_type, nalUnitTypeName(nal->nal_unit_type));
  // Types 1 and 5 share the slice header record. Partitions (2 to 4), end-of-sequence, filler and
  // other types print only the three header lines.
  switch (nal->nal_unit_type) {
    case 1:
    case 5:
      h264DumpSliceHeader(&context->sh, out);
      break;
    case 6:
      h264DumpSei(context, out);
      break;
    case 7:
      h264DumpSps(&context->sps, out);
      break;
    case 8:
      h264DumpPps(&context->pps, out);
      break;
    case 9:
      h264DumpAud(&context->aud, out);
      break;
    default:
      break;
  }
}

// Every field prints whatever its flags say. Indent 3 or 5 marks fields that sit under an earlier
// flag or choice, for example the cropping offsets under frame_cropping_flag.
void h264DumpSps(const SeqParameterSet* sps, std::FILE* out) {
  std::fprintf(out, "======= SPS =======\n");
  F1(sps, profile_idc);
  F1(sps, constraint_set0_flag);
  F1(sps, constraint_set1_flag);
  F1(sps, constraint_set2_flag);
  F1(sps, constraint_set3_flag);
  F1(sps, constraint_set4_flag);
  F1(sps, constraint_set5_flag);
  F1(sps, reserved_zero_2bits);
  F1(sps, level_idc);
  F1(sps, seq_parameter_set_id);
  F1(sps, chroma_format_idc);
  F1(sps, residual_colour_transform_flag);
  F1(sps, bit_depth_luma_minus8);
  F1(sps, bit_depth_chroma_minus8);
  F1(sps, qpprime_y_zero_transform_bypass_flag);
  F1(sps, seq_scaling_matrix_present_flag);
  F1(sps, log2_max_frame_num_minus4);
  F1(sps, pic_order_cnt_type);
  F3(sps, log2_max_pic_order_cnt_lsb_minus4);
  F3(sps, delta_pic_order_always_zero_flag);
  F3(sps, offset_for_non_ref_pic);
  F3(sps, offset_for_top_to_bottom_field);
  F3(sps, num_ref_frames_in_pic_order_cnt_cycle);
  F1(sps, num_ref_frames);
  F1(sps, gaps_in_frame_num_value_allowed_flag);
  F1(sps, pic_width_in_mbs_minus1);
  F1(sps, pic_height_in_map_units_minus1);
  F1(sps, frame_mbs_only_flag);
  F1(sps, mb_adaptive_frame_field_flag);
  F1(sps, direct_8x8_inference_flag);
  F1(sps, frame_cropping_flag);
  F3(sps, frame_crop_left_offset);
  F3(sps, frame_crop_right_offset);
  F3(sps, frame_crop_top_offset);
  F3(sps, frame_crop_bottom_offset);
  F1(sps, vui_parameters_present_flag);

  // The VUI and HRD blocks print even when vui_parameters_present_flag is 0. In a fresh or reset
  // context their values are then zeros.
  const VuiParameters* vui = &sps->vui;
  std::fprintf(out, "=== VUI ===\n");
  F1(vui, aspect_ratio_info_present_flag);
  F3(vui, aspect_ratio_idc);
  F5(vui, sar_width);
  F5(vui, sar_height);
  F1(vui, overscan_info_present_flag);
  F3(vui, overscan_appropriate_flag);
  F1(vui, video_signal_type_present_flag);
  F3(vui, video_format);
  F3(vui, video_full_range_flag);
  F3(vui, colour_description_present_flag);
  F5(vui, colour_primaries);
  F3(vui, transfer_characteristics);
  F3(vui, matrix_coefficients);
  F1(vui, chroma_loc_info_present_flag);
  F3(vui, chroma_sample_loc_type_top_field);
  F3(vui, chroma_sample_loc_type_bottom_field);
  F1(vui, timing_info_present_flag);
  F3(vui, num_units_in_tick);
  F3(vui, time_scale);
  F3(vui, fixed_frame_rate_flag);
  F1(vui, nal_hrd_parameters_present_flag);
  F1(vui, vcl_hrd_parameters_present_flag);
  F3(vui, low_delay_hrd_flag);
  F1(vui, pic_struct_present_flag);
  F1(vui, bitstream_restriction_flag);
  F3(vui, motion_vectors_over_pic_boundaries_flag);
  F3(vui, max_bytes_per_pic_denom);
  F3(vui, max_bits_per_mb_denom);
  F3(vui, log2_max_mv_length_horizontal);
  F3(vui, log2_max_mv_length_vertical);
  F3(vui, num_reorder_frames);
  F3(vui, max_dec_frame_buffering);

  const HrdParameters* hrd = &sps->hrd;
  std::fprintf(out, "=== HRD ===\n");
  F1(hrd, cpb_cnt_minus1);
  F1(hrd, bit_rate_scale);
  F1(hrd, cpb_size_scale);
  // Two bounds keep the index inside the 32-entry arrays whatever cpb_cnt_minus1 holds. A negative
  // count prints no entries, and cpb_cnt_minus1 = 1 prints two groups of three lines.
  for (int i = 0; i <= hrd->cpb_cnt_minus1 && i < 32; ++i) {
    std::fprintf(out, "   bit_rate_value_minus1[%d] : %d \n", i, hrd->bit_rate_value_minus1[i]);
    std::fprintf(out, "   cpb_size_value_minus1[%d] : %d \n", i, hrd->cpb_size_value_minus1[i]);
    std::fprintf(out, "   cbr_flag[%d] : %d \n", i, hrd->cbr_flag[i]);
  }
  F1(hrd, initial_cpb_removal_delay_length_minus1);
  F1(hrd, cpb_removal_delay_length_minus1);
  F1(hrd, dpb_output_delay_length_minus1);
  F1(hrd, time_offset_length);
}

// Only the scalar fields print. The slice group tables and scaling lists are left out.
void h264DumpPps(const PicParameterSet* pps, std::FILE* out) {
  std::fprintf(out, "======= PPS =======\n");
  F1(pps, pic_parameter_set_id);
  F1(pps, seq_parameter_set_id);
  F1(pps, entropy_coding_mode_flag);
  F1(pps, pic_order_present_flag);
  F1(pps, num_slice_groups_minus1);
  F1(pps, slice_group_map_type);
  F1(pps, num_ref_idx_l0_active_minus1);
  F1(pps, num_ref_idx_l1_active_minus1);
  F1(pps, weighted_pred_flag);
  F1(pps, weighted_bipred_idc);
  F1(pps, pic_init_qp_minus26);
  F1(pps, pic_init_qs_minus26);
  F1(pps, chroma_qp_index_offset);
  F1(pps, deblocking_filter_control_present_flag);
  F1(pps, constrained_intra_pred_flag);
  F1(pps, redundant_pic_cnt_present_flag);
  F1(pps, transform_8x8_mode_flag);
  F1(pps, pic_scaling_matrix_present_flag);
  F1(pps, second_chroma_qp_index_offset);
}

// The header's scalars print, then the leading scalar fields of its three sub-records.
// Per-reference-index arrays and delta_pic_order_cnt[] are not printed.
void h264DumpSliceHeader(const SliceHeader* sh, std::FILE* out) {
  std::fprintf(out, "======= Slice Header =======\n");
  F1(sh, first_mb_in_slice);
  // The raw number prints beside its name, so a value outside 0 to 9 still shows as "( Unknown )".
  std::fprintf(out, " slice_type : %d ( %s ) \n", sh->slice_type, sliceTypeName(sh->slice_type));
  F1(sh, pic_parameter_set_id);
  F1(sh, frame_num);
  F1(sh, field_pic_flag);
  F1(sh, bottom_field_flag);
  F1(sh, idr_pic_id);
  F1(sh, pic_order_cnt_lsb);
  F1(sh, delta_pic_order_cnt_bottom);
  F1(sh, redundant_pic_cnt);
  F1(sh, direct_spatial_mv_pred_flag);
  F1(sh, num_ref_idx_active_override_flag);
  F1(sh, num_ref_idx_l0_active_minus1);
  F1(sh, num_ref_idx_l1_active_minus1);
  F1(sh, cabac_init_idc);
  F1(sh, slice_qp_delta);
  F1(sh, sp_for_switch_flag);
  F1(sh, slice_qs_delta);
  F1(sh, disable_deblocking_filter_idc);
  F1(sh, slice_alpha_c0_offset_div2);
  F1(sh, slice_beta_offset_div2);
  F1(sh, slice_group_change_cycle);
  std::fprintf(out, "=== Prediction Weight Table ===\n");
  F1(&sh->pwt, luma_log2_weight_denom);
  F1(&sh->pwt, chroma_log2_weight_denom);
  std::fprintf(out, "=== Ref Pic List Reordering ===\n");
  F1(&sh->rplr, ref_pic_list_reordering_flag_l0);
  F1(&sh->rplr, ref_pic_list_reordering_flag_l1);
  std::fprintf(out, "=== Decoded Ref Pic Marking ===\n");
  F1(&sh->drpm, no_output_of_prior_pics_flag);
  F1(&sh->drpm, long_term_reference_flag);
  F1(&sh->drpm, adaptive_ref_pic_marking_mode_flag);
}

void h264DumpAud(const AccessUnitDelimiter* aud, std::FILE* out) {
  std::fprintf(out, "======= Access Unit Delimiter =======\n");
  std::fprintf(out, " primary_pic_type : %d ( %s ) \n", aud->primary_pic_type,
               primaryPicTypeName(aud->primary_pic_type));
}

// Null entries in the owned vector are skipped. Each message prints its type name, its type and
// size as stored, then its payload bytes.
void h264DumpSei(const BitstreamContext* context, std::FILE* out) {
  std::fprintf(out, "======= SEI =======\n");
  for (const SeiMessage* message : context->seiMessages) {
    if (!message) continue;
    // The heading depends only on payloadType, so an unnamed type still gets its fields and bytes
    // under "=== Unknown ===".
    std::fprintf(out, "=== %s ===\n", seiPayloadTypeName(message->payloadType));
    F1(message, payloadType);
    F1(message, payloadSize);
    std::fprintf(out, " payload : ");
    // The byte count comes from the payload vector, not from payloadSize. An empty payload prints
    // just a newline after "payload : ".
    dumpBytes(message->payload.data(), static_cast<int>(message->payload.size()), out);
  }
}

// Each byte prints as two upper-case hex digits and a space, with a line break after every 16th
// byte. For example, 20 bytes give 16 on the first line and 4 on the second. Exactly 16 bytes end
// with an empty line, because the closing newline follows the one already written. A count of zero
// or less prints only the newline.
void dumpBytes(const uint8_t* bytes, int count, std::FILE* out) {
  for (int i = 0; i < count; ++i) {
    std::fprintf(out, "%02X ", bytes[i]);
    if ((i + 1) % 16 == 0) std::fprintf(out, "\n");
  }
  std::fprintf(out, "\n");
}
