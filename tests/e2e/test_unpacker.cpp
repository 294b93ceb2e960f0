// The unpacker's command line, exit codes and file handling.
#include <gtest/gtest.h>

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
