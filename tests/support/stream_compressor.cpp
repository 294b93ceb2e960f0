/*
 * Turns bytes into a stream by choosing events and leaving their encoding to stream_builder. The
 * input is cut into chunks that go out stored or coded, with sync blocks between them if asked,
 * and the end block closes the stream. Choices inside a coded chunk read the builder's recent
 * distances and LZ state, so each event must reach the builder before the next is chosen.
 * Positions passed, stored ones too, are also offered to the hash chains, which lets later matches
 * reach back to them.
 */
#include "stream_compressor.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "stream_writer.h"

namespace {

struct match_choice {
  u32 length = 0;
  u32 distance = 0;
};

class match_finder {
 public:
  match_finder(const u8* data, u64 size, u32 window_size) : m_data(data), m_size(size) {
    // The chain table is a power of two no smaller than the lesser of input and window, so a
    // position's low bits pick its entry. 100000 bytes with a window of 32768 give 32768 entries.
    u64 chain = 1;
    while (chain < size && chain < window_size) chain <<= 1;
    m_chain_mask = u32(chain - 1);
    m_prev.assign(size_t(chain), 0);
    u32 hash_bits = 12;
    while (hash_bits < 20 && (u64(1) << hash_bits) < size) ++hash_bits;
    m_hash_bits = hash_bits;
    m_head.assign(size_t(1) << hash_bits, 0);
  }

  u32 hash(u64 pos) const {
    u32 v = u32(m_data[pos]) | (u32(m_data[pos + 1]) << 8) | (u32(m_data[pos + 2]) << 16);
    // The top bits of the product depend on all three bytes; its low bits would depend on the
    // first byte alone.
    return (v * 2654435761u) >> (32 - m_hash_bits);
  }

  void insert(u64 pos) {
    if (pos + 3 > m_size) return;
    u32 h = hash(pos);
    // The old head becomes this position's link. Positions are stored plus 1, so that 0 can mark
    // the end of a chain.
    m_prev[size_t(pos & m_chain_mask)] = m_head[h];
    m_head[h] = u32(pos + 1);
  }

  u32 common_length(u64 pos, u32 distance, u32 limit) const {
    // The source may run into the bytes being matched: with distance 1, a run of equal bytes
    // matches up to limit. That is right, since a copy is made byte by byte.
    const u8* a = m_data + pos;
    const u8* b = a - distance;
    u32 n = 0;
    while (n < limit && a[n] == b[n]) ++n;
    return n;
  }

  // The longest match at pos among the chain's candidates no farther than max_distance.
  match_choice longest(u64 pos, u32 max_distance, u32 max_length, u32 depth, u32 nice) const {
    match_choice best;
    if (pos + 3 > m_size || max_length < 3) return best;
    u32 cand = m_head[hash(pos)];
    while (cand != 0 && depth-- > 0) {
      u64 c = cand - 1;
      if (c >= pos) break;
      u64 distance = pos - c;
      if (distance > max_distance) break;
      // A candidate can win only if it also agrees at the byte just past the best length, so this
      // test spares a full comparison. The index stays inside the input because the search ends
      // once the best reaches max_length.
      if (m_data[c + best.length] == m_data[pos + best.length]) {
        u32 len = common_length(pos, u32(distance), max_length);
        if (len > best.length) {
          best.length = len;
          best.distance = u32(distance);
          if (len >= nice || len == max_length) break;
        }
      }
      u32 next = m_prev[size_t(c & m_chain_mask)];
      if (next == 0 || next - 1 >= c) break;  // a link overwritten by a newer position
      cand = next;
    }
    return best;
  }

 private:
  const u8* m_data;
  u64 m_size;
  u32 m_chain_mask;
  u32 m_hash_bits;
  std::vector<u32> m_prev;
  std::vector<u32> m_head;
};

// Bytes whose order-0 entropy is close to 8 bits gain nothing from coding.
bool looks_incompressible(const u8* data, u64 size) {
  if (size < 1024) return false;
  u64 counts[256] = {};
  for (u64 i = 0; i < size; ++i) ++counts[data[i]];
  double bits = 0;
  for (u64 c : counts)
    if (c != 0) bits -= double(c) * std::log2(double(c) / double(size));
  // The average cost per byte in bits: 256 equally frequent values give exactly 8, and a chunk
  // must come within 0.05 of that.
  return bits / double(size) > 7.95;
}

// Longer matches are worth more; a short one far away costs more than its literals.
bool worth_taking(const match_choice& m) {
  if (m.length < 3) return false;
  if (m.length == 3 && m.distance > (1u << 14)) return false;
  if (m.length == 4 && m.distance > (1u << 20)) return false;
  return true;
}

class compressor {
 public:
  compressor(const u8* data, u64 size, u32 dict_log2, const compress_options& options)
      : m_data(data),
        m_size(size),
        m_options(options),
        m_builder(dict_log2, false),
        m_finder(data, size, 1u << dict_log2) {
    m_max_distance = std::min(m_builder.max_distance(), m_builder.window_size() - 1);
  }

