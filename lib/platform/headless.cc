// The headless backend: no terminal. Keys come from a queue that tests fill or
// from a key script; time is a virtual clock that only plat_delay advances, so
// an idle callback that waits for its 1000th call takes no real time.
//
// Key script: tokens separated by blanks, delivered one at a time in order,
// each only once the previous one has been consumed:
//   F1..F12 Enter Esc Tab Backspace Space Up Down Left Right Home End PgUp
//   PgDn Ins Del Ctrl+Home Ctrl+End Ctrl+PgUp Ctrl+PgDn Ctrl+A..Ctrl+Z
//   Alt+A..Alt+Z (and the other names of plat_key_from_name), or a single
//   printable character           one key
//   0xHHHH                        one raw BIOS word
//   "text"                        one key per character; \" and \\ escape
//   MouseL:col,row MouseR:col,row a release of the left/right button at the
//                                 0-based cell
//   Wait:MS                       no input for MS virtual milliseconds
//   Dump                          append the screen as UTF-8 text and a line
//                                 "----" to the dump file
// When the script is used up, input ends: plat_kbd_read returns 0.
//
// Without a script (the test queue), input ends when a read finds the queue
// empty, or when a wait polls a very long time with nothing to deliver, so
// that no test can hang in a loop that waits for input.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/plat_internal.h"

