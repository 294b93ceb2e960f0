#include "entropy_screen.h"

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
