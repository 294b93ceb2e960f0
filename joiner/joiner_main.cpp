#include "joiner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "close_output.h"
#include "lzd_types.h"
#include "raw_name.h"
#include "same_file.h"

namespace {

enum : int { exit_ok = 0, exit_usage = 2, exit_incomplete = 3 };

// Every byte of the output passes through this one buffer.
constexpr std::size_t copy_buf_size = 0x100000;
u8 copy_buf[copy_buf_size];

// A limit meaning "up to the end of the file": the rest of the plain file and
// the stream files are copied whole, however large.
constexpr u64 copy_all = ~u64(0);

struct join_state {
  std::FILE* plain;
  std::FILE* out;
  const char* plain_name;
  const char* out_name;
  file_id out_id;       // what the output is, so that no stream file copies it into itself
  u64 plain_shortfall;  // bytes the length list asked for beyond the plain file's end
  bool plain_failed;    // a read of the plain file failed (reported once)
  bool out_failed;      // a write to the output failed (reported once)
  bool incomplete;      // some problem was reported: the exit code becomes 3
};

enum class copy_end { done, end_of_file, read_error };

void report(join_state* j, const char* what, const char* name, int err) {
  std::fprintf(stderr, "streamjoin: %s %s: %s\n", what, name, std::strerror(err));
  j->incomplete = true;
}

void write_out(join_state* j, std::size_t n) {
  if (std::fwrite(copy_buf, 1, n, j->out) == n) return;
  int err = errno;
  // Later writes are still tried, so the rest keeps its order; one line says the output is broken.
  if (!j->out_failed) report(j, "cannot write output", j->out_name, err);
  j->out_failed = true;
}

// Copies up to `limit` bytes of `in` to the output; `*copied` gets the count.
// A short read means the end of the file or an error, which ferror tells apart.
copy_end copy_bytes(join_state* j, std::FILE* in, u64 limit, u64* copied, int* read_errno) {
  u64 done = 0;
  while (done < limit) {
    u64 left = limit - done;
    std::size_t want = left < copy_buf_size ? static_cast<std::size_t>(left) : copy_buf_size;
    std::size_t got = std::fread(copy_buf, 1, want, in);
    int err = errno;
    if (got) write_out(j, got);
    done += got;
    if (got < want) {
      *copied = done;
      if (!std::ferror(in)) return copy_end::end_of_file;
      *read_errno = err;
      return copy_end::read_error;
    }
  }
  *copied = done;
  return copy_end::done;
}

void copy_plain(join_state* j, u64 limit) {
  u64 copied = 0;
  int err = 0;
  switch (copy_bytes(j, j->plain, limit, &copied, &err)) {
    case copy_end::done:
      break;
    case copy_end::end_of_file:
      if (limit != copy_all) j->plain_shortfall += limit - copied;
      break;
    case copy_end::read_error:
      if (!j->plain_failed) report(j, "cannot read plain file", j->plain_name, err);
      j->plain_failed = true;
      break;
  }
}

void copy_stream_file(join_state* j, const char* name) {
  std::FILE* in = std::fopen(name, "rb");
  if (!in) {
    // The output lacks this stream; the later ones keep their numbers.
    report(j, "cannot open stream file", name, errno);
    return;
  }
  // A stream file that is the output (created under a name the list asks for
  // later, or linked to it) would copy the output into itself, without end when
  // the list comes from a pipe: it is left out like a missing one.
  if (same_regular_file(file_id_of_open(in), j->out_id)) {
    std::fprintf(stderr, "streamjoin: cannot copy stream file %s: it is the output %s\n", name, j->out_name);
    j->incomplete = true;
    std::fclose(in);
    return;
  }
  u64 copied = 0;
  int err = 0;
  if (copy_bytes(j, in, copy_all, &copied, &err) == copy_end::read_error)
    report(j, "cannot read stream file", name, err);
  std::fclose(in);
}

u32 entry_value(const u8* b) {
  return u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
}

bool refuse_output(const char* out_name, const char* what, const char* name) {
  std::fprintf(stderr, "streamjoin: the output %s is the %s %s\n", out_name, what, name);
  return true;
}

// Creating the output empties it, so it must be none of the files the join
// reads: the plain file, the length list, or a stream file the list names. An
// output that does not exist yet is none of them. The list's entries are counted
// by a first read when it is a regular file, which can be read again; a list
// from a pipe names stream files that cannot be looked at in advance.
bool output_is_an_input(const char* out_name, std::FILE* plain, const char* plain_name, std::FILE* list,
                        const char* list_name, const char* prefix) {
  file_id out;
  if (file_id_of_name(out_name, &out) != file_lookup::present || !out.regular) return false;
  if (same_regular_file(out, file_id_of_open(plain))) return refuse_output(out_name, "plain file", plain_name);
  if (same_regular_file(out, file_id_of_open(list))) return refuse_output(out_name, "length list", list_name);
  if (!file_id_of_open(list).regular) return false;
  u64 list_size = 0;
  for (std::size_t got; (got = std::fread(copy_buf, 1, copy_buf_size, list)) != 0;) list_size += got;
  // A read error shows again, and is reported, when the join reads the list.
  if (std::fseek(list, 0, SEEK_SET) != 0) return false;
  std::clearerr(list);
  raw_namer names;
  raw_name_init(&names, prefix);
  for (u64 k = 0; k < list_size / 4; ++k) {
    const char* name = raw_name_next(&names);
    file_id stream;
    if (file_id_of_name(name, &stream) == file_lookup::present && same_regular_file(out, stream))
      return refuse_output(out_name, "stream file", name);
  }
  return false;
}

}  // namespace

int joiner_main(int argc, char** argv) {
  if (argc < 4) return exit_usage;
  // A prefix that leaves no room for the stream part is refused before any file is touched.
  raw_namer names;
  if (!raw_name_init(&names, argc > 4 ? argv[4] : nullptr)) return exit_usage;

  std::FILE* plain = std::fopen(argv[1], "rb");
  if (!plain) return exit_usage;
  std::FILE* list = std::fopen(argv[2], "rb");
  if (!list) {
    std::fclose(plain);
    return exit_usage;
  }
  if (output_is_an_input(argv[3], plain, argv[1], list, argv[2], argc > 4 ? argv[4] : nullptr)) {
    std::fclose(list);
    std::fclose(plain);
    return exit_usage;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) {
    std::fclose(list);
    std::fclose(plain);
    return exit_usage;
  }

  join_state j{plain, out, argv[1], argv[3], file_id_of_open(out), 0, false, false, false};
  // One turn per whole entry; a read of fewer than 4 bytes ends the list, so an
  // entry of 0xFFFFFFFF is an ordinary count followed by its stream file.
  for (;;) {
    u8 entry[4];
    if (std::fread(entry, 1, sizeof entry, list) < sizeof entry) {
      if (std::ferror(list)) report(&j, "cannot read length list", argv[2], errno);
      break;
    }
    u32 count = entry_value(entry);
    if (count) copy_plain(&j, count);
    copy_stream_file(&j, raw_name_next(&names));
  }
  copy_plain(&j, copy_all);

  // Closing flushes the last buffered bytes, so it can fail like any write.
  if (!close_output(out) && !j.out_failed) report(&j, "cannot write output", argv[3], errno);
  if (j.plain_shortfall) {
    std::fprintf(stderr, "streamjoin: plain file %s: %llu bytes short of what the length list asks for\n",
                 argv[1], static_cast<unsigned long long>(j.plain_shortfall));
    j.incomplete = true;
  }
  std::fclose(list);
  std::fclose(plain);
  return j.incomplete ? exit_incomplete : exit_ok;
}
