// Selection menus: sizing, drawing, the highlight, the event reader and the
// pick loop. See menu.h for the contract.
//
// Drawing goes through scr_box and scr_puts (one row write per item), the
// save area through the platform's rectangle copy; the wait is input_get_key
// with the mouse allowed. The only state outside the Menu record is the
// number of the last function key that ended a menu.
#include "screen/menu.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "screen/input.h"

// Inner steps, in the order a run uses them.
static int menu_count(const Menu* m);
static bool menu_item_enabled(const Menu* m, int item);
static bool menu_any_enabled(const Menu* m);
static const char* menu_display_text(const Menu* m, int item);
static void menu_draw_item(const Menu* m, int item, bool highlighted);
static void menu_next(Menu* m);
static void menu_prev(Menu* m);
static int menu_read_event(Menu* m);

// Events passed from menu_read_event to menu_run besides the exit flags,
// KEY_MOUSE_LEFT, KEY_MOUSE_RIGHT and KEY_HOOK_2.
constexpr int MENU_EV_PICK = 0;
constexpr int MENU_EV_UP = 0x80;
constexpr int MENU_EV_DOWN = 0x81;

// Interior rows are written from a line of this many cells at most (the
// widest row scr_puts writes).
constexpr int MENU_LINE_MAX = 132;

// Scan codes read by the event reader.
constexpr int SCAN_F1 = 0x3B;
constexpr int SCAN_F2 = 0x3C;
constexpr int SCAN_FKEY_BASE = 0x3A;  // scan code - this = function-key number
constexpr int SCAN_UP = 0x48;
constexpr int SCAN_PGUP = 0x49;
constexpr int SCAN_LEFT = 0x4B;
constexpr int SCAN_RIGHT = 0x4D;
constexpr int SCAN_DOWN = 0x50;
constexpr int SCAN_PGDN = 0x51;

static int last_fkey = 0;  // menu_last_fkey

static int menu_count(const Menu* m) { return m->height - 2; }

// Items beyond the 32 bits of the enabled set count as disabled.
static bool menu_item_enabled(const Menu* m, int item) {
  if (item < 1 || item > 32) return false;
  return (m->enabled >> (item - 1)) & 1u;
}

// Whether any of the menu's own items 1 to n is enabled; bits above n do not
// count, or the search for an enabled item would never end.
static bool menu_any_enabled(const Menu* m) {
  int n = menu_count(m);
  for (int i = 1; i <= n; ++i) {
    if (menu_item_enabled(m, i)) return true;
  }
  return false;
}

// The text shown for an item: its text, less the hot-key character when hot
// keys are on. A null text shows as empty.
static const char* menu_display_text(const Menu* m, int item) {
  const char* s = m->items[item - 1];
  if (s == nullptr) return "";
  if (m->hotkey_attr != 0 && s[0] != '\0') ++s;
  return s;
}

static char upper_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int menu_create(Menu* m, const char* title, ColorAttr title_attr, ColorAttr border_attr,
                ColorAttr item_attr, ColorAttr highlight_attr, ColorAttr disabled_attr,
                std::uint8_t exit_flags, BoxStyle style, const char* const* items,
                ColorAttr hotkey_attr) {
  m->items = items;
  m->hotkey_attr = hotkey_attr;
  std::size_t w = (title != nullptr ? std::strlen(title) : 0) + 4;
  int n = 0;
  for (; items != nullptr && items[n] != nullptr; ++n) {
    const char* s = items[n];
    if (hotkey_attr != 0 && s[0] != '\0') ++s;
    w = std::max(w, std::strlen(s));
  }
  m->width = static_cast<std::int16_t>(w + 4);
  m->height = static_cast<std::int16_t>(n + 2);
  m->title = title;
  m->title_attr = title_attr;
  m->border_attr = border_attr;
  m->item_attr = item_attr;
  m->highlight_attr = highlight_attr;
  m->disabled_attr = disabled_attr;
  m->exit_flags = exit_flags;
  m->style = style;
  m->x = 0;
  m->y = 0;
  m->current = 1;
  m->save = nullptr;
  m->help = nullptr;
  m->enabled = 0x7FFFFFFF;

  ConInfo info;
  con_get_info(&info);
  if (w + 4 > info.screenwidth) return 1;
  if (m->height < 4 || m->height > info.screenheight) return 1;
  if (style < BOX_SINGLE || style > BOX_BLANK) return 1;
  return 0;
}

