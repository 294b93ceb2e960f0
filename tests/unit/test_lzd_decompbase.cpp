// The decoder record: parameter checks, creation and its failure, the position
// slots for every window size, and the model set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "decode_harness.h"
#include "lzd_decompbase.h"
#include "lzd_mem.h"
#include "rationed_heap.h"
#include "reference_decoders.h"
#include "stream_generator.h"

namespace {

using bytes = std::vector<u8>;

// The parameters live in this stack frame and the result goes back as a raw pointer, so a caller
// that expects a record must wrap it in decoder_ptr, as full and small do below, or it would leak.
decoder_state* open_with(u32 record_size, u32 log2, u32 flags, u32 preset_size, const u8* preset) {
  decoder_params p{record_size, log2, flags, preset_size, preset};
  return decoder_open(&p);
}

TEST(DecoderOpen, RefusesBadParameters) {
  EXPECT_EQ(decoder_open(nullptr), nullptr);
  EXPECT_EQ(open_with(0, 16, 0, 0, nullptr), nullptr);
  // Of the record sizes tried, 0 and 32 are refused, while 24 is accepted by the cases at the end
  // of this test.
  EXPECT_EQ(open_with(32, 16, 0, 0, nullptr), nullptr);
  // The window exponent runs from 15 to 29, so 14 and 30 probe just outside each end, and 0 is not
  // taken as a request for a default.
  EXPECT_EQ(open_with(24, 14, 0, 0, nullptr), nullptr);
  EXPECT_EQ(open_with(24, 30, 0, 0, nullptr), nullptr);
  EXPECT_EQ(open_with(24, 0, 0, 0, nullptr), nullptr);
  // One byte more than a 2^16 window holds, so the same buffer serves both the size that is
  // refused (65537) and the largest that fits (65536).
  bytes preset(65537, 7);
  // A size without a pointer is refused, unlike the reverse case at the end, which opens.
  EXPECT_EQ(open_with(24, 16, 0, 1, nullptr), nullptr);
  // Direct output has no window to hold a preset, so even a single byte is refused.
  EXPECT_EQ(open_with(24, 16, decoder_flag_direct_output, 1, preset.data()), nullptr);
  EXPECT_EQ(open_with(24, 16, 0, 65537, preset.data()), nullptr);
  decoder_ptr full(open_with(24, 16, 0, 65536, preset.data()));
  EXPECT_NE(full, nullptr);
  decoder_ptr small(open_with(24, 15, 0, 0, nullptr));
  EXPECT_NE(small, nullptr);
  // A preset pointer without a size is no preset.
  decoder_ptr pointer_only(open_with(24, 16, 0, 0, preset.data()));
  EXPECT_NE(pointer_only, nullptr);
}

TEST(DecoderOpen, StartsAtTheFreshStart) {
  decoder_ptr d = open_decoder(20);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->m_resume_point, 0u);
  EXPECT_EQ(d->m_window_size, 1u << 20);
  // m_window is aligned to 16 and may lie at or after the start of m_window_block, so neither
  // pointer can stand in for the other.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d->m_window) % 16, 0u);
  EXPECT_GE(d->m_window, static_cast<u8*>(d->m_window_block));
  EXPECT_EQ(d->m_output_checksum, 1u);
  EXPECT_EQ(d->m_out_total, 0u);
  EXPECT_EQ(d->m_out_pos, 0u);
  EXPECT_EQ(d->m_final_status, 0u);
  EXPECT_EQ(d->m_call_in, nullptr);
  EXPECT_EQ(d->m_first_out, nullptr);
  EXPECT_EQ(d->m_reader.m_next, nullptr);
  EXPECT_EQ(d->m_reader.m_bit_fill, 0);
  EXPECT_EQ(d->m_open_params.m_window_log2, 20u);
  // No model is made before the stream's option bits.
  EXPECT_EQ(d->m_literal_made | d->m_xor_literal_made, 0u);
  EXPECT_EQ(d->m_models_made, 0u);
  // The pending mask starts full while the made mask is 0: a model is due before it has been given
  // any memory.
  EXPECT_EQ(d->m_models_pending, u32(pending_every_model));
}

