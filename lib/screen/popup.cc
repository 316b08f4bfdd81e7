// Pop-up notices and the yes/no confirmation box.
//
// A pop-up keeps its own copies of its lines and, from its first show, a
// save area for the screen under it (width * height * 2 bytes, the console
// services' saved-area layout); the area grows when lines were added after
// a show. A pop-up's input line is edited by line_edit (line_edit.cc).
#include "popup.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input.h"
#include "line_edit.h"
#include "platform/platform.h"

namespace {

// Notices and questions drawn over the screen, each saving the cells beneath and putting them back
// afterwards. A notice is built in a Popup record: opening resets it, each added line widens or
// heightens the box, and showing draws it and blocks until a key, click or finished edit. It can
// be shown repeatedly before closing frees its memory. The yes/no question needs no record and
// does all of this in one call. Both format their text through the same helper and stop waiting
// once input has ended.
int format_line(char* out, std::size_t size, const char* fmt, std::va_list ap);
void throw_away_typeahead();
bool ends_popup(std::uint16_t key);

// Formats into out (cut to size - 1) and removes every character below 0x20,
// so that a line never breaks or tabs. Returns the remaining length.
int format_line(char* out, std::size_t size, const char* fmt, std::va_list ap) {
  if (std::vsnprintf(out, size, fmt, ap) < 0) out[0] = '\0';
  // Compacts in place: n never passes s, so no unread character is overwritten. "a\tb" becomes
  // "ab" and gives 2. The unsigned cast keeps characters from 0x80 up, which a signed char would
  // make negative.
  int n = 0;
  for (const char* s = out; *s != '\0'; ++s)
    if (static_cast<unsigned char>(*s) >= 0x20) out[n++] = *s;
  out[n] = '\0';
  return n;
}

void throw_away_typeahead() {
  while (!plat_input_ended() && con_kbhit()) con_getch();
}

bool ends_popup(std::uint16_t key) {
  // Enter and Esc match on the low byte whatever the high byte holds; mouse clicks need the whole
  // value.
  std::uint8_t low = key & 0xFF;
  return low == KEY_ENTER || low == KEY_ESC || key == KEY_MOUSE_LEFT || key == KEY_MOUSE_RIGHT;
}

}  // namespace

int popup_open(Popup* p, const char* title, ColorAttr title_attr, ColorAttr border_attr,
               ColorAttr text_attr, BoxStyle style) {
  if (style != BOX_SINGLE && style != BOX_DOUBLE && style != BOX_BLANK) return 1;
  // Input fields are reset here, so a caller wanting an input line must set them after opening.
  p->input = 0;
  p->input_attr = border_attr;
  p->input_col = 0;
  p->input_row = 0;
  p->input_buf = nullptr;
  std::size_t title_len = title != nullptr ? std::strlen(title) : 0;
  p->width = static_cast<std::int16_t>(title_len + 4);
  p->height = 2;
  p->save = nullptr;
  p->save_size = 0;
  p->title = title;
  p->title_attr = title_attr;
  p->border_attr = border_attr;
  p->text_attr = text_attr;
  p->style = style;
  for (char*& line : p->lines) line = nullptr;
  p->line_count = 0;
  p->open = 1;
  return 0;
}

int popup_printf(Popup* p, const char* fmt, ...) {
  if (p->open != 1 || p->height > 24 || p->line_count >= POPUP_MAX_LINES) return 1;
  char text[POPUP_TEXT_MAX + 1];
  va_list ap;
  va_start(ap, fmt);
  int len = format_line(text, sizeof text, fmt, ap);
  va_end(ap);
  ConInfo info;
  con_get_info(&info);
  // On an 80-column screen the longest line is 76 characters, giving a box exactly 80 wide.
  if (len > info.screenwidth - 4) return 1;
  char* copy = strdup(text);
  // Width and count change only after the copy succeeds, so a failure leaves the pop-up as it was.
  if (copy == nullptr) return 1;
  if (len + 4 > p->width) p->width = static_cast<std::int16_t>(len + 4);
  p->lines[p->line_count++] = copy;
  ++p->height;
  return 0;
}

