// Compile-time glyph art: every glyph is drawn as rows of '#' (lit) and '.'
// (dark) and packed into the font table format (bit 15 = leftmost column),
// plus the queries the font sources check their tables with.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace glyph {

inline constexpr int kFirstCode = 32;
inline constexpr int kLastCode = 126;
inline constexpr std::size_t kCount = kLastCode - kFirstCode + 1;

template <std::size_t H>
using Art = std::string_view[kCount][H];

template <std::size_t H>
using Table = std::array<uint16_t, kCount * H>;

// Every row exactly `width` characters long and made of '#' and '.' only.
template <std::size_t H>
constexpr bool WellFormed(const Art<H>& art, std::size_t width) {
  if (width == 0 || width > 16) return false;
  for (const auto& g : art) {
    for (std::string_view row : g) {
      if (row.size() != width) return false;
      for (char c : row) {
        if (c != '#' && c != '.') return false;
      }
    }
  }
  return true;
}

constexpr uint16_t PackRow(std::string_view row) {
  uint16_t bits = 0;
  for (std::size_t j = 0; j < row.size() && j < 16; ++j) {
    if (row[j] == '#') bits = static_cast<uint16_t>(bits | (0x8000u >> j));
  }
  return bits;
}

template <std::size_t H>
constexpr Table<H> Pack(const Art<H>& art) {
  Table<H> t{};
  for (std::size_t g = 0; g < kCount; ++g) {
    for (std::size_t i = 0; i < H; ++i) t[g * H + i] = PackRow(art[g][i]);
  }
  return t;
}

// Row entry i of character c.
template <std::size_t N>
constexpr uint16_t Row(const std::array<uint16_t, N>& t, char c, std::size_t i) {
  constexpr std::size_t H = N / kCount;
  return t[static_cast<std::size_t>(c - kFirstCode) * H + i];
}

// Mask of the top `width` bits, the columns a cell may light.
constexpr uint16_t CellMask(std::size_t width) {
  return static_cast<uint16_t>(0xFFFFu << (16 - width));
}

// Bit of cell column j.
constexpr uint16_t Column(std::size_t j) {
  return static_cast<uint16_t>(0x8000u >> j);
}

// First and last lit row of a glyph; first = -1 for an empty glyph.
struct Span {
  int first;
  int last;
};

template <std::size_t N>
constexpr Span RowSpan(const std::array<uint16_t, N>& t, char c) {
  Span s{-1, -1};
  for (std::size_t i = 0; i < N / kCount; ++i) {
    if (Row(t, c, i) != 0) {
      if (s.first < 0) s.first = static_cast<int>(i);
      s.last = static_cast<int>(i);
    }
  }
  return s;
}

// OR of all rows: the columns the glyph lights.
template <std::size_t N>
constexpr uint16_t Columns(const std::array<uint16_t, N>& t, char c) {
  uint16_t m = 0;
  for (std::size_t i = 0; i < N / kCount; ++i) m = static_cast<uint16_t>(m | Row(t, c, i));
  return m;
}

template <std::size_t N>
constexpr bool LowBitsClear(const std::array<uint16_t, N>& t, std::size_t width) {
  for (uint16_t e : t) {
    if ((e & ~CellMask(width) & 0xFFFFu) != 0) return false;
  }
  return true;
}

// Blank rightmost column everywhere except in the listed characters.
template <std::size_t N>
constexpr bool LastColumnBlank(const std::array<uint16_t, N>& t, std::size_t width, std::string_view except) {
  for (int c = kFirstCode; c <= kLastCode; ++c) {
    if (except.find(static_cast<char>(c)) != std::string_view::npos) continue;
    if ((Columns(t, static_cast<char>(c)) & Column(width - 1)) != 0) return false;
  }
  return true;
}

// The space is empty and every other glyph lights something.
template <std::size_t N>
constexpr bool OnlySpaceEmpty(const std::array<uint16_t, N>& t) {
  for (int c = kFirstCode; c <= kLastCode; ++c) {
    bool empty = Columns(t, static_cast<char>(c)) == 0;
    if (empty != (c == ' ')) return false;
  }
  return true;
}

// Every listed character's lit rows run exactly from `first` to `last`.
template <std::size_t N>
constexpr bool Spans(const std::array<uint16_t, N>& t, std::string_view chars, int first, int last) {
  for (char c : chars) {
    Span s = RowSpan(t, c);
    if (s.first != first || s.last != last) return false;
  }
  return true;
}

// Every listed character's lit rows lie within `first`..`last`.
template <std::size_t N>
constexpr bool Within(const std::array<uint16_t, N>& t, std::string_view chars, int first, int last) {
  for (char c : chars) {
    Span s = RowSpan(t, c);
    if (s.first < first || s.last > last) return false;
  }
  return true;
}

// Character c's rows from `first` equal `rows`.
template <std::size_t N, std::size_t R>
constexpr bool RowsAre(const std::array<uint16_t, N>& t, char c, std::size_t first,
                       const std::array<uint16_t, R>& rows) {
  for (std::size_t i = 0; i < R; ++i) {
    if (Row(t, c, first + i) != rows[i]) return false;
  }
  return true;
}

// No two glyphs alike (a copied block left unedited shows up here).
template <std::size_t N>
constexpr bool AllDistinct(const std::array<uint16_t, N>& t) {
  constexpr std::size_t H = N / kCount;
  for (std::size_t a = 0; a < kCount; ++a) {
    for (std::size_t b = a + 1; b < kCount; ++b) {
      bool same = true;
      for (std::size_t i = 0; i < H && same; ++i) same = t[a * H + i] == t[b * H + i];
      if (same) return false;
    }
  }
  return true;
}

}  // namespace glyph
