// The two decode loops of the decoder: the loop template with its fast path,
// for the window and for direct output.
#include "decode_loop.h"

decode_status decoder_run_windowed(decoder_state* d) { return run_loop<false, true>(d); }
decode_status decoder_run_direct(decoder_state* d) { return run_loop<true, true>(d); }
