/*
 * Plays the decoder's part in the tests: decode_call hands its spans to run, which copies bytes
 * until a mark byte, no room or no input stops it. The counts go back through the two size
 * arguments, and the call is logged in scripted_calls. State memory comes from mem_realloc_hook,
 * which must be set before decoder_open.
 */
#include "scripted_decoder.h"

std::vector<scripted_call> scripted_calls;
std::vector<decoder_state*> scripted_opened;
bool scripted_refuse_open = false;

mem_realloc_fn mem_realloc_hook = nullptr;
mem_size_fn mem_size_hook = nullptr;
void* mem_hook_context = nullptr;

decoder_state* decoder_open(const decoder_params* params) {
  if (scripted_refuse_open || !params || params->m_record_size != 24) return nullptr;
  u64 actual = 0;
  auto* d = static_cast<decoder_state*>(mem_realloc_hook(nullptr, sizeof(decoder_state), &actual, true, mem_hook_context));
  if (!d) return nullptr;
  *d = decoder_state{false, false, decode_output_ready, 0};
  scripted_opened.push_back(d);
  return d;
}

static decode_status run(decoder_state* d, const u8* in, u64 in_size, u8* out, u64 room, bool final,
                         u64* consumed, u64* written) {
  *consumed = 0;
  *written = 0;
  if (d->done) return d->kept;
  // Neither started nor done is set here, so a later call with input can still begin the stream.
  if (!d->started && in_size == 0) return decode_setup_failed;
  d->started = true;
  while (*consumed < in_size) {
    u8 b = in[*consumed];
    // Marks are looked at before the room, so data that exactly fills the room can finish in the
    // same call.
    if (b == 0xFF || b == 0xFE) {
      *consumed += 1;
      d->done = true;
      d->kept = b == 0xFF ? decode_finished : decode_distance_invalid;
      return d->kept;
    }
    if (*written == room) return *written ? decode_output_ready : decode_output_waiting;
    out[(*written)++] = b;
    *consumed += 1;
    d->out_total += 1;
  }
  // Input that runs out without a mark is a failure on a final call, even if this call wrote
  // bytes.
  if (final) {
    d->done = true;
    d->kept = decode_stored_truncated;
    return d->kept;
  }
  return *written ? decode_output_ready : decode_input_wanted;
}

decode_status decode_call(decoder_state* d, const u8* in, u64* in_size, u8* out, u64* out_size) {
  // An empty input span is what makes a call final; both sizes are saved here before the counts
  // overwrite them.
  scripted_call c{*in_size, *out_size, *in_size == 0, 0, 0, decode_output_ready};
  c.status = run(d, in, *in_size, out, *out_size, c.final, &c.consumed, &c.written);
  *in_size = c.consumed;
  *out_size = c.written;
  scripted_calls.push_back(c);
  return c.status;
}

u64 decoder_out_total(const decoder_state* d) { return d->out_total; }
