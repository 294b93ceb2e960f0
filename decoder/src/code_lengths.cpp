#include "code_lengths.h"

#include <cstring>

namespace {

inline u32 floor_log2(u32 v) {
#if defined(__GNUC__) || defined(__clang__)
  return 31u - u32(__builtin_clz(v));
#else
  u32 r = 0;
  while (v >>= 1) ++r;
  return r;
#endif
}

template <typename Entry>
const Entry* radix_sort(Entry (&arrays)[2][max_code_symbols], u32 used) {
  u32 low[256] = {};
  u32 high[256] = {};
  const Entry* source = arrays[0];
  for (u32 i = 0; i < used; ++i) {
    ++low[source[i].m_freq & 0xFF];
    ++high[(source[i].m_freq >> 8) & 0xFF];
  }
  u32 passes = high[0] == used ? 1 : 2;
  u32* counters[2] = {low, high};
  Entry* from = arrays[0];
  Entry* to = arrays[1];
  for (u32 pass = 0; pass < passes; ++pass) {
    u32* count = counters[pass];
    u32 position = 0;
    for (u32 b = 0; b < 256; ++b) {
      u32 c = count[b];
      count[b] = position;
      position += c;
    }
    u32 shift = pass * 8;
    for (u32 i = 0; i < used; ++i) to[count[(from[i].m_freq >> shift) & 0xFF]++] = from[i];
    Entry* t = from;
    from = to;
    to = t;
  }
  return from;
}

// Steps shared by both builders: refuse bad counts, give unused symbols length 0,
// collect the used ones in symbol order and settle the cases of 0 and 1 used.
// *used_out is the number of used entries when the builder's own method must
// still run, else 0.
template <typename Entry>
bool collect(Entry (&arrays)[2][max_code_symbols], u32 n, const u16* freqs, u8* lengths, u32* longest,
             u32* total, u32* used_out) {
  *used_out = 0;
  if (n == 0 || n > max_code_symbols) return false;
  Entry* entries = arrays[0];
  u32 used = 0;
  u32 sum = 0;
  for (u32 s = 0; s < n; ++s) {
    u16 f = freqs[s];
    if (f == 0) {
      lengths[s] = 0;
      continue;
    }
    entries[used].m_freq = f;
    entries[used].m_symbol = u16(s);
    ++used;
    sum += f;
  }
  *total = sum;
  if (used == 1) {
    lengths[entries[0].m_symbol] = 1;
    *longest = 1;
  } else if (used == 0) {
    *longest = 0;
  } else {
    *used_out = used;
  }
  return true;
}

// True when each of the n counts is 1: a model's first code after a restart.
// Eight counts per step, leaving at the first pair of words that differs.
bool every_count_one(const u16* freqs, u32 n) {
  const u64 ones = 0x0001000100010001u;
  u32 i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 w[2];
    std::memcpy(w, freqs + i, sizeof w);
    if (((w[0] ^ ones) | (w[1] ^ ones)) != 0) return false;
  }
  for (; i < n; ++i)
    if (freqs[i] != 1) return false;
  return true;
}

// The lengths of n >= 2 counts of 1, the same from both builders. With
// k = floor(log2 n), the lowest 2 (n - 2^k) symbols get k + 1 and the others k.
// The sort keeps equal counts in symbol order. Minimum redundancy: equal weights
// give only the lengths k and k + 1, 2 (n - 2^k) of the longer, and the leaf
// depths are handed out from the last sorted entry back, shortest first. Polar:
// for n not a power of two the space is 2^(k + 1) and the first pass doubles the
// weights of the first 2^(k + 1) - n symbols of the walk, the highest ones, to a
// length of k before the space is full.
void lengths_of_ones(u32 n, u8* lengths, u32* longest, u32* total) {
  const u32 k = floor_log2(n);
  const u32 longer = 2 * (n - (u32(1) << k));
  std::memset(lengths, int(k + 1), longer);
  std::memset(lengths + longer, int(k), n - longer);
  *longest = longer != 0 ? k + 1 : k;
  *total = n;
}

}  // namespace

const huffman_entry* sort_by_frequency(huffman_scratch* s, u32 used) {
  return radix_sort(s->m_entries, used);
}

const polar_entry* sort_by_frequency(polar_scratch* s, u32 used) { return radix_sort(s->m_entries, used); }

bool compute_huffman_lengths(huffman_scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest,
                             u32* total) {
  if (n >= 2 && n <= max_code_symbols && every_count_one(freqs, n)) {
    lengths_of_ones(n, lengths, longest, total);
    return true;
  }
  return huffman_lengths_in_full(s, n, freqs, lengths, longest, total);
}

