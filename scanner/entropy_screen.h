#pragma once
// The entropy screen: a cheap score of the 64 input bytes at a position, in bits
// per byte (16.16 fixed point), from the counts of their byte values. Moving the
// window on by one byte costs one push: two ring accesses, two count updates and
// two table look-ups.
#include <cstddef>

#include "lzd_types.h"

enum : u32 {
  ent_window_size = 64,
  ent_init_sum = 0x2000000,  // 64 different values: 512 bits in 16.16
};

// No window has been screened yet.
constexpr u64 ent_no_window = ~u64(0);

struct ent_window {
  u32 log2_tab[512];   // floor(65536 * log2 i), 0 for i < 2
  u32 win_count[256];  // occurrences of each value in the window
  u8 win_ring[256];    // entry k in slot k mod 256; the window is the last 64
  u32 win_pos;         // entries made so far, modulo 2^32
  u32 ent_init;        // the sum of a window of 64 different values
  u32 ent_sum;         // ent_init less the sum of log2(count!) over all values
  u64 win_last_end;    // input position just past the window screened last
};

// Fills the table and resets the window; once, before anything is screened.
void ent_build_table(ent_window* w);
// The window of the 64 start values 0x00 to 0x3F.
void ent_reset(ent_window* w);

// One byte enters, the oldest entry leaves; the sum changes by log2(b) - log2(a)
// when the leaving value's count drops from b and the entering one's rises to a.
// Works on the caller's copies of the sum and the entry count, so that a loop of
// steps keeps them in registers.
inline void ent_step(ent_window* w, u32& sum, u32& pos, u8 x) {
  u8 old = w->win_ring[(pos - ent_window_size) & 255];
  w->win_ring[pos & 255] = x;
  pos += 1;
  if (x == old) return;
  u32 a = w->win_count[x] + 1;
  u32 b = w->win_count[old];
  w->win_count[x] = a;
  w->win_count[old] = b - 1;
  sum = sum + w->log2_tab[b] - w->log2_tab[a];
}

inline void ent_push(ent_window* w, u8 x) { ent_step(w, w->ent_sum, w->win_pos, x); }

// The score of the current window, bits per byte in 16.16.
inline u32 ent_value(const ent_window* w) { return w->ent_sum >> 6; }

// Screens input position pos, whose bytes (avail of them, at least 1) start at p:
// a single push when the window is the last one moved on by one byte, else a
// rebuild. Passes when the score reaches the threshold.
bool ent_screen(ent_window* w, u64 pos, const u8* p, std::size_t avail, u32 threshold);

// Screens up to count consecutive positions, the first at input position pos,
// each a full window that the previous one moved on by one byte: enter[k] is the
// byte that enters for the k-th of them. The window screened last must end at
// pos + 63. Stops at the first position that passes; returns how many failed
// before it (count when none passed).
inline std::size_t ent_run(ent_window* w, u64 pos, const u8* enter, std::size_t count,
                           u32 threshold) {
  u32 sum = w->ent_sum;
  u32 entries = w->win_pos;
  std::size_t k = 0;
  std::size_t screened = count;
  for (; k < count; ++k) {
    ent_step(w, sum, entries, enter[k]);
    if ((sum >> 6) >= threshold) {
      screened = k + 1;
      break;
    }
  }
  w->ent_sum = sum;
  w->win_pos = entries;
  if (screened) w->win_last_end = pos + screened - 1 + ent_window_size;
  return k;
}
