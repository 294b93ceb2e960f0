#pragma once
// The test stream writer: builds LZ streams event by event, mirroring exactly
// what the decoder reads, and knows the bytes each stream must decode to.
//
// Layers, bottom up:
//   bit_output     - bits most significant first, with 8-bit slots reserved for
//                    code bytes that are only known later;
//   range_encoder  - the binary arithmetic coder whose bytes the decoder reads
//                    as 8-bit fields, one slot per byte it reads;
//   stream_builder - option bits, blocks and LZ events, with the models, the LZ
//                    state, the recent distances and the window as the decoder
//                    will hold them.
// The prefix codes come from the decoder's own adaptive_code_model, wrapped as
// an encoding_model, so both sides derive the same code at every symbol.
#include <string>
#include <vector>

#include "lzd_decoder.h"
#include "lzd_types.h"
#include "test_files.h"

class encoding_model;

// Bits appended most significant first; bytes fill from their top bit.
class bit_output {
 public:
  // value's low count bits (count 0 to 32).
  void put_bits(u32 value, u32 count);
  // Zero bits (or one bits) up to the next byte boundary.
  void pad_to_byte(bool ones = false);
  // Eight zero bits to be filled later; returns their bit position.
  u64 reserve_byte();
  void fill_byte(u64 bit_position, u8 value);

  u64 bit_count() const { return m_bit_count; }
  const bytes& data() const { return m_bytes; }
  bytes take();

 private:
  bytes m_bytes;
  u64 m_bit_count = 0;
};

// The encoding twin of the decoder's arithmetic bit decoding. Its range evolves
// exactly as the decoder's, renormalising only before a bit (never after), so it
// knows where the decoder takes each code byte and reserves a slot there. Carries
// reach back into bytes already produced; the slots are filled when the block's
// coder is finished.
class range_encoder {
 public:
  // The four start bytes of a coded block.
  void start(bit_output& out);
  // One decision with probability p of a 0 (scale 2048), updated as the decoder does.
  void encode(bit_output& out, u16& p, u32 bit);
  // Flushes the low and fills every slot of the block.
  void finish(bit_output& out);
  bool active() const { return m_active; }
  u32 range() const { return m_range; }

 private:
  void shift_low();

  u64 m_low = 0;
  u32 m_range = 0;
  u8 m_cache = 0;
  u64 m_cache_size = 0;
  bytes m_code;                // code bytes, the first (always 0) included
  std::vector<u64> m_slots;    // bit positions where the decoder reads them
  bool m_active = false;
};

// The reset modes of coded and sync blocks (3 acts like 0).
enum : u32 { writer_reset_none = 0, writer_reset_quicken = 1, writer_reset_models = 2 };

// Lengths and distances the format can carry.
enum : u32 {
  writer_min_match = 2,
  writer_max_match = 71169,
  writer_huge_length = 258,  // the first length that needs the huge-length code
  writer_max_stored = 1u << 24,
  writer_stored_minimum_output = 65536,
};

// Builds one stream. Calls follow the stream's order: option_bits, then blocks
// (coded_block ... end_of_block, sync_block, stored_block), then end_block, then
// finish. Misuse (an event outside a coded block, a length out of range, a copy
// from window bytes that were never written) is reported as a test failure.
class stream_builder {
 public:
  // keep_output false keeps only the checksum of the output (for large inputs).
  explicit stream_builder(u32 dict_log2, bool keep_output = true);
  ~stream_builder();
  stream_builder(const stream_builder&) = delete;
  stream_builder& operator=(const stream_builder&) = delete;

  // Stream start, for decoders opened with a preset dictionary or the wrapped
  // header flag. The preset (at most the window size) must come first: it fills
  // the window ahead of the output, counts in out_total and is never handed out.
  void preset_dictionary(const bytes& preset);
  // The two header bytes as given (valid when (b1 * 256 + b2) % 31 == 0 and
  // b1 & 0x0F == 14; b2 & 0x20 announces a preset checksum, written next).
  void wrapped_header(u8 b1, u8 b2);
  // A valid header, announcing a preset or not.
  void wrapped_header(bool announce_preset) { wrapped_header(0x7E, announce_preset ? 0x2E : 0x0F); }
  void preset_checksum(u32 adler);
  void preset_checksum() { preset_checksum(m_preset_adler); }

  // Block layer.
  void option_bits(bool fast_adapt, bool polar);
  void coded_block(u32 reset_mode = writer_reset_none);
  void end_of_block();
  // good_marker false writes a wrong marker half, which the decoder refuses.
  void sync_block(u32 reset_mode, bool good_marker = true);
  void sync_block_with_marker(u32 reset_mode, u32 first_half, u32 second_half);
  // 1 to 2^24 bytes. Written also where the decoder refuses it (before 65536
  // bytes of output); bad_check writes a wrong check byte.
  void stored_block(const u8* data, u64 size, bool bad_check = false);
  void stored_block(const bytes& data, bool bad_check = false) { stored_block(data.data(), data.size(), bad_check); }
  // The Adler-32 of the output, or the given trailer.
  void end_block();
  void end_block_with_trailer(u32 trailer);
  // Pad bits of the alignments: zeros, or ones (the decoder must ignore them).
  void set_pad_ones(bool ones) { m_pad_ones = ones; }

