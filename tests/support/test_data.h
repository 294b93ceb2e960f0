#pragma once
// Made-up inputs for the tests, the same from the same seed on every platform.
#include <cstddef>
#include <initializer_list>

#include "test_files.h"

// Bytes drawn evenly from the first `values` byte values: 256 looks like
// compressed data to the screen, fewer scores lower.
bytes random_bytes(std::size_t n, u32 seed, unsigned values = 256);

// Words in lines, now and then a number: what text looks like to the screen and
// the compressor.
bytes text_bytes(std::size_t n, u32 seed);

// Bytes of the eight values 0x20 to 0x27: plain bytes to the scanner, which no
// window of them passes at any threshold above 3 bits per byte.
bytes junk(std::size_t n, u32 seed);

// The parts, one after another.
bytes cat(std::initializer_list<bytes> parts);