bool huffman_lengths_in_full(huffman_scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest,
                             u32* total) {
  u32 used;
  if (!collect(s->m_entries, n, freqs, lengths, longest, total, &used)) return false;
  if (used < 2) return true;  // settled by the collection
  const huffman_entry* sorted = sort_by_frequency(s, used);

  // In-place minimum-redundancy lengths (Moffat and Katajainen, 1995).
  const i32 m = i32(used);
  i32 a[max_code_symbols];
  // Pairing: the two lightest leaves make the first node; after that, on equal
  // weight a leaf is taken before an internal node.
  a[0] = i32(sorted[0].m_freq) + i32(sorted[1].m_freq);
  a[1] = i32(sorted[1].m_freq);
  for (i32 i = 2; i < m; ++i) a[i] = i32(sorted[i].m_freq);
  i32 root = 0;
  i32 leaf = 2;
  for (i32 next = 1; next < m - 1; ++next) {
    if (leaf >= m || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root] = next;
      ++root;
    } else {
      a[next] = a[leaf];
      ++leaf;
    }
    if (leaf >= m || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root] = next;
      ++root;
    } else {
      a[next] += a[leaf];
      ++leaf;
    }
  }

  // Depths of the internal nodes.
  a[m - 2] = 0;
  for (i32 next = m - 3; next >= 0; --next) a[next] = a[a[next]] + 1;

  // Depths of the leaves.
  i32 available = 1, in_use = 0, depth = 0;
  root = m - 2;
  i32 next = m - 1;
  while (available > 0) {
    while (root >= 0 && a[root] == depth) {
      ++in_use;
      --root;
    }
    while (available > in_use) {
      a[next] = depth;
      --next;
      --available;
    }
    available = 2 * in_use;
    ++depth;
    in_use = 0;
  }

  u32 max_length = 0;
  for (i32 i = 0; i < m; ++i) {
    u32 length = u32(a[i]);
    lengths[sorted[i].m_symbol] = u8(length);
    if (length > max_length) max_length = length;
  }
  *longest = max_length;
  return true;
}

bool compute_polar_lengths(polar_scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest,
                           u32* total) {
  if (n >= 2 && n <= max_code_symbols && every_count_one(freqs, n)) {
    lengths_of_ones(n, lengths, longest, total);
    return true;
  }
  return polar_lengths_in_full(s, n, freqs, lengths, longest, total);
}

bool polar_lengths_in_full(polar_scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest,
                           u32* total) {
  u32 used;
  if (!collect(s->m_entries, n, freqs, lengths, longest, total, &used)) return false;
  if (used < 2) return true;  // settled by the collection
  const polar_entry* sorted = sort_by_frequency(s, used);

  // Walk from the most frequent symbol down; among equal frequencies, from the
  // highest symbol index down.
  const u32 m = used;
  u32 weight[max_code_symbols];
  u32 sum = 0;
  for (u32 i = 0; i < m; ++i) {
    weight[i] = u32(1) << floor_log2(sorted[m - 1 - i].m_freq);
    sum += weight[i];
  }
  const u32 f = *total;
  u32 space = u32(1) << floor_log2(f);
  if (space < f) space <<= 1;

  u32 start = 0;
  while (sum < space && start < m) {
    const u32 from = start;
    for (u32 i = from; i < m; ++i) {
      if (sum + weight[i] <= space) {
        sum += weight[i];
        weight[i] <<= 1;
        if (sum == space) goto filled;
      } else {
        start = i + 1;
      }
    }
  }
filled:
  const u32 space_log2 = floor_log2(space);
  u32 max_length = 0;
  for (u32 i = 0; i < m; ++i) {
    u32 length = space_log2 - floor_log2(weight[i]);
    lengths[sorted[m - 1 - i].m_symbol] = u8(length);
    if (length > max_length) max_length = length;
  }
  *longest = max_length;
  return true;
}

bool cap_code_lengths(u32 n, u8* lengths) {
  if (n == 0 || n > max_code_symbols) return false;
  u32 counts[max_capped_length + 1] = {};
  for (u32 s = 0; s < n; ++s) {
    // Longer lengths would fall outside the counters; no Huffman code of this
    // decoder's frequencies comes near.
    if (lengths[s] > max_capped_length) return false;
    ++counts[lengths[s]];
  }
  bool too_long = false;
  for (u32 length = max_code_length + 1; length <= max_capped_length; ++length)
    if (counts[length] != 0) too_long = true;
  if (!too_long) return true;

  // Where each old length starts in (old length, symbol) order.
  u32 next_position[max_capped_length + 1] = {};
  u32 position = 0;
  for (u32 length = 1; length <= max_capped_length; ++length) {
    next_position[length] = position;
    position += counts[length];
  }

  for (u32 length = max_code_length + 1; length <= max_capped_length; ++length) {
    counts[max_code_length] += counts[length];
    counts[length] = 0;
  }
  u32 kraft = 0;
  for (u32 length = 1; length <= max_code_length; ++length)
    kraft += counts[length] << (max_code_length - length);

  // Each step moves one code from the longest length below 16 down a level, taking
  // the room from a code of length 16: the code count stays, the sum drops by one.
  // A sum below 65536 (an incomplete input) never comes back up to it.
  const u32 full = u32(1) << max_code_length;
  if (kraft < full) return false;
  while (kraft != full) {
    if (counts[max_code_length] == 0) return false;
    --counts[max_code_length];
    u32 length = max_code_length - 1;
    while (length >= 1 && counts[length] == 0) --length;
    if (length == 0) return false;
    --counts[length];
    counts[length + 1] += 2;
    --kraft;
  }

  u8 laid_out[max_code_symbols];
  u32 k = 0;
  for (u32 length = 1; length <= max_code_length; ++length)
    for (u32 c = 0; c < counts[length]; ++c) laid_out[k++] = u8(length);
  for (u32 s = 0; s < n; ++s) {
    if (lengths[s] == 0) continue;
    lengths[s] = laid_out[next_position[lengths[s]]++];
  }
  return true;
}
