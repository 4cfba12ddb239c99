// Reads typed values off a fuzzer's input, front to back; past the end
// every value is zero, so a target never reads outside the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t left() const { return empty() ? 0 : size_ - pos_; }

  template <typename T>
  T take() {
    T value{};
    const std::size_t n = left() < sizeof(T) ? left() : sizeof(T);
    if (n) std::memcpy(&value, data_ + pos_, n);
    pos_ += sizeof(T);
    return value;
  }
  std::uint8_t byte() { return take<std::uint8_t>(); }
  // Up to `max` bytes, ended early by a zero byte (which is consumed).
  std::string text(std::size_t max) {
    std::string s;
    while (!empty() && s.size() < max) {
      const char c = static_cast<char>(data_[pos_++]);
      if (c == '\0') break;
      s += c;
    }
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};
