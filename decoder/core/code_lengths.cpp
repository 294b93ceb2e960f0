#include "code_lengths.h"

#include <cstring>

#include "lzd_compiler.h"

namespace {

// The stable radix sort by frequency of `used` entries, between two arrays that
// each have room for them; returns the array that holds the result.
template <typename Entry>
Entry* radix_sort(Entry* from, Entry* to, u32 used) {
  u32 low[256] = {};
  u32 high[256] = {};
  for (u32 i = 0; i < used; ++i) {
    ++low[from[i].m_freq & 0xFF];
    ++high[(from[i].m_freq >> 8) & 0xFF];
  }
  u32 passes = high[0] == used ? 1 : 2;
  u32* counters[2] = {low, high};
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

// Stable insertion sort by frequency, in place.
template <typename Entry>
void insertion_sort(Entry* entries, u32 used) {
  for (u32 i = 1; i < used; ++i) {
    const Entry e = entries[i];
    u32 j = i;
    for (; j > 0 && entries[j - 1].m_freq > e.m_freq; --j) entries[j] = entries[j - 1];
    entries[j] = e;
  }
}

enum : u32 { insertion_sort_limit = 32 };  // below this many entries a radix sort costs more

// The same order as collect_and_sort, cheaper where most counts are 1 (a young
// model, rebuilt after a few symbols): a count of 1 is the least there is, so
// those symbols lead the order as they come, in symbol order, and only the
// others need sorting, after them.
template <typename Entry>
const Entry* collect_and_sort_quickly(Entry (&arrays)[2][max_code_symbols], u32 n, const u16* freqs, u8* lengths,
                                      u32* total, u32* used_out) {
  Entry* ones = arrays[1];
  Entry* others = arrays[0];
  u32 one_count = 0, other_count = 0;
  u32 sum = 0;
  for (u32 s = 0; s < n; ++s) {
    const u16 f = freqs[s];
    Entry e;
    e.m_freq = f;
    e.m_symbol = u16(s);
    ones[one_count] = e;
    others[other_count] = e;
    one_count += f == 1;
    other_count += f > 1;
    lengths[s] = 0;  // a used symbol's length is written by the method
    sum += f;
  }
  *total = sum;
  *used_out = one_count + other_count;
  if (other_count == 0) return ones;
  if (one_count == 0 && other_count >= insertion_sort_limit) return radix_sort(others, ones, other_count);
  Entry* sorted = others;
  if (other_count < insertion_sort_limit) {
    insertion_sort(others, other_count);
  } else {
    // The room behind the ones holds the other radix array.
    sorted = radix_sort(others, ones + one_count, other_count);
  }
  if (sorted != ones + one_count) std::memcpy(ones + one_count, sorted, size_t(other_count) * sizeof(Entry));
  return ones;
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

void run_method(const huffman_entry* sorted, u32 used, u32, u8* lengths, u32* longest) {
  huffman_method(sorted, used, lengths, longest);
}
void run_method(const polar_entry* sorted, u32 used, u32 total, u8* lengths, u32* longest) {
  polar_method(sorted, used, total, lengths, longest);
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
  const u32 k = lzd_floor_log2(n);
  const u32 longer = 2 * (n - (u32(1) << k));
  std::memset(lengths, int(k + 1), longer);
  std::memset(lengths + longer, int(k), n - longer);
  *longest = longer != 0 ? k + 1 : k;
  *total = n;
}

// Both builders: refuse bad counts, take the closed form for all-1 counts,
// settle 0 and 1 used symbols, otherwise sort the used ones and run the
// builder's own method. (The tests hold this against the method as defined,
// on every used symbol sorted by sort_by_frequency.)
template <typename Scratch>
bool build_lengths(Scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest, u32* total) {
  if (n == 0 || n > max_code_symbols) return false;
  if (n >= 2 && every_count_one(freqs, n)) {
    lengths_of_ones(n, lengths, longest, total);
    return true;
  }
  u32 used;
  const auto* sorted = collect_and_sort_quickly(s->m_entries, n, freqs, lengths, total, &used);
  if (used == 0) {
    *longest = 0;
  } else if (used == 1) {
    lengths[sorted[0].m_symbol] = 1;
    *longest = 1;
  } else {
    run_method(sorted, used, *total, lengths, longest);
  }
  return true;
}

}  // namespace

const huffman_entry* sort_by_frequency(huffman_scratch* s, u32 used) {
  return radix_sort(s->m_entries[0], s->m_entries[1], used);
}

const polar_entry* sort_by_frequency(polar_scratch* s, u32 used) {
  return radix_sort(s->m_entries[0], s->m_entries[1], used);
}

bool compute_huffman_lengths(huffman_scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest,
                             u32* total) {
  return build_lengths(s, n, freqs, lengths, longest, total);
}

bool compute_polar_lengths(polar_scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest,
                           u32* total) {
  return build_lengths(s, n, freqs, lengths, longest, total);
}

// In-place minimum-redundancy lengths (Moffat and Katajainen, 1995) of m >= 2
// entries sorted by frequency.
void huffman_method(const huffman_entry* sorted, u32 used, u8* lengths, u32* longest) {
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
}

// Polar lengths of m >= 2 entries sorted by frequency, whose total is f.
void polar_method(const polar_entry* sorted, u32 used, u32 f, u8* lengths, u32* longest) {
  // Walk from the most frequent symbol down; among equal frequencies, from the
  // highest symbol index down.
  const u32 m = used;
  u32 weight[max_code_symbols];
  u32 sum = 0;
  for (u32 i = 0; i < m; ++i) {
    weight[i] = u32(1) << lzd_floor_log2(sorted[m - 1 - i].m_freq);
    sum += weight[i];
  }
  u32 space = u32(1) << lzd_floor_log2(f);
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
  const u32 space_log2 = lzd_floor_log2(space);
  u32 max_length = 0;
  for (u32 i = 0; i < m; ++i) {
    u32 length = space_log2 - lzd_floor_log2(weight[i]);
    lengths[sorted[m - 1 - i].m_symbol] = u8(length);
    if (length > max_length) max_length = length;
  }
  *longest = max_length;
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