  bytes run() {
    m_builder.option_bits(m_options.fast_adapt, m_options.polar);
    u32 blocks = 0;
    while (m_pos < m_size) {
      // A block_size of 0 is taken as 1, since an empty chunk would never move m_pos. The last
      // event of a coded chunk may pass chunk_end, so the next chunk is measured from m_pos.
      u64 chunk_end = std::min<u64>(m_size, m_pos + std::max<u32>(m_options.block_size, 1));
      if (store_chunk(chunk_end)) {
        stored(chunk_end);
      } else {
        m_builder.coded_block(blocks == 0 ? 0 : m_options.block_reset_mode);
        coded(chunk_end);
        m_builder.end_of_block();
      }
      ++blocks;
      if (m_options.sync_every != 0 && blocks % m_options.sync_every == 0 && m_pos < m_size) {
        m_builder.sync_block(m_options.sync_reset_mode);
        // A full flush starts a new history: reach() counts from here, and older positions still
        // in the chains are too far to be used.
        if ((m_options.sync_reset_mode & 3) == writer_reset_models) m_history_start = m_pos;
      }
    }
    m_builder.end_block();
    return m_builder.finish();
  }

 private:
  bool store_chunk(u64 chunk_end) const {
    if (m_builder.out_total() < writer_stored_minimum_output) return false;
    switch (m_options.stored) {
      case stored_policy::never: return false;
      case stored_policy::always: return true;
      case stored_policy::incompressible: return looks_incompressible(m_data + m_pos, chunk_end - m_pos);
    }
    return false;
  }

  void stored(u64 chunk_end) {
    while (m_pos < chunk_end) {
      // A chunk larger than a stored block can hold is split into several, each with its own
      // header.
      u64 n = std::min<u64>(chunk_end - m_pos, writer_max_stored);
      m_builder.stored_block(m_data + m_pos, n);
      for (u64 i = 0; i < n; ++i) m_finder.insert(m_pos + i);
      m_pos += n;
    }
  }

  // The usable reach back from pos: inside the window, the slots and the bytes
  // placed since the last full flush.
  u32 reach(u64 pos) const { return u32(std::min<u64>(m_max_distance, pos - m_history_start)); }

  u32 max_length(u64 pos) const { return u32(std::min<u64>(writer_max_match, m_size - pos)); }

  // The best of the recent distances at pos: its index and length.
  match_choice best_repeat(u64 pos, u32& index) const {
    match_choice best;
    u32 limit = max_length(pos);
    for (u32 k = 0; k < 4; ++k) {
      u32 d = m_builder.recent_distance(k);
      if (d > reach(pos)) continue;
      u32 len = m_finder.common_length(pos, d, limit);
      // On equal lengths the lower index stays. index is left untouched when nothing matches, so
      // it means something only with a length above 0.
      if (len > best.length) {
        best.length = len;
        best.distance = d;
        index = k;
      }
    }
    return best;
  }

  match_choice best_full(u64 pos) const {
    return m_finder.longest(pos, reach(pos), max_length(pos), m_options.chain_depth, m_options.nice_length);
  }

  // Length worth of the best event at pos, for the lazy comparison.
  u32 best_length_at(u64 pos) const {
    u32 index = 0;
    match_choice rep = best_repeat(pos, index);
    match_choice full = best_full(pos);
    u32 len = worth_taking(full) ? full.length : 0;
    return std::max(len, rep.length >= 2 ? rep.length : 0);
  }

  void advance(u32 length) {
    for (u32 i = 0; i < length; ++i) m_finder.insert(m_pos + i);
    m_pos += length;
  }

  void coded(u64 chunk_end) {
    while (m_pos < chunk_end) {
      u32 rep_index = 0;
      match_choice rep = best_repeat(m_pos, rep_index);
      match_choice full = best_full(m_pos);
      // A repeat sends no distance, so it wins even when one byte shorter: a repeat of 7 beats a
      // full match of 8 but not one of 9.
      bool use_rep = rep.length >= 2 && (!worth_taking(full) || rep.length + 1 >= full.length);
      bool use_full = !use_rep && worth_taking(full);
      u32 length = use_rep ? rep.length : use_full ? full.length : 0;

      if (length != 0 && m_options.lazy && length < m_options.nice_length && m_pos + 1 < m_size) {
        // The current position must be in the chains before the next one is searched, or a match
        // at distance 1 would be missed there.
        m_finder.insert(m_pos);
        ++m_pos;
        u32 next = best_length_at(m_pos);
        --m_pos;
        // The next position has to gain at least two bytes: a match of 5 is given up for one of 7,
        // not for one of 6.
        if (next > length + 1) length = 0;  // a literal now buys a longer match next
        m_lazy_inserted = true;
      }

      if (length == 0) {
        u32 rep0 = m_builder.recent_distance(0);
        // Such a byte takes four yes/no decisions and no literal symbol. From state 7 up, right
        // after a copy, a literal is used instead.
        if (m_builder.lz_state() < 7 && rep0 <= reach(m_pos) && m_data[m_pos] == m_data[m_pos - rep0]) {
          m_builder.single_byte_repeat();
        } else {
          m_builder.literal(m_data[m_pos]);
        }
        length = 1;
      } else if (use_rep) {
        m_builder.repeat(rep_index, length);
      } else {
        m_builder.match(length, full.distance);
      }
      // A position the lazy look-ahead inserted stays in the chains once.
      if (m_lazy_inserted) {
        m_lazy_inserted = false;
        // Inserting the position again would link it to itself; longest() stops at such a link and
        // would lose the older candidates behind it.
        m_pos += 1;
        advance(length - 1);
      } else {
        advance(length);
      }
    }
  }

  const u8* m_data;
  u64 m_size;
  compress_options m_options;
  stream_builder m_builder;
  match_finder m_finder;
  u32 m_max_distance;
  u64 m_pos = 0;
  u64 m_history_start = 0;
  bool m_lazy_inserted = false;
};

}  // namespace

bytes compress(const u8* data, u64 size, u32 dict_log2, const compress_options& options) {
  compressor c(data, size, dict_log2, options);
  return c.run();
}