TEST(DecoderOpen, DirectOutputHasNoWindowButItsSize) {
  decoder_ptr d = open_decoder(22, decoder_flag_direct_output);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->m_window_block, nullptr);
  EXPECT_EQ(d->m_window, nullptr);
  // The size is kept even without a window because the slot count is derived from it: 2^22 gives
  // 44 slots.
  EXPECT_EQ(d->m_window_size, 1u << 22);
  EXPECT_EQ(d->m_num_pos_slots, 44u);
}

TEST(PositionSlots, CountsAndMatchAlphabetForEveryWindow) {
  // Indexed by log2 - 15. Each doubling of the window adds two slots up to 2^27 (54 slots). Beyond
  // that a slot stays at 25 extra bits, or 2^25 offsets, so 2^28 adds 2^27 / 2^25 = 4 slots and
  // 2^29 adds 8, giving 58 and 66.
  const u32 slots[] = {30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 58, 66};
  for (u32 log2 = 15; log2 <= 29; ++log2) {
    // Direct output keeps the loop from allocating windows of up to 512 MiB.
    decoder_ptr d = open_decoder(log2, decoder_flag_direct_output);
    ASSERT_NE(d, nullptr) << log2;
    EXPECT_EQ(d->m_num_pos_slots, slots[log2 - 15]) << log2;
    // The last slot in use ends exactly at the window's last offset.
    u32 last = d->m_num_pos_slots - 1;
    // For log2 = 15 the last slot is 29, with base 24576 and 13 extra bits: 24576 + 8192 = 32768 =
    // 2^15.
    EXPECT_EQ(u64(d->m_slot_base[last]) + (u64(1) << d->m_slot_extra_bits[last]), u64(1) << log2);
    setup_model_set(d.get(), false, false);
    ASSERT_TRUE(prepare_model(d.get(), pending_match));
    // Eight symbols per slot less six: 30 slots give 234 symbols, 66 slots give 522.
    EXPECT_EQ(d->m_match_model.m_symbol_count, 8 * slots[log2 - 15] - 6) << log2;
    // Every window's match alphabet has a constant start code: nothing built yet.
    EXPECT_EQ(d->m_match_model.m_own_tables, nullptr) << log2;
    // m_tables is set although m_own_tables is null, so decoding has to go through m_tables, and
    // the constant tables must fit this exact alphabet size.
    EXPECT_EQ(d->m_match_model.m_tables->m_symbol_count, 8 * slots[log2 - 15] - 6) << log2;
  }
}

TEST(PositionSlots, TablesRunWithoutGaps) {
  decoder_ptr d = open_decoder(15, decoder_flag_direct_output);
  const u8 first_bits[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3};
  const u32 first_bases[] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48};
  for (u32 s = 0; s < 10; ++s) EXPECT_EQ(d->m_slot_extra_bits[s], first_bits[s]);
  for (u32 s = 0; s < 12; ++s) EXPECT_EQ(d->m_slot_base[s], first_bases[s]);
  // Extra bits grow by one every two slots until slot 51 has 24, then stay at 25.
  EXPECT_EQ(d->m_slot_extra_bits[51], 24);
  for (u32 s = 52; s < 128; ++s) ASSERT_EQ(d->m_slot_extra_bits[s], 25);
  // A slot starts where the one before it ends: slot 5 has base 6 and 1 extra bit, so slot 6
  // starts at 8. A gap would leave an offset without a slot, and an overlap would give it two.
  for (u32 s = 0; s + 1 < 128; ++s)
    ASSERT_EQ(d->m_slot_base[s + 1], d->m_slot_base[s] + (1u << d->m_slot_extra_bits[s]));
  // Slot 52 starts at 2^26 and 75 steps of 2^25 lead to slot 127, whose base is 77 * 2^25 =
  // 2583691264: past the largest window, yet still within 32 bits.
  EXPECT_GT(d->m_slot_base[127], 1u << 29);
}

