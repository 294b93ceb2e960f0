/*
 * Turns a sequence of stream events into compressed bytes while working out the output and status
 * a decoder should reach. Each event sends yes/no decisions to the range encoder, symbols through
 * adaptive models and plain bits straight to the bit output, then updates the window, checksum,
 * recent distances and state that code the next event. Option bits come before any block, and
 * literals and matches belong inside a coded block, whose arithmetic bytes are filled in when it
 * ends. Misuse of the builder fails the running test, whereas a deliberate fault in the stream is
 * recorded as the expected status.
 */
#include "stream_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "encoding_model.h"

// ---------------------------------------------------------------- bit_output

void bit_output::put_bits(u32 value, u32 count) {
  // Bits go out highest first and fill each byte from its top. With 6 bits already used, writing
  // 101 puts 10 into the last two places, then opens a new byte holding 0x80.
  while (count > 0) {
    u32 used = u32(m_bit_count & 7);
    if (used == 0) m_bytes.push_back(0);
    u32 room = 8 - used;
    u32 take = std::min(room, count);
    u32 part = (value >> (count - take)) & ((1u << take) - 1);
    m_bytes.back() = u8(m_bytes.back() | (part << (room - take)));
    count -= take;
    m_bit_count += take;
  }
}

void bit_output::pad_to_byte(bool ones) {
  u32 used = u32(m_bit_count & 7);
  if (used != 0) put_bits(ones ? 0xFFu : 0u, 8 - used);
}

// The position is kept in bits because a slot may start in the middle of a byte and run into the
// next one.
u64 bit_output::reserve_byte() {
  u64 position = m_bit_count;
  put_bits(0, 8);
  return position;
}

// For bit position 11 the value's top five bits go to the end of byte 1 and its low three to the
// start of byte 2. A slot can be filled only once, since a second value would be mixed into the
// first.
void bit_output::fill_byte(u64 bit_position, u8 value) {
  size_t index = size_t(bit_position >> 3);
  u32 offset = u32(bit_position & 7);
  // The slot's bits were written as zeros, so or-ing places the value.
  m_bytes[index] = u8(m_bytes[index] | (value >> offset));
  if (offset != 0) m_bytes[index + 1] = u8(m_bytes[index + 1] | (value << (8 - offset)));
}

// Positions handed out by reserve_byte mean nothing after this, so the slots must be filled first.
bytes bit_output::take() {
  bytes result;
  result.swap(m_bytes);
  m_bit_count = 0;
  return result;
}

// ------------------------------------------------------------- range_encoder

void range_encoder::start(bit_output& out) {
  m_low = 0;
  m_range = 0xFFFFFFFFu;
  m_cache = 0;
  // A cache size of 1 makes the first shift put out the zero cache byte, which becomes the carry
  // guard that finish leaves out of the stream.
  m_cache_size = 1;
  m_code.clear();
  m_slots.clear();
  // The first four code bytes get their places ahead of all else in the block. Later ones are
  // reserved where renormalising needs them, so they lie between the plain bits and the symbol
  // codes.
  for (int i = 0; i < 4; ++i) m_slots.push_back(out.reserve_byte());
  m_active = true;
}

// The byte above the low's top 32 bits can still change by a carry, and so can a
// run of 0xFF bytes before it; they wait in the cache until a carry is ruled out.
void range_encoder::shift_low() {
  // With cache 0x12, two 0xFF bytes waiting and a carry, the bytes put out are 0x13, 0x00, 0x00.
  // Without the carry they are 0x12, 0xFF, 0xFF. When the low's top byte is 0xFF and no carry has
  // come, only the count of waiting bytes grows.
  if (u32(m_low) < 0xFF000000u || (m_low >> 32) != 0) {
    u8 carry = u8(m_low >> 32);
    u8 pending = m_cache;
    do {
      m_code.push_back(u8(pending + carry));
      pending = 0xFF;
    } while (--m_cache_size != 0);
    m_cache = u8(m_low >> 24);
  }
  ++m_cache_size;
  m_low = (m_low & 0x00FFFFFFu) << 8;
}

