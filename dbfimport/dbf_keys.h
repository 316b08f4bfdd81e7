// Key selection: the menu item texts of the listed dBASE fields, the pick
// cycle (not a key -> next key position -> descending -> not a key, later
// keys closing the gap) and the key name list handed to db_create.
//
// Item text: a three-character key marker ("   ", "01 " ascending, "01*"
// descending), then the name, letter, length and, for N fields, the decimal
// count: "   %-8s %c %3d %1d" or "   %-8s %c %3d", at most 19 characters.
// Only the marker is ever rewritten.
#pragma once

#include <cstdint>

#include "dbf/dbf_table.h"

constexpr int DBF_MAX_KEYS = 16;
constexpr int DBF_ITEM_TEXT = 20;  // 19 characters and a NUL
constexpr int DBF_KEY_NAME = 10;   // 8 characters, '^' and a NUL

struct DbfKeyItem {
  char text[DBF_ITEM_TEXT];
  std::uint8_t position;    // 0: not a key, else 1..16
  std::uint8_t descending;  // 1 when the key sorts descending
};

struct DbfKeySelection {
  int count;  // listed fields (menu items)
  int next;   // next key position: 1 + keys chosen, at most 17
  DbfKeyItem items[DBF_LISTED_FIELDS];
  const char* list[DBF_LISTED_FIELDS + 1];  // item texts, then a null entry
};

// Builds the item texts of t's listed fields (names shown with control
// characters as '?'), no keys chosen.
void dbf_keys_init(DbfKeySelection* s, const DbfTable& t);

// Applies a pick of menu item `item` (1-based). Returns the set of items whose
// text changed (bit item - 1), 0 when the pick was ignored (out of range, or a
// 17th key).
std::uint32_t dbf_keys_pick(DbfKeySelection* s, int item);

// Number of key fields chosen.
inline int dbf_keys_count(const DbfKeySelection& s) { return s.next - 1; }

// The key name list for db_create: for positions 1..n the field's name, with
// '^' appended when descending, in names[], and list[] pointing at them in key
// order followed by a null entry. Returns n.
int dbf_keys_names(const DbfKeySelection& s, const DbfTable& t,
                   char names[DBF_MAX_KEYS][DBF_KEY_NAME], const char* list[DBF_MAX_KEYS + 1]);
