#pragma once
// The position slots: the first distance and the extra bits of each of the 128
// slots, the same for every window, and the number of slots a window of 2^k
// bytes uses. Constant data, worked out at compile time.
#include "lzd_types.h"
#include "stream_format.h"

// The slot tables are the same for every window; only the count in use differs.
struct slot_tables {
  u32 base[position_slot_capacity];
  u8 extra_bits[position_slot_capacity];
};

constexpr slot_tables make_slot_tables() {
  slot_tables t{};
  for (u32 s = 0; s < position_slot_capacity; ++s) {
    u32 e = s < 2 ? 0 : (s - 2) / 2;
    t.extra_bits[s] = u8(e < max_slot_extra_bits ? e : max_slot_extra_bits);
  }
  t.base[0] = 0;
  for (u32 s = 0; s + 1 < position_slot_capacity; ++s) t.base[s + 1] = t.base[s] + (u32(1) << t.extra_bits[s]);
  return t;
}

inline constexpr slot_tables k_slots = make_slot_tables();

// 1 + the first slot whose range holds `last`; 0 when none does.
constexpr u32 slots_up_to(const slot_tables& t, u32 last) {
  for (u32 s = 0; s < position_slot_capacity; ++s)
    if (last - t.base[s] < (u32(1) << t.extra_bits[s])) return s + 1;
  return 0;
}

// The count in use for every window of 2^k bytes, k = 0 to 31.
struct slot_counts {
  u8 by_log2[32];
};

constexpr slot_counts make_slot_counts() {
  slot_counts c{};
  for (u32 k = 0; k < 32; ++k) c.by_log2[k] = u8(slots_up_to(k_slots, (u32(1) << k) - 1));
  return c;
}

inline constexpr slot_counts k_slot_counts = make_slot_counts();
