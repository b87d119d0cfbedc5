// What the status images of collector records share: each image is written from a table of
// fields (offset, width, writer), integers little-endian, and bytes no field writes are zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace record_image {

inline void put_le(unsigned char* out, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

template <class T>
struct member_of;
template <class Record, class Type>
struct member_of<Type Record::*> {
  using record = Record;
};
template <auto Member>
using record_of = typename member_of<decltype(Member)>::record;

// An integer member of the record.
template <auto Member>
void integer(const record_of<Member>& r, unsigned char* out, int width) {
  put_le(out, static_cast<uint32_t>(r.*Member), width);
}
// An array of integers, each of the field's width divided by the count.
template <auto Member, int Count>
void integers(const record_of<Member>& r, unsigned char* out, int width) {
  for (int i = 0; i < Count; ++i)
    put_le(out + i * (width / Count), static_cast<uint32_t>((r.*Member)[i]), width / Count);
}

// Each field begins where the one before it ends, and the last ends with the image.
template <class Field, size_t N>
constexpr bool fields_tile(const Field (&fields)[N], int size) {
  int at = 0;
  for (const Field& f : fields) {
    if (f.offset != at || f.width <= 0) return false;
    at += f.width;
  }
  return at == size;
}

template <class Record, class Field, size_t N>
void write_image(const Record& r, const Field (&fields)[N], unsigned char* out, size_t size) {
  std::memset(out, 0, size);
  for (const Field& f : fields)
    if (f.put != nullptr) f.put(r, out + f.offset, f.width);
}

}  // namespace record_image