int menu_show(Menu* m, int x, int y) {
  ConInfo info;
  con_get_info(&info);
  if (x < 1 || y < 1 || x + m->width - 1 > info.screenwidth ||
      y + m->height - 1 > info.screenheight) {
    return 1;
  }
  if (m->x == 0 && m->y == 0) {
    std::size_t bytes = static_cast<std::size_t>(m->width) * m->height * 2;
    m->save = new (std::nothrow) std::uint8_t[bytes];
    if (m->save == nullptr) return 1;
    con_gettext(x, y, x + m->width - 1, y + m->height - 1, m->save);
  }
  // Drawing reads the position from the record.
  m->x = static_cast<std::int16_t>(x);
  m->y = static_cast<std::int16_t>(y);

  scr_box(x, y, m->width, m->height, m->border_attr, m->title_attr, m->style, m->title);
  int n = menu_count(m);
  for (int i = 1; i <= n; ++i) menu_draw_item(m, i, false);
  if (menu_any_enabled(m)) {
    while (!menu_item_enabled(m, m->current)) m->current = m->current % n + 1;
    menu_draw_item(m, m->current, true);
  }

  con_set_attr(info.attribute);
  con_gotoxy(info.curx, info.cury);
  return 0;
}

// Draws item `item` in its row: one leading space, the displayed text, cut to
// the interior width; then, for an enabled item drawn plain with hot keys on,
// the first exact occurrence of its hot-key character in the hot-key
// attribute. A mark that would fall outside the interior is not drawn.
static void menu_draw_item(const Menu* m, int item, bool highlighted) {
  char line[MENU_LINE_MAX + 1];
  std::memset(line, ' ', MENU_LINE_MAX);
  const char* text = menu_display_text(m, item);
  std::size_t len = std::strlen(text);
  std::size_t room = MENU_LINE_MAX - 1;
  std::memcpy(line + 1, text, std::min(len, room));
  int interior = std::min(m->width - 2, MENU_LINE_MAX);
  if (interior < 0) interior = 0;
  line[interior] = '\0';

  bool enabled = menu_item_enabled(m, item);
  ColorAttr attr = highlighted ? m->highlight_attr : enabled ? m->item_attr : m->disabled_attr;
  con_set_attr(attr);
  scr_puts(m->x + 1, m->y + item, line);

  if (m->hotkey_attr == 0 || !enabled || highlighted) return;
  const char* s = m->items[item - 1];
  if (s == nullptr || s[0] == '\0') return;
  const char* hit = std::strchr(text, s[0]);
  if (hit == nullptr) return;
  int k = static_cast<int>(hit - text);
  if (k + 1 >= interior) return;
  char mark[2] = {s[0], '\0'};
  con_set_attr(m->hotkey_attr);
  scr_puts(m->x + 2 + k, m->y + item, mark);
}

static void menu_next(Menu* m) {
  int n = menu_count(m);
  menu_draw_item(m, m->current, false);
  do {
    m->current = static_cast<std::uint8_t>(m->current % n + 1);
  } while (!menu_item_enabled(m, m->current));
  menu_draw_item(m, m->current, true);
}

static void menu_prev(Menu* m) {
  int n = menu_count(m);
  menu_draw_item(m, m->current, false);
  do {
    m->current = static_cast<std::uint8_t>((m->current + n - 2) % n + 1);
  } while (!menu_item_enabled(m, m->current));
  menu_draw_item(m, m->current, true);
}

