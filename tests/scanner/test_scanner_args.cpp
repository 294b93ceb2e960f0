/*
 * Checks the two command-line number parsers against tables of texts and expected values, with
 * malformed and out-of-range texts among them.
 */
#include <gtest/gtest.h>

#include "scan_args.h"

namespace {

TEST(ScannerArgs, SizesReadLikeTheStandardConversionAndClamp) {
  struct row {
    const char* text;
    i32 value;
  };
  // Reading stops at the first character that does not fit a decimal integer, so 0x10 gives 0 and
  // 1e5 gives 1.
  const row rows[] = {
      {"4096", 4096},       {"  \t-17", -17},      {"+12x", 12},          {"abc", 0},
      {"", 0},              {"-", 0},              {"0x10", 0},           {"2147483647", 2147483647},
      {"2147483648", 2147483647},                  {"99999999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},            {"-2147483649", -2147483647 - 1},
      {"-99999999999999999999999", -2147483647 - 1}, {"1e5", 1},
  };
  for (const row& r : rows) EXPECT_EQ(parse_size_arg(r.text), static_cast<u32>(r.value)) << r.text;
}

TEST(ScannerArgs, EntropyInSixteenDotSixteen) {
  struct row {
    const char* text;
    u32 value;
  };
  // The value times 65536 is cut to its low 32 bits: 65537.5 gives 0x18000. From 140737488355328
  // (2^47) the product, 2^63, no longer fits a signed 64-bit integer, and 0 is expected.
  const row rows[] = {
      {"7.5", 0x78000},         {"8", 0x80000},        {"-1", 0xFFFF0000},   {"0", 0},
      {"abc", 0},               {" 7.25xyz", 0x74000}, {"0.00001", 0},       {"1e-300", 0},
      {"-0.00001", 0},          {"65536", 0},          {"65537.5", 0x18000}, {"nan", 0},
      {"inf", 0},               {"-inf", 0},           {"1e300", 0},         {"140737488355327", 0xFFFF0000},
      {"140737488355328", 0},   {"-140737488355328", 0},
  };
  for (const row& r : rows) EXPECT_EQ(parse_entropy_arg(r.text), r.value) << r.text;
}

}  // namespace
