// An array of plain values that grows with realloc. A large block then grows by having its
// pages remapped rather than copied into fresh ones: a short-lived client such as jafq pays for
// every page it touches the first time, so touching each page once matters more than the copy.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace jaf {

template <typename T>
class GrownArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrownArray() = default;
  ~GrownArray() { free(data_); }
  GrownArray(const GrownArray&) = delete;
  GrownArray& operator=(const GrownArray&) = delete;
  GrownArray(GrownArray&& other) noexcept { swap(other); }
  GrownArray& operator=(GrownArray&& other) noexcept {
    swap(other);
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  // A new last element, its bytes as they happen to be.
  T& add() {
    reserve(size_ + 1);
    return data_[size_++];
  }
  void append(const T* values, size_t count) {
    if (count == 0) return;
    reserve(size_ + count);
    memcpy(data_ + size_, values, count * sizeof(T));
    size_ += count;
  }
  // A larger size; the new elements' bytes are as they happen to be.
  void extend_to(size_t size) {
    reserve(size);
    if (size > size_) size_ = size;
  }
  // Only ever smaller: what is past the new size is forgotten.
  void truncate(size_t size) {
    if (size < size_) size_ = size;
  }
  void clear() { size_ = 0; }

 private:
  void reserve(size_t needed) {
    if (needed <= capacity_) return;
    size_t capacity = capacity_ ? capacity_ * 2 : 4096 / sizeof(T);
    if (capacity < needed) capacity = needed;
    void* grown = realloc(data_, capacity * sizeof(T));
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }
  void swap(GrownArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace jaf