// Reads keys until one means something to the menu and returns its event:
// MENU_EV_PICK, MENU_EV_UP, MENU_EV_DOWN, an exit flag, KEY_MOUSE_LEFT,
// KEY_MOUSE_RIGHT or KEY_HOOK_2. Hot keys and F1 are handled here.
static int menu_read_event(Menu* m) {
  for (;;) {
    std::uint16_t k = input_get_key(1);
    last_fkey = 0;
    char c = static_cast<char>(k & 0xFF);
    if (c != 0) {
      if (c == KEY_CTRL_C && (m->exit_flags & MENU_EXIT_CTRL_C)) return MENU_EXIT_CTRL_C;
      if (c == KEY_ENTER) return MENU_EV_PICK;
      if (c == KEY_ESC && (m->exit_flags & MENU_EXIT_ESC)) return MENU_EXIT_ESC;
      if (m->hotkey_attr != 0) {
        int n = menu_count(m);
        for (int i = 1; i <= n; ++i) {
          const char* s = m->items[i - 1];
          if (s == nullptr || s[0] == '\0' || upper_ascii(s[0]) != upper_ascii(c)) continue;
          if (!menu_item_enabled(m, i)) break;
          menu_draw_item(m, m->current, false);
          m->current = static_cast<std::uint8_t>(i);
          menu_draw_item(m, m->current, true);
          return MENU_EV_PICK;
        }
      }
      continue;
    }

    int s = static_cast<std::int8_t>(k >> 8);
    if (s == SCAN_F1) {
      if (m->help != nullptr) {
        m->help(m->current);
        scr_cursor(CURSOR_HIDDEN);
      } else {
        scr_beep();
      }
      continue;
    }
    if (s >= SCAN_F2 && s <= input_last_fkey()) {
      if (m->exit_flags & MENU_EXIT_FKEY) {
        last_fkey = s - SCAN_FKEY_BASE;
        return MENU_EXIT_FKEY;
      }
      continue;
    }
    if (s == SCAN_PGUP && (m->exit_flags & MENU_EXIT_PGUP)) return MENU_EXIT_PGUP;
    if (s == SCAN_PGDN && (m->exit_flags & MENU_EXIT_PGDN)) return MENU_EXIT_PGDN;
    if (s == SCAN_UP) return MENU_EV_UP;
    if (s == SCAN_DOWN) return MENU_EV_DOWN;
    if (s == SCAN_LEFT && (m->exit_flags & MENU_EXIT_LEFT)) return MENU_EXIT_LEFT;
    if (s == SCAN_RIGHT && (m->exit_flags & MENU_EXIT_RIGHT)) return MENU_EXIT_RIGHT;
    int ev = s & 0xFF;
    if (ev == (KEY_MOUSE_LEFT >> 8)) return KEY_MOUSE_LEFT;
    if (ev == (KEY_MOUSE_RIGHT >> 8)) return KEY_MOUSE_RIGHT;
    if ((ev == (KEY_HOOK_1 >> 8) || ev == (KEY_HOOK_2 >> 8)) &&
        (m->exit_flags & MENU_EXIT_FKEY)) {
      return KEY_HOOK_2;
    }
  }
}

int menu_run(Menu* m) {
  if (m->x == 0 && m->y == 0) return 0;
  ColorAttr attr = con_get_attr();

  int result;
  scr_cursor(CURSOR_HIDDEN);
  if (!menu_any_enabled(m)) {
    int ev;
    do {
      ev = menu_read_event(m);
    } while (ev == MENU_EV_PICK || ev == MENU_EV_UP || ev == MENU_EV_DOWN);
    if (ev == KEY_MOUSE_LEFT || ev == KEY_MOUSE_RIGHT) ev = 1;
    if (ev == KEY_HOOK_2) ev = 0x100;
    result = -ev;
  } else {
    for (;;) {
      int ev = menu_read_event(m);
      if (ev == MENU_EV_PICK) {
        result = m->current;
        break;
      }
      if (ev == MENU_EV_DOWN) {
        menu_next(m);
        continue;
      }
      if (ev == MENU_EV_UP) {
        menu_prev(m);
        continue;
      }
      if (ev == KEY_MOUSE_RIGHT) {
        result = -1;
        break;
      }
      if (ev == KEY_MOUSE_LEFT) {
        int c, r;
        input_mouse_pos(&c, &r);
        if (c < m->x || c > m->x + m->width - 3 || r < m->y || r > m->y + m->height - 3) continue;
        int item = r - m->y + 1;
        if (!menu_item_enabled(m, item)) continue;
        menu_draw_item(m, m->current, false);
        m->current = static_cast<std::uint8_t>(item);
        menu_draw_item(m, m->current, true);
        result = item;
        break;
      }
      result = ev == KEY_HOOK_2 ? -256 : -ev;
      break;
    }
  }

  con_set_attr(attr);
  scr_cursor(CURSOR_NORMAL);
  return result;
}

int menu_set_item(Menu* m, int item, int enable) {
  if (item < 1 || item > menu_count(m)) return 1;
  if (item <= 32) {
    std::uint32_t bit = 1u << (item - 1);
    if (enable != 0) {
      m->enabled |= bit;
    } else {
      m->enabled &= ~bit;
    }
  }
  if (m->x != 0 || m->y != 0) menu_show(m, m->x, m->y);
  return 0;
}

int menu_destroy(Menu* m) {
  if (m->x == 0 && m->y == 0) return 1;
  if (m->save == nullptr) {
    m->x = 0;
    m->y = 0;
    return 1;
  }
  con_puttext(m->x, m->y, m->x + m->width - 1, m->y + m->height - 1, m->save);
  delete[] m->save;
  m->save = nullptr;
  m->x = 0;
  m->y = 0;
  return 0;
}

int menu_last_fkey() { return last_fkey; }