TEST(PositionSlots, CountIsTheFirstSlotThatHoldsTheLastOffsetForAnySize) {
  // Powers of two come from a table, other sizes from the search; both as defined.
  decoder_ptr d = open_decoder(15, decoder_flag_direct_output);
  ASSERT_NE(d, nullptr);
  // 2500000000 lies above 2^31 but below the end of slot 127 at 78 * 2^25 = 2617245696, so a slot
  // exists for it.
  std::vector<u32> sizes = {1, 2, 3, 5, 1000, 100000, 2500000000u};
  for (u32 k = 1; k < 32; ++k)
    for (u32 size : {(1u << k) - 1, 1u << k, (1u << k) + 1}) sizes.push_back(size);
  for (u32 size : sizes) {
    // The size can be overwritten here because a direct output record has no window buffer whose
    // length would have to agree with it.
    d->m_window_size = size;
    setup_position_slots(d.get());
    u32 expected = 0;
    // Zero means not found yet, so the search ends at the first hit. A base above size - 1 makes
    // the 64-bit difference wrap to a huge value, which fails the comparison. For size 5 the last
    // offset is 4: slot 3 holds only offset 3, slot 4 starts at 4 and holds two, so 5 slots are
    // expected.
    for (u32 s = 0; s < 128 && expected == 0; ++s)
      if (u64(size - 1) - d->m_slot_base[s] < (u64(1) << d->m_slot_extra_bits[s])) expected = s + 1;
    EXPECT_EQ(d->m_num_pos_slots, expected) << size;
    EXPECT_NE(expected, 0u) << size;
  }
}

// Counts the live blocks, and fails every allocation once the ration is spent.
class CountedHeap : public ::testing::Test {
 protected:
  rationed_heap heap;
};

