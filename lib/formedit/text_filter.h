// Named text filters: rewrite a string in place by a comma-separated list of
// filter names (trimming, squeezing or removing white space, changing letter
// case, cutting off a "!" comment), leaving text inside double quotes alone.
// Pure string work: no screen, no allocation visible to the caller.
#pragma once

// Filter bits, one per name (names are compared without regard to case).
enum TextFilterBits {
  TEXT_COLLAPSE = 0x01,   // "collapse": remove all white space outside quotes
  TEXT_COMPRESS = 0x02,   // "compress": white space outside quotes to single spaces
  TEXT_LTRIM = 0x04,      // "ltrim": remove leading white space
  TEXT_RTRIM = 0x08,      // "rtrim": remove trailing spaces
  TEXT_UPCASE = 0x10,     // "upcase": letters outside quotes to upper case
  TEXT_UNCOMMENT = 0x20,  // "uncomment": a "!" outside quotes ends the text
  TEXT_LOWERCASE = 0x40,  // "lowercase": letters outside quotes to lower case
};

// Filters `text` (NUL-terminated, modifiable) by the list `filters`, e.g.
// "ltrim,rtrim". The list is read item by item between commas and stops at
// the first empty item (end of list, ",," or a trailing comma); white space
// inside an item is ignored. A double quote outside the white-space skipping
// flips the quote state; quoted text keeps its case, blanks and "!".
// The result is never longer than the text. Texts of any length are filtered
// (the usual limit is 255 characters; longer ones are not cut).
// Returns 0 when the text was filtered, -1 when the list holds a name that
// is not a filter (the text is then unchanged). Null arguments give -1.
int text_filter(char* text, const char* filters);
