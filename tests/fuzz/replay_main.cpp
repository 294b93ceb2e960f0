// Replays every kept input of a harness (crashes the fuzzer once found, and
// seeds): each becomes a regression case in the ordinary test run. A folder
// that is missing or holds no input fails, rather than passing on nothing.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "test_files.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: <replayer> <corpus folder>\n", stderr);
    return 2;
  }
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(argv[1], ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_regular_file(kind_ec)) files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "cannot read the corpus folder %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  if (files.empty()) {
    std::fprintf(stderr, "no inputs in the corpus folder %s\n", argv[1]);
    return 1;
  }
  for (const auto& f : files) {
    bytes data = read_file(f.string());
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}