namespace zol::plat {

namespace {

enum class ItemKind { Key, Mouse, Wait, Dump };

struct Item {
  ItemKind kind;
  std::uint16_t key;
  int button, col, row;
  unsigned ms;
};

struct PendingRelease {
  int button, col, row;
};

struct HeadlessState {
  std::deque<Item> script;
  bool script_loaded = false;
  bool wait_active = false;
  std::uint64_t wait_until = 0;
  std::uint64_t clock = 0;
  std::uint64_t idle_ms = 0;         // virtual time waited with nothing to deliver
  int empty_polls = 0;               // empty polls with no time passing
  std::deque<PendingRelease> releases;  // pushed, not yet seen by the driver
  std::string dump_path;
  bool final_dump_done = false;
};

HeadlessState g_hl;

// A poll loop that does not pause is taken as stuck after this many empty
// polls; a wait that pauses, after this much virtual time without input.
constexpr int kMaxEmptyPolls = 20000;
constexpr std::uint64_t kMaxIdleMs = 3600u * 1000u;

void write_dump() {
  if (g_hl.dump_path.empty()) return;
  std::FILE* f = std::fopen(g_hl.dump_path.c_str(), "ab");
  if (!f) return;
  const std::string text = plat_screen_text_utf8();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputs("----\n", f);
  std::fclose(f);
}

bool nothing_delivered() {
  return g_input.keys.empty() && g_input.release_count[0] == 0 && g_input.release_count[1] == 0;
}

void release_arrives(int button, int col, int row) {
  ++g_input.release_count[button];
  g_input.release_col[button] = col;
  g_input.release_row[button] = row;
}

bool parse_int(const std::string& s, std::size_t& pos, long& out) {
  std::size_t start = pos;
  out = 0;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
    out = out * 10 + (s[pos] - '0');
    if (out > 100000000) return false;
    ++pos;
  }
  return pos > start;
}

// Parses one unquoted token into an item; false when it is not valid.
bool parse_token(const std::string& tok, Item* item) {
  *item = Item{ItemKind::Key, 0, 0, 0, 0, 0};
  if (tok == "Dump") {
    item->kind = ItemKind::Dump;
    return true;
  }
  if (tok.rfind("Wait:", 0) == 0) {
    std::size_t pos = 5;
    long ms;
    if (!parse_int(tok, pos, ms) || pos != tok.size()) return false;
    item->kind = ItemKind::Wait;
    item->ms = static_cast<unsigned>(ms);
    return true;
  }
  if (tok.rfind("MouseL:", 0) == 0 || tok.rfind("MouseR:", 0) == 0) {
    std::size_t pos = 7;
    long col, row;
    if (!parse_int(tok, pos, col) || pos >= tok.size() || tok[pos] != ',') return false;
    ++pos;
    if (!parse_int(tok, pos, row) || pos != tok.size()) return false;
    if (col >= SCREEN_WIDTH || row >= SCREEN_HEIGHT) return false;
    item->kind = ItemKind::Mouse;
    item->button = tok[5] == 'L' ? 0 : 1;
    item->col = static_cast<int>(col);
    item->row = static_cast<int>(row);
    return true;
  }
  if (tok.size() >= 3 && tok.size() <= 6 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) {
    unsigned v = 0;
    for (std::size_t i = 2; i < tok.size(); ++i) {
      const int c = std::tolower(static_cast<unsigned char>(tok[i]));
      if (!std::isxdigit(c)) return false;
      v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    item->key = static_cast<std::uint16_t>(v);
    return true;
  }
  item->key = plat_key_from_name(tok.c_str());
  return item->key != 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void headless_reset_all() {
  g_input.keys.clear();
  g_input.release_count[0] = g_input.release_count[1] = 0;
  g_input.release_col[0] = g_input.release_col[1] = 0;
  g_input.release_row[0] = g_input.release_row[1] = 0;
  g_input.ended = false;
  g_input.reads_after_end = 0;
  g_input.mouse_available = true;
  g_input.pending_scan = -1;
  g_beeps = 0;
  g_hl.script.clear();
  g_hl.script_loaded = false;
  g_hl.wait_active = false;
  g_hl.wait_until = 0;
  g_hl.clock = 0;
  g_hl.idle_ms = 0;
  g_hl.empty_polls = 0;
  g_hl.releases.clear();
}

void headless_pump(bool blocking) {
  // Releases pushed by a test arrive now, inside the wait that polls.
  while (!g_hl.releases.empty()) {
    const PendingRelease r = g_hl.releases.front();
    g_hl.releases.pop_front();
    release_arrives(r.button, r.col, r.row);
  }
  if (!g_hl.script_loaded) return;
  while (!g_hl.script.empty()) {
    if (!nothing_delivered()) return;
    const Item it = g_hl.script.front();
    switch (it.kind) {
      case ItemKind::Key:
        g_input.keys.push_back(it.key);
        g_hl.script.pop_front();
        return;
      case ItemKind::Mouse:
        release_arrives(it.button, it.col, it.row);
        g_hl.script.pop_front();
        return;
      case ItemKind::Dump:
        write_dump();
        g_hl.script.pop_front();
        continue;
      case ItemKind::Wait:
        if (!g_hl.wait_active) {
          g_hl.wait_active = true;
          g_hl.wait_until = g_hl.clock + it.ms;
        }
        if (g_hl.clock < g_hl.wait_until) {
          if (!blocking) return;
          g_hl.clock = g_hl.wait_until;  // a blocking read lets the time pass
        }
        g_hl.wait_active = false;
        g_hl.script.pop_front();
        continue;
    }
  }
  if (nothing_delivered()) g_input.ended = true;
}

void headless_empty_poll() {
  if (++g_hl.empty_polls < kMaxEmptyPolls) return;
  g_hl.empty_polls = 0;
  if (g_hl.script_loaded && !g_hl.script.empty() && g_hl.wait_active) {
    g_hl.clock = g_hl.wait_until;  // a loop that never pauses: let the wait pass
    return;
  }
  if (g_hl.script.empty() && g_hl.releases.empty() && nothing_delivered()) g_input.ended = true;
}

void headless_note_delay(unsigned ms) {
  g_hl.clock += ms;
  g_hl.empty_polls = 0;
  if (!nothing_delivered() || !g_hl.script.empty() || !g_hl.releases.empty()) {
    g_hl.idle_ms = 0;
    return;
  }
  g_hl.idle_ms += ms;
  if (g_hl.idle_ms >= kMaxIdleMs) g_input.ended = true;
}

std::uint64_t headless_clock() { return g_hl.clock; }

void headless_shutdown() {
  if (g_hl.final_dump_done || g_hl.dump_path.empty()) return;
  g_hl.final_dump_done = true;
  write_dump();
}

bool headless_set_dump_file(const char* path) {
  g_hl.dump_path = path ? path : "";
  g_hl.final_dump_done = false;
  return true;
}

}  // namespace zol::plat

using namespace zol::plat;

void plat_headless_push_key(std::uint16_t key) {
  g_input.keys.push_back(key);
  g_input.ended = false;
  g_input.reads_after_end = 0;
}

void plat_headless_push_text(const char* text) {
  for (; *text; ++text) plat_headless_push_key(key_word_for_char(static_cast<std::uint8_t>(*text)));
}

void plat_headless_push_release(int button, int col, int row) {
  if (button < 0 || button > 1) return;
  g_hl.releases.push_back({button, col, row});
  g_input.ended = false;
  g_input.reads_after_end = 0;
}

int plat_headless_script(const char* script, std::string* error) {
  std::deque<Item> items;
  const std::string s = script ? script : "";
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_blank(s[i])) {
      ++i;
      continue;
    }
    if (s[i] == '"') {
      std::size_t j = i + 1;
      bool closed = false;
      for (; j < s.size(); ++j) {
        char c = s[j];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && j + 1 < s.size() && (s[j + 1] == '"' || s[j + 1] == '\\')) c = s[++j];
        items.push_back(Item{ItemKind::Key, key_word_for_char(static_cast<std::uint8_t>(c)), 0, 0, 0, 0});
      }
      if (!closed) {
        if (error) *error = "unterminated text at offset " + std::to_string(i);
        return 1;
      }
      i = j + 1;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && !is_blank(s[j])) ++j;
    const std::string tok = s.substr(i, j - i);
    Item it;
    if (!parse_token(tok, &it)) {
      if (error) *error = "unknown token \"" + tok + "\"";
      return 1;
    }
    items.push_back(it);
    i = j;
  }
  g_hl.script = std::move(items);
  g_hl.script_loaded = true;
  g_hl.wait_active = false;
  g_input.ended = false;
  g_input.reads_after_end = 0;
  return 0;
}

void plat_headless_reset() {
  headless_reset_all();
  cursor_shape_reset();
}

void plat_headless_set_mouse(int available) { g_input.mouse_available = available != 0; }

int plat_headless_beeps() { return g_beeps; }
