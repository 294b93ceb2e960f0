#pragma once
// An adaptive canonical prefix code over n symbols. It counts every symbol it
// codes and, at intervals that start at 8 symbols and grow to a limit of its own,
// rebuilds its code from the counts. The start counts, the halving threshold, the
// intervals and the exact symbol at which each rebuild happens are all part of the
// stream format: a reader and a writer stay in step only when both follow them.
//
// The model keeps code_lookup_tables for decode_symbol and is told each symbol
// decoded with note_symbol. (A writer of streams derives its code words from a
// model's code lengths.)
#include <cstring>

#include "code_tables.h"
#include "lzd_compiler.h"
#include "lzd_types.h"
#include "lzd_vector.h"

// What a model made from a constant start code holds besides its counts, all
// fixed by the alphabet: worked out once, as constant data, so that making a
// model copies them instead of computing them.
struct model_start {
  const code_lookup_tables* m_code;  // the start code: all-1 counts over m_symbol_count symbols
  u32 m_symbol_count;
  u16 m_cycle_limit[2];  // without and with fast adaptation
  u8 m_lookup_bits;
};

enum : u32 {
  first_rebuild_interval = 8,
  max_rebuild_interval = 32767,
};

// The width of a model's direct lookup: none for 16 symbols or fewer, else one
// bit more than the symbol count needs, at most max_lookup_bits.
constexpr u8 lookup_bits_for(u32 n) {
  if (n <= 16) return 0;
  u32 k = 0;  // the smallest with 2^k >= n
  while ((u64(1) << k) < n) ++k;
  return u8(k + 1 < max_lookup_bits ? k + 1 : max_lookup_bits);
}

// The largest rebuild interval of an alphabet of n symbols.
constexpr u32 cycle_limit_for(u32 n, bool fast_adapt) {
  const u64 limit = fast_adapt ? 32 * u64(n > 64 ? n : 64) + 192 : 12 * u64(n > 24 ? n : 24) + 72;
  return limit < max_rebuild_interval ? u32(limit) : u32(max_rebuild_interval);
}

constexpr model_start make_model_start(const code_lookup_tables* code, u32 n) {
  return model_start{code, n, {u16(cycle_limit_for(n, false)), u16(cycle_limit_for(n, true))}, lookup_bits_for(n)};
}

class alignas(16) adaptive_code_model {
 public:
  lzd::vector<u16> m_seed_freqs;  // start counts for restart; empty means all 1
  lzd::vector<u16> m_freqs;       // n counts, never below 1
  // n lengths as of the last rebuild; empty while the model decodes with a
  // start code, whose lengths its tables give.
  lzd::vector<u8> m_code_lengths;
  // What decode_symbol reads: m_own_tables, or constant
  // tables of the start code that the model was set up from, until its first
  // rebuild builds its own.
  const code_lookup_tables* m_tables;
  code_lookup_tables* m_own_tables;  // owned; kept for the next build once made
  u32 m_symbol_count;
  u32 m_cycle_limit;  // largest rebuild interval
  u32 m_cycle;        // symbols from one rebuild to the next
  u32 m_countdown;    // symbols still to count before the next rebuild
  u32 m_freq_total;   // sum of m_freqs as of the last rebuild or quicken
  u8 m_lookup_bits;
  bool m_fast_adapt;  // the interval doubles at each rebuild instead of growing by 5/4
  bool m_polar;       // polar code lengths instead of minimum-redundancy ones
  // A model made from its start code takes no storage and fills no counts
  // until they are first read: most models a trial makes count a symbol or two
  // and are dropped. Until then m_freqs holds no counts, the symbols counted
  // so far wait in m_early_symbols, quickens that come meanwhile wait in
  // m_quickens_waiting, and m_countdown is 1, so that each symbol counted goes
  // to countdown_ended. The counts are filled (and the storage of the first
  // rebuild taken) when note_symbol or quicken says that the next symbol needs
  // them.
  bool m_counts_waiting;
  u8 m_early_count;
  u8 m_quickens_waiting;
  u16 m_early_symbols[first_rebuild_interval];

