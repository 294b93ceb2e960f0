#pragma once
// Made-up inputs for the tests, the same from the same seed on every platform.
#include <cstddef>

#include "test_files.h"

// Bytes drawn evenly from the first `values` byte values: 256 looks like
// compressed data to the screen, fewer scores lower.
bytes random_bytes(std::size_t n, u32 seed, unsigned values = 256);

// Words in lines, now and then a number: what text looks like to the screen and
// the compressor.
bytes text_bytes(std::size_t n, u32 seed);
