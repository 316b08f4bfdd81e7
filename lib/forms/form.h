// Forms: the form model, the form object file, field values, form values and
// records.
//
// A Form describes a data-entry screen and, at the same time, a database
// record: a framed area holding typed fields at fixed positions. Forms are
// compiled elsewhere into form object files (".CFO"); this module loads them
// from a file found by name and search path or from an image in memory,
// writes them back, converts values to and from text, checks values against
// their fields, stores and reads values and packs them into records.
//
// The byte layout of the form object file is documented once, in
// form_file.cc. The record layout is documented in form_record.cc.
//
// Ownership: the Form record itself belongs to the caller (keep it as a local
// or static record, zero-initialised: `Form f{};` is FORM_EMPTY). The loaders
// and the builder (form_build.h) allocate every FormField (with new), every
// text buffer, template and list (with new[]); form_free releases them and the
// saved screen area, which form_show allocates with std::malloc.
//
// Results: 0 success, 1 failure unless said otherwise. Field numbers are
// 1-based everywhere except form_draw_field, which takes a 0-based index.
// Nothing here prints or logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "screen/screen.h"  // ColorAttr, BoxStyle

// Version 3.2: major in the high four bits, minor in the low four bits.
constexpr std::uint8_t LIB_VERSION = 0x32;

constexpr int FORM_MAX_FIELDS = 128;

// Field types (the `type` byte of a field).
using FieldType = std::uint8_t;
constexpr FieldType FT_LONG = 1;    // signed 32-bit, 4 record bytes
constexpr FieldType FT_DOUBLE = 2;  // IEEE 754 double, 8 record bytes
constexpr FieldType FT_STRING = 3;  // text of at most `length` chars, `length` bytes
constexpr FieldType FT_DATE = 4;    // day number, 2 record bytes
constexpr FieldType FT_FLAG = 5;    // 0 or 1, 1 record byte
constexpr FieldType FT_CHOICE = 6;  // 1-based option number, 1 record byte
constexpr FieldType FT_TEXT = 7;    // fixed text shown right-aligned, no record bytes

// Field flag bits (`flags`). Bits 5-15 are not used and may hold anything.
constexpr std::uint16_t FF_READONLY = 0x0001;      // editor: value cannot be changed
constexpr std::uint16_t FF_HIDDEN = 0x0002;        // drawn invisible (background as foreground)
constexpr std::uint16_t FF_DISPLAY_ONLY = 0x0004;  // no value: not in records, not settable
constexpr std::uint16_t FF_SKIP = 0x0008;          // editor: never entered
constexpr std::uint16_t FF_ENTER_ONLY = 0x0010;    // editor: text taken only on Enter or click

// Form states (`state`).
constexpr std::uint8_t FORM_EMPTY = 0;
constexpr std::uint8_t FORM_LOADED = 1;
constexpr std::uint8_t FORM_SHOWN = 2;

// Editing options of form_set_option (lib/formedit) and the `options` bits.
constexpr int FORM_EDITABLE = 1;                      // clears bit 0
constexpr int FORM_VIEW_ONLY = 2;                     // sets bit 0
constexpr int FORM_EXIT_KEYS = 9;                     // clears bit 1
constexpr int FORM_NO_EXIT_KEYS = 10;                 // sets bit 1
constexpr std::uint8_t FORM_OPT_VIEW_ONLY = 0x01;     // `options` bit 0
constexpr std::uint8_t FORM_OPT_NO_EXIT_KEYS = 0x02;  // `options` bit 1

// Date styles (`style` of FT_DATE). The parser reads every style other than
// DATE_DMY as month first; the formatter writes every style other than
// DATE_MDY as day first.
constexpr int DATE_DMY = 1;  // DD.MM.YY
constexpr int DATE_MDY = 2;  // MM.DD.YY

