#include "entropy_screen.h"

#include <cassert>
#include <cstring>

// floor(65536 * log2 i) in integers: squaring i sixteen times raises it to the
// power 65536; each halving that keeps the square below 2^32 counts one unit of
// the fixed-point logarithm. Rounding the halvings up keeps the floor exact for
// all 512 entries.
static u32 fixed_log2(u32 i) {
  u64 g = i;
  u32 c = 0;
  for (int round = 0; round < 16; ++round) {
    g = g * g;
    c = 2 * c;
    while (g >= (u64(1) << 32)) {
      g = (g + 1) >> 1;
      c = c + 1;
    }
  }
  return i >= 2 ? c + 31 : c;
}

void ent_build_table(ent_window* w) {
  for (u32 i = 0; i < 512; ++i) w->log2_tab[i] = i >= 2 ? fixed_log2(i) : 0;
  w->ent_init = ent_window_size * (w->log2_tab[256] - w->log2_tab[1]);
  ent_reset(w);
  w->win_last_end = ent_no_window;
}

void ent_reset(ent_window* w) {
  std::memset(w->win_count, 0, sizeof w->win_count);
  std::memset(w->win_ring, 0, sizeof w->win_ring);
  for (u32 i = 0; i < ent_window_size; ++i) {
    w->win_count[i] = 1;
    w->win_ring[i] = static_cast<u8>(i);
  }
  w->win_pos = ent_window_size;
  w->ent_sum = w->ent_init;
}

void ent_rebuild(ent_window* w, const u8* p, std::size_t n) {
  ent_reset(w);
  for (std::size_t i = 0; i < n; ++i) ent_push(w, p[i]);
}

// Eight bytes as one word, in memory order.
static inline u64 load_word(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}

enum : u32 {
  ent_block = 192,           // positions that one count of distinct values covers (255 bytes)
  ent_block_backoff = 4096,  // at most this many positions between two counts that found too many
};

// Counts the different values of blocks: each value of a block gets the block's
// mark, and the marks are counted a word at a time. The marks of the next block
// are set before those of this one are counted, so that the counting reads marks
// set a block earlier, not ones still on their way to memory.
struct value_marks {
  u8 mark[2][256];
  u8 id[2];          // the mark of the block last set in each table
  std::size_t at[2]; // where that block begins
  u32 next;          // the table of the next block to set
};

static void marks_init(value_marks* m) {
  std::memset(m, 0, sizeof *m);
  m->at[0] = m->at[1] = ~std::size_t(0);
}

static inline void marks_set(value_marks* m, const u8* p, std::size_t n, std::size_t at) {
  u32 t = m->next;
  m->next ^= 1;
  if (++m->id[t] == 0) {
    std::memset(m->mark[t], 0, 256);
    m->id[t] = 1;
  }
  u8 id = m->id[t];
  u8* mark = m->mark[t];
  for (std::size_t i = 0; i < n; ++i) mark[p[i]] = id;
  m->at[t] = at;
}

static inline u32 marks_count(const value_marks* m, u32 t) {
  const u64 ones = 0x0101010101010101ull, low7 = 0x7F7F7F7F7F7F7F7Full;
  const u64 pattern = ones * m->id[t];
  u64 zeros = 0;  // per byte lane, how many marks equal the id: at most 32
  for (u32 i = 0; i < 256; i += 8) {
    u64 x = load_word(m->mark[t] + i) ^ pattern;
    // The top bit of each byte of x | ((x & low7) + low7) is set when the byte is
    // not 0, with no carry between bytes.
    zeros += ~(x | ((x & low7) + low7)) >> 7 & ones;
  }
  return static_cast<u32>((zeros * ones) >> 56);  // fewer than 256 in all
}

