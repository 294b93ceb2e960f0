#pragma once
// SHA-256, for checking decoded bytes against a recorded digest. Kept here
// rather than taken from libgcrypt: on Debian 12 its MinGW build for the cross
// tests installs only with an upgrade of the host's libgcrypt.
#include <cstddef>
#include <string>

#include "lzd_types.h"

class sha256 {
 public:
  sha256();
  void update(const u8* data, std::size_t size);
  std::string hex_digest();  // lower-case hex of the 32-byte digest; ends the hashing

 private:
  void compress(const u8* block);
  u32 m_h[8];
  u8 m_block[64];
  std::size_t m_fill = 0;
  u64 m_length = 0;  // bytes hashed
};

inline std::string sha256_hex(const u8* data, std::size_t size) {
  sha256 h;
  h.update(data, size);
  return h.hex_digest();
}
