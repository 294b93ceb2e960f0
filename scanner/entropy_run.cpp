// ent_run: the screen over a stretch of positions that fail. Written once as a
// template over the kernel that compares and counts blocks of bytes, and built
// for each instruction set the kernel comes in; ent_run takes the widest that the
// processor runs, chosen once.
#include <cstdint>
#include <cstring>

#include "entropy_screen.h"
#include "lzd_compiler.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ENT_X86 1
#endif

namespace {

enum : u32 {
  ent_block = 128,                                   // positions one count of values covers
  ent_block_span = ent_block + ent_window_size - 1,  // the bytes of their windows
  ent_step = 8,                                      // positions per turn of the single steps
  ent_backoff_max = 8,  // at most this many blocks stepped between two counts that found too many
};

// Eight bytes as one word, in memory order.
LZD_INLINE u64 load_word(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}

// For each byte value, the group of eight bytes it was seen in last, counted
// from base; INT32_MIN for none since base. Bytes are stored in order, without a
// gap, from base up to stored_to: so the values of the bytes from a group's
// first byte up to stored_to are exactly those whose entry is at least that
// group. A group shares one entry value, so that a byte costs one load and one
// store; entries are 32-bit, as narrower stores that share a word are slower.
struct value_recency {
  alignas(32) i32 last[256];  // read by unaligned loads all the same, which ask no alignment of the stack
  const u8* base;
  const u8* stored_to;  // one past the latest byte stored; null before the first
};

enum : u32 { recency_group = 8 };

LZD_INLINE void recency_restart(value_recency* r, const u8* from) {
  for (i32& e : r->last) e = INT32_MIN;
  r->base = from;
  r->stored_to = from;
}

// The different values among the ent_block_span bytes at from: the bytes of the
// windows of the ent_block positions whose first window starts there. As long as
// the spans asked for move forward by whole groups, only the bytes not stored
// yet are stored.
template <class K>
inline u32 span_values(value_recency* r, const u8* from) {
  const u8* end = from + ent_block_span;
  if (!r->stored_to || r->stored_to < from || (from - r->base) % recency_group != 0) recency_restart(r, from);
  i32* last = r->last;
  const u8* base = r->base;
  std::size_t at = static_cast<std::size_t>(r->stored_to - base);
  const std::size_t stop = static_cast<std::size_t>(end - base);
  // A run screens fewer than 2^31 groups.
  LZD_ASSERT(stop / recency_group < std::size_t(INT32_MAX));
  for (; at < stop && at % recency_group != 0; ++at) last[base[at]] = static_cast<i32>(at / recency_group);
  i32 g = static_cast<i32>(at / recency_group);
  for (; stop - at >= recency_group; at += recency_group, ++g)
    for (u32 i = 0; i < recency_group; ++i) last[base[at + i]] = g;
  for (; at < stop; ++at) last[base[at]] = g;
  r->stored_to = end;
  return K::count_at_least(last, static_cast<i32>(static_cast<std::size_t>(from - base) / recency_group));
}

// The counts and the sum of the 64 bytes at p.
inline u32 count_window(ent_window* w, const u8* p) {
  std::memset(w->win_count, 0, sizeof w->win_count);
  u32 sum = w->ent_init;
  for (u32 i = 0; i < ent_window_size; ++i) sum -= w->log2_tab[++w->win_count[p[i]]];
  return sum;
}

// The most different values that a window may hold and be sure to fail: 0 when
// even one value may pass. Among windows of d different values the sum is
// largest when the 64 bytes are spread over the d values as evenly as possible:
// log2(c!) grows by log2_tab[c + 1], more with every further occurrence, so a
// value that occurs at least twice more often than another gives up one
// occurrence to it without lowering the sum. And a window of fewer values has
// a sum no larger than one of d: the score only rises with d.
int most_values_failing(const ent_window* w, u32 threshold) {
  u32 log_fact[ent_window_size + 1] = {0, 0};  // log2(c!) in 16.16
  for (u32 c = 2; c <= ent_window_size; ++c) log_fact[c] = log_fact[c - 1] + w->log2_tab[c];
  int most = 0;
  for (u32 d = 1; d <= ent_window_size; ++d) {
    u32 q = ent_window_size / d, r = ent_window_size % d;
    u32 least = (d - r) * log_fact[q] + (r ? r * log_fact[q + 1] : 0);  // r values once more
    if (((w->ent_init - least) >> 6) >= threshold) break;
    most = static_cast<int>(d);
  }
  return most;
}

template <class K>
inline std::size_t run_screen(ent_window* w, u64 pos, const u8* enter, std::size_t count, u32 threshold) {
  // Every shortcut below relies on the position before the run having failed.
  LZD_ASSERT((w->ent_sum >> 6) < threshold);
  const u8* leave = enter - ent_window_size;
  u32* counts = w->win_count;
  const u32* tab = w->log2_tab;
  u32 sum = w->ent_sum;
  // Whether counts and sum are those of the window of position pos + k - 1; they
  // are not after a block was passed over without them.
  bool exact = true;
  std::size_t k = 0;
  bool passed = false;
  if (threshold > (w->ent_init >> 6)) {
    // No window reaches it.
    k = count;
    exact = false;
  }
  // Blocks are counted only from the first block on, so that the short runs
  // between positions that pass never pay for it.
  std::size_t next_count = ent_block;
  int values_failing = -1;  // found at the first count
  u32 failed_counts = 0;  // counts in a row that found too many values
  value_recency recency;
  recency.stored_to = nullptr;
  while (k < count) {
    if (k >= next_count && k + ent_block <= count) {
      if (values_failing < 0) values_failing = most_values_failing(w, threshold);
      // A block whose entering bytes equal its leaving ones changes no count:
      // each of its windows has the counts of the one before it, which failed.
      if (K::same_block(enter + k, leave + k)) {
        k += ent_block;
        next_count = k;
        continue;
      }
      // The windows of the block lie in the span from enter + k - 63: when that
      // holds few enough different values, all of them fail, and their counts
      // are not needed.
      if (values_failing > 0 &&
          static_cast<int>(span_values<K>(&recency, enter + k - (ent_window_size - 1))) <= values_failing) {
        k += ent_block;
        exact = false;
        failed_counts = 0;
        next_count = k;
        continue;
      }
      // Too many: the block is stepped, and where counts keep finding too many
      // they are made less often.
      if (failed_counts < ent_backoff_max) ++failed_counts;
      next_count = k + ent_block * failed_counts;
    }
    // Eight steps whose bytes are equal change nothing, as for a block.
    if (k + ent_step <= count && load_word(enter + k) == load_word(leave + k)) {
      k += ent_step;
      continue;
    }
    if (!exact) {
      // Back to single steps: the window of position pos + k from its bytes.
      sum = count_window(w, enter + k - (ent_window_size - 1));
      exact = true;
      if ((sum >> 6) >= threshold) {
        passed = true;
        break;
      }
      ++k;
      continue;
    }
    std::size_t stop = k + ent_step < count ? k + ent_step : count;
    for (; k < stop; ++k) {
      u32 x = enter[k];
      u32 old = leave[k];
      // Both counts are read before either is written: when the two bytes are
      // equal, a comes out equal to b, the sum does not change and the count is
      // written back as it was.
      u32 b = counts[old];
      u32 a = counts[x] + 1 - (x == old);
      counts[old] = b - 1;
      counts[x] = a;
      sum = sum + tab[b] - tab[a];
      if ((sum >> 6) >= threshold) {
        passed = true;
        break;
      }
    }
    if (passed) break;
  }
  std::size_t screened = passed ? k + 1 : k;
  if (screened) {
    // The window of the last position screened: its counts and sum, and its
    // bytes in the ring, as if every position had been one push.
    const u8* last = enter + screened - ent_window_size;
    if (!exact) sum = count_window(w, last);
    w->win_pos += static_cast<u32>(screened);
    for (u32 i = 0; i < ent_window_size; ++i) w->win_ring[(w->win_pos - ent_window_size + i) & 255] = last[i];
    w->win_last_end = pos + screened - 1 + ent_window_size;
  }
  w->ent_sum = sum;
  return k;
}

// The kernels: same_block tells whether the ent_block bytes at a and b are equal;
// count_at_least counts the recency entries that are at least `least`.
struct plain_kernel {
  static bool same_block(const u8* a, const u8* b) { return std::memcmp(a, b, ent_block) == 0; }
  static u32 count_at_least(const i32* last, i32 least) {
    u32 n = 0;
    for (u32 v = 0; v < 256; ++v) n += last[v] >= least;
    return n;
  }
};

#ifdef ENT_X86
struct sse2_kernel {
  static inline bool same_block(const u8* a, const u8* b) {
    __m128i diff = _mm_setzero_si128();
    for (u32 i = 0; i < ent_block; i += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      diff = _mm_or_si128(diff, _mm_xor_si128(x, y));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
  }
  static inline u32 count_at_least(const i32* last, i32 least) {
    // least is at least 0, so least - 1 is an i32 too; each lane counts at most 64.
    const __m128i below = _mm_set1_epi32(least - 1);
    // Four sums, so that the additions need not wait for each other.
    __m128i n[4] = {};
    for (u32 v = 0; v < 256; v += 16)
      for (u32 j = 0; j < 4; ++j) {
        __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + v + 4 * j));
        n[j] = _mm_sub_epi32(n[j], _mm_cmpgt_epi32(e, below));
      }
    __m128i t = _mm_add_epi32(_mm_add_epi32(n[0], n[1]), _mm_add_epi32(n[2], n[3]));
    t = _mm_add_epi32(t, _mm_srli_si128(t, 8));
    t = _mm_add_epi32(t, _mm_srli_si128(t, 4));
    return static_cast<u32>(_mm_cvtsi128_si32(t));
  }
};