// The different values among the ent_block + 63 bytes of the block at k, whose
// windows are those of positions k to k + ent_block - 1; sets the marks of the
// block after it when that one lies within count.
static inline u32 block_values(value_marks* m, const u8* enter, std::size_t k, std::size_t count) {
  const std::size_t n = ent_block + ent_window_size - 1;
  if (m->at[0] != k && m->at[1] != k) marks_set(m, enter + k - 63, n, k);
  u32 t = m->at[0] == k ? 0 : 1;
  if (k + 2 * ent_block <= count) marks_set(m, enter + k + ent_block - 63, n, k + ent_block);
  return marks_count(m, t);
}

// The counts and the sum of the 64 bytes at p.
static inline u32 count_window(ent_window* w, const u8* p) {
  std::memset(w->win_count, 0, sizeof w->win_count);
  u32 sum = w->ent_init;
  for (u32 i = 0; i < ent_window_size; ++i) sum -= w->log2_tab[++w->win_count[p[i]]];
  return sum;
}

// The most different values that a block may hold for every window in it to
// fail; negative when no block is sure to. A window of d different values has a sum of at most
// ent_init - (64 - d) * 65536: each value beyond its first occurrence adds at
// least log2_tab[2] = 65536 to the sum of log2(count!), as log2_tab[i] >= 65536
// for every i >= 2. So it fails when (ent_init >> 6) - (64 - d) * 1024 is below
// the threshold, and a window holds no more different values than a block
// around it.
static int most_values_failing(const ent_window* w, u32 threshold) {
  u32 top = w->ent_init >> 6;
  if (threshold > top) return 255;  // no window reaches it: any block will do
  return static_cast<int>(ent_window_size) - 1 - static_cast<int>((top - threshold) / 1024);
}

std::size_t ent_run(ent_window* w, u64 pos, const u8* enter, std::size_t count, u32 threshold) {
  // Every shortcut below relies on the position before the run having failed.
  assert((w->ent_sum >> 6) < threshold);
  const u8* leave = enter - ent_window_size;
  u32* counts = w->win_count;
  const u32* tab = w->log2_tab;
  u32 sum = w->ent_sum;
  const int values_failing = most_values_failing(w, threshold);
  // Whether counts and sum are those of the window of position pos + k - 1; they
  // are not after a block was passed over without them.
  bool exact = true;
  std::size_t k = 0;
  // Where the next count of distinct values may be made: not at once, so that the
  // short runs between positions that pass never pay for one.
  std::size_t next_count = ent_block;
  std::size_t backoff = ent_block;
  value_marks marks;
  bool marks_ready = false;
  bool passed = false;
  while (k < count) {
    // Eight steps whose bytes are equal change nothing: the windows have the
    // counts of the one before them, which failed.
    if (k + 8 <= count && load_word(enter + k) == load_word(leave + k)) {
      k += 8;
      continue;
    }
    // The windows of the next ent_block positions lie in the ent_block + 63
    // bytes from enter + k - 63: when those hold few enough different values,
    // all of them fail, and their counts are not needed.
    if (k >= next_count && k + ent_block <= count) {
      if (!marks_ready) marks_init(&marks);
      marks_ready = true;
      if (static_cast<int>(block_values(&marks, enter, k, count)) <= values_failing) {
        k += ent_block;
        exact = false;
        next_count = k;
        backoff = ent_block;
        continue;
      }
      // Costly where it keeps finding too many: tried less and less often.
      next_count = k + backoff;
      if (backoff < ent_block_backoff) backoff *= 2;
    }
    if (!exact) {
      // Back to single steps: the window of position pos + k from its bytes.
      sum = count_window(w, enter + k - 63);
      exact = true;
      if ((sum >> 6) >= threshold) {
        passed = true;
        break;
      }
      ++k;
      continue;
    }
    std::size_t stop = k + 8 < count ? k + 8 : count;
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
    for (u32 i = 0; i < ent_window_size; ++i)
      w->win_ring[(w->win_pos - ent_window_size + i) & 255] = last[i];
    w->win_last_end = pos + screened - 1 + ent_window_size;
  }
  w->ent_sum = sum;
  return k;
}
