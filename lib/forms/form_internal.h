// Shared inner pieces of the forms module: sizes of the form object file's
// parts (the format is documented in form_file.cc), the decoder both loaders
// use, and the name comparison of field lookups. Not for use outside
// lib/forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "forms/form.h"

constexpr std::size_t kFormSignatureSize = 59;
constexpr std::size_t kFormHeaderSize = 92;
constexpr std::size_t kFieldRecordSize = 48;
constexpr std::size_t kFormHeaderEnd = kFormSignatureSize + kFormHeaderSize;  // 151
// The largest meaningful file: every field an FT_STRING of length 255 with an
// initial text and a template of 255 characters. The file reader reads no
// more than this.
constexpr std::size_t kFormMaxFileSize =
    kFormHeaderEnd + FORM_MAX_FIELDS * (kFieldRecordSize + 255 + 1 + 255);

// How an FT_STRING initial text is taken: a file's `length` bytes as they
// stand, or an image's text up to its first NUL with NULs after it.
enum class FormImageKind { kFile, kImage };

// Decodes a form object image into form. 0 (FORM_LOADED) or 1 (FORM_EMPTY,
// nothing left allocated).
int form_decode(Form* form, std::span<const std::uint8_t> image, FormImageKind kind);

// ASCII comparison without regard to case.
bool form_name_equal(const char* a, const char* b);