// Relative-date codes allowed in the min, max and value words of an FT_DATE
// field in a form object file; the loaders replace them by real day numbers.
constexpr std::uint16_t DATE_CODE_YESTERDAY = 0xFFFD;
constexpr std::uint16_t DATE_CODE_TODAY = 0xFFFE;
constexpr std::uint16_t DATE_CODE_TOMORROW = 0xFFFF;

// Flag styles (`style` of FT_FLAG); any other style has no texts.
constexpr int FLAG_TRUE_FALSE = 1;  // "TRUE"/"T", "FALSE"/"F"
constexpr int FLAG_YES_NO = 2;      // "YES"/"Y", "NO"/"N"
constexpr int FLAG_ON_OFF = 3;      // "ON"/"1", "OFF"/"0"

// The 8-byte value through which values pass between forms, programs and the
// database. For FT_STRING, `text` refers to NUL-terminated text: when a value
// is stored it is the new text (copied by the form); when a value is read it
// must refer to the caller's buffer of at least `length` + 1 bytes.
union FieldValue {
  std::int32_t lval;    // FT_LONG
  double dval;          // FT_DOUBLE
  char* text;           // FT_STRING
  std::uint16_t date;   // FT_DATE: day number
  std::uint8_t flag;    // FT_FLAG: 0 or 1
  std::uint8_t choice;  // FT_CHOICE: 1-based option number
};
static_assert(sizeof(FieldValue) == 8);

struct Form;

// Callback slots of a Form. Field numbers are 1-based.
// on_validate: non-zero accepts the proposed value, 0 refuses it.
using FormValidateFn = int (*)(Form* form, int field, const FieldValue* value);
// on_help: F1 in the field editor; no result.
using FormHelpFn = void (*)(Form* form, int field);
// on_fkey: key number 2..12 for F2..F12; 0 carry on, 1 end keeping values,
// 2 end discarding them, 3 carry on after rebuilding the edit text.
using FormFKeyFn = int (*)(Form* form, int field, int key);
// on_activate: an enterable FT_TEXT field; 0 carry on, 1 end keeping values,
// 2 end discarding them, 3 back to the previous field (after a click).
using FormActivateFn = int (*)(Form* form, int field);

// One field: the 48-byte field record of the file, decoded, then what the
// loader adds. Limits and value are laid out by type (see form_file.cc).
struct FormField {
  char name[9];               // NUL-terminated, up to 8 chars; empty = unnamed
  std::uint8_t type;          // FieldType; other values are invalid
  std::uint8_t length;        // width; FT_STRING: capacity of the text
  std::uint8_t decimals;      // FT_DOUBLE: digits after the point
  std::uint8_t style;         // FT_DATE: DATE_*; FT_FLAG: FLAG_*
  std::uint8_t col;           // 1-based column inside the frame
  std::uint8_t row;           // 1-based row inside the frame
  std::uint8_t has_min;       // non-zero: min applies
  std::uint8_t has_max;       // non-zero: max applies
  std::uint8_t has_initial;   // FT_STRING: initial text (or template literal) present
  std::uint8_t has_template;  // FT_STRING: a template follows the record
  std::uint8_t reserved;
  FieldValue min;  // lval (FT_LONG), dval (FT_DOUBLE), date (FT_DATE)
  FieldValue max;
  ColorAttr attr;             // colour of the field's text
  ColorAttr edit_attr;        // colour while edited; 0 keeps attr
  std::uint16_t flags;        // FF_* bits
  FieldValue value;           // FT_STRING: text refers to the field's buffer
                              // of length + 1 bytes, owned by the form
  std::uint8_t choice_count;  // FT_CHOICE: number of options
  char* list;                 // FT_CHOICE: options separated by '|'; FT_TEXT: the text
  char* templ;                // FT_STRING: NUL-terminated template, or null
  // What the file held where the loader changes the record, so that a
  // loaded form is written back as it was read (form_save).
  std::uint8_t file_has_initial;  // has_initial as stored in the file
  std::uint16_t date_code[3];     // FT_DATE: relative-date code of min, max,
                                  // value in the file, or 0 (storing a value
                                  // clears date_code[2])
};