#define ENT_AVX2 __attribute__((target("avx2")))
struct avx2_kernel {
  ENT_AVX2 static inline bool same_block(const u8* a, const u8* b) {
    __m256i diff = _mm256_setzero_si256();
    for (u32 i = 0; i < ent_block; i += 32) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
      __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
      diff = _mm256_or_si256(diff, _mm256_xor_si256(x, y));
    }
    return _mm256_testz_si256(diff, diff) != 0;
  }
  ENT_AVX2 static inline u32 count_at_least(const i32* last, i32 least) {
    const __m256i below = _mm256_set1_epi32(least - 1);
    __m256i n[4] = {};
    for (u32 v = 0; v < 256; v += 32)
      for (u32 j = 0; j < 4; ++j) {
        __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last + v + 8 * j));
        n[j] = _mm256_sub_epi32(n[j], _mm256_cmpgt_epi32(e, below));
      }
    __m256i t = _mm256_add_epi32(_mm256_add_epi32(n[0], n[1]), _mm256_add_epi32(n[2], n[3]));
    __m128i h = _mm_add_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
    h = _mm_add_epi32(h, _mm_srli_si128(h, 8));
    h = _mm_add_epi32(h, _mm_srli_si128(h, 4));
    return static_cast<u32>(_mm_cvtsi128_si32(h));
  }
};
#endif

