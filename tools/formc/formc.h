// Form descriptions: a readable TOML text for every member of a form object
// file, compiled into a form object image and recovered from one.
//
// A description (all members but `title`, `width`, `height` and each field's
// `type` and `length` may be left out; they then take the value shown):
//
//   title = "Customers"              # up to 76 characters
//   width = 60                       # columns, frame included
//   height = 20                      # rows, frame included
//   attr = "white on blue"           # frame and interior (a number works too)
//   title_attr = "yellow on blue"
//   box = "single"                   # single, double, blank, or a number
//   current_field = 1
//   options = []                     # "view-only", "no-exit-keys", or a number
//   reserved = [0, 0, 0]             # header bytes 3, 89 and 91
//
//   [[field]]
//   name = "NAME"                    # up to 8 characters; "" = unnamed
//   type = "string"                  # long double string date flag choice text
//   length = 30
//   decimals = 0
//   style = 0                        # date: "dmy", "mdy"; flag: "true-false",
//                                    # "yes-no", "on-off"; or a number
//   col = 2                          # inside the frame, from 1
//   row = 2
//   min = ...                        # typed like value; only when it applies
//   max = ...
//   has_min = true                   # only when it differs from "min given"
//   has_max = true
//   attr = "black on lightgray"      # default 0x70
//   edit_attr = 0                    # 0 keeps attr
//   flags = []                       # "readonly", "hidden", "display-only",
//                                    # "skip", "enter-only", or a number
//   value = ...                      # long: integer; double: float; date: a
//                                    # date (1992-03-01), "TODAY", "TOMORROW",
//                                    # "YESTERDAY" or a day number; flag:
//                                    # true/false; choice: option number
//   text = "..."                     # string: initial text; text: the text
//   template = "(###)###-####"       # string only
//   options = ["Small", "Large"]     # choice only
//   choice_count = 2                 # only when it differs from the options
//   reserved = 0                     # record byte 19
//   has_initial = 1                  # only when not 0/1 as the text implies
//   has_template = 1                 # only when not 0/1 as the template implies
//
// Texts are code page 437 in the form and UTF-8 in the description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forms/form.h"

struct DbfTable;

// Compiles a description into a form object image. source names the text in
// messages. Returns 0, or 1 with *error holding "source:line: member: what".
int formc_compile(const std::string& text, const std::string& source,
                  std::vector<std::uint8_t>* image, std::string* error);

// Writes the description of a loaded form. Compiling it gives the bytes
// form_save_image gives for the form.
std::string formc_decompile(const Form* form);

// A description with one field per listed field of the table, each on its own
// row behind a label, ready to compile whatever bytes the descriptors hold.
// Number fields take every number text of their dBASE width at its full value
// (N up to 9 wide without decimals: a long of that width; otherwise a double
// of width + decimals + 1, at most 255). Unusable fields (memo and others),
// fields past the listed ones, fields without a name and names an earlier
// field has get a comment saying why instead. title is UTF-8 (a
// command-line text or file name); what code page 437 lacks becomes '?'.
std::string formc_from_dbf(const DbfTable& table, const std::string& title);
