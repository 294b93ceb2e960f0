// The decode call: checks its arguments, hands the spans to the decoder and
// runs the loop of the decoder's variant.
#include "lzd_compiler.h"
#include "lzd_decompbase.h"
#include "lzd_mem.h"

decode_status decode_call(decoder_state* d, const u8* in, u64* in_size, u8* out, u64* out_size) {
  // Without both cells nothing could be reported.
  if (d == nullptr || in_size == nullptr || out_size == nullptr) {
    if (in_size != nullptr) *in_size = 0;
    if (out_size != nullptr) *out_size = 0;
    return decode_arguments_wrong;
  }
  bool refused = d->m_open_params.m_window_log2 == 0 || (*in_size != 0 && in == nullptr) ||
                 (*out_size != 0 && out == nullptr);
  const bool direct = (d->m_open_params.m_flags & decoder_flag_direct_output) != 0;
  // Direct output decodes into one buffer for the whole stream: every call must
  // pass the buffer of the first call that was accepted.
  if (!refused && direct) {
    if (d->m_call_in_size == nullptr) {
      d->m_first_out = out;
      d->m_first_out_size = *out_size;
    } else if (out != d->m_first_out || *out_size != d->m_first_out_size) {
      refused = true;
    }
  }
  if (refused) {
    *in_size = 0;
    *out_size = 0;
    return decode_arguments_wrong;
  }
  d->m_call_in = in;
  d->m_call_in_size = in_size;
  d->m_call_out = out;
  d->m_call_out_size = out_size;
  d->m_call_final = *in_size == 0 ? 1 : 0;
  return direct ? decoder_run_direct(d) : decoder_run_windowed(d);
}

u64 decoder_out_total(const decoder_state* d) { return d != nullptr ? d->m_out_total : 0; }

// Every hand-out ends where the loop's position stands (its end once a full
// window has gone), and one falls due before the position wraps; so the bytes
// decoded since the last one end at the position, without a wrap. The preset
// counts in the total but is never handed out. The count comes from the caller
// so that the decode call itself keeps no tally.
u64 decoder_window_tail(const decoder_state* d, u64 handed_out, const u8** bytes) {
  *bytes = nullptr;
  // Before the first call the total does not hold the preset yet.
  if (d == nullptr || d->m_window == nullptr || d->m_call_in_size == nullptr) return 0;
  LZD_ASSERT(d->m_out_total >= d->m_open_params.m_preset_size);
  const u64 decoded = d->m_out_total - d->m_open_params.m_preset_size;
  if (handed_out > decoded || decoded - handed_out > d->m_out_pos) return 0;
  const u64 tail = decoded - handed_out;
  if (tail != 0) *bytes = d->m_window + d->m_out_pos - tail;
  return tail;
}

void decoder_close(decoder_state* d) {
  if (d == nullptr) return;
  void* window = d->m_window_block;
  decoder_destroy(d);
  lzd_free(window);
  lzd_free(d);
}