  // LZ events, inside a coded block.
  void literal(u8 byte);
  // A full match through its natural position slot. A distance beyond the output
  // so far is written as asked: the decoder must refuse it.
  void match(u32 length, u32 distance);
  // A full match through an explicit slot and slot value x (for slots with 3 or 4
  // extra bits x may be 0..15, beyond a 3-bit slot's own range).
  void match_in_slot(u32 length, u32 slot, u32 x);
  // Repeat of recent distance index 0..3 with a length of 2 or more.
  void repeat(u32 index, u32 length);
  void single_byte_repeat();
  void reset_distances();

  // The stream so far (after finish: all of it).
  bytes finish();
  const bytes& stream() const { return m_out.data(); }

  // What the decoder must hand out: every byte placed, in order. After a failing
  // event the decoder stops; the bytes placed before it are kept here, of which
  // the decoder hands out only what reached a hand-out.
  const bytes& expected_output() const { return m_expected; }
  u32 output_checksum() const;  // Adler-32 of the expected output
  // decode_finished, or the failure the decoder must report first. A stream
  // without its end block gives decode_input_wanted. With a wrapped header the
  // decoder is taken to be opened with the preset given here (or none).
  decode_status expected_status(bool verify_checksum = false) const;

  // The decoder's view, for writers of scripts.
  u32 dict_log2() const { return m_dict_log2; }
  u32 window_size() const { return m_window_size; }
  u32 num_pos_slots() const { return m_num_pos_slots; }
  u32 slot_base(u32 slot) const { return m_slot_base[slot]; }
  u32 slot_extra_bits(u32 slot) const { return m_slot_extra_bits[slot]; }
  u32 max_distance() const;  // the end of the last slot's range
  u32 lz_state() const { return m_lz_state; }
  u32 recent_distance(u32 index) const { return m_reps[index]; }
  u64 out_total() const { return m_out_total; }
  // Bytes placed since the last full flush (or the start, preset excluded): the
  // reach of a match in a decoder that writes straight to its output.
  u64 out_since_flush() const { return m_out_total - m_flush_total; }
  u32 out_pos() const { return m_out_pos; }
  u32 prev_byte() const { return m_prev_byte; }
  bool in_coded_block() const { return m_coder.active(); }
  bool options_written() const { return m_options_written; }
  bool failed() const { return m_failure != decode_finished; }
  // Whether a copy of length bytes at distance would read only window bytes that
  // were written (the distance check against out_total is separate).
  bool copy_is_known(u32 distance, u32 length) const;
  // The window byte at distance back from the next position (must be known).
  u8 window_byte_back(u32 distance) const;

 private:
  struct model_set;

  void usage_error(const std::string& what);
  void note_failure(decode_status status);
  void apply_reset(u32 reset_mode);
  void put_bit(u16& probability, u32 bit) { m_coder.encode(m_out, probability, bit); }
  void put_symbol(encoding_model& model, u32 symbol);
  void put_huge_length(u32 length);
  void put_repeat_length(u32 length);
  void place_byte(u8 byte);
  void copy_match(u32 length);
  bool require_coded_block(const char* event);
  u32 slot_of(u32 distance) const;

  u32 m_dict_log2;
  u32 m_window_size;
  u32 m_window_mask;
  u32 m_num_pos_slots = 0;
  u32 m_slot_base[128];
  u8 m_slot_extra_bits[128];
  bool m_keep_output;
  bool m_pad_ones = false;
  bool m_options_written = false;
  bool m_ended = false;
  bool m_trailer_wrong = false;
  bool m_has_preset = false;
  u32 m_preset_adler = 1;

  bit_output m_out;
  range_encoder m_coder;
  model_set* m_models;

  // The decoder's LZ variables and window.
  u32 m_lz_state = 0;
  u32 m_reps[4] = {1, 1, 1, 1};
  u32 m_prev_byte = 0;
  u32 m_prev_byte2 = 0;
  u32 m_out_pos = 0;
  u64 m_out_total = 0;
  u64 m_flush_total = 0;  // m_out_total at the last full flush
  bytes m_window;  // grows up to the window size; offsets at or past its size were never written

  bytes m_expected;
  u32 m_adler_s1 = 1;
  u32 m_adler_s2 = 0;
  u32 m_adler_pending = 0;
  decode_status m_failure = decode_finished;
};

// Adler-32 of RFC 1950, continued from a running value (1 to start).
u32 writer_adler32(const u8* data, u64 size, u32 adler = 1);

// A recorded script: the calls of a stream_builder, replayable and printable.
enum class stream_op : u8 {
  option_bits,         // a = fast, b = polar
  coded_block,         // a = reset_mode
  literal,             // a = byte
  match,               // a = length, b = distance
  match_in_slot,       // a = length, b = slot, c = x
  repeat,              // a = index, b = length
  single_byte_repeat,
  reset_distances,
  end_of_block,
  sync_block,          // a = reset_mode, b = good marker
  stored_block,        // data, b = bad check
  end_block,
  end_block_trailer,   // a = trailer
};

struct stream_event {
  stream_op op;
  u32 a, b, c;
  bytes data;

  stream_event(stream_op op_, u32 a_ = 0, u32 b_ = 0, u32 c_ = 0) : op(op_), a(a_), b(b_), c(c_) {}
};

struct stream_script {
  u32 dict_log2 = 15;
  std::vector<stream_event> events;
};

struct built_stream {
  bytes stream;
  bytes expected;
  decode_status status = decode_finished;  // without checksum verification
};

void apply_event(stream_builder& builder, const stream_event& event);
built_stream build_stream(const stream_script& script);
std::string describe_event(const stream_event& event);
