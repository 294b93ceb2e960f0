/*
 * Runs the decoder's own loop in two alternative forms, to compare other decoding against. Both
 * store the call's arguments in the decoder state, then pick the loop for direct or buffered
 * output from the open flags. The careful form turns off the loop's second switch; the eager form
 * leaves it on but swaps in a model set that builds every model at setup and reset. Two helpers do
 * model work ahead of need: one completes what is pending, the other rebuilds everything.
 */
#include "reference_decoders.h"

#include <gtest/gtest.h>

#include <new>

#include "decode_loop.h"

namespace {

struct eager_model_set {
  static void setup(decoder_state* d, bool fast_adapt, bool polar) {
    setup_model_set(d, fast_adapt, polar);
    // ADD_FAILURE marks the test failed but does not return, so decoding still goes on.
    if (!make_every_model(d)) ADD_FAILURE() << "the reference could not make its models";
  }
  static void reset(decoder_state* d) {
    reset_all_models(d);
    if (!make_every_model(d)) ADD_FAILURE() << "the reference could not make its models";
  }
  static void complete(decoder_state* d) { complete_model_set(d); }
};

void set_call(decoder_state* d, const u8* in, u64* in_size, u8* out, u64* out_size) {
  d->m_call_in = in;
  d->m_call_in_size = in_size;
  d->m_call_out = out;
  d->m_call_out_size = out_size;
  // An empty span is what tells the loop that no more input will come, so in_size must point to a
  // value even when in is null.
  d->m_call_final = *in_size == 0 ? 1 : 0;
}

bool direct(const decoder_state* d) { return (d->m_open_params.m_flags & decoder_flag_direct_output) != 0; }

}  // namespace

decode_status careful_decode_call(decoder_state* d, const u8* in, u64* in_size, u8* out, u64* out_size) {
  set_call(d, in, in_size, out, out_size);
  return direct(d) ? run_loop<true, false>(d) : run_loop<false, false>(d);
}

decode_status eager_decode_call(decoder_state* d, const u8* in, u64* in_size, u8* out, u64* out_size) {
  set_call(d, in, in_size, out, out_size);
  return direct(d) ? run_loop<true, true, eager_model_set>(d) : run_loop<false, true, eager_model_set>(d);
}

bool prepare_all_models(decoder_state* d) {
  prepare_bit_probabilities(d);
  for (u32 i = 0; i < literal_context_count; ++i) {
    if (((d->m_literal_pending >> i) & 1) != 0 && !prepare_literal_model(d, false, i)) return false;
    if (((d->m_xor_literal_pending >> i) & 1) != 0 && !prepare_literal_model(d, true, i)) return false;
  }
  // Shifting visits one model bit at a time, which relies on the pending bits lying in one run
  // from match to distance low.
  for (u32 bit = pending_match; bit <= pending_distance_low; bit <<= 1)
    if ((d->m_models_pending & bit) != 0 && !prepare_model(d, bit)) return false;
  return true;
}

bool make_every_model(decoder_state* d) {
  prepare_bit_probabilities(d);
  const bool fast = d->m_model_fast_adapt != 0, polar = d->m_model_polar != 0;
  for (u32 i = 0; i < literal_context_count; ++i) {
    // Constructs only where the made bit is clear; a live model must not be constructed over, as
    // its destructor would never run.
    if (((d->m_literal_made >> i) & 1) == 0) new (&d->m_literal_models[i]) adaptive_code_model();
    if (((d->m_xor_literal_made >> i) & 1) == 0) new (&d->m_xor_literal_models[i]) adaptive_code_model();
  }
  d->m_literal_made = d->m_xor_literal_made = ~u64(0);
  // The three arrays run in parallel: entry i gives a model, its made bit and its symbol count.
  adaptive_code_model* single[] = {&d->m_match_model,          &d->m_repeat_length_models[0],
                                   &d->m_long_length_models[0], &d->m_repeat_length_models[1],
                                   &d->m_long_length_models[1], &d->m_distance_low_model};
  const u32 bits[] = {pending_match,           pending_repeat_length,      pending_long_length,
                      pending_repeat_length << 1, pending_long_length << 1, pending_distance_low};
  const u32 sizes[] = {match_symbols(d->m_num_pos_slots), repeat_length_symbols, long_length_symbols,
                       repeat_length_symbols,             long_length_symbols,   distance_low_symbols};
  for (u32 i = 0; i < 6; ++i)
    if ((d->m_models_made & bits[i]) == 0) new (single[i]) adaptive_code_model();
  d->m_models_made = pending_every_model;

  bool made = d->m_literal_models[0].setup(literal_symbols, fast, polar);
  // Copies the first model instead of building each one; once a step fails, the && skips all later
  // ones.
  for (u32 i = 1; i < literal_context_count; ++i)
    made = made && d->m_literal_models[i].copy_from(d->m_literal_models[0]);
  made = made && d->m_xor_literal_models[0].setup(literal_symbols, fast, polar);
  for (u32 i = 1; i < literal_context_count; ++i)
    made = made && d->m_xor_literal_models[i].copy_from(d->m_xor_literal_models[0]);
  for (u32 i = 0; i < 6; ++i) made = made && single[i]->setup(sizes[i], fast, polar);
  // Nothing is left pending or owed, so the loop finds no model to prepare later. This happens
  // after a failure too, so only the result reports it.
  d->m_literal_pending = d->m_xor_literal_pending = 0;
  d->m_literal_owed = d->m_xor_literal_owed = 0;
  d->m_models_pending = d->m_models_owed = 0;
  return made;
}
