#pragma once
// The two jumps of the resumable decode call. They restore a saved execution
// context and nothing else: no clean-up of the frames they leave, and no check
// that refuses a jump into a deeper frame (the restored routine lies deeper).
#include "lzd_coro.h"

#if !((defined(__x86_64__) && !defined(_WIN32)) || (defined(_WIN64) && defined(__GNUC__)))
#error "no context switch for this platform"
#endif

extern "C" {
// Saves the callee-saved registers, the stack pointer and the return address;
// returns 0, and the value given to context_jump when a jump lands here.
__attribute__((returns_twice)) int context_save(coro_jump_buf* jb);
[[noreturn]] void context_jump(coro_jump_buf* jb, int value);
}

// Stack copies in and out of the saved region: the region holds frames the
// sanitizer has poisoned or forgotten, so the copy must not be checked.
void context_copy_stack(u8* dst, const u8* src, u64 n);

// Tells the sanitizer that the frames below are about to be left without clean-up.
void context_before_jump();
