// The decoder record's creation: its members constructed, the parameters
// checked, the record and the window drawn, the fresh start set.
#include <cstddef>
#include <cstring>
#include <new>

#include "lzd_compiler.h"
#include "lzd_decompbase.h"
#include "lzd_mem.h"

namespace {

// Zero bytes in chunks of at most 64, which the compiler stores inline in wide
// moves, where one clear of the whole would become a string instruction (the
// reader is cleared at every open, i.e. at every trial).
template <size_t N>
void clear_in_chunks(void* p) {
  if constexpr (N > 64) {
    std::memset(p, 0, 64);
    clear_in_chunks<N - 64>(static_cast<u8*>(p) + 64);
  } else {
    std::memset(p, 0, N);
  }
}

}  // namespace

// The bit probabilities wait for the stream's first coded block, which comes
// before anything reads them.
decoder_state::decoder_state() {
  clear_in_chunks<sizeof(m_reader)>(&m_reader);
  m_literal_made = 0;
  m_xor_literal_made = 0;
  m_models_made = 0;
}

// In reverse declaration order, each with its storage.
decoder_state::~decoder_state() {
  if (m_models_made & pending_distance_low) m_distance_low_model.~adaptive_code_model();
  if (m_models_made & (pending_long_length << 1)) m_long_length_models[1].~adaptive_code_model();
  if (m_models_made & pending_long_length) m_long_length_models[0].~adaptive_code_model();
  if (m_models_made & (pending_repeat_length << 1)) m_repeat_length_models[1].~adaptive_code_model();
  if (m_models_made & pending_repeat_length) m_repeat_length_models[0].~adaptive_code_model();
  if (m_models_made & pending_match) m_match_model.~adaptive_code_model();
  for (u32 i = literal_context_count; i-- > 0;)
    if ((m_xor_literal_made >> i) & 1) m_xor_literal_models[i].~adaptive_code_model();
  for (u32 i = literal_context_count; i-- > 0;)
    if ((m_literal_made >> i) & 1) m_literal_models[i].~adaptive_code_model();
}

decoder_state* decoder_construct(decoder_state* d) { return new (d) decoder_state(); }

void decoder_destroy(decoder_state* d) { d->~decoder_state(); }

decoder_state* decoder_open(const decoder_params* params) {
  if (params == nullptr) return nullptr;
  if (params->m_record_size != decoder_params_size) return nullptr;
  if (params->m_window_log2 - min_window_log2 > max_window_log2 - min_window_log2) return nullptr;
  const u64 window_size = u64(1) << params->m_window_log2;
  if (params->m_preset_size != 0 &&
      ((params->m_flags & decoder_flag_direct_output) != 0 || params->m_preset_bytes == nullptr ||
       params->m_preset_size > window_size))
    return nullptr;

  void* block = lzd_malloc(sizeof(decoder_state));
  if (block == nullptr) return nullptr;
  decoder_state* d = decoder_construct(static_cast<decoder_state*>(block));
  d->m_open_params = *params;

  if ((params->m_flags & decoder_flag_direct_output) != 0) {
    d->m_window_block = nullptr;
    d->m_window = nullptr;
  } else {
    d->m_window_block = lzd_malloc(window_size + (lzd_block_alignment - 1));
    if (d->m_window_block == nullptr) {
      decoder_destroy(d);
      lzd_free(d);
      return nullptr;
    }
    uintptr_t at = reinterpret_cast<uintptr_t>(d->m_window_block);
    at = (at + (lzd_block_alignment - 1)) & ~uintptr_t(lzd_block_alignment - 1);
    d->m_window = reinterpret_cast<u8*>(at);
  }
  d->m_window_size = u32(window_size);
  setup_position_slots(d);

  d->m_resume_point = 0;
  d->m_out_pos = 0;
  d->m_flush_from = 0;
  d->m_call_in = nullptr;
  d->m_call_in_size = nullptr;
  d->m_call_out = nullptr;
  d->m_call_out_size = nullptr;
  d->m_call_final = 0;
  d->m_first_out = nullptr;
  d->m_first_out_size = 0;
  d->m_final_status = 0;
  d->m_output_checksum = 1;
  d->m_header_byte1 = 0;
  d->m_header_byte2 = 0;
  d->m_preset_checksum = 0;
  d->m_preset_checksum_bytes = 0;
  d->m_out_total = 0;
  // No model exists before the stream's option bits.
  d->m_model_fast_adapt = 0;
  d->m_model_polar = 0;
  reset_all_models(d);
  return d;
}
