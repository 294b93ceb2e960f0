#pragma once
// The scanner's numeric arguments.
#include "lzd_types.h"

// A decimal integer as the standard conversion reads it (leading white space, an
// optional sign, the digits up to the first other character; no digits give 0),
// clamped to the signed 32-bit range and stored as its 32 bits.
u32 parse_size_arg(const char* text);

// Bits per byte as a decimal number, in 16.16 fixed point: the number times
// 65536, truncated towards zero, low 32 bits. No number gives 0, and so does a
// product that is not a number or does not fit a signed 64-bit integer.
u32 parse_entropy_arg(const char* text);