  // Empty: no storage, no tables, every count 0. Every member is zero bytes
  // when empty, so the model is cleared as raw bytes, in two chunks of at most
  // 64 bytes that are stored inline in wide moves, where one clear of the whole
  // would become a string instruction.
  adaptive_code_model() {
    static_assert(sizeof(adaptive_code_model) >= 64 && sizeof(adaptive_code_model) <= 128, "two chunks");
    u8* bytes = reinterpret_cast<u8*>(this);
    std::memset(static_cast<void*>(bytes), 0, 64);
    std::memset(static_cast<void*>(bytes + 64), 0, sizeof(adaptive_code_model) - 64);
  }
  // A model made from a start code (see start_from) without being empty first:
  // every member written once.
  adaptive_code_model(const model_start& start, bool fast_adapt, bool polar)
      : m_tables(start.m_code),
        m_own_tables(nullptr),
        m_symbol_count(start.m_symbol_count),
        m_cycle_limit(start.m_cycle_limit[fast_adapt ? 1 : 0]),
        m_cycle(first_rebuild_interval),
        m_countdown(1),
        m_freq_total(start.m_symbol_count),
        m_lookup_bits(start.m_lookup_bits),
        m_fast_adapt(fast_adapt),
        m_polar(polar),
        m_counts_waiting(true),
        m_early_count(0),
        m_quickens_waiting(0) {}
  ~adaptive_code_model();
  adaptive_code_model(const adaptive_code_model&) = delete;
  adaptive_code_model& operator=(const adaptive_code_model&) = delete;

  // Gives the model n symbols and builds the code of all-1 counts; on a model
  // that has been set up before, with its storage, this is its restart. False
  // (and the model emptied) when storage could not be had or no first code could
  // be built.
  bool setup(u32 n, bool fast_adapt, bool polar);
  // The same for a decoding model whose start code is already built: start holds
  // the tables of all-1 counts over n symbols, constant for as long as the model
  // decodes with them. Nothing is built until the first rebuild.
  bool setup_from_start(u32 n, bool fast_adapt, bool polar, const code_lookup_tables* start);
  // The same from the start's constant data, which must describe a start code
  // (2 to max_code_symbols symbols); the decoder makes its models this way. It
  // takes no storage (storage of an earlier making stays for later use).
  bool start_from(const model_start& start, bool fast_adapt, bool polar);
  // Builds the code from the counts and sets the next interval; false when no
  // code could be built (the previous code then stays in force).
  bool rebuild();
  // Halves the counts (when any exceeds 1) and brings the next rebuild within 8
  // symbols; the current code stays in force until then. While the counts
  // wait it waits with them: true then, when the next symbol needs the counts.
  bool quicken();
  // Frees everything and empties the model.
  void discard();
  // Makes this model an independent copy of source (constant start tables are
  // shared, never written); false (and this model emptied) when its decoding
  // tables could not be had.
  bool copy_from(const adaptive_code_model& source);

  // Counts the symbol just coded; the one that ends the interval brings a rebuild,
  // so the next symbol is coded with the new code. True when the counts wait
  // and the next symbol needs them: the caller fills them (fill_waiting_counts)
  // before it codes another symbol with this model.
  bool note_symbol(u32 s) {
    if (LZD_LIKELY(--m_countdown != 0)) {
      m_freqs.m_items[s] = u16(m_freqs.m_items[s] + 1);
      return false;
    }
    return countdown_ended(s);
  }
  // note_symbol's step at the end of a countdown (m_countdown just brought to 0):
  // while the counts wait, the symbol kept; else the symbol counted and the
  // rebuild (interval_ended). The same result.
  bool countdown_ended(u32 s) {
    if (m_counts_waiting && m_quickens_waiting == 0 && u32(m_early_count) + 1 < first_rebuild_interval) {
      m_early_symbols[m_early_count++] = u16(s);
      m_countdown = 1;
      return u32(m_early_count) + 1 == first_rebuild_interval;
    }
    return interval_ended(s);
  }
  // Fills the counts of a model whose counts wait: all 1, plus the symbols
  // kept, then the quickens that waited. It also takes the storage of the
  // first rebuild, so that no rebuild of this model fails for want of memory.
  // False, with nothing changed but storage taken, when storage could not be had.
  bool fill_waiting_counts();

 private:
  // countdown_ended past the symbols kept while the counts wait.
  bool interval_ended(u32 s);
  // Every count back to its start value, a fresh code, the next rebuild 8
  // symbols on; false when no code could be built.
  bool restart();
  void free_tables();
};
