// The problem-report program: its built-in form, its callbacks and its report
// and mail files. main.cc runs the flow; the pieces are here so that tests can
// drive them one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "forms/form.h"

// Size of the built-in form object image and of its record.
constexpr std::size_t SPR_IMAGE_SIZE = 1845;
constexpr int SPR_RECORD_SIZE = 962;

// File names. The report file is written, encoded and deleted under one
// spelling, the one the mail file's begin line names.
constexpr const char* SPR_REPORT_FILE = "zol-spr.spr";
constexpr const char* SPR_MAIL_FILE = "zol-spr.uue";

// The recipient of reports: the environment variable SPR_RECIPIENT, or this.
constexpr const char* SPR_RECIPIENT_DEFAULT = "spr@zol-library.example";
const char* spr_recipient();

// The built-in form as a form object image (SPR_IMAGE_SIZE bytes), built from
// the field tables in spr_image.cc.
const std::vector<std::uint8_t>& spr_form_image();

// Callbacks of the form editor and of the notices.
int spr_idle_timeout(std::uint32_t count);
int spr_fkey(Form* form, int field, int n);
void spr_help(Form* form, int field);
int spr_validate(Form* form, int field, const FieldValue* value);

// Writes the report file: the form's record, then the size and bytes of the
// PROGRAM and PROJECT files when their fields name one. Returns 0, or 1 with
// *error set (no memory, the report file cannot be created or written, a
// named file cannot be read); the partial report file is then removed.
int spr_write_report(const Form* form, std::string* error = nullptr);
// Appends the size (signed 32-bit) and the bytes of the file named by path
// (cut at its first blank) to out: as many bytes as the size taken before the
// copy, even when the file grows meanwhile. Returns 0, or 1 when that file
// cannot be opened or read (nothing is appended when it cannot be opened).
int spr_append_file(const char* path, std::FILE* out);
// Uuencodes in_name into the text file out_name (lines ended by CR LF).
// Returns 0, or 1 when either file cannot be opened or the output cannot be
// written (a partial output file is removed).
int uu_encode_file(const char* in_name, const char* out_name);
