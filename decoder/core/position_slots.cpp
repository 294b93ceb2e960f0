// The decoder's position slots: the constant tables, and the count in use for
// its window.
#include "lzd_decompbase.h"
#include "lzd_compiler.h"
#include "lzd_mem.h"
#include "position_slots.h"

void setup_position_slots(decoder_state* d) {
  d->m_slot_base = k_slots.base;
  d->m_slot_extra_bits = k_slots.extra_bits;
  const u32 size = d->m_window_size;
  if (lzd_is_power_of_two(size))
    d->m_num_pos_slots = k_slot_counts.by_log2[lzd_lowest_bit(size)];
  else
    d->m_num_pos_slots = slots_up_to(k_slots, size - 1);
  // A fixed place, like the allocation layer's: the path and the line are part
  // of the programs' output, not this file's own, and must not move with it.
  if (d->m_num_pos_slots == 0) report_assertion("m_num_pos_slots", "src/lzd_decompbase", 43);
}
