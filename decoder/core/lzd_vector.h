#pragma once
// The decoder's growable array, and the counted arrays of the decoding tables.
// Storage comes from lzd_realloc and goes back through lzd_free; elements are
// plain data, moved and copied as raw bytes, and new elements are zero bytes.
#include <cstring>
#include <type_traits>

#include "lzd_mem.h"
#include "lzd_types.h"

namespace lzd {

// Makes room for at least min_count elements of element_size bytes in *items,
// whose room is *allocated. With growth_hint the room is rounded up to a power of
// two. A failed growth returns false when no_fail is set, else ends the process.
bool grow_vector_storage(void** items, u32* allocated, u32 min_count, bool growth_hint,
                         u32 element_size, bool no_fail);

template <typename T>
class vector {
  static_assert(std::is_trivially_copyable<T>::value, "elements are copied as raw bytes");

 public:
  T* m_items;
  u32 m_count;
  u32 m_allocated;

  vector() : m_items(nullptr), m_count(0), m_allocated(0) {}
  ~vector() { lzd_free(m_items); }
  vector(const vector&) = delete;

  bool grow_storage(u32 min_count, bool growth_hint, u32 element_size, bool no_fail) {
    void* items = m_items;
    bool grown = grow_vector_storage(&items, &m_allocated, min_count, growth_hint, element_size, no_fail);
    m_items = static_cast<T*>(items);
    return grown;
  }

  bool set_count(u32 n) {
    if (n <= m_count) {
      m_count = n;  // the storage and the dropped elements stay
      return true;
    }
    if (n > m_allocated && !grow_storage(n, n == m_count + 1, sizeof(T), true)) return false;
    std::memset(static_cast<void*>(m_items + m_count), 0, size_t(n - m_count) * sizeof(T));
    m_count = n;
    return true;
  }

  // As set_count, but new elements are left for the caller to write.
  bool set_count_for_overwrite(u32 n) {
    if (n > m_allocated && !grow_storage(n, false, sizeof(T), true)) return false;
    m_count = n;
    return true;
  }

  void release() {
    if (m_items == nullptr) return;
    lzd_free(m_items);
    m_items = nullptr;
    m_count = 0;
    m_allocated = 0;
  }

  // Releasing before growing means no growth ever has elements to carry over.
  vector& operator=(const vector& other) {
    if (this == &other) return *this;
    if (other.m_count > m_allocated) {
      release();
      grow_storage(other.m_count, false, sizeof(T), false);
    } else {
      m_count = 0;
    }
    if (other.m_count != 0)
      std::memcpy(static_cast<void*>(m_items), other.m_items, size_t(other.m_count) * sizeof(T));
    m_count = other.m_count;
    return *this;
  }

  T& operator[](u32 i) { return m_items[i]; }
  const T& operator[](u32 i) const { return m_items[i]; }
  u32 size() const { return m_count; }
  T* data() { return m_items; }
  const T* data() const { return m_items; }
};

}  // namespace lzd

// An array of count elements (at least one) behind a 16-byte header that holds the
// count and its complement; the pointer returned is to the first element. Null
// when no block could be had.
void* alloc_counted_array(u32 count, u32 element_size);
// Frees an array from alloc_counted_array; null, or a header that no longer
// agrees with itself, frees nothing.
void free_counted_array(void* first_element);
