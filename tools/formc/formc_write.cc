// Writing the description of a loaded form (format in formc.h): every member
// that compiling needs to give the form's bytes back, defaults left out.
#include <cstring>
#include <sstream>

#include "tools/formc/formc.h"
#include "tools/formc/formc_internal.h"

using namespace formc;

// The form's own members must all be written before the first [[field]], since TOML assigns the
// keys after such a header to that table. Members the reader requires, such as title, width,
// height, type and length, are written whatever their value.
std::string formc_decompile(const Form* form) {
  std::ostringstream o;
  o << "# Form description (compile with formc).\n";
  // The title may fill all 76 bytes without a terminator, so its length is bounded; the same goes
  // for the 8 bytes of a field's name.
  o << "title = " << quote(std::string(form->title, strnlen(form->title, 76))) << "\n";
  o << "width = " << int(form->width) << "\n";
  o << "height = " << int(form->height) << "\n";
  o << "attr = " << quote(attr_name(form->attr)) << "\n";
  o << "title_attr = " << quote(attr_name(form->title_attr)) << "\n";
  if (form->box_style >= 1 && form->box_style <= 3)
    o << "box = " << quote(kBoxes[form->box_style]) << "\n";
  else
    o << "box = " << int(form->box_style) << "\n";
  o << "current_field = " << int(form->current_field) << "\n";
  if (form->options) o << "options = " << bits_text(form->options, kOptionBits) << "\n";
  // One non-zero byte brings out all three, because the reader accepts a list of exactly three
  // values.
  if (form->reserved1 || form->reserved2 || form->reserved3)
    o << "reserved = [" << int(form->reserved1) << ", " << int(form->reserved2) << ", "
      << int(form->reserved3) << "]\n";
  for (int i = 0; i < form->field_count; ++i) {
    const FormField* f = form->fields[i];
    o << "\n[[field]]   # " << i + 1 << "\n";
    if (f->name[0]) o << "name = " << quote(std::string(f->name, strnlen(f->name, 8))) << "\n";
    o << "type = " << quote(f->type <= 7 ? kTypes[f->type] : "?") << "\n";
    o << "length = " << int(f->length) << "\n";
    if (f->decimals) o << "decimals = " << int(f->decimals) << "\n";
    if (f->style) {
      // A style without a name for this type is written as a number, which the reader takes for
      // any type.
      const char* sn = style_name(f->type, f->style);
      if (sn)
        o << "style = " << quote(sn) << "\n";
      else
        o << "style = " << int(f->style) << "\n";
    }
    o << "col = " << int(f->col) << "\n";
    o << "row = " << int(f->row) << "\n";
    for (int slot = 0; slot < 2; ++slot) {
      const FieldValue& lim = slot == 0 ? f->min : f->max;
      const std::uint8_t has = slot == 0 ? f->has_min : f->has_max;
      const char* key = slot == 0 ? "min" : "max";
      std::string v;
      // Tells whether a limit holds something even though its marker is off, so that such leftover
      // bytes are not lost.
      bool nonzero = false;
      if (f->type == FT_LONG) v = std::to_string(lim.lval), nonzero = lim.lval != 0;
      if (f->type == FT_DOUBLE) {
        v = double_text(lim.dval);
        std::uint64_t bits;
        // The bits are compared, not the value, because -0.0 == 0 holds although its bytes are not
        // all zero.
        std::memcpy(&bits, &lim.dval, sizeof bits);
        nonzero = bits != 0;
      }
      if (f->type == FT_DATE)
        v = date_text(lim.date, f->date_code[slot]), nonzero = lim.date || f->date_code[slot];
      // v is empty for types that have no limits; their marker byte can still be set and is then
      // written alone. An unset limit of zero is left out, as the reader gives that by default.
      if (v.empty() || (!has && !nonzero)) {
        if (has) o << "has_" << key << " = " << int(has) << "\n";
        continue;
      }
      o << key << " = " << v << "\n";
      // The reader sets the marker to 1 when it sees the limit, so other values need their own
      // line. A limit of 5 with marker 0 gives "min = 5" and "has_min = false"; with marker 1 the
      // first line is enough.
      if (has != 1) o << "has_" << key << " = " << (has ? std::to_string(has) : "false") << "\n";
    }
    o << "attr = " << quote(attr_name(f->attr)) << "\n";
    if (f->edit_attr) o << "edit_attr = " << quote(attr_name(f->edit_attr)) << "\n";
    if (f->flags) o << "flags = " << bits_text(f->flags, kFlagBits) << "\n";
    if (f->reserved) o << "reserved = " << int(f->reserved) << "\n";
    switch (f->type) {
      case FT_LONG:
        o << "value = " << f->value.lval << "\n";
        break;
      case FT_DOUBLE:
        o << "value = " << double_text(f->value.dval) << "\n";
        break;
      case FT_DATE:
        o << "value = " << date_text(f->value.date, f->date_code[2]) << "\n";
        break;
      case FT_FLAG:
        // Bytes above 1 are written as numbers, since true would bring them back as 1.
        if (f->value.flag <= 1)
          o << "value = " << (f->value.flag ? "true" : "false") << "\n";
        else
          o << "value = " << int(f->value.flag) << "\n";
        break;
      case FT_CHOICE: {
        o << "options = [";
        int count = 0;
        const std::string list = f->list ? f->list : "";
        std::size_t pos = 0;
        // Splits at the bars: a|b gives two options, and an empty list gives one empty option,
        // which the reader joins back into an empty text. Without a further bar, the length passed
        // to substr runs past the end and is cut to the rest.
        for (;;) {
          const std::size_t bar = list.find('|', pos);
          o << (count ? ", " : "") << quote(list.substr(pos, bar - pos));
          ++count;
          if (bar == std::string::npos) break;
          pos = bar + 1;
        }
        o << "]\n";
        // The stored count is written when it disagrees with the options just listed, so that the
        // reader can put it back over the one from the list.
        if (f->choice_count != count) o << "choice_count = " << int(f->choice_count) << "\n";
        o << "value = " << int(f->value.choice) << "\n";
        break;
      }
      case FT_TEXT:
        o << "text = " << quote(f->list ? f->list : "") << "\n";
        break;
      case FT_STRING: {
        if (f->templ) o << "template = " << quote(f->templ) << "\n";
        // The text, when the file would carry it: an initial text was read,
        // or it differs from what the template alone gives.
        bool differs = f->file_has_initial != 0;
        const std::size_t tlen = f->templ ? std::strlen(f->templ) : 0;
        for (std::size_t k = 0; !differs && k < f->length; ++k) {
          // The characters in " aA!#" count as blank places, and others stand for themselves. For
          // the template (##) the base is a bracket, two blanks and a bracket: that text is left
          // out, while (12) differs at the second place.
          const char base = k < tlen && !std::strchr(" aA!#", f->templ[k]) ? f->templ[k] : ' ';
          differs = f->value.text[k] != base;
        }
        if (differs) {
          std::string t(f->value.text, f->length);
          while (!t.empty() && t.back() == ' ') t.pop_back();
          // Trailing blanks can go because the reader pads the text to the field's length. A text
          // that is all blanks is still written, as an empty one, since its presence sets the
          // marker.
          o << "text = " << quote(t) << "\n";
        }
        // The reader sets this marker to 1 when it finds a text, so just the values above 1 need a
        // line of their own.
        if (f->file_has_initial > 1) o << "has_initial = " << int(f->file_has_initial) << "\n";
        if (f->templ && f->has_template > 1)
          o << "has_template = " << int(f->has_template) << "\n";
        break;
      }
    }
  }
  return o.str();
}