struct Form {
  // The 92-byte form header, in file order.
  std::uint16_t field_count;  // at most FORM_MAX_FIELDS
  ColorAttr attr;             // frame and interior
  std::uint8_t reserved1;
  char title[77];       // NUL-terminated
  std::uint8_t x;       // screen column of the top-left corner, set when shown
  std::uint8_t y;       // screen row of the top-left corner, set when shown
  std::uint8_t height;  // rows, frame included
  std::uint8_t width;   // columns, frame included
  BoxStyle box_style;
  ColorAttr title_attr;
  std::uint8_t current_field;  // 1-based field where editing starts
  std::uint8_t state;          // FORM_EMPTY, FORM_LOADED, FORM_SHOWN
  std::uint8_t reserved2;
  std::uint8_t options;  // FORM_OPT_* bits
  std::uint8_t reserved3;
  // In memory only.
  FormField* fields[FORM_MAX_FIELDS];  // field k is fields[k - 1]
  FormValidateFn on_validate;
  FormHelpFn on_help;
  FormFKeyFn on_fkey;
  FormActivateFn on_activate;
  std::uint8_t* saved_screen;  // width * height * 2 bytes while FORM_SHOWN (std::malloc)
};

// ---------------------------------------------------------------------------
// Loading, lookup, release (form_file.cc, form_load.cc).

// Both loaders start by emptying the form without releasing anything: pass a
// FORM_EMPTY form (a loaded one must be freed first or its fields are lost).
//
// Finds the form object file for name and loads it. The search: the name as
// given, with base name "ZOLFORM" and extension ".CFO" when missing; if the
// name has a drive or directory, nothing else; otherwise the directory of
// "FORMS", then the current directory and each directory of "PATH". Names
// are matched without regard to case. 0 on success (FORM_LOADED), 1 on any
// failure (FORM_EMPTY, field_count 0, nothing left allocated).
int form_load(Form* form, const char* name);
// Loads a form from the size bytes of a form object image (signature first).
// The image is not kept. Results as form_load.
int form_load_image(Form* form, const void* image, std::size_t size);
// 1-based number of the first named field whose name equals name without
// regard to case, or 0. When out is given it receives the same result, except
// on a FORM_EMPTY form (result 0, out untouched).
int form_find_field(const Form* form, const char* name, int* out = nullptr);
// 0 when a FORM_LOADED or FORM_SHOWN form has been released (a shown form is
// first taken off the screen), 1 when it was FORM_EMPTY.
int form_free(Form* form);
// Takes a shown form off the screen (form_hide), then releases every field
// and buffer and the saved screen, leaving FORM_EMPTY with field_count 0.
void form_release(Form* form);

// Writes the form as a form object file image into *out (replacing its
// contents) or into the file at path. Fields are written as they are now:
// values, limits (relative-date codes where the file held them), templates,
// lists and, for FT_STRING, the text as initial text when it differs from
// what the template alone gives or the file carried one. Reserved bytes are
// written as the form holds them; x, y, state and the bytes the format
// leaves unused (after a NUL, unused limit and value bytes) as 0. So a form
// loaded from a file writes back the file's significant bytes. 1 when the form is FORM_EMPTY, holds
// more than FORM_MAX_FIELDS fields, a field of invalid type or a template or list longer than 255
// characters, or the file cannot be written.
int form_save_image(const Form* form, std::vector<std::uint8_t>* out);
int form_save(const Form* form, const char* path);

// ---------------------------------------------------------------------------
// Field values (form_value.cc). Texts are returned in buffers of their own
// that the next call of the same operation overwrites.

