// The joiner on arbitrary plain files, length lists and stream files: it must
// rebuild exactly what the three describe, and report whatever is missing.
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "joiner.h"
#include "raw_name.h"
#include "test_files.h"

namespace {

// Entry k of a length list: four bytes, least significant first.
u64 entry_at(const bytes& list, std::size_t k) {
  return u64(list[4 * k]) | u64(list[4 * k + 1]) << 8 | u64(list[4 * k + 2]) << 16 | u64(list[4 * k + 3]) << 24;
}

// What the joiner must write: for each whole entry, that many plain bytes (as far
// as there are any), then the stream file if it exists; then the rest of the plain file.
bytes expected_join(const bytes& plain, const bytes& list, const std::vector<bytes>& streams,
                    const std::vector<bool>& present) {
  bytes out;
  std::size_t at = 0;
  for (std::size_t k = 0; 4 * k + 4 <= list.size(); ++k) {
    u64 n = entry_at(list, k);
    u64 take = std::min<u64>(n, plain.size() - at);
    out.insert(out.end(), plain.begin() + static_cast<long>(at), plain.begin() + static_cast<long>(at + take));
    at += take;
    if (k < streams.size() && present[k]) out.insert(out.end(), streams[k].begin(), streams[k].end());
  }
  out.insert(out.end(), plain.begin() + static_cast<long>(at), plain.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size) {
  fuzz_input in{data, size};
  // Small counts keep the files small; the list's values come from the input.
  std::size_t plain_size = in.take() * 8u;
  u8 entries = in.take() % 9;
  u8 list_tail = in.take() % 4;
  bytes list;
  for (u32 k = 0; k < entries; ++k) {
    u8 small = in.take();
    bool huge = small == 0xFF;  // now and then a count far beyond the plain file
    u32 v = huge ? 0xFFFFFFF0u + in.take() % 16 : small % 64;
    for (int i = 0; i < 4; ++i) list.push_back(static_cast<u8>(v >> (8 * i)));
  }
  for (u8 i = 0; i < list_tail; ++i) list.push_back(in.take());
  std::vector<bytes> streams(entries);
  std::vector<bool> present(entries);
  for (u32 k = 0; k < entries; ++k) {
    present[k] = in.take() % 5 != 0;
    streams[k].resize(in.take());
    for (u8& b : streams[k]) b = in.take();
  }
  bytes plain(plain_size);
  for (u8& b : plain) b = in.take();

  temp_dir dir;
  write_file(dir.file("plain"), plain);
  write_file(dir.file("list"), list);
  raw_namer names;
  std::string prefix = dir.path + "/s_";
  raw_name_init(&names, prefix.c_str());
  bool all_there = true;
  for (u32 k = 0; k < entries; ++k) {
    std::string name = raw_name_next(&names);
    if (present[k]) write_file(name, streams[k]);
    all_there = all_there && present[k];
  }
  std::string plain_path = dir.file("plain"), list_path = dir.file("list"), out_path = dir.file("out");
  char* argv[] = {const_cast<char*>("streamjoin"), &plain_path[0], &list_path[0], &out_path[0], &prefix[0], nullptr};
  // Silence the joiner's problem lines: they are expected here.
  int saved = dup(2);
#if defined(_WIN32)
  FILE* null = std::fopen("NUL", "w");
#else
  FILE* null = std::fopen("/dev/null", "w");
#endif
  dup2(fileno(null), 2);
  int code = joiner_main(5, argv);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(null);

  if (read_file(out_path) != expected_join(plain, list, streams, present)) __builtin_trap();
  u64 asked = 0;
  for (u32 k = 0; k < entries; ++k)
    asked += entry_at(list, k);
  bool complete = all_there && asked <= plain.size();
  if (code != (complete ? 0 : 3)) __builtin_trap();
  return 0;
}
