// The agent's growable array: elements stored by value, back to back, with the agent's growth rule
// (double while below 1025 elements, then 1024 more per step). Owned referents are held as
// std::unique_ptr elements, whose deleter plays the element free function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmor {

template <typename T>
class vector {
 public:
  explicit vector(uint32_t capacity) { data_.reserve(capacity == 0 ? 16 : capacity); capacity_ = capacity == 0 ? 16 : capacity; }

  uint32_t size() const { return static_cast<uint32_t>(data_.size()); }
  uint32_t capacity() const { return capacity_; }
  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  T& operator[](uint32_t i) { return data_[i]; }
  const T& operator[](uint32_t i) const { return data_[i]; }

  // Grows one step; false (and a console line) when the storage cannot be had.
  bool grow() {
    uint64_t next = capacity_ < 1025 ? uint64_t{capacity_} * 2 : uint64_t{capacity_} + 1024;
    if (next > UINT32_MAX / sizeof(T) || next > data_.max_size()) return fail(next);
    try {
      data_.reserve(static_cast<size_t>(next));
    } catch (const std::bad_alloc&) {
      return fail(next);
    }
    capacity_ = static_cast<uint32_t>(next);
    return true;
  }
  bool push(T&& v) {
    if (size() == capacity_ && !grow()) return false;
    data_.push_back(std::move(v));
    return true;
  }
  bool insert(uint32_t i, T&& v) {
    if (i >= size()) return false;
    if (size() == capacity_ && !grow()) return false;
    data_.insert(data_.begin() + i, std::move(v));
    return true;
  }
  void erase(uint32_t i) { data_.erase(data_.begin() + i); }
  void clear() { data_.clear(); }
  // Grows until `n` elements fit, then holds `n` (or as many as the capacity when growing failed).
  void resize(uint32_t n) {
    while (capacity_ < n && grow()) {
    }
    data_.resize(n < capacity_ ? n : capacity_);
  }

 private:
  bool fail(uint64_t elements) {
    std::printf("realloc fail %d \n", static_cast<int>(elements * sizeof(T)));
    return false;
  }

  std::vector<T> data_;
  uint32_t capacity_;
};

template <typename T>
using VectorPtr = std::unique_ptr<vector<T>>;

// A new empty vector; capacity 0 means 16. None when memory is short.
template <typename T>
VectorPtr<T> vector_new(uint32_t capacity) {
  try {
    return std::make_unique<vector<T>>(capacity);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

template <typename T>
void vector_free(VectorPtr<T>& v) { v.reset(); }

// Copies (or moves) the element to the end; 0 for a missing vector or a failed growth.
template <typename T, typename U>
int vector_add(vector<T>* v, U&& element) {
  return v && v->push(T(std::forward<U>(element))) ? 1 : 0;
}

// Only before an existing element (appending is vector_add's job).
template <typename T, typename U>
int vector_insert(vector<T>* v, uint32_t i, U&& element) {
  return v && v->insert(i, T(std::forward<U>(element))) ? 1 : 0;
}

template <typename T>
int vector_get(const vector<T>* v, uint32_t i, T* out) {
  if (!v || !out || i >= v->size()) return 0;
  *out = (*v)[i];
  return 1;
}

// With `out` the element moves there (the caller takes what it refers to); without, it is destroyed.
template <typename T>
int vector_remove(vector<T>* v, uint32_t i, T* out) {
  if (!v || i >= v->size()) return 0;
  if (out) *out = std::move((*v)[i]);
  v->erase(i);
  return 1;
}

template <typename T>
int vector_remove(vector<T>* v, uint32_t i, std::nullptr_t) {
  return vector_remove(v, i, static_cast<T*>(nullptr));
}

template <typename T>
int vector_clear(vector<T>* v) {
  if (!v) return 0;
  v->clear();
  return 1;
}

template <typename T>
void vector_resize(vector<T>* v, uint32_t n) {
  if (v) v->resize(n);
}

// Same capacity and a copy of the elements; only for elements that can be copied (owning elements
// would otherwise be freed twice).
template <typename T>
VectorPtr<T> vector_clone(const vector<T>* v) {
  static_assert(std::is_copy_constructible<T>::value, "vector_clone needs copyable elements");
  if (!v) return nullptr;
  auto c = vector_new<T>(v->capacity());
  if (!c) return nullptr;
  for (uint32_t i = 0; i < v->size(); ++i) c->push(T((*v)[i]));
  return c;
}

template <typename T>
uint32_t vector_size(const vector<T>* v) { return v ? v->size() : 0; }
template <typename T>
uint32_t vector_capacity(const vector<T>* v) { return v ? v->capacity() : 0; }
template <typename T>
bool vector_empty(const vector<T>* v) { return !v || v->size() == 0; }
template <typename T>
T* vector_headelem(vector<T>* v) { return v ? v->data() : nullptr; }

}  // namespace velmor
