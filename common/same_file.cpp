#include "same_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// Any file, folders included: its identity and whether it is a regular file.
struct node {
  u64 volume;
  u64 index;
  bool regular;
  bool known;  // false when the system told nothing about it
};

#ifdef _WIN32

node node_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return node{0, 0, false, false};
  bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return node{info.dwVolumeSerialNumber, u64(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
              !folder && GetFileType(h) == FILE_TYPE_DISK, true};
}

// Opened for no access at all, which reads nothing and shares everything;
// folders open only with the backup flag.
file_lookup node_of_name(const char* name, node* n) {
  HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *n = node{0, 0, false, false};
    DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? file_lookup::absent
                                                                      : file_lookup::present;
  }
  *n = node_of_handle(h);
  CloseHandle(h);
  return file_lookup::present;
}

node node_of_open(std::FILE* f) {
  int fd = _fileno(f);
  if (fd < 0) return node{0, 0, false, false};
  return node_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

bool is_separator(char c) { return c == '/' || c == '\\' || c == ':'; }
// Names on Windows are compared without regard to case.
bool same_entry(const char* a, const char* b) { return _stricmp(a, b) == 0; }

#else

node node_of_stat(const struct stat& st) {
  return node{static_cast<u64>(st.st_dev), static_cast<u64>(st.st_ino), S_ISREG(st.st_mode), true};
}

file_lookup node_of_name(const char* name, node* n) {
  struct stat st;
  if (stat(name, &st) != 0) {
    *n = node{0, 0, false, false};
    return errno == ENOENT || errno == ENOTDIR ? file_lookup::absent : file_lookup::present;
  }
  *n = node_of_stat(st);
  return file_lookup::present;
}

node node_of_open(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return node{0, 0, false, false};
  return node_of_stat(st);
}

bool is_separator(char c) { return c == '/'; }
bool same_entry(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

#endif

file_id as_file_id(const node& n) { return file_id{n.volume, n.index, n.known && n.regular}; }

// Where the last name of a path begins.
const char* entry_of(const char* name) {
  const char* entry = name;
  for (const char* p = name; *p; ++p)
    if (is_separator(*p)) entry = p + 1;
  return entry;
}

// The folder that holds the path's last name, as a name of its own.
std::string folder_of(const char* name, const char* entry) { return std::string(name, entry) + "."; }

}  // namespace

file_lookup file_id_of_name(const char* name, file_id* id) {
  node n;
  file_lookup found = node_of_name(name, &n);
  *id = as_file_id(n);
  return found;
}

file_id file_id_of_open(std::FILE* f) { return as_file_id(node_of_open(f)); }

bool same_regular_file(const file_id& a, const file_id& b) {
  return a.regular && b.regular && a.volume == b.volume && a.index == b.index;
}

bool name_reaches_open_file(const char* name, std::FILE* f) {
  file_id named;
  return file_id_of_name(name, &named) == file_lookup::present && same_regular_file(named, file_id_of_open(f));
}

bool names_same_file(const char* a, const char* b) {
  file_id ia, ib;
  file_lookup la = file_id_of_name(a, &ia);
  file_lookup lb = file_id_of_name(b, &ib);
  if (la == file_lookup::present && lb == file_lookup::present) return same_regular_file(ia, ib);
  if (la != lb) return false;
  // Neither exists yet: the same last name in the same folder.
  const char* ea = entry_of(a);
  const char* eb = entry_of(b);
  if (!*ea || !same_entry(ea, eb)) return false;
  node fa, fb;
  if (node_of_name(folder_of(a, ea).c_str(), &fa) != file_lookup::present ||
      node_of_name(folder_of(b, eb).c_str(), &fb) != file_lookup::present)
    return false;
  return fa.known && fb.known && fa.volume == fb.volume && fa.index == fb.index;
}
