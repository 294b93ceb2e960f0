#pragma once
// The decoder's own loop template compiled the plain ways, for the tests to
// hold the decoder against: the careful loop (every LZ event read by the reads
// that can stop, no fast path), and the loop over a model set made whole at
// every set-up and reset, as the set-up at stream start is defined (every model
// set up, the literal models copied from model 0, every bit probability set),
// instead of each model at its first symbol and the probabilities at the first
// coded block.
#include "lzd_decompbase.h"

// Decode calls with those loops, in the shape of decode_call; the arguments
// are taken as given, without its checks.
decode_status careful_decode_call(decoder_state* d, const u8* in, u64* in_size, u8* out, u64* out_size);
decode_status eager_decode_call(decoder_state* d, const u8* in, u64* in_size, u8* out, u64* out_size);

// Makes every waiting model at once, and the bit probabilities, with the lazy
// set's own makings; false when one could not be made.
bool prepare_all_models(decoder_state* d);
// The whole set made the plain way, whatever it held: model 0 of each literal
// array set up and copied into models 1 to 63, every other model set up on its
// own (on a set made before, setting up again is the restart), and the bit
// probabilities. False when a model could not be made.
bool make_every_model(decoder_state* d);
