#pragma once
// The entropy screen: a cheap score of the 64 input bytes at a position, in bits
// per byte (16.16 fixed point), from the counts of their byte values. Moving the
// window on by one byte costs one push: two ring accesses, two count updates and
// two table look-ups.
#include <cstddef>

#include "lzd_compiler.h"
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
inline void ent_push(ent_window* w, u8 x) {
  u8 old = w->win_ring[(w->win_pos - ent_window_size) & 255];
  w->win_ring[w->win_pos & 255] = x;
  w->win_pos += 1;
  if (x == old) return;
  u32 a = w->win_count[x] + 1;
  u32 b = w->win_count[old];
  w->win_count[x] = a;
  w->win_count[old] = b - 1;
  w->ent_sum = w->ent_sum + w->log2_tab[b] - w->log2_tab[a];
}

// One push with the sum in the caller's hands: the byte that leaves, old, comes
// from the caller's input, not from the ring, and the entry count moves on when
// the caller stops (ent_settle). The leaving count is written before the
// entering one is read: when the two bytes are equal, a comes out equal to b,
// the sum does not change and the count ends as it was.
LZD_INLINE u32 ent_slide(ent_window* w, u32 slot, u32 sum, u32 x, u32 old) {
  u32* counts = w->win_count;
  const u32* tab = w->log2_tab;
  w->win_ring[slot & 255] = static_cast<u8>(x);
  u32 b = counts[old];
  counts[old] = b - 1;
  u32 a = counts[x] + 1;
  counts[x] = a;
  return sum + tab[b] - tab[a];
}

// The least sum that passes the threshold: a pass is sum >= ent_pass_floor,
// saturated where no sum can reach it.
inline u32 ent_pass_floor(u32 threshold) {
  return threshold > (ent_init_sum >> 6) ? ent_init_sum + 1 : threshold << 6;
}

// After n slides of full windows into slots win_pos to win_pos + n - 1, the
// last of them for input position pos: the entry count, the sum and the
// window's end as n ent_push calls leave them.
inline void ent_settle(ent_window* w, u64 pos, std::size_t n, u32 sum) {
  w->win_pos += static_cast<u32>(n);
  w->ent_sum = sum;
  w->win_last_end = pos + ent_window_size;
}

// The score of the current window, bits per byte in 16.16.
inline u32 ent_value(const ent_window* w) { return w->ent_sum >> 6; }

// The window of the 64 start values, then the n bytes at p pushed in order.
void ent_rebuild(ent_window* w, const u8* p, std::size_t n);

// Screens input position pos, whose bytes (avail of them, at least 1) start at p:
// a single push when the window is the last one moved on by one byte, else a
// rebuild. Passes when the score reaches the threshold.
inline bool ent_screen(ent_window* w, u64 pos, const u8* p, std::size_t avail, u32 threshold) {
  std::size_t n = avail < std::size_t(ent_window_size) ? avail : std::size_t(ent_window_size);
  if (pos + n - 1 == w->win_last_end)
    ent_push(w, p[n - 1]);
  else
    ent_rebuild(w, p, n);
  w->win_last_end = pos + n;
  return ent_value(w) >= threshold;
}

// Screens up to count consecutive positions, the first at input position pos,
// each a full window that the previous one moved on by one byte: enter[k] is the
// byte that enters for the k-th of them, and the 64 bytes before enter are the
// window screened last, which must end at pos + 63 and must have failed. Stops
// at the first position that passes; returns how many failed before it (count
// when none passed). Afterwards the window is that of the last position screened.
//
// It gives the decisions of one ent_push per position, by shortcuts that are
// each safe for the reason given where they are made (entropy_run.h):
// - The byte that leaves is enter[k - 64], still in the caller's buffer, so the
//   ring is not needed until the end; the sum stays in a register.
// - Positions whose entering bytes equal their leaving ones are passed over with
//   one compare: their windows have the counts of one that failed.
// - A block of positions whose bytes hold too few different values for any of
//   its windows to pass is passed over without counts; single steps resume from
//   a window counted afresh. The values are counted with vector instructions.
std::size_t ent_run(ent_window* w, u64 pos, const u8* enter, std::size_t count, u32 threshold);

// The instruction sets ent_run can count with. ent_run takes the widest that the
// processor has, chosen once; the others stay callable, so that each can be
// tested against the plain one on any machine that runs it.
enum class ent_isa : u8 { plain, sse2, avx2 };
bool ent_isa_runs(ent_isa isa);
ent_isa ent_isa_chosen();
// ent_run with the given instruction set, which must run here.
std::size_t ent_run_isa(ent_isa isa, ent_window* w, u64 pos, const u8* enter, std::size_t count,
                        u32 threshold);
