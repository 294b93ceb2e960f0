#pragma once
// Code lengths from symbol frequencies: minimum-redundancy lengths, polar lengths,
// and the reshaping of an over-long code to the 16-bit limit of the decoding
// tables. A stream is readable only when these lengths come out exactly as its
// writer computed them, tie-breaks included. Nothing here allocates: the caller
// passes the sort's scratch.
#include "code_tables.h"
#include "lzd_types.h"

// The limit of the lengths, max_code_length, is the decoding tables'.
enum : u32 {
  max_code_symbols = 1024,  // largest alphabet of a code
  max_capped_length = 34,   // longest length cap_code_lengths accepts
};
static_assert(u32(max_code_symbols) <= u32(max_start_code_symbols), "every alphabet can have a start code");

struct huffman_entry {
  u32 m_freq;
  u16 m_symbol;
};
struct huffman_scratch {
  huffman_entry m_entries[2][max_code_symbols];
};

struct polar_entry {
  u16 m_freq;
  u16 m_symbol;
};
struct polar_scratch {
  polar_entry m_entries[2][max_code_symbols];
};

// Stable sort of the first `used` entries of m_entries[0], ascending by frequency,
// by one radix pass when every frequency is below 256 and two otherwise. Returns
// the array that holds the result (one of the two scratch arrays).
const huffman_entry* sort_by_frequency(huffman_scratch* s, u32 used);
const polar_entry* sort_by_frequency(polar_scratch* s, u32 used);

// Both builders: n symbols (1 to 1024) with their frequencies; writes a length per
// symbol (0 for a frequency of 0), the longest length and the frequency total.
// False, with nothing written, for n of 0 or above 1024.
bool compute_huffman_lengths(huffman_scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest,
                             u32* total);
// Every share of the code space a power of two; for totals below 32768 no length
// exceeds 15.
bool compute_polar_lengths(polar_scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest,
                           u32* total);

// The builders' own methods, on `used` >= 2 entries sorted by frequency (as
// sort_by_frequency leaves them) whose frequencies sum to `total`: the length
// of each entry's symbol, and the longest. The builders above run them after
// their own collection and sort, or skip them for counts that are all 1.
void huffman_method(const huffman_entry* sorted, u32 used, u8* lengths, u32* longest);
void polar_method(const polar_entry* sorted, u32 used, u32 total, u8* lengths, u32* longest);

// Limits a complete code's lengths to 16 in place, keeping the order of the
// symbols by (length, symbol). Lengths must not exceed 34.
bool cap_code_lengths(u32 n, u8* lengths);
