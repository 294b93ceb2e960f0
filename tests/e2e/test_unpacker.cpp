// The unpacker's command line, exit codes and file handling.
#include <gtest/gtest.h>

#include <algorithm>

#include "stream_compressor.h"
#include "stream_writer.h"
#include "test_data.h"
#include "test_files.h"

namespace {

// The shortest stream: two option bits, an end block, its trailer.
const bytes shortest_stream = {0x30, 0x00, 0x00, 0x00, 0x01};

TEST(Unpacker, TooFewArgumentsCreateNothing) {
  temp_dir dir;
  write_file(dir.file("in"), shortest_stream);
  EXPECT_EQ(run_program("streamunpack16", {}).exit_code, 1);
  EXPECT_EQ(run_program("streamunpack16", {"d", dir.file("in")}).exit_code, 1);
  EXPECT_FALSE(file_exists(dir.file("out")));
}

TEST(Unpacker, FilesThatCannotBeOpened) {
  temp_dir dir;
  write_file(dir.file("in"), shortest_stream);
  EXPECT_EQ(run_program("streamunpack16", {"d", dir.file("missing"), dir.file("out")}).exit_code, 2);
  EXPECT_FALSE(file_exists(dir.file("out")));
  EXPECT_EQ(run_program("streamunpack16", {"d", dir.file("in"), dir.file("no/such/dir/out")}).exit_code, 3);
}

TEST(Unpacker, OnlyALeadingLowerCaseDDecodes) {
  temp_dir dir;
  write_file(dir.file("in"), shortest_stream);
  for (const char* mode : {"", "D", "x", "-d"}) {
    write_file(dir.file("out"), {1, 2, 3});
    EXPECT_EQ(run_program("streamunpack16", {mode, dir.file("in"), dir.file("out")}).exit_code, 0) << mode;
    EXPECT_TRUE(file_exists(dir.file("out")));
    EXPECT_TRUE(read_file(dir.file("out")).empty()) << mode;
  }
  for (const char* mode : {"d", "decompress"}) {
    run_result r = run_program("streamunpack16", {mode, dir.file("in"), dir.file("out"), "ignored"});
    EXPECT_EQ(r.exit_code, 0) << mode;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Unpacker, AStreamThatCannotBeDecodedIsNotASuccess) {
  temp_dir dir;
  write_file(dir.file("empty"), {});
  EXPECT_EQ(run_program("streamunpack16", {"d", dir.file("empty"), dir.file("out")}).exit_code, 4);
  EXPECT_TRUE(read_file(dir.file("out")).empty());
  // A stored block before any output is refused.
  write_file(dir.file("stored"), {0x20, 0x00, 0x00, 0x00, 0xAA});
  EXPECT_EQ(run_program("streamunpack16", {"d", dir.file("stored"), dir.file("out")}).exit_code, 4);
}

// A stream of `coded` bytes in a coded block and then a stored block, of whose
// `stored` bytes the file keeps only `kept`: the decode fails for want of input
// right there, with no byte read past the end, so the bytes decoded before the
// failure are exactly the first coded + kept of the stream's.
struct cut_stream {
  bytes file;
  bytes decoded;
};

cut_stream stored_block_cut(u32 dict_log2, u32 coded, u32 stored, u32 kept) {
  stream_builder b(dict_log2);
  b.option_bits(false, false);
  b.coded_block();
  bytes start = random_bytes(1000, 8);
  for (u8 v : start) b.literal(v);
  b.match(coded - 1000, 1000);
  b.end_of_block();
  b.stored_block(random_bytes(stored, 9));
  cut_stream c{b.finish(), b.expected_output()};
  c.file.resize(c.file.size() - (stored - kept));
  c.decoded.resize(coded + kept);
  return c;
}

TEST(Unpacker, AFailedDecodeKeepsEveryByteDecodedBeforeIt) {
  temp_dir dir;
  // Inside one window nothing was handed out before the failure; in a smaller
  // one, the window's last part follows what was.
  for (u32 dict : {20u, 16u}) {
    SCOPED_TRACE(dict);
    cut_stream c = stored_block_cut(dict, 70000, 9000, 4000);
    write_file(dir.file("cut"), c.file);
    run_result r = run_program("streamunpack" + std::to_string(dict), {"d", dir.file("cut"), dir.file("out")});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_EQ(r.err, "");
    bytes out = read_file(dir.file("out"));
    EXPECT_EQ(out.size(), c.decoded.size());
    EXPECT_TRUE(out == c.decoded) << "the output is not the stream's decoded start";
  }
  // A compressed stream cut in half: its output runs to the failure, of which
  // only the last few hundred bytes come from the zero bytes the decoder reads
  // past the cut.
  bytes text = text_bytes(120000, 2);
  bytes stream = compress(text, 20);
  stream.resize(stream.size() / 2);
  write_file(dir.file("half"), stream);
  EXPECT_EQ(run_program("streamunpack20", {"d", dir.file("half"), dir.file("out")}).exit_code, 4);
  bytes out = read_file(dir.file("out"));
  std::size_t agree = static_cast<std::size_t>(
      std::mismatch(out.begin(), out.end(), text.begin(), text.begin() + std::min(out.size(), text.size())).first -
      out.begin());
  EXPECT_GT(agree, text.size() / 3);
  EXPECT_GE(agree + 1024, out.size());
}

TEST(Unpacker, BytesAfterTheEndBlockAreIgnored) {
  temp_dir dir;
  bytes in = shortest_stream;
  in.insert(in.end(), {9, 9, 9});
  write_file(dir.file("in"), in);
  EXPECT_EQ(run_program("streamunpack16", {"d", dir.file("in"), dir.file("out")}).exit_code, 0);
  EXPECT_TRUE(read_file(dir.file("out")).empty());
}

TEST(Unpacker, AFailingReadIsReported) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows opens no folder as a file: no input here opens and then fails to read";
#endif
  temp_dir dir;
  run_result r = run_program("streamunpack16", {"d", dir.path, dir.file("out")});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos);
}

}  // namespace