TEST_F(CountedHeap, AWindowThatCannotBeHadLeavesNothingAllocated) {
  heap.allocations_left = 1;  // the record, not the window
  testing::internal::CaptureStdout();
  decoder_state* d = open_with(24, 16, 0, 0, nullptr);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(d, nullptr);
  // The record had already been allocated when the window failed, so opening has to free it again
  // before it returns null.
  EXPECT_EQ(heap.live, 0);
  EXPECT_NE(printed.find("lzd_malloc: out of memory"), std::string::npos);
  // Now the record itself cannot be had, which is the earlier of the two failures.
  heap.allocations_left = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(open_with(24, 16, 0, 0, nullptr), nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(heap.live, 0);
}

// Counts that wait are filled first: a model at its start holds them only then.
bool same_model(adaptive_code_model& a, adaptive_code_model& b) {
  a.fill_waiting_counts();
  b.fill_waiting_counts();
  if (a.m_symbol_count != b.m_symbol_count || a.m_cycle != b.m_cycle || a.m_countdown != b.m_countdown ||
      a.m_freq_total != b.m_freq_total || a.m_cycle_limit != b.m_cycle_limit || a.m_fast_adapt != b.m_fast_adapt ||
      a.m_polar != b.m_polar || a.m_lookup_bits != b.m_lookup_bits)
    return false;
  const u32 n = a.m_symbol_count;
  if (std::memcmp(a.m_freqs.data(), b.m_freqs.data(), n * sizeof(u16)) != 0) return false;
  // A model that decodes with a start code has its lengths only from its first rebuild.
  if (a.m_code_lengths.size() == n && b.m_code_lengths.size() == n &&
      std::memcmp(a.m_code_lengths.data(), b.m_code_lengths.data(), n) != 0)
    return false;
  // The tables may be laid out differently (a start code's are constant); they
  // must decode alike.
  for (u32 k = 0; k < (1u << 17); k += 61)
    for (u64 rest : {u64(0), (u64(1) << 47) - 1}) {
      const u64 window = u64(k) << 47 | rest;
      u32 bits_a = 0, bits_b = 0;
      if (decode_symbol(*a.m_tables, n, window, bits_a) != decode_symbol(*b.m_tables, n, window, bits_b) ||
          bits_a != bits_b)
        return false;
    }
  return true;
}

TEST_F(CountedHeap, ModelsAreMadeWithoutStorageAndOwedTheirCounts) {
  decoder_ptr d = open_decoder(16);
  ASSERT_NE(d, nullptr);
  setup_model_set(d.get(), false, false);
  long opened = heap.live;
  heap.allocations_left = 0;
  // Made from their start codes, the models take nothing.
  EXPECT_TRUE(prepare_literal_model(d.get(), false, 0));
  EXPECT_TRUE(prepare_model(d.get(), pending_match));
  EXPECT_EQ(heap.live, opened);
  EXPECT_EQ(d->m_literal_pending & 1, 0u);
  // Seven symbols: the eighth, which ends the first interval, needs the counts.
  adaptive_code_model& m = d->m_literal_models[0];
  for (u32 s = 0; s < 7; ++s) {
    EXPECT_EQ(d->m_literal_pending & 1, 0u) << s;
    if (m.note_symbol(s)) owe_counts(d.get(), &m);
  }
  EXPECT_NE(d->m_literal_pending & 1, 0u);
  EXPECT_NE(d->m_literal_owed & 1, 0u);
  // Without memory the model stays owed, as it was.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(prepare_literal_model(d.get(), false, 0));
  EXPECT_FALSE(prepare_model_at(d.get(), &m));
  testing::internal::GetCapturedStdout();
  EXPECT_NE(d->m_literal_owed & 1, 0u);
  EXPECT_TRUE(m.m_counts_waiting);
  EXPECT_EQ(m.m_tables, k_literal_model.m_code);
  // With memory again it gets its counts, its next rebuild's storage with them.
  heap.allocations_left = rationed_heap::unlimited;
  EXPECT_TRUE(prepare_model_at(d.get(), &m));
  EXPECT_EQ((d->m_literal_pending | d->m_literal_owed) & 1, 0u);
  EXPECT_FALSE(m.m_counts_waiting);
  for (u32 s = 0; s < 8; ++s) EXPECT_EQ(m.m_freqs[s], s < 7 ? 2u : 1u) << s;
  EXPECT_EQ(m.m_countdown, 1u);
  const long filled = heap.live;
  heap.allocations_left = 0;
  EXPECT_FALSE(m.note_symbol(7));  // the first rebuild, with what the filling took
  EXPECT_EQ(m.m_tables, m.m_own_tables);
  EXPECT_EQ(m.m_cycle, 10u);
  EXPECT_EQ(heap.live, filled);
  // A reset makes it from its start again, in the storage it has.
  reset_all_models(d.get());
  EXPECT_EQ(d->m_literal_owed, 0u);
  EXPECT_TRUE(prepare_literal_model(d.get(), false, 0));
  EXPECT_TRUE(m.m_counts_waiting);
  EXPECT_EQ(m.m_tables, k_literal_model.m_code);
  heap.allocations_left = rationed_heap::unlimited;
}

TEST_F(CountedHeap, AModelWithoutItsCountsFailsTheCallButNotTheDecoder) {
  // Options, a coded block, then zero bits: literal 0 after literal 0, all of
  // one model, whose eighth symbol needs the counts.
  bytes stream(40, 0x00);
  stream[0] = 0x10;
  decoder_ptr d = open_decoder(16);
  heap.allocations_left = 0;
  testing::internal::CaptureStdout();
  u64 in = stream.size(), out = 0;
  EXPECT_EQ(decode_call(d.get(), stream.data(), &in, nullptr, &out), decode_setup_failed);
  const u64 taken = in;
  EXPECT_GT(taken, 0u);  // the block's header is read and kept
  in = stream.size() - taken;
  EXPECT_EQ(decode_call(d.get(), stream.data() + taken, &in, nullptr, &out), decode_setup_failed);
  EXPECT_EQ(in, 0u);  // refused again, before anything was taken
  testing::internal::GetCapturedStdout();
  // With memory again the decoder goes on where it stopped, as one that was
  // never refused.
  heap.allocations_left = rationed_heap::unlimited;
  in = stream.size() - taken;
  out = 0;
  EXPECT_EQ(decode_call(d.get(), stream.data() + taken, &in, nullptr, &out), decode_input_wanted);
  decoder_ptr never = open_decoder(16);
  u64 whole = stream.size(), none = 0;
  EXPECT_EQ(decode_call(never.get(), stream.data(), &whole, nullptr, &none), decode_input_wanted);
  EXPECT_EQ(taken + in, whole);
  EXPECT_EQ(decoder_out_total(d.get()), decoder_out_total(never.get()));
  EXPECT_GT(decoder_out_total(d.get()), 0u);
}

// Refuses each request of the size of a model's counts (two bytes a symbol, for
// the alphabets of a 2^16 window) once and grants it when it comes again: every
// model the decoder makes is refused once. Nothing else the decoder asks for
// has one of these sizes (its tables' arrays carry a header, its code lengths a
// byte a symbol).
class refusing_heap {
 public:
  refusing_heap() : m_hooks(hook, heap_size_hook, this) {}
  u64 refused = 0;

 private:
  static void* hook(void* block, u64 size, u64* actual, bool movable, void* context) {
    refusing_heap& h = *static_cast<refusing_heap*>(context);
    const bool counts = block == nullptr && (size == 2 * literal_symbols || size == 2 * repeat_length_symbols ||
                                             size == 2 * long_length_symbols || size == 2 * distance_low_symbols ||
                                             size == 2 * match_symbols(32));
    if (counts && !h.m_refused_last) {
      h.m_refused_last = true;
      ++h.refused;
      return nullptr;
    }
    if (counts) h.m_refused_last = false;
    return heap_realloc_hook(block, size, actual, movable, nullptr);
  }
  bool m_refused_last = false;
  mem_hooks_scope m_hooks;
};

TEST(ModelSet, ModelsRefusedOnceDecodeToTheSameBytes) {
  // Every event kind, reset mode and block kind: each model of the set is
  // given its counts (and after each reset again), each refused once first. A
  // caller that calls again after the failure gets every byte of the stream.
  // (A refusal while the set is made whole after a window hand-out fails no
  // call: the set stays as it was, and the next model that needs its counts
  // asks again.)
  for (u64 seed = 1; seed <= 6; ++seed) {
    generator_options o;
    o.dict_log2 = 16;
    o.output_size = 200000;
    const generated_stream g = generate_stream(seed, o);
    for (u64 span : {u64(1) << 30, u64(777)}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " span " + std::to_string(span));
      refusing_heap heap;
      decoder_ptr d = open_decoder(16);
      ASSERT_NE(d, nullptr);
      testing::internal::CaptureStdout();
      bytes room(1 << 16), output;
      u64 pos = 0, refusals = 0;
      decode_status s = decode_input_wanted;
      for (int call = 0; call < 10000000 && s < decode_finished; ++call) {
        u64 in = std::min<u64>(span, g.stream.size() - pos), out = room.size();
        s = decode_call(d.get(), in ? g.stream.data() + pos : nullptr, &in, room.data(), &out);
        pos += in;
        output.insert(output.end(), room.begin(), room.begin() + out);
        if (s == decode_setup_failed) {
          ++refusals;
          s = decode_input_wanted;  // not kept: call again
        }
      }
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(s, decode_finished);
      EXPECT_LE(refusals, heap.refused);
      EXPECT_GE(refusals, 6u);
      EXPECT_TRUE(output == g.expected);
    }
  }
}

