// Replays every kept input of a harness (crashes the fuzzer once found, and
// seeds): each becomes a regression case in the ordinary test run.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "test_files.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(argv[1], ec))
    if (e.is_regular_file()) files.push_back(e.path());
  for (const auto& f : files) {
    bytes data = read_file(f.string());
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}
