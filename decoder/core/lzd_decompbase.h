#pragma once
// The decoder record: everything one stream decoder holds between calls, and
// the operations on it: its creation (decoder_open.cpp), its position slots
// (position_slots.cpp), its lazy model set (model_set.cpp, over the constant
// start codes of start_codes.cpp) and the two decode loops (decode_loop.cpp).
#include "code_model.h"
#include "lzd_decoder.h"
#include "lzd_types.h"
#include "start_codes.h"
#include "stream_format.h"
#include "stream_reader.h"

enum : u32 { decoder_params_size = 24 };

struct decoder_state {
  u32 m_resume_point;  // where the decode loop continues; 0 = fresh start
  u32 m_window_size;
  u32 m_num_pos_slots;
  // The slot tables are the same for every window: constant, position_slot_capacity entries each.
  const u32* m_slot_base;
  const u8* m_slot_extra_bits;
  stream_reader m_reader;
  void* m_window_block;  // as lzd_malloc returned it; null with direct output
  u8* m_window;          // 16-byte aligned start inside m_window_block
  u32 m_output_checksum;
  const u8* m_call_in;
  u64* m_call_in_size;
  u8* m_call_out;
  u64* m_call_out_size;
  u8 m_call_final;
  u8* m_first_out;
  u64 m_first_out_size;
  decoder_params m_open_params;
  u32 m_final_status;
  // The 134 models. A model's bytes hold a model only once it is made (its bit
  // in the made masks below), so opening a decoder touches none of them.
  union {
    adaptive_code_model m_literal_models[literal_context_count];
  };
  union {
    adaptive_code_model m_xor_literal_models[literal_context_count];
  };
  union {
    adaptive_code_model m_match_model;
  };
  union {
    adaptive_code_model m_repeat_length_models[2];
  };
  union {
    adaptive_code_model m_long_length_models[2];
  };
  union {
    adaptive_code_model m_distance_low_model;
  };
  bit_probability m_match_flags[match_flag_count];
  bit_probability m_repeat_flags[lz_state_count];
  bit_probability m_repeat0_flags[lz_state_count];
  bit_probability m_repeat0_single_flags[lz_state_count];
  bit_probability m_repeat1_flags[lz_state_count];
  bit_probability m_repeat2_flags[lz_state_count];
  u32 m_out_pos;
  u32 m_recent_distances[4];
  u32 m_lz_state;
  u32 m_prev_byte;
  u32 m_prev_byte2;
  u8* m_flush_next;
  u64 m_flush_left;
  u64 m_flush_chunk;
  u32 m_flush_from;
  u32 m_trailer_checksum;
  u32 m_held_match_byte;
  u32 m_held_length;
  u32 m_held_slot;
  u32 m_held_distance;
  u32 m_held_extra_bits;
  u8* m_held_copy_src;
  u32 m_stored_left;  // bytes of the current stored block still to copy
  u32 m_header_byte1;
  u32 m_header_byte2;
  u32 m_preset_checksum;
  u32 m_preset_checksum_bytes;  // bytes of the preset checksum read so far
  u64 m_out_total;              // bytes output since the start, preset included; never reset

  // The model set is made lazily: a model that still stands at its start (after
  // the set-up or a reset) is made only when its first symbol is due, so a trial
  // on bytes that are no stream costs only the models it touches. Bit i of the
  // literal masks stands for model i; the other masks hold model_pending bits.
  // A pending model is to be prepared before its next symbol: set to its start,
  // or, when it is owed too, given the storage and the counts that it was made
  // without (its next symbol ends its first interval, or a quicken waits for
  // its counts). A made one has been constructed and owns its storage (pending
  // or not), which every later making reuses.
  u64 m_literal_pending;
  u64 m_xor_literal_pending;
  u64 m_literal_made;
  u64 m_xor_literal_made;
  u64 m_literal_owed;
  u64 m_xor_literal_owed;
  u8 m_models_pending;
  u8 m_models_made;
  u8 m_models_owed;
  u8 m_model_fast_adapt;
  u8 m_model_polar;
  // The bit probabilities wait the same way, for the first coded block after the
  // set-up or a reset: nothing else reads them, and most trials on bytes that
  // are no stream fail before any coded block.
  u8 m_probabilities_pending;
  // Held across a stop like the fields above.
  u8 m_held_huge_prefix;  // the 1 bits of a huge length's prefix read so far
  u8 m_sync_mode;         // a sync block's reset mode, until its marker is read
  u32 m_stored_length;    // a stored block's length field, until its check byte is read
  // Every model made, with its counts: none pending or waiting for its counts
  // until the next reset, so the fast path needs no test of the masks.
  u8 m_models_complete;

  // Constructs the members: the reader zeroed, no model made. The bit
  // probabilities are set at the stream's first coded block; everything else is
  // left to decoder_open.
  decoder_state();
  // Destroys the models made.
  ~decoder_state();
  decoder_state(const decoder_state&) = delete;
  decoder_state& operator=(const decoder_state&) = delete;
};

// The bit probabilities lie back to back, so they are reset as one run.
constexpr u32 bit_probability_count = match_flag_count + 5 * lz_state_count;  // 828

decoder_state* decoder_construct(decoder_state* d);
void decoder_destroy(decoder_state* d);

// Fills the slot tables for d->m_window_size and finds the slots in use.
void setup_position_slots(decoder_state* d);

enum model_pending : u8 {
  pending_match = 1u << 0,
  pending_repeat_length = 1u << 1,  // << 1 for model [1]
  pending_long_length = 1u << 3,    // << 1 for model [1]
  pending_distance_low = 1u << 5,
  pending_every_model = (1u << 6) - 1,
};

// Sets up the 134 models with the stream's option bits and every bit
// probability at its start. Each model is made at its first use (see
// prepare_*); a model that cannot be made then fails the decode. The bit
// probabilities wait for prepare_bit_probabilities, before a coded block reads them.
void setup_model_set(decoder_state* d, bool fast_adapt, bool polar);
// reset_models: every model back at its start, every bit probability too (the
// same waits as at the set-up).
void reset_all_models(decoder_state* d);
// Sets every bit probability to its start when the set-up or a reset left them waiting.
void prepare_bit_probabilities(decoder_state* d);
// reset_quicken: every model quickened (a model at its start stays as it is);
// the bit probabilities stay.
void quicken_all_models(decoder_state* d);

// Prepare a pending model for its next symbol: made from its start, or given
// what it is owed; false when its storage could not be had.
bool prepare_literal_model(decoder_state* d, bool xor_literal, u32 index);
bool prepare_model(decoder_state* d, u32 pending_bit);
// The same for the model at m, one of the set, named by its address; true when
// it was not pending.
bool prepare_model_at(decoder_state* d, adaptive_code_model* m);
// The model at m, one of the set, needs its counts before its next symbol
// (note_symbol or quicken said so): it becomes pending and owed.
void owe_counts(decoder_state* d, adaptive_code_model* m);
// The decode loop's end of a countdown of the model at m, one of the set, for
// the symbol s (see adaptive_code_model::countdown_ended), with the owing.
void countdown_ended(decoder_state* d, adaptive_code_model* m, u32 s);
// Makes every model that is not yet made and fills every count that waits, as
// the set-up at stream start would have them; sets m_models_complete. False,
// with what was done kept, when storage could not be had.
bool complete_model_set(decoder_state* d);

// The two decode loops (decode_loop.cpp); the decode call picks one by the
// direct-output flag.
decode_status decoder_run_windowed(decoder_state* d);
decode_status decoder_run_direct(decoder_state* d);