TEST_F(CountedHeap, ModelsMadeOnceAreRemadeWithoutAllocating) {
  decoder_ptr d = open_decoder(16);
  setup_model_set(d.get(), false, false);
  ASSERT_TRUE(prepare_all_models(d.get()));
  long after_setup = heap.live;
  heap.allocations_left = 0;  // a reset must reuse what the first making allocated
  reset_all_models(d.get());
  EXPECT_TRUE(prepare_all_models(d.get()));
  quicken_all_models(d.get());
  EXPECT_EQ(heap.live, after_setup);
  // Destroying the record must give back the window and the models as well, or the count would not
  // reach 0.
  d.reset();
  EXPECT_EQ(heap.live, 0);
}

TEST(ModelSet, ModelsMadeLateEqualModelsSetUpAtOnce) {
  for (int flags = 0; flags < 4; ++flags) {
    const bool fast = flags & 1, polar = flags & 2;
    decoder_ptr d = open_decoder(18);
    setup_model_set(d.get(), fast, polar);
    EXPECT_NE(d->m_probabilities_pending, 0);
    quicken_all_models(d.get());  // on models at their start: no effect
    ASSERT_TRUE(prepare_all_models(d.get()));
    EXPECT_EQ(d->m_probabilities_pending, 0);
    for (u32 i = 0; i < 828; ++i) ASSERT_EQ((&d->m_match_flags[0])[i], probability_start) << i;
    adaptive_code_model lit, match, rep, lng, low;
    ASSERT_TRUE(lit.setup(256, fast, polar));
    ASSERT_TRUE(match.setup(8 * 36 - 6, fast, polar));
    ASSERT_TRUE(rep.setup(257, fast, polar));
    ASSERT_TRUE(lng.setup(250, fast, polar));
    ASSERT_TRUE(low.setup(16, fast, polar));
    for (u32 i = 0; i < 64; ++i) {
      ASSERT_TRUE(same_model(d->m_literal_models[i], lit)) << i;
      ASSERT_TRUE(same_model(d->m_xor_literal_models[i], lit)) << i;
    }
    EXPECT_TRUE(same_model(d->m_match_model, match));
    EXPECT_TRUE(same_model(d->m_repeat_length_models[0], rep));
    EXPECT_TRUE(same_model(d->m_repeat_length_models[1], rep));
    EXPECT_TRUE(same_model(d->m_long_length_models[0], lng));
    EXPECT_TRUE(same_model(d->m_long_length_models[1], lng));
    EXPECT_TRUE(same_model(d->m_distance_low_model, low));
  }
}

