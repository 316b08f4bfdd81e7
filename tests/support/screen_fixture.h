// Reading the in-memory screen in tests (headless backend): a pattern fill
// that tells untouched cells from drawn ones, a snapshot of every character
// and attribute for before/after comparisons, and a rectangle of cells as
// UTF-8 rows, so that a frame is written as it looks ("╔═══╗").
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "platform/platform.h"

namespace zol_test {

// Fills the whole screen: cell i gets the character first + i % chars and
// the attribute attr + i % attrs.
inline void fill_screen_pattern(char first, int chars, std::uint8_t attr, int attrs) {
  std::vector<std::uint8_t> cells(SCREEN_WIDTH * SCREEN_HEIGHT * 2);
  for (int i = 0; i < SCREEN_WIDTH * SCREEN_HEIGHT; ++i) {
    cells[2 * i] = static_cast<std::uint8_t>(first + i % chars);
    cells[2 * i + 1] = static_cast<std::uint8_t>(attr + i % attrs);
  }
  ASSERT_EQ(con_puttext(1, 1, SCREEN_WIDTH, SCREEN_HEIGHT, cells.data()), 1);
}

// Every character and attribute of the screen at one moment; positions
// from 1, as on the screen.
struct ScreenSnapshot {
  std::string text;   // plat_screen_text: 25 rows of CP437 bytes, each ended by '\n'
  std::string attrs;  // 25 rows of 80 attribute bytes, one after the other

  bool operator==(const ScreenSnapshot&) const = default;

  // Characters [col, col + len) of row, as CP437 bytes.
  std::string cells(int col, int row, int len) const {
    return text.substr(static_cast<std::size_t>((row - 1) * (SCREEN_WIDTH + 1) + col - 1),
                       static_cast<std::size_t>(len));
  }
  std::uint8_t attr(int col, int row) const {
    return static_cast<std::uint8_t>(attrs[static_cast<std::size_t>((row - 1) * SCREEN_WIDTH + col - 1)]);
  }
  // The rectangle of width x height cells at (col, row), one UTF-8 string a row.
  std::vector<std::string> rows_utf8(int col, int row, int width, int height) const {
    std::vector<std::string> rows;
    for (int r = row; r < row + height; ++r) {
      std::string line;
      for (char c : cells(col, r, width))
        zol::append_utf8(line, plat_cp437_to_unicode(static_cast<std::uint8_t>(c)));
      rows.push_back(line);
    }
    return rows;
  }
};

// gtest prints a snapshot that differs as its text rows.
inline void PrintTo(const ScreenSnapshot& s, std::ostream* os) {
  *os << "\n" << s.text;
}

inline ScreenSnapshot screen_snapshot() {
  ScreenSnapshot s;
  s.text = plat_screen_text();
  for (int r = 1; r <= SCREEN_HEIGHT; ++r) s.attrs += plat_screen_attrs(r);
  return s;
}

// The rectangle as screen_snapshot().rows_utf8 gives it.
inline std::vector<std::string> screen_rows_utf8(int col, int row, int width, int height) {
  return screen_snapshot().rows_utf8(col, row, width, height);
}

}  // namespace zol_test