int popup_show(Popup* p, int x, int y) {
  ScreenContext ctx;
  scr_get_context(&ctx);
  ConInfo info;
  con_get_info(&info);
  if (p->open != 1) return 1;
  if (x < 1 || y < 1 || x + p->width - 1 > info.screenwidth ||
      y + p->height - 1 > info.screenheight)
    return 1;
  if (p->height < 3 || p->width < 3) return 1;

  // A 49-character longest line and five lines give 53 * 7 * 2 = 742 bytes.
  std::int32_t need = static_cast<std::int32_t>(p->width) * p->height * 2;
  if (p->save == nullptr || p->save_size < need) {
    auto* area = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(need)));
    if (area == nullptr) return 1;
    // The old area goes only once the new one exists, so a failed allocation leaves pointer and
    // size matching.
    std::free(p->save);
    p->save = area;
    p->save_size = need;
  }

  int right = x + p->width - 1;
  int bottom = y + p->height - 1;
  con_gettext(x, y, right, bottom, p->save);

  con_window(x, y, right, bottom);
  scr_cursor(CURSOR_HIDDEN);
  scr_box(1, 1, p->width, p->height, p->border_attr, p->title_attr, p->style, p->title);

  con_window(x + 1, y + 1, right - 1, bottom - 1);
  con_set_attr(p->text_attr);
  con_clrscr();
  for (int i = 0; i < p->line_count; ++i) {
    // Starting in column 2 leaves a blank on both sides of the longest line, so it never reaches
    // the edge and wraps.
    con_gotoxy(2, i + 1);
    con_cputs(p->lines[i]);
  }

  if (p->input != 0 && p->input_buf != nullptr) {
    con_gotoxy(p->input_col + 1, p->input_row);
    con_set_attr(p->input_attr);
    line_edit(p->input_buf);
  } else {
    // Otherwise an Enter typed before the notice appeared would dismiss it unread.
    throw_away_typeahead();
    for (;;) {
      std::uint16_t key = input_get_key(1);
      // A zero key alone keeps waiting.
      if (key == 0 && plat_input_ended()) break;
      if (ends_popup(key)) break;
    }
  }

  con_puttext(x, y, right, bottom, p->save);
  scr_set_context(ctx);
  scr_cursor(CURSOR_NORMAL);
  return 0;
}

int popup_close(Popup* p) {
  p->open = 0;
  for (int i = 0; i < p->line_count && i < POPUP_MAX_LINES; ++i) {
    std::free(p->lines[i]);
    p->lines[i] = nullptr;
  }
  // With the count and pointers cleared, a second close frees nothing twice.
  p->line_count = 0;
  std::free(p->save);
  p->save = nullptr;
  p->save_size = 0;
  return 0;
}

int confirm_yn(int x, int y, ColorAttr border_attr, ColorAttr text_attr, const char* fmt, ...) {
  char question[POPUP_TEXT_MAX + 1];
  va_list ap;
  va_start(ap, fmt);
  int len = format_line(question, sizeof question, fmt, ap);
  va_end(ap);

  ScreenContext ctx;
  scr_get_context(&ctx);
  ConInfo info;
  con_get_info(&info);
  const char* text = question;
  // A box that would not lie wholly on the screen asks the short question
  // at the top-left corner instead.
  if (x + len > info.screenwidth - 4 || x < 1 || y < 1 || y + 2 > info.screenheight) {
    x = 1;
    y = 1;
    text = "Confirm (Y,N)?";
    len = static_cast<int>(std::strlen(text));
  }

  // Two frame cells and two blanks: the 14-character short question gives 18.
  int width = len + 4;
  auto* save = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(width) * 3 * 2));
  if (save == nullptr) return 0;
  con_gettext(x, y, x + width - 1, y + 2, save);

  scr_box(x, y, width, 3, border_attr, 0, BOX_DOUBLE, "");
  con_set_attr(text_attr);
  // scr_box leaves the interior alone, so these blanks must cover the old screen cells beside the
  // text.
  scr_puts(x + 1, y + 1, " ");
  scr_puts(x + 2, y + 1, text);
  scr_puts(x + len + 2, y + 1, " ");

  scr_cursor(CURSOR_HIDDEN);
  int answer = 0;
  for (;;) {
    std::uint16_t key = input_get_key(1);
    if (key == 0 && plat_input_ended()) break;  // no answer will come: no
    std::uint8_t low = key & 0xFF;
    if (low == 'y' || low == 'Y' || key == KEY_MOUSE_LEFT) {
      answer = 1;
      break;
    }
    // Other keys, Enter and Esc included, are ignored.
    if (low == 'n' || low == 'N' || key == KEY_MOUSE_RIGHT) break;
  }

  scr_cursor(CURSOR_NORMAL);
  // Only the attribute needs restoring, as scr_box and scr_puts leave window and cursor position
  // in place.
  con_set_attr(ctx.attr);
  con_puttext(x, y, x + width - 1, y + 2, save);
  std::free(save);
  return answer;
}
