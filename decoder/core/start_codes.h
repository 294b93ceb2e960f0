#pragma once
// The start codes of the model set: every model starts with all-1 counts, whose
// code depends on its alphabet alone, so each alphabet's code (and what a model
// made from it holds) is constant data, and a model at its start decodes with it.
#include "code_model.h"
#include "code_tables.h"
#include "lzd_types.h"

extern const model_start k_literal_model;  // the literal and the xor-literal models
extern const model_start k_repeat_length_model;
extern const model_start k_long_length_model;
extern const model_start k_distance_low_model;

// The start code of the match alphabet of a window of 2^k bytes, k from 15 to
// 29; null for any other window (the model is then built from its counts).
const code_lookup_tables* match_start_for(u32 window_size);
// What a match model made from that start code holds; null likewise.
const model_start* match_model_start_for(u32 window_size);