void range_encoder::encode(bit_output& out, u16& p, u32 bit) {
  // The decoder renormalises before each decision, taking one code byte per step.
  while (m_range < (1u << 24)) {
    m_slots.push_back(out.reserve_byte());
    m_range <<= 8;
    shift_low();
  }
  // p is the chance of a 0 bit in 2048ths. From 1024 a 0 moves it to 1056 and a 1 to 992. Both
  // steps shrink to nothing near the ends, so p stays within 31..2017 and neither part of the
  // range can become empty.
  u32 bound = (m_range >> 11) * p;
  if (bit == 0) {
    m_range = bound;
    p = u16(p + ((2048 - p) >> 5));
  } else {
    m_low += bound;
    m_range -= bound;
    p = u16(p - (p >> 5));
  }
}

void range_encoder::finish(bit_output& out) {
  for (int i = 0; i < 5; ++i) shift_low();
  // The first byte is the carry guard, always 0; the decoder's k-th code byte is
  // the (k+1)-th produced. Five flushing steps produce exactly one per slot.
  EXPECT_EQ(m_code.size(), m_slots.size() + 1);
  EXPECT_EQ(m_code.empty() ? 0 : m_code[0], 0);
  // Only now are all the carries settled, so the reserved slots can take their final bytes.
  for (size_t k = 0; k < m_slots.size() && k + 1 < m_code.size(); ++k) out.fill_byte(m_slots[k], m_code[k + 1]);
  m_active = false;
}

// ----------------------------------------------------------------- checksums

u32 writer_adler32(const u8* data, u64 size, u32 adler) {
  u32 s1 = adler & 0xFFFF, s2 = adler >> 16;
  while (size > 0) {
    // 5552 is the longest run of bytes for which s2 cannot overflow 32 bits, even with every byte
    // 255 and both sums starting at 65520.
    u64 block = std::min<u64>(size, 5552);
    size -= block;
    while (block-- > 0) {
      s1 += *data++;
      s2 += s1;
    }
    s1 %= 65521;
    s2 %= 65521;
  }
  return (s2 << 16) | s1;
}

// ------------------------------------------------------------ stream_builder

namespace {

// States 7 to 11 follow a copy and states below 7 follow a literal or a fresh start. Literals lead
// back to 0 in steps, for example 7, 4, 1, 0.
const u8 next_state_after_literal[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
const u32 huge_length_bits[4] = {8, 10, 12, 16};
// Each range starts where the one before ends: 258 + 255 = 513, 514 + 1023 = 1537, 1538 + 4095 =
// 5633, and the last reaches 5634 + 65535 = 71169.
const u32 huge_length_base[4] = {258, 514, 1538, 5634};

}  // namespace

struct stream_builder::model_set {
  encoding_model literal[64];
  encoding_model xor_literal[64];
  encoding_model match;
  encoding_model repeat_length[2];
  encoding_model long_length[2];
  encoding_model distance_low;
  // One flag for each of the 12 states and each value of the previous byte's top six bits, 12 * 64
  // in all.
  u16 match_flags[768];
  u16 repeat_flags[12];
  u16 repeat0_flags[12];
  u16 repeat0_single_flags[12];
  u16 repeat1_flags[12];
  u16 repeat2_flags[12];

  void reset_probabilities() {
    // 1024 of 2048 is an even chance for both bit values.
    std::fill(std::begin(match_flags), std::end(match_flags), u16(1024));
    for (u16* flags : {repeat_flags, repeat0_flags, repeat0_single_flags, repeat1_flags, repeat2_flags})
      std::fill(flags, flags + 12, u16(1024));
  }

  // The decoder's model set, in its order, on the encoding side.
  bool setup(u32 match_symbols, bool fast, bool polar) {
    if (!literal[0].setup(256, fast, polar)) return false;
    for (int i = 1; i < 64; ++i)
      if (!literal[i].copy_from(literal[0])) return false;
    if (!xor_literal[0].setup(256, fast, polar)) return false;
    for (int i = 1; i < 64; ++i)
      if (!xor_literal[i].copy_from(xor_literal[0])) return false;
    if (!match.setup(match_symbols, fast, polar)) return false;
    if (!repeat_length[0].setup(257, fast, polar)) return false;
    if (!long_length[0].setup(250, fast, polar)) return false;
    if (!repeat_length[1].setup(257, fast, polar)) return false;
    if (!long_length[1].setup(250, fast, polar)) return false;
    if (!distance_low.setup(16, fast, polar)) return false;
    reset_probabilities();
    return true;
  }