TEST(ModelSet, ResetRestartsEveryModelAndTheProbabilities) {
  decoder_ptr d = open_decoder(16);
  setup_model_set(d.get(), false, false);
  ASSERT_TRUE(prepare_all_models(d.get()));
  adaptive_code_model start;
  ASSERT_TRUE(start.setup(256, false, false));
  // Disturb the models and the probabilities.
  for (u32 i = 0; i < 50; ++i) {
    d->m_literal_models[5].note_symbol(i % 3);
    d->m_xor_literal_models[0].note_symbol(7);
    d->m_match_model.note_symbol(2);
    d->m_repeat_length_models[1].note_symbol(256);
  }
  d->m_match_flags[767] = 31;
  d->m_repeat2_flags[11] = 2017;
  reset_all_models(d.get());
  // The probabilities wait for the next coded block, which prepares them,
  // in stores that stay inside their run.
  EXPECT_EQ(d->m_match_flags[767], 31);
  d->m_out_pos = 0xA5A5A5A5u;
  prepare_bit_probabilities(d.get());
  for (u32 i = 0; i < 828; ++i) ASSERT_EQ((&d->m_match_flags[0])[i], probability_start) << i;
  EXPECT_EQ(d->m_out_pos, 0xA5A5A5A5u);
  d->m_match_flags[767] = 31;
  prepare_bit_probabilities(d.get());  // prepared once: a second call keeps them
  EXPECT_EQ(d->m_match_flags[767], 31);
  d->m_match_flags[767] = probability_start;
  ASSERT_TRUE(prepare_all_models(d.get()));
  for (u32 m = 0; m < 64; ++m) {
    ASSERT_TRUE(same_model(d->m_literal_models[m], start)) << m;
    ASSERT_TRUE(same_model(d->m_xor_literal_models[m], start)) << m;
  }
  d->m_literal_models[0].fill_waiting_counts();
  d->m_match_model.fill_waiting_counts();
  d->m_repeat_length_models[1].fill_waiting_counts();
  EXPECT_EQ(d->m_literal_models[0].m_freq_total, 256u);
  EXPECT_EQ(d->m_literal_models[0].m_countdown, 8u);
  EXPECT_EQ(d->m_match_model.m_freqs[2], 1u);
  EXPECT_EQ(d->m_repeat_length_models[1].m_freqs[256], 1u);
}

TEST(ModelSet, QuickenLeavesTheProbabilities) {
  decoder_ptr d = open_decoder(16);
  setup_model_set(d.get(), false, false);
  ASSERT_TRUE(prepare_all_models(d.get()));
  d->m_match_flags[3] = 99;
  d->m_repeat0_flags[4] = 1500;
  for (u32 i = 0; i < 5; ++i) d->m_distance_low_model.note_symbol(3);
  quicken_all_models(d.get());
  EXPECT_EQ(d->m_match_flags[3], 99);
  EXPECT_EQ(d->m_repeat0_flags[4], 1500);
  // The quicken waits with the counts, which the model's next symbol fills.
  EXPECT_NE(d->m_models_pending & pending_distance_low, 0u);
  EXPECT_TRUE(prepare_model(d.get(), pending_distance_low));
  EXPECT_LE(d->m_distance_low_model.m_countdown, 8u);
  EXPECT_EQ(d->m_distance_low_model.m_freqs[3], 3u);  // (6 + 1) >> 1
  EXPECT_TRUE(d->m_literal_models[9].fill_waiting_counts());
  EXPECT_EQ(d->m_literal_models[9].m_countdown, 8u);
}

}  // namespace