// One function per instruction set; flatten makes each a single loop in which
// the kernel's instructions are those of its own set.
__attribute__((flatten)) std::size_t run_plain(ent_window* w, u64 pos, const u8* enter, std::size_t count,
                                                u32 threshold) {
  return run_screen<plain_kernel>(w, pos, enter, count, threshold);
}
#ifdef ENT_X86
__attribute__((flatten)) std::size_t run_sse2(ent_window* w, u64 pos, const u8* enter, std::size_t count,
                                               u32 threshold) {
  return run_screen<sse2_kernel>(w, pos, enter, count, threshold);
}
ENT_AVX2 __attribute__((flatten)) std::size_t run_avx2(ent_window* w, u64 pos, const u8* enter,
                                                        std::size_t count, u32 threshold) {
  return run_screen<avx2_kernel>(w, pos, enter, count, threshold);
}
#endif

using run_fn = std::size_t (*)(ent_window*, u64, const u8*, std::size_t, u32);

run_fn run_of(ent_isa isa) {
  switch (isa) {
#ifdef ENT_X86
    case ent_isa::sse2: return run_sse2;
    case ent_isa::avx2: return run_avx2;
#endif
    default: return run_plain;
  }
}

ent_isa pick_isa() {
#ifdef ENT_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return ent_isa::avx2;
#if defined(__SSE2__)
  return ent_isa::sse2;
#else
  if (__builtin_cpu_supports("sse2")) return ent_isa::sse2;
#endif
#endif
  return ent_isa::plain;
}

}  // namespace

ent_isa ent_isa_chosen() {
  static const ent_isa chosen = pick_isa();
  return chosen;
}

bool ent_isa_runs(ent_isa isa) {
  switch (isa) {
    case ent_isa::plain: return true;
    case ent_isa::sse2: return ent_isa_chosen() != ent_isa::plain;
    case ent_isa::avx2: return ent_isa_chosen() == ent_isa::avx2;
  }
  return false;
}

std::size_t ent_run_isa(ent_isa isa, ent_window* w, u64 pos, const u8* enter, std::size_t count, u32 threshold) {
  LZD_ASSERT(ent_isa_runs(isa));
  return run_of(isa)(w, pos, enter, count, threshold);
}

std::size_t ent_run(ent_window* w, u64 pos, const u8* enter, std::size_t count, u32 threshold) {
  static const run_fn chosen = run_of(ent_isa_chosen());
  return chosen(w, pos, enter, count, threshold);
}
