// Showing and hiding a form. A shown form owns a saved copy of the screen
// rectangle under it (2 bytes per cell, character then attribute, rows top
// to bottom: the platform's saved-area layout), allocated here with
// std::malloc. Hiding puts it back and releases it; releasing a shown form
// (form_free) hides it first.
#include <cstdlib>

#include "forms/form.h"
#include "platform/platform.h"
#include "screen/screen.h"

int form_show(Form* form, int x, int y) {
  if (!form || form->state != FORM_LOADED) return 1;
  ScreenContext ctx;
  scr_get_context(&ctx);
  const int w = form->width;
  const int h = form->height;
  const int win_w = ctx.right - ctx.left + 1;
  const int win_h = ctx.bottom - ctx.top + 1;
  if (x < 1 || win_w < x + w - 1) return 1;
  if (y < 1 || win_h < y + h - 1) return 1;
  auto* saved = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(w) * h * 2 + 1));
  if (!saved) return 1;

  form->saved_screen = saved;
  form->x = static_cast<std::uint8_t>(x);
  form->y = static_cast<std::uint8_t>(y);
  form->state = FORM_SHOWN;
  con_gettext(x, y, x + w - 1, y + h - 1, saved);

  con_set_attr(form->attr);
  con_window(x, y, x + w - 1, y + h - 1);
  scr_box(1, 1, w, h, form->attr, form->title_attr, form->box_style, form->title);
  // A frame without interior has nothing to clear (an invalid window would
  // leave the frame's rectangle current and clear the frame).
  if (w >= 3 && h >= 3) {
    con_window(x + 1, y + 1, x + w - 2, y + h - 2);
    con_clrscr();
  }
  for (int i = 0; i < form->field_count; ++i) form_draw_field(form, i);
  scr_set_context(ctx);
  return 0;
}

int form_hide(Form* form) {
  if (!form || form->state != FORM_SHOWN) return 1;
  if (form->saved_screen) {
    con_puttext(form->x, form->y, form->x + form->width - 1, form->y + form->height - 1,
                form->saved_screen);
    std::free(form->saved_screen);
    form->saved_screen = nullptr;
  }
  form->state = FORM_LOADED;
  return 0;
}
