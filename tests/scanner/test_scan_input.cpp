// The scanner's input against a plain 2 MB buffer whose unread rest moves to its
// start at every upkeep once the cursor has passed its first 64 KB, read 64 KB at
// a time while its end is at most 0x1F0000 bytes in: the same reads, the same
// bytes ahead of the cursor (what a decode call sees), the same point where the
// layout moves, and lent bytes that are still the input's, on inputs of many
// sizes walked as the scanner walks them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "scan_input.h"
#include "test_data.h"
#include "test_files.h"

namespace {

struct plain_buffer {
  enum : std::size_t { size = 0x200000, read = 0x10000, move_mark = 0x10000, fill_mark = 0x1F0000 };
  const bytes& input;
  std::vector<u8> buf = std::vector<u8>(size);
  std::size_t pos = 0, end = 0, read_ofs = 0;
  u64 pos_ofs = 0;
  bool eof = false;

  explicit plain_buffer(const bytes& in) : input(in) {}

  void upkeep() {
    if (pos >= move_mark) {
      std::memmove(buf.data(), buf.data() + pos, end - pos);
      end -= pos;
      pos = 0;
    }
    while (!eof && end <= fill_mark) {
      std::size_t n = std::min<std::size_t>(read, input.size() - read_ofs);
      if (n == 0) {
        eof = true;
        break;
      }
      std::memcpy(buf.data() + end, input.data() + read_ofs, n);
      read_ofs += n;
      end += n;
    }
  }
  void pass(std::size_t n) {
    pos += n;
    pos_ofs += n;
  }
};

struct ScanInput : ::testing::Test {
  temp_dir dir;
  std::unique_ptr<scan_input> in = std::make_unique<scan_input>();

  // Walks the input as the scanner does, in steps drawn from the seed, and
  // compares at every turn.
  void walk(const bytes& input, u32 seed) {
    std::string name = dir.file("in.bin");
    write_file(name, input);
    FILE* f = std::fopen(name.c_str(), "rb");
    ASSERT_TRUE(f);
    input_init(in.get(), f);
    plain_buffer ref(input);
    std::mt19937 rng(seed);
    u64 turn = 0;
    for (;; ++turn) {
      u64 end_before = ref.read_ofs;
      ASSERT_EQ(input_upkeep(in.get()), input_status::ok);
      ref.upkeep();
      ASSERT_EQ(in->pos_ofs, ref.pos_ofs) << "turn " << turn;
      ASSERT_EQ(in->eof, ref.eof) << "turn " << turn;
      ASSERT_EQ(input_ahead(in.get()), ref.end - ref.pos) << "the reads differ, turn " << turn;
      ASSERT_EQ(input_before_move(in.get()) + 1, plain_buffer::move_mark - ref.pos) << "turn " << turn;
      // The bytes ahead, wherever they lie now; in full after a read, else a sample.
      std::size_t ahead = input_ahead(in.get());
      std::size_t check = ref.read_ofs != end_before || rng() % 16 == 0 ? ahead : std::min<std::size_t>(ahead, 300);
      ASSERT_EQ(std::memcmp(in->pos, ref.buf.data() + ref.pos, check), 0) << "turn " << turn;
      if (in->lent) {
        ASSERT_EQ(std::memcmp(input_lent_bytes(in.get()), input.data() + (in->pos_ofs - in->lent), in->lent), 0)
            << "the lent bytes, turn " << turn;
      }
      if (ahead == 0) break;
      // One turn of the scanner: a plain byte, a batch of screened ones up to
      // where the layout moves, or a stream that takes what it consumed.
      std::size_t n = 0;
      u32 kind = rng() % 16;
      if (kind < 6) {
        n = 1;
      } else if (kind < 13) {
        n = 1 + std::min<std::size_t>(input_before_move(in.get()), rng() % 70000);
      } else if (kind < 15) {
        // What the plain output does before the cursor jumps: it takes the lent bytes.
        input_lent_taken(in.get());
        std::size_t len = rng() % 8 ? rng() % 5000 : rng() % (ahead + 1);
        len = std::min(len, ahead);
        input_skip(in.get(), len);
        ref.pass(len);
        continue;
      } else {
        input_lent_taken(in.get());
        continue;
      }
      n = std::min(n, ahead);
      while (n) {
        // The plain output takes the lent bytes when it is full.
        if (in->lent == scan_lend_max) input_lent_taken(in.get());
        std::size_t m = std::min<std::size_t>(n, scan_lend_max - in->lent);
        input_lend(in.get(), m);
        ref.pass(m);
        n -= m;
      }
    }
    EXPECT_EQ(in->pos_ofs, input.size());
    EXPECT_EQ(ref.read_ofs, input.size());
    std::fclose(f);
  }
};

TEST_F(ScanInput, ReadsAndSpansOfAPlain2MBBuffer) {
  const std::size_t sizes[] = {0,        1,         63,        0xFFFF,    0x10000,   0x10001,  0x1F0000,
                               0x1F0001, 0x1FFFFF,  0x200000,  0x200001,  0x210000,  0x2C0000, 0x2C0001,
                               0x30F00D, 0x500000,  0x912345};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    bytes input = random_bytes(size, static_cast<u32>(size) + 3);
    for (u32 seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(seed);
      walk(input, seed);
      if (HasFatalFailure()) return;
    }
  }
}

// A read that fails is not the end of the input.
TEST_F(ScanInput, AFailedReadIsReported) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows C library reports no error for a read from a file opened for writing";
#endif
  std::string name = dir.file("out.bin");
  FILE* f = std::fopen(name.c_str(), "wb");  // reading a file opened for writing fails
  ASSERT_TRUE(f);
  input_init(in.get(), f);
  EXPECT_EQ(input_upkeep(in.get()), input_status::read_failed);
  EXPECT_FALSE(in->eof);
  std::fclose(f);
}

}  // namespace