  // Setting a model up again with its own settings restarts it.
  static void restart(encoding_model& m) { m.setup(m.symbol_count(), m.fast_adapt(), m.polar()); }

  // Model 0 of each literal array has to be restarted before it is copied, or the other 63 would
  // take over what it had learned.
  void restart_all() {
    restart(literal[0]);
    for (int i = 1; i < 64; ++i) literal[i].copy_from(literal[0]);
    restart(xor_literal[0]);
    for (int i = 1; i < 64; ++i) xor_literal[i].copy_from(xor_literal[0]);
    restart(match);
    restart(repeat_length[0]);
    restart(repeat_length[1]);
    restart(long_length[0]);
    restart(long_length[1]);
    restart(distance_low);
    reset_probabilities();
  }

  // The bit probabilities are left as they are here, unlike in restart_all.
  void quicken_all() {
    for (auto& m : literal) m.quicken();
    for (auto& m : xor_literal) m.quicken();
    match.quicken();
    repeat_length[0].quicken();
    repeat_length[1].quicken();
    long_length[0].quicken();
    long_length[1].quicken();
    distance_low.quicken();
  }
};

stream_builder::stream_builder(u32 dict_log2, bool keep_output)
    : m_dict_log2(dict_log2), m_keep_output(keep_output), m_models(new model_set) {
  // A bad size is reported and replaced by 15, so the tables below are still built within their
  // bounds.
  if (dict_log2 < 15 || dict_log2 > 29) {
    usage_error("dict_log2 out of 15..29");
    m_dict_log2 = dict_log2 = 15;
  }
  m_window_size = 1u << dict_log2;
  m_window_mask = m_window_size - 1;
  // Slots 0 to 3 stand for a single distance each, then the width doubles every two slots until it
  // stops at 2^25. Slot 6, for example, has 2 extra bits and base 8, so it covers 8..11.
  for (u32 s = 0; s < 128; ++s) m_slot_extra_bits[s] = u8(s < 2 ? 0 : std::min<u32>(25, (s - 2) / 2));
  m_slot_base[0] = 0;
  for (u32 s = 0; s + 1 < 128; ++s) m_slot_base[s + 1] = m_slot_base[s] + (1u << m_slot_extra_bits[s]);
  for (u32 s = 0; s < 128; ++s) {
    // The count stops at the first slot that reaches the window size minus one. For a 32 KiB
    // window that is slot 29, covering 24576..32767, which gives 30 slots.
    if (u64(m_window_size - 1) <= u64(m_slot_base[s]) + (u64(1) << m_slot_extra_bits[s]) - 1) {
      m_num_pos_slots = s + 1;
      break;
    }
  }
}

stream_builder::~stream_builder() { delete m_models; }

void stream_builder::usage_error(const std::string& what) { ADD_FAILURE() << "stream_builder: " << what; }

void stream_builder::note_failure(decode_status status) {
  // Only the first fault counts, since a decoder stops there and never sees a later one.
  if (m_failure == decode_finished) m_failure = status;
}

u32 stream_builder::max_distance() const {
  u32 last = m_num_pos_slots - 1;
  return u32(m_slot_base[last] + ((u64(1) << m_slot_extra_bits[last]) - 1));
}

decode_status stream_builder::expected_status(bool verify_checksum) const {
  // A recorded fault outranks a missing end, because the decoder meets it before it runs out of
  // input. The trailer matters only once the end block is written and the caller wants it
  // verified.
  if (m_failure != decode_finished) return m_failure;
  if (!m_ended) return decode_input_wanted;
  if (verify_checksum && m_trailer_wrong) return decode_checksum_wrong;
  return decode_finished;
}

void stream_builder::apply_reset(u32 reset_mode) {
  if (reset_mode == writer_reset_quicken) m_models->quicken_all();
  if (reset_mode == writer_reset_models) m_models->restart_all();
}

void stream_builder::preset_dictionary(const bytes& preset) {
  if (m_out.bit_count() != 0 || m_has_preset) return usage_error("preset dictionary after the stream start");
  if (preset.empty() || preset.size() > m_window_size) return usage_error("preset size out of 1..window size");
  m_window = preset;
  // Preset bytes count as output already made, so the first match may reach back into them, but
  // they enter neither the expected output nor its checksum. A preset that fills the window puts
  // the next byte at offset 0.
  m_out_total = m_flush_total = preset.size();
  m_out_pos = preset.size() < m_window_size ? u32(preset.size()) : 0;
  m_preset_adler = writer_adler32(preset.data(), preset.size());
  m_has_preset = true;
}

void stream_builder::wrapped_header(u8 b1, u8 b2) {
  if (m_out.bit_count() != 0) return usage_error("wrapped header after the stream start");
  m_out.put_bits(b1, 8);
  m_out.put_bits(b2, 8);
  // The two bytes read as one big-endian number must divide by 31, and the first must have a low
  // nibble of 14. 7E 0F passes, as 32271 is 31 * 1041. A header that fails is still written, with
  // the failure noted.
  if ((u32(b1) * 256 + b2) % 31 != 0 || (b1 & 0x0F) != 14) note_failure(decode_header_wrong);
  // This bit announces a preset, so preset_dictionary has to be called before the header.
  if ((b2 & 0x20) != 0 && !m_has_preset) note_failure(decode_preset_absent);
}

void stream_builder::preset_checksum(u32 adler) {
  m_out.put_bits(adler >> 16, 16);
  m_out.put_bits(adler & 0xFFFF, 16);
  if (adler != m_preset_adler) note_failure(decode_preset_wrong);
}

void stream_builder::option_bits(bool fast_adapt, bool polar) {
  if (m_options_written) return usage_error("option bits written twice");
  m_out.put_bits(fast_adapt ? 1 : 0, 1);
  m_out.put_bits(polar ? 1 : 0, 1);
  // The match alphabet has symbol 0 for the end of a block, symbol 1 for a distance reset, and
  // eight length buckets for each slot from 1 up. With 30 slots that is 2 + 29 * 8 = 234.
  if (!m_models->setup(8 * m_num_pos_slots - 6, fast_adapt, polar)) usage_error("model set-up failed");
  m_options_written = true;
}

void stream_builder::coded_block(u32 reset_mode) {
  if (!m_options_written || m_coder.active() || m_ended) return usage_error("coded block out of place");
  m_out.put_bits(1, 2);
  // The coder's four slots are reserved before the reset bits are written, and this order is part
  // of the stream layout.
  m_coder.start(m_out);
  m_out.put_bits(reset_mode & 3, 2);
  // Recent distances, state and the previous bytes start afresh in every coded block. The models
  // carry over unless the reset mode changes them.
  m_reps[0] = m_reps[1] = m_reps[2] = m_reps[3] = 1;
  m_lz_state = 0;
  m_prev_byte = m_prev_byte2 = 0;
  apply_reset(reset_mode & 3);
}

bool stream_builder::require_coded_block(const char* event) {
  if (m_coder.active()) return true;
  usage_error(std::string(event) + " outside a coded block");
  return false;
}

void stream_builder::end_of_block() {
  if (!require_coded_block("end of block")) return;
  // The end is coded like the start of a new match, with symbol 0 in place of a slot and length.
  // It uses the same flags, so they must be written in the order match uses.
  put_bit(m_models->match_flags[m_lz_state * 64 + (m_prev_byte >> 2)], 1);
  put_bit(m_models->repeat_flags[m_lz_state], 0);
  put_symbol(m_models->match, 0);
  m_coder.finish(m_out);
  m_out.pad_to_byte(m_pad_ones);
}

void stream_builder::sync_block(u32 reset_mode, bool good_marker) {
  sync_block_with_marker(reset_mode, good_marker ? 0x0000 : 0x0100, 0xFFFF);
}

void stream_builder::sync_block_with_marker(u32 reset_mode, u32 first_half, u32 second_half) {
  if (!m_options_written || m_coder.active() || m_ended) return usage_error("sync block out of place");
  m_out.put_bits(0, 2);
  m_out.put_bits(reset_mode & 3, 2);
  apply_reset(reset_mode & 3);
  m_out.pad_to_byte(m_pad_ones);
  m_out.put_bits(first_half, 16);
  m_out.put_bits(second_half, 16);
  // A wrong marker still goes out as given; only the expected status changes.
  if (first_half != 0x0000 || second_half != 0xFFFF) note_failure(decode_sync_wrong);
  // A full flush hands out the window; placing starts again at offset 0 while the
  // window keeps its bytes.
  if ((reset_mode & 3) == writer_reset_models) {
    m_out_pos = 0;
    m_flush_total = m_out_total;
  }
}

void stream_builder::stored_block(const u8* data, u64 size, bool bad_check) {
  if (!m_options_written || m_coder.active() || m_ended) return usage_error("stored block out of place");
  if (size < 1 || size > writer_max_stored) return usage_error("stored block size out of 1..2^24");
  m_out.put_bits(2, 2);
  if (m_out_total < writer_stored_minimum_output) note_failure(decode_sync_wrong);
  // Storing the size minus one lets 2^24 fit in 24 bits. The check is the xor of its three bytes:
  // for 0x012345 it is 0x01 ^ 0x23 ^ 0x45 = 0x67.
  u32 l = u32(size - 1);
  u32 check = (l ^ (l >> 8) ^ (l >> 16)) & 0xFF;
  if (bad_check) {
    check ^= 0x5A;
    note_failure(decode_stored_length_wrong);
  }
  m_out.put_bits(l, 24);
  m_out.put_bits(check, 8);
  m_out.pad_to_byte(m_pad_ones);
  for (u64 i = 0; i < size; ++i) {
    m_out.put_bits(data[i], 8);
    // Stored bytes enter the window too, so later matches can copy from them.
    place_byte(data[i]);
  }
}

u32 stream_builder::output_checksum() const { return ((m_adler_s2 % 65521) << 16) | (m_adler_s1 % 65521); }

void stream_builder::end_block() { end_block_with_trailer(output_checksum()); }

void stream_builder::end_block_with_trailer(u32 trailer) {
  if (!m_options_written || m_coder.active() || m_ended) return usage_error("end block out of place");
  m_out.put_bits(3, 2);
  m_out.pad_to_byte(m_pad_ones);
  m_out.put_bits(trailer >> 16, 16);
  m_out.put_bits(trailer & 0xFFFF, 16);
  // Kept apart from the other failures because it counts only for a caller that verifies the
  // checksum.
  m_trailer_wrong = trailer != output_checksum();
  m_ended = true;
}

bytes stream_builder::finish() {
  if (m_coder.active()) usage_error("finish inside a coded block");
  return m_out.take();
}

void stream_builder::put_symbol(encoding_model& model, u32 symbol) {
  if (symbol >= model.symbol_count()) return usage_error("symbol out of its alphabet");
  // The code is written before the symbol is noted. A reader can update its model only after
  // decoding the symbol, so any change must first affect the one that follows.
  m_out.put_bits(model.code_word(symbol), model.code_length(symbol));
  model.note_symbol(symbol);
}

// Raw bits, not arithmetic-coded: a unary prefix of up to three ones, then the value.
void stream_builder::put_huge_length(u32 length) {
  // A length of 600 gives k = 1: the bits 1 and 0, then 600 - 514 = 86 in ten bits. The longest
  // range needs no closing 0, since three ones already identify it.
  u32 k = length <= 513 ? 0 : length <= 1537 ? 1 : length <= 5633 ? 2 : 3;
  for (u32 i = 0; i < k; ++i) m_out.put_bits(1, 1);
  if (k < 3) m_out.put_bits(0, 1);
  m_out.put_bits(length - huge_length_base[k], huge_length_bits[k]);
}

void stream_builder::put_repeat_length(u32 length) {
  // The model depends on the state before this event, so callers must change m_lz_state only after
  // this call.
  encoding_model& model = m_models->repeat_length[m_lz_state < 7 ? 0 : 1];
  if (length < writer_huge_length) {
    put_symbol(model, length - 2);
  } else {
    put_symbol(model, 256);
    put_huge_length(length);
  }
}

void stream_builder::place_byte(u8 byte) {
  // The window grows as it is first written and is overwritten in place after that. Its size
  // therefore tells which offsets hold real bytes, which copy_is_known relies on.
  if (m_out_pos < m_window.size()) {
    m_window[m_out_pos] = byte;
  } else {
    m_window.push_back(byte);  // offsets are written in order from 0, so this is the next one
  }
  if (m_keep_output) m_expected.push_back(byte);
  // Adler-32 sums, reduced once per 5552 bytes as far as they cannot overflow.
  m_adler_s1 += byte;
  m_adler_s2 += m_adler_s1;
  if (++m_adler_pending == 5552) {
    m_adler_s1 %= 65521;
    m_adler_s2 %= 65521;
    m_adler_pending = 0;
  }
  ++m_out_total;
  if (++m_out_pos == m_window_size) m_out_pos = 0;
}

void stream_builder::literal(u8 byte) {
  if (!require_coded_block("literal")) return;
  put_bit(m_models->match_flags[m_lz_state * 64 + (m_prev_byte >> 2)], 0);
  if (m_lz_state < 7) {
    // The model is chosen by the top three bits of the last two bytes. After a space and then 'a'
    // (0x20, 0x61) it is 3 + (1 << 3) = 11.
    put_symbol(m_models->literal[(m_prev_byte >> 5) | ((m_prev_byte2 >> 5) << 3)], byte);
  } else {
    // Right after a copy, the literal is coded as its difference from the byte the copy would have
    // taken next. If that byte is 0x41 and the literal 0x43, symbol 0x02 is written. The byte
    // before it in the window helps to choose the model.
    u32 m = 0, m2 = 0;
    // Starting one byte further back and asking for two covers both m2 and m.
    if (copy_is_known(m_reps[0] + 1, 2)) {
      m = window_byte_back(m_reps[0]);
      m2 = window_byte_back(m_reps[0] + 1);
    } else if (!failed()) {
      usage_error("xor literal reads window bytes never written");
    }
    put_symbol(m_models->xor_literal[(m >> 5) | ((m2 >> 5) << 3)], byte ^ m);
  }
  m_prev_byte2 = m_prev_byte;
  m_prev_byte = byte;
  place_byte(byte);
  m_lz_state = next_state_after_literal[m_lz_state];
}

u32 stream_builder::slot_of(u32 distance) const {
  // The highest slot whose base does not pass the distance wins: distance 10 falls in slot 6 with
  // base 8, leaving x = 2. Slot 0 is never returned, as distances start at 1.
  for (u32 s = m_num_pos_slots - 1; s > 1; --s)
    if (m_slot_base[s] <= distance) return s;
  return 1;
}

void stream_builder::match(u32 length, u32 distance) {
  if (distance < 1 || distance > max_distance()) return usage_error("distance out of the slots' range");
  u32 slot = slot_of(distance);
  match_in_slot(length, slot, distance - m_slot_base[slot]);
}

void stream_builder::match_in_slot(u32 length, u32 slot, u32 x) {
  if (!require_coded_block("match")) return;
  if (length < writer_min_match || length > writer_max_match) return usage_error("match length out of 2..71169");
  if (slot < 1 || slot >= m_num_pos_slots) return usage_error("slot out of range");
  u32 e = m_slot_extra_bits[slot];
  // With 3 extra bits x is still sent as a symbol from an alphabet of 16, so a slot can express
  // values past its own width. Slot 8 with x = 12 means distance 28, which slot_of would place in
  // slot 9.
  u32 x_limit = e < 3 ? (1u << e) : e <= 4 ? 16 : (1u << e);
  if (x >= x_limit) return usage_error("slot value out of range");

  put_bit(m_models->match_flags[m_lz_state * 64 + (m_prev_byte >> 2)], 1);
  put_bit(m_models->repeat_flags[m_lz_state], 0);
  u32 bucket = std::min<u32>(length, 9) - 2;
  // Length 12 at distance 1000 uses slot 19 with base 768 and x = 232. The bucket is 7, so the
  // symbol is 2 + 18 * 8 + 7 = 153, and the length extension is 3.
  put_symbol(m_models->match, 2 + ((slot - 1) << 3) + bucket);
  if (length >= 9) {
    // Extensions 0 to 248 cover lengths 9 to 257; 249 says that a huge length follows.
    u32 extension = std::min<u32>(length - 9, 249);
    put_symbol(m_models->long_length[m_lz_state < 7 ? 0 : 1], extension);
    if (extension == 249) put_huge_length(length);
  }
  if (e < 3) {
    m_out.put_bits(x, e);
  } else {
    // The high bits go out plain and only the low four through a model. For x = 232 with 8 extra
    // bits that is 14 in four bits, then symbol 8.
    if (e > 4) m_out.put_bits(x >> 4, e - 4);
    put_symbol(m_models->distance_low, x & 15);
  }
  // The oldest distance drops out, even when the new one equals a distance already held.
  m_reps[3] = m_reps[2];
  m_reps[2] = m_reps[1];
  m_reps[1] = m_reps[0];
  m_reps[0] = m_slot_base[slot] + x;
  m_lz_state = m_lz_state < 7 ? 7 : 10;
  copy_match(length);
}

void stream_builder::repeat(u32 index, u32 length) {
  if (!require_coded_block("repeat")) return;
  if (index > 3) return usage_error("repeat index out of 0..3");
  if (length < writer_min_match || length > writer_max_match) return usage_error("repeat length out of 2..71169");
  model_set& ms = *m_models;
  u32 state = m_lz_state;
  put_bit(ms.match_flags[state * 64 + (m_prev_byte >> 2)], 1);
  put_bit(ms.repeat_flags[state], 1);
  if (index == 0) {
    put_bit(ms.repeat0_flags[state], 1);
    put_bit(ms.repeat0_single_flags[state], 0);
    put_repeat_length(length);
  } else {
    put_bit(ms.repeat0_flags[state], 0);
    // For the older distances the length is written before the flags that tell which one is meant.
    put_repeat_length(length);
    put_bit(ms.repeat1_flags[state], index == 1 ? 1 : 0);
    if (index > 1) put_bit(ms.repeat2_flags[state], index == 2 ? 1 : 0);
    // The chosen distance moves to the front and the newer ones shift down: {5, 9, 20, 7} with
    // index 2 becomes {20, 5, 9, 7}.
    u32 chosen = m_reps[index];
    for (u32 i = index; i > 0; --i) m_reps[i] = m_reps[i - 1];
    m_reps[0] = chosen;
  }
  m_lz_state = state < 7 ? 8 : 11;
  copy_match(length);
}

void stream_builder::single_byte_repeat() {
  if (!require_coded_block("single-byte repeat")) return;
  model_set& ms = *m_models;
  u32 state = m_lz_state;
  put_bit(ms.match_flags[state * 64 + (m_prev_byte >> 2)], 1);
  put_bit(ms.repeat_flags[state], 1);
  put_bit(ms.repeat0_flags[state], 1);
  put_bit(ms.repeat0_single_flags[state], 1);
  m_lz_state = state < 7 ? 9 : 11;
  // No length is coded, as the flags alone mean one byte at the latest distance.
  copy_match(1);
}

void stream_builder::reset_distances() {
  if (!require_coded_block("reset")) return;
  put_bit(m_models->match_flags[m_lz_state * 64 + (m_prev_byte >> 2)], 1);
  put_bit(m_models->repeat_flags[m_lz_state], 0);
  // Symbol 1 copies nothing and leaves the previous bytes alone, so they still choose the flag and
  // the model of the next event.
  put_symbol(m_models->match, 1);
  m_reps[0] = m_reps[1] = m_reps[2] = m_reps[3] = 1;
  m_lz_state = 0;
}

bool stream_builder::copy_is_known(u32 distance, u32 length) const {
  if (m_window.size() == m_window_size) return true;  // every offset has been written
  if (distance <= m_out_pos) return true;              // the source lies behind, in this pass
  // The source starts at the window's far end, which must have been written as far
  // as the copy reads it before wrapping to offsets written in this pass.
  u64 start = u64(m_window_size) - (distance - m_out_pos);
  u64 reads_there = std::min<u64>(length, distance - m_out_pos);
  return distance <= m_window_size && start + reads_there <= m_window.size();
}

u8 stream_builder::window_byte_back(u32 distance) const {
  // The subtraction may wrap below zero, and the mask brings it back into the window: offset 2
  // with distance 5 gives 32765 in a 32 KiB window.
  u32 offset = (m_out_pos - distance) & m_window_mask;
  return offset < m_window.size() ? m_window[offset] : 0;
}

void stream_builder::copy_match(u32 length) {
  u32 distance = m_reps[0];
  // A distance beyond all output is a fault the decoder is expected to report. Reaching window
  // bytes that were never written is instead a mistake in the test, because the result would not
  // be defined.
  if (distance > m_out_total) note_failure(decode_distance_invalid);
  if (failed()) return;  // the decoder has stopped; nothing more is placed
  if (!copy_is_known(distance, length)) {
    usage_error("match reads window bytes never written");
    return;
  }
  // Copying byte by byte lets the source overlap the bytes being written: distance 1 with length 5
  // repeats the last byte five times.
  for (u32 i = 0; i < length; ++i) {
    u8 byte = window_byte_back(distance);
    m_prev_byte2 = m_prev_byte;
    m_prev_byte = byte;
    place_byte(byte);
  }
}

// -------------------------------------------------------------------- scripts

void apply_event(stream_builder& builder, const stream_event& event) {
  // The meaning of a, b and c depends on the operation, so a script must fill them in the order
  // used here.
  switch (event.op) {
    case stream_op::option_bits: builder.option_bits(event.a != 0, event.b != 0); break;
    case stream_op::coded_block: builder.coded_block(event.a); break;
    case stream_op::literal: builder.literal(u8(event.a)); break;
    case stream_op::match: builder.match(event.a, event.b); break;
    case stream_op::match_in_slot: builder.match_in_slot(event.a, event.b, event.c); break;
    case stream_op::repeat: builder.repeat(event.a, event.b); break;
    case stream_op::single_byte_repeat: builder.single_byte_repeat(); break;
    case stream_op::reset_distances: builder.reset_distances(); break;
    case stream_op::end_of_block: builder.end_of_block(); break;
    case stream_op::sync_block: builder.sync_block(event.a, event.b != 0); break;
    case stream_op::stored_block: builder.stored_block(event.data, event.b != 0); break;
    case stream_op::end_block: builder.end_block(); break;
    case stream_op::end_block_trailer: builder.end_block_with_trailer(event.a); break;
  }
}

built_stream build_stream(const stream_script& script) {
  stream_builder builder(script.dict_log2);
  for (const stream_event& event : script.events) apply_event(builder, event);
  built_stream result;
  // A script without an end block still builds, and its status is then decode_input_wanted unless
  // an earlier fault was noted.
  result.status = builder.expected_status();
  result.expected = builder.expected_output();
  result.stream = builder.finish();
  return result;
}

std::string describe_event(const stream_event& event) {
  char text[96];
  // Events that carry a deliberately wrong marker or check are marked as such in the text.
  switch (event.op) {
    case stream_op::option_bits: std::snprintf(text, sizeof text, "options fast=%u polar=%u", event.a, event.b); break;
    case stream_op::coded_block: std::snprintf(text, sizeof text, "coded block reset=%u", event.a); break;
    case stream_op::literal: std::snprintf(text, sizeof text, "literal %02X", event.a); break;
    case stream_op::match: std::snprintf(text, sizeof text, "match length=%u distance=%u", event.a, event.b); break;
    case stream_op::match_in_slot:
      std::snprintf(text, sizeof text, "match length=%u slot=%u x=%u", event.a, event.b, event.c);
      break;
    case stream_op::repeat: std::snprintf(text, sizeof text, "repeat rep%u length=%u", event.a, event.b); break;
    case stream_op::single_byte_repeat: std::snprintf(text, sizeof text, "single-byte repeat"); break;
    case stream_op::reset_distances: std::snprintf(text, sizeof text, "reset distances"); break;
    case stream_op::end_of_block: std::snprintf(text, sizeof text, "end of block"); break;
    case stream_op::sync_block:
      std::snprintf(text, sizeof text, "sync block reset=%u%s", event.a, event.b ? "" : " wrong marker");
      break;
    case stream_op::stored_block:
      std::snprintf(text, sizeof text, "stored block %zu bytes%s", event.data.size(), event.b ? " wrong check" : "");
      break;
    case stream_op::end_block: std::snprintf(text, sizeof text, "end block"); break;
    case stream_op::end_block_trailer: std::snprintf(text, sizeof text, "end block trailer=%08X", event.a); break;
  }
  return text;
}
