#pragma once
// The stream decoder's public face: what crosses between the resumable decode
// call and the decoder behind it.
#include "lzd_types.h"

struct decoder_state;  // the decoder's own record; opaque to drivers

enum decoder_flags : u32 {
  decoder_flag_direct_output = 1u << 0,
  decoder_flag_verify_checksum = 1u << 1,
  decoder_flag_wrapped_header = 1u << 2,
};

struct decoder_params {
  u32 m_record_size;  // must be 24
  u32 m_window_log2;  // 15 .. 29
  u32 m_flags;        // decoder_flags; bits 3 to 31 are ignored
  u32 m_preset_size;  // preset dictionary bytes, 0 = none
  const u8* m_preset_bytes;
};
static_assert(sizeof(decoder_params) == 24, "decoder_params is checked by its size");

enum decode_status : u32 {
  decode_output_ready = 0,
  decode_output_waiting = 1,
  decode_input_wanted = 2,
  decode_finished = 3,
  decode_setup_failed = 4,
  decode_output_overflow = 5,
  decode_stored_truncated = 6,
  decode_distance_invalid = 7,
  decode_checksum_wrong = 8,
  decode_stored_length_wrong = 9,
  // 10 is not assigned
  decode_header_wrong = 11,
  decode_preset_absent = 12,
  decode_preset_wrong = 13,
  decode_sync_wrong = 14,
  decode_arguments_wrong = 15,
};

// Allocation hooks: every block the decoder uses is drawn and returned through them.
using mem_realloc_fn = void* (*)(void* block, u64 size, u64* actual_size, bool movable, void* context);
using mem_size_fn = u64 (*)(void* block, void* context);
extern mem_realloc_fn mem_realloc_hook;
extern mem_size_fn mem_size_hook;
extern void* mem_hook_context;

// A new decoder at its fresh start, or null for refused parameters or no memory.
decoder_state* decoder_open(const decoder_params* params);

// One decode call. On entry *in_size and *out_size hold the bytes available and the
// room; on return the bytes consumed and written. An empty input span marks the end
// of the input.
decode_status decode_call(decoder_state* d, const u8* in, u64* in_size, u8* out, u64* out_size);

// Every byte placed in the output since the decoder was opened, preset included.
u64 decoder_out_total(const decoder_state* d);

// The bytes a decoder with a window has decoded into it beyond the first
// `handed_out`, the bytes its calls have handed out so far (the sum of their
// output counts): in order, what later calls would hand out, and after a
// failure the decoded bytes that no call hands out any more. Returns their
// count and points *bytes at the first (null when there are none); they stay
// valid until the next call. A decoder with direct output keeps nothing back,
// and a count that no run of the decoder could have handed out gives nothing.
u64 decoder_window_tail(const decoder_state* d, u64 handed_out, const u8** bytes);

// Hands every block of the decoder back through the hooks; null is accepted.
// The drivers never call it: they empty their arena instead.
void decoder_close(decoder_state* d);

// Installs allocation hooks for the life of the scope and puts the previous ones
// back at its end. The slots are process-wide: code that borrows them (a test,
// a benchmark) gives them back to whoever had them.
class mem_hooks_scope {
 public:
  mem_hooks_scope(mem_realloc_fn realloc_hook, mem_size_fn size_hook, void* context)
      : m_realloc(mem_realloc_hook), m_size(mem_size_hook), m_context(mem_hook_context) {
    mem_realloc_hook = realloc_hook;
    mem_size_hook = size_hook;
    mem_hook_context = context;
  }
  ~mem_hooks_scope() {
    mem_realloc_hook = m_realloc;
    mem_size_hook = m_size;
    mem_hook_context = m_context;
  }
  mem_hooks_scope(const mem_hooks_scope&) = delete;
  mem_hooks_scope& operator=(const mem_hooks_scope&) = delete;

 private:
  mem_realloc_fn m_realloc;
  mem_size_fn m_size;
  void* m_context;
};
