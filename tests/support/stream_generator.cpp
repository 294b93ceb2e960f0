/*
 * Draws a varied event sequence from a seed and plays it into a stream_builder as it goes. Each
 * event is applied and recorded by emit(), so the script can be replayed to the same stream. Draws
 * depend on what the builder holds at that moment, such as its reach, recent distances and output
 * size. Adding, removing or reordering a draw therefore changes what every seed produces from
 * there on. A copy that could not be read back is replaced by a literal.
 */
#include "stream_generator.h"

#include <algorithm>

u64 test_random::next() {
  // The state moves by a fixed odd step, so it passes through all 2^64 values before repeating.
  // The shifts and multiplications mix a copy and never feed back into it.
  u64 z = (m_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bytes test_random::fill(u64 size) {
  bytes out(size_t(size), 0);
  for (u64 i = 0; i < size; ++i) out[size_t(i)] = u8(next() >> 56);
  return out;
}

namespace {

// Lengths where the length codes change form: the long-length extension, the
// huge-length code and each of its four ranges.
const u32 edge_lengths[] = {2, 8, 9, 10, 257, 258, 259, 513, 514, 1537, 1538, 5633, 5634, 71169};

class generator {
 public:
  generator(u64 seed, const generator_options& options)
      : m_options(options), m_random(seed), m_builder(options.dict_log2) {
    m_script.dict_log2 = options.dict_log2;
  }

  generated_stream run() {
    // A fixed option takes no draw, so fixing it also shifts the later draws of the same seed.
    u32 fast = m_options.fast_adapt >= 0 ? u32(m_options.fast_adapt) : m_random.below(2);
    u32 polar = m_options.polar >= 0 ? u32(m_options.polar) : m_random.below(2);
    emit({stream_op::option_bits, fast, polar});
    if (m_random.chance(30)) between_blocks();
    open_block();
    // The size is looked at between events, so the last match can carry the output past
    // output_size.
    while (m_builder.out_total() < m_options.output_size) {
      if (m_random.below(150) == 0) {
        emit({stream_op::end_of_block});
        between_blocks();
        open_block();
      } else {
        lz_event();
      }
    }
    emit({stream_op::end_of_block});
    if (m_random.chance(50)) between_blocks();
    emit({stream_op::end_block});

    generated_stream result;
    result.expected = m_builder.expected_output();
    result.stream = m_builder.finish();
    result.script = std::move(m_script);
    return result;
  }

 private:
  void emit(stream_event event) {
    // The builder has to read the event before it is moved into the script.
    apply_event(m_builder, event);
    m_script.events.push_back(std::move(event));
  }

  void open_block() {
    m_literal_style = m_random.below(4);
    emit({stream_op::coded_block, m_random.below(4)});
  }

  // Sync blocks, stored blocks and empty coded blocks between two coded blocks.
  void between_blocks() {
    u32 count = m_random.range(1, 3);
    for (u32 i = 0; i < count; ++i) {
      u32 r = m_random.below(100);
      // A draw that falls on a kind switched off or not yet accepted goes on to the next test. The
      // empty coded block has no condition, so each turn emits something.
      if (r < 40 && m_options.sync_blocks) {
        emit({stream_op::sync_block, m_random.below(4), 1});
      } else if (r < 70 && m_options.stored_blocks && m_builder.out_total() >= writer_stored_minimum_output) {
        u32 size = m_random.chance(85) ? m_random.range(1, 3000) : m_random.range(3000, 70000);
        stream_event event{stream_op::stored_block};
        event.data = m_random.fill(size);
        emit(std::move(event));
      } else {
        emit({stream_op::coded_block, m_random.below(4)});
        emit({stream_op::end_of_block});
      }
    }
  }

  u8 literal_byte() {
    switch (m_literal_style) {
      case 0: return u8(m_random.below(256));
      case 1: return u8('a' + m_random.below(8));
      case 2: return u8(224 + m_random.below(32));  // the last literal model index
      default: return u8(m_random.chance(80) ? ' ' + m_random.below(95) : m_random.below(256));
    }
  }

  u32 draw_length(u32 min_length) {
    u32 r = m_random.below(100);
    u32 len;
    if (r < 50) {
      len = m_random.range(2, 9);
    } else if (r < 80) {
      len = m_random.range(10, 40);
    } else if (r < 95) {
      len = m_random.range(41, 257);
    } else if (r < 99) {
      // The index runs from 0 to 12, so 5634 is the longest length drawn here; 71169 can come only
      // from the widest range below.
      len = edge_lengths[m_random.below(sizeof edge_lengths / sizeof edge_lengths[0] - 1)];
    } else {
      len = m_random.chance(80) ? m_random.range(258, 6000) : m_random.range(6000, writer_max_match);
    }
    // The cap is applied first, so min_length wins if max_length is smaller.
    return std::max(min_length, std::min(len, m_options.max_length));
  }

  u32 draw_distance() {
    // The floor of 1 keeps the ranges below from being empty when nothing can be reached.
    u32 max_d = u32(std::min<u64>(std::max<u64>(reach(), 1), m_builder.max_distance()));
    u32 r = m_random.below(100);
    if (r < 30) return m_random.range(1, std::min<u32>(8, max_d));
    if (r < 60) return m_random.range(1, std::min<u32>(300, max_d));
    if (r < 88) return m_random.range(1, max_d);
    if (r < 95) return max_d;  // as far back as the output reaches
    // Within 16 of the farthest: for max_d 100 this gives 85 to 100.
    return max_d - m_random.below(std::min<u32>(16, max_d));
  }

  // The farthest a copy may reach back.
  u64 reach() const { return m_options.cross_flushes ? m_builder.out_total() : m_builder.out_since_flush(); }

  bool copy_allowed(u32 distance, u32 length) const {
    // The two tests differ: reach() counts bytes placed, while copy_is_known() asks whether the
    // window offsets to be read were ever written.
    return distance <= reach() && m_builder.copy_is_known(distance, length);
  }

  void lz_event() {
    // With nothing to copy from, r is set to 0 without a draw and the event is a literal.
    u32 r = reach() == 0 ? 0 : m_random.below(100);
    if (r < 35) return emit({stream_op::literal, literal_byte()});
    if (r < 60) {
      u32 len = draw_length(2);
      u32 d = draw_distance();
      // The second try stays within the bytes placed since the window offset last returned to 0.
      // At offset 0 it yields 1, which may be refused as well.
      if (!copy_allowed(d, len)) d = m_random.range(1, std::max<u32>(1, m_builder.out_pos()));
      if (!copy_allowed(d, len)) return literal_event();
      return emit({stream_op::match, len, d});
    }
    if (r < 80) {
      u32 k = m_random.below(4);
      u32 len = draw_length(2);
      u32 d = m_builder.recent_distance(k);
      if (!copy_allowed(d, len)) return literal_event();
      return emit({stream_op::repeat, k, len});
    }
    if (r < 88) {
      u32 d = m_builder.recent_distance(0);
      if (!copy_allowed(d, 1)) return literal_event();
      return emit({stream_op::single_byte_repeat});
    }
    if (r < 91) return emit({stream_op::reset_distances});
    if (r < 94) {
      // A slot with 3 extra bits (slots 8 and 9) and a low symbol beyond its range.
      u32 slot = m_random.range(8, 9);
      u32 x = m_random.range(8, 15);
      // Slot 8 starts at 16 and spans 8 distances, so x = 12 gives distance 28, which slot_of()
      // would place in slot 9.
      u32 d = m_builder.slot_base(slot) + x;
      u32 len = draw_length(2);
      if (!copy_allowed(d, len)) return literal_event();
      return emit({stream_op::match_in_slot, len, slot, x});
    }
    literal_event();
  }

  void literal_event() { emit({stream_op::literal, literal_byte()}); }

  generator_options m_options;
  test_random m_random;
  stream_builder m_builder;
  stream_script m_script;
  u32 m_literal_style = 0;
};

}  // namespace

generated_stream generate_stream(u64 seed, const generator_options& options) {
  generator g(seed, options);
  return g.run();
}