// Day number of a DD.MM.YY / MM.DD.YY text (separators '.' or '/') or of
// "TODAY", "TOMORROW", "YESTERDAY"; 0 when the text is not a valid date.
std::uint16_t date_parse(const char* text, int style);
// The 8-character text of day number day ("DD.MM.YY", or "MM.DD.YY" for
// DATE_MDY).
const char* date_format(std::uint16_t day, int style);
// The calendar date of day number day (year with its century); false for
// day 0, which is not a date.
bool date_civil(std::uint16_t day, int* year, int* month, int* dom);
// The day number of a calendar date from 1 January 1900 to 5 June 2079; 0
// when there is no such date or it lies outside that range.
std::uint16_t date_from_civil(int year, int month, int dom);
// 1 true, 0 false, 2 not a flag text of that style.
int flag_parse(const char* text, int style);
// The true or false text of the style; FLAG_ON_OFF gives "1"/"0" when length
// is 1; other styles give "+++++"/"-----".
const char* flag_format(int value, int style, int length);
// Item n (0-based) of list, items separated by sep; empty when there is none.
const char* choice_item(int n, char sep, const char* list);
// True when the value is acceptable for the field (width and limits).
bool field_check(const FieldValue* value, const FormField* field);
// Display text of the field's current value (at most 131 characters).
const char* field_format(const FormField* field);

// ---------------------------------------------------------------------------
// Form values and records (form_record.cc, form_draw.cc).

// Stores a value: 1 when the form is FORM_EMPTY, the number is out of range,
// the field is FF_DISPLAY_ONLY or FT_TEXT or of invalid type, field_check or
// on_validate refuses it; else 0 (and a shown field is redrawn).
int form_set_value(Form* form, int field, const FieldValue* value);
// Reads a value (FT_STRING: copied into value->text). 0, or 1 as for
// form_set_value; FT_TEXT gives 0 and leaves *value untouched.
int form_get_value(const Form* form, int field, FieldValue* value);
// 1 when no field has that name, else form_get_value of it.
int form_get_value_by_name(const Form* form, const char* name, FieldValue* value);
// Copies the chosen option's text of an FT_CHOICE field into buf (size bytes,
// cut to fit and always NUL-terminated). 1 when the form is FORM_EMPTY, the
// number is out of range, the field is not FT_CHOICE or size is 0.
int form_choice_text(const Form* form, int field, char* buf, std::size_t size);
// Record size in bytes, or -1 when the form is FORM_EMPTY or a stored field
// has an invalid type.
int form_record_size(const Form* form);
// Packs the values into rec (at least form_record_size bytes). 0, or 1 as
// for form_record_size (bytes before an invalid field are already written).
int form_to_record(const Form* form, std::uint8_t* rec);
// Stores each field's value from rec through form_set_value (refused values
// leave their field as it was). 0, or 1 as for form_record_size.
int form_from_record(Form* form, const std::uint8_t* rec);
// The same without the checks: each value stored as the record holds it
// (a reader that shows records as they are, where a refused value would
// otherwise leave the previous record's in its field).
int form_from_record_unchecked(Form* form, const std::uint8_t* rec);
// Draws field index (0-based) of a FORM_SHOWN form; else does nothing.
void form_draw_field(const Form* form, int index);
// The colour a field's text is drawn in: its attr, or for an FF_HIDDEN field
// its background colour on itself.
ColorAttr form_field_colour(const FormField* field);

// ---------------------------------------------------------------------------
// Showing and hiding (form_show.cc).

// Shows a FORM_LOADED form with its frame's top-left corner at screen column
// x, row y: saves the screen under it, draws frame, title, a cleared interior
// and every field, and leaves window, attribute and cursor as they were. The
// form must fit in the current window's size counted from (1, 1) (show forms
// while the whole screen is the current window).
// Returns 0 (form now FORM_SHOWN, x and y stored), or 1 when the form is not
// FORM_LOADED, does not fit, or no memory is left for the saved screen; the
// screen and the form are then unchanged.
int form_show(Form* form, int x, int y);

// Takes a FORM_SHOWN form off the screen, putting back what lay beneath, and
// releases the saved screen. Returns 0 (form now FORM_LOADED), or 1 when the
// form is not shown.
int form_hide(Form* form);
