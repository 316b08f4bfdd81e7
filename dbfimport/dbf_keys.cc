// Key selection state and the key name list (rules in dbf_keys.h).
#include "dbfimport/dbf_keys.h"

#include <cstdio>
#include <cstring>

namespace {

// Keeps the chosen keys as a position and a direction per menu item, with the item's text always
// showing both. dbf_keys_init builds the texts, dbf_keys_pick changes the state and reports which
// texts to redraw, and dbf_keys_names turns the state into key names. Positions stay gapless from
// 1 to next - 1, and the other functions rely on that.
void set_marker(DbfKeyItem* it);

// Rewrites the first three characters from the item's position and flag.
void set_marker(DbfKeyItem* it) {
  char m[16];
  if (it->position == 0)
    std::memcpy(m, "   ", 4);
  else
    std::snprintf(m, sizeof m, "%02d%c", it->position, it->descending ? '*' : ' ');
  std::memcpy(it->text, m, 3);
}

}  // namespace

void dbf_keys_init(DbfKeySelection* s, const DbfTable& t) {
  std::memset(s, 0, sizeof *s);
  s->count = t.listed_count;
  s->next = 1;
  for (int i = 0; i < s->count; ++i) {
    const DbfField& f = t.fields[i];
    char name[9];
    std::memcpy(name, f.name, sizeof name);
    // Compared as unsigned, so bytes above 0x7F are not taken for control characters.
    for (char* c = name; *c; ++c)
      if (static_cast<unsigned char>(*c) < 0x20) *c = '?';
    char letter = static_cast<unsigned char>(f.letter) < 0x20 ? '?' : f.letter;
    DbfKeyItem* it = &s->items[i];
    char text[64];  // cut to the item's 19 characters below
    if (f.letter == 'N')
      std::snprintf(text, sizeof text, "   %-8s %c %3d %1d", name, letter, f.width, f.decimals);
    else
      std::snprintf(text, sizeof text, "   %-8s %c %3d", name, letter, f.width);
    std::memcpy(it->text, text, DBF_ITEM_TEXT - 1);
    it->text[DBF_ITEM_TEXT - 1] = 0;
    // The list points into this selection's own items, so a copied DbfKeySelection would still
    // refer to the original's texts.
    s->list[i] = it->text;
  }
  s->list[s->count] = nullptr;
}

std::uint32_t dbf_keys_pick(DbfKeySelection* s, int item) {
  if (item < 1 || item > s->count) return 0;
  DbfKeyItem* it = &s->items[item - 1];
  const std::uint32_t self = 1u << (item - 1);
  if (it->position == 0) {
    if (s->next > DBF_MAX_KEYS) return 0;
    it->position = static_cast<std::uint8_t>(s->next++);
    set_marker(it);
    return self;
  }
  if (!it->descending) {
    it->descending = 1;
    set_marker(it);
    return self;
  }
  std::uint32_t changed = self;
  // With keys 1, 2 and 3 chosen, dropping key 2 turns 3 into 2 and next from 4 into 3. The dropped
  // item's position is cleared only after the loop, which compares against it.
  for (int i = 0; i < s->count; ++i) {
    DbfKeyItem* o = &s->items[i];
    if (o->position > it->position) {
      --o->position;
      set_marker(o);
      changed |= 1u << i;
    }
  }
  it->position = 0;
  it->descending = 0;
  --s->next;
  set_marker(it);
  return changed;
}

int dbf_keys_names(const DbfKeySelection& s, const DbfTable& t,
                   char names[DBF_MAX_KEYS][DBF_KEY_NAME], const char* list[DBF_MAX_KEYS + 1]) {
  const int n = dbf_keys_count(s);
  for (int p = 1; p <= n; ++p) {
    for (int i = 0; i < s.count; ++i) {
      if (s.items[i].position != p) continue;
      std::snprintf(names[p - 1], DBF_KEY_NAME, "%s%s", t.fields[i].name,
                    s.items[i].descending ? "^" : "");
      list[p - 1] = names[p - 1];
      break;
    }
  }
  list[n] = nullptr;
  return n;
}
