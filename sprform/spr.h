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
// Returned printable: control characters (C0, DEL, C1) and bytes that are not
// UTF-8 are replaced by '?', so that a setting cannot drive the terminal.
constexpr const char* SPR_RECIPIENT_DEFAULT = "spr@zol-library.example";
std::string spr_recipient();

// Largest PROGRAM or PROJECT file a report takes, in bytes (64 MiB; the
// report's size word could hold up to 2 GiB - 1).
constexpr std::int64_t SPR_MAX_FILE_SIZE = std::int64_t{64} << 20;

// The file name a PROGRAM or PROJECT text (at most cap bytes) names: empty
// when the text is empty or starts with a blank; otherwise the whole text
// without its trailing blanks when something of that name exists, else the
// text up to its first blank (what follows is a remark).
std::string spr_field_path(const char* text, std::size_t cap);

// What a named PROGRAM or PROJECT file is, checked without opening anything
// but a regular file (a FIFO, device or directory is never opened).
enum SprFileCheck {
  SPR_FILE_OK,           // a regular file of at most SPR_MAX_FILE_SIZE bytes
  SPR_FILE_MISSING,      // nothing of that name
  SPR_FILE_NOT_REGULAR,  // a directory, FIFO, device or socket
  SPR_FILE_TOO_LARGE,    // above SPR_MAX_FILE_SIZE (a file that reports size 0, as
                         // under /proc, is read to its end to find out)
  SPR_FILE_UNREADABLE,   // reports size 0 and cannot be read
};
SprFileCheck spr_check_file(const std::string& name);

// The built-in form as a form object image (SPR_IMAGE_SIZE bytes), built from
// the field tables in spr_image.cc.
const std::vector<std::uint8_t>& spr_form_image();

// Callbacks of the form editor and of the notices.
int spr_idle_timeout(std::uint32_t count);
int spr_fkey(Form* form, int field, int n);
void spr_help(Form* form, int field);
int spr_validate(Form* form, int field, const FieldValue* value);

// Error texts below may hold two lines separated by '\n': what failed, then
// why ("zol-spr.spr is a directory.").
//
// Writes the report file: the form's record, then the size and bytes of the
// PROGRAM and PROJECT files when their fields name one. The file is always
// created new (O_CREAT | O_EXCL | O_NOFOLLOW): an earlier regular report file
// is unlinked first, so neither a symbolic link nor a second hard link of that
// name is written through; a link, directory, FIFO, device or socket under the
// name is refused and left alone. Returns 0, or 1 with *error set (no memory,
// the report file cannot be created or written, a named file cannot be read);
// a report file this call created is then removed.
int spr_write_report(const Form* form, std::string* error = nullptr);
// Appends the size (signed 32-bit) and the bytes of the file named by path
// (see spr_field_path) to out: as many bytes as the size taken before the
// copy, even when the file grows meanwhile; a file that reports size 0 (as
// under /proc) is read to its end. Returns 0, or 1 when that file is not a
// regular file, is above SPR_MAX_FILE_SIZE, or cannot be opened or read
// (nothing is appended when it cannot be opened or is refused).
int spr_append_file(const char* path, std::FILE* out);
// Uuencodes in_name into the text file out_name (lines ended by CR LF). The
// input must be a regular file and is opened without following a link or
// waiting on a FIFO. The output is written under a temporary name beside
// out_name and renamed over it only when complete, so a failure keeps an
// earlier out_name; a link, directory, FIFO, device or socket named out_name
// is refused and left alone. Returns 0, or 1 with *error set when either file
// cannot be opened or the output cannot be written (the temporary file is
// removed).
int uu_encode_file(const char* in_name, const char* out_name, std::string* error = nullptr);
// The whole save: spr_write_report, uu_encode_file (SPR_REPORT_FILE to
// SPR_MAIL_FILE), then the report file removed (only the one this call
// created). Returns 0, or 1 with *error set to the text for the user.
int spr_save_report(const Form* form, std::string* error);
