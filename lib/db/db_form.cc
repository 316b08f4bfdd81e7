// Finding a database's files and its form (db_form.h): a save journal
// beside them looked at first, the two text headers
// read for reading only and decoded by db_header.cc, the form of the
// database's name found beside it or by the form search, then vetted against
// the data file's record length and the index's key names; and key values
// typed by a user read into their fields.
//
// Steps:
//   db_read_headers, db_journal_problem, db_finish_save, db_load_form,
//   db_parse_key_value
//   static: read_prefix, shown_name
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "db/db_form.h"
#include "db/db_journal.h"
#include "db/db_lock.h"
#include "db/db_replace.h"
#include "forms/form.h"
#include "platform/hostfile.h"
#include "platform/platform.h"

namespace {

// Up to n bytes from the start of the file; the file's size in *size.
// False with the reason in *why when it cannot be opened or read, or is not
// a regular file (opened without waiting, so that a FIFO of the name is
// refused instead of waited for).
bool read_prefix(const std::string& path, std::size_t n, std::vector<std::uint8_t>* bytes,
                 long long* size, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) *why = std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) *why = "not a regular file";
  ok = ok && S_ISREG(st.st_mode);
  if (ok) {
    *size = static_cast<long long>(st.st_size);
    bytes->assign(n, 0);
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = read(fd, bytes->data() + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        *why = std::strerror(errno);
        ok = false;
      }
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    bytes->resize(got);
  }
  close(fd);
  return ok;
}

// A key name from the index header (code page 437) as UTF-8 for a message,
// control characters as '?'.
std::string shown_name(const char* name) {
  std::string s;
  for (const char* c = name; *c; ++c) {
    const auto b = static_cast<std::uint8_t>(*c);
    if (b < 0x20 || b == 0x7F) s += '?';
    else zol::append_utf8(s, plat_cp437_to_unicode(b));
  }
  return s;
}

}  // namespace

int db_read_headers(const std::string& path, DbFileHeaders* f, std::string* error,
                    std::size_t index_prefix) {
  *f = DbFileHeaders{};
  // A replacement of the files that a crash interrupted is finished first.
  if (db_replace_finish(path.c_str(), error) != 0) return 1;
  db_file_paths(path.c_str(), &f->data_path, &f->index_path);
  // A save that did not end comes before the headers: they may hold half
  // of it (a record count whose record never reached the disk). It is
  // looked at under the shared lock, so that a save in progress elsewhere
  // is waited for rather than taken for an interrupted one. Taking that
  // lock rolls back a save that can be, where this program may write the
  // files, and refuses any other journal at once (db_lock.h).
  if (struct stat js; lstat(jrn_path(f->data_path).c_str(), &js) == 0) {
    DbLockHold reader;
    std::uint8_t who = DB_ERR_NONE;
    if (reader.take(f->index_path.c_str(), DB_LOCK_SHARED, &who) != 0 && who != DB_ERR_FAILED) {
      *error = db_lock_message(path, who);
      return 1;
    }
    std::string why = db_lock_recover_reason();
    if (why.empty()) why = db_journal_problem(f->data_path);
    if (!why.empty()) {
      *error = why;
      return 1;
    }
  }
  std::vector<std::uint8_t> h;
  std::string why;
  if (!read_prefix(f->data_path, DB_DATA_HEADER, &h, &f->data_size, &why) ||
      !(why = db_data_header_decode(h, f->data_size, &f->data)).empty()) {
    *error = f->data_path + ": " + why;
    return 1;
  }
  if (index_prefix < static_cast<std::size_t>(DB_INDEX_HEADER)) index_prefix = DB_INDEX_HEADER;
  if (!read_prefix(f->index_path, index_prefix, &f->index_bytes, &f->index_size, &why) ||
      !(why = db_index_header_decode(f->index_bytes, &f->index)).empty()) {
    *error = f->index_path + ": " + why;
    return 1;
  }
  return 0;
}

std::string db_journal_problem(const std::string& data_path) {
  std::string data, index, why;
  db_file_paths(data_path.c_str(), &data, &index);
  // Read only, the recovery only looks: a journal there refuses, with why.
  return jrn_recover(data, index, true, &why) != 0 ? why : std::string();
}

int db_finish_save(const std::string& path, std::string* error) {
  std::string data, index;
  db_file_paths(path.c_str(), &data, &index);
  struct stat st;
  if (lstat(jrn_path(data).c_str(), &st) != 0) return 0;  // the usual case: no journal
  DbLockHold hold;
  std::uint8_t why = DB_ERR_NONE;
  // Held by another program, or no index file: the open that follows says so.
  if (hold.take(index.c_str(), DB_LOCK_EXCLUSIVE, &why) != 0) return 0;
  return jrn_recover(data, index, false, error) == JRN_DONE ? 0 : 1;
}

int db_load_form(const std::string& name, const std::string& db_path, Form* form, std::string* error) {
  DbFileHeaders f;
  if (db_read_headers(db_path, &f, error) != 0) return 1;
  std::string shown = name;  // the form file, as the messages name it
  if (!name.empty()) {
    if (form_load(form, name.c_str()) != 0) {
      *error = name + ": cannot load the form";
      return 1;
    }
  } else {
    // The form of the database's name: beside the database, then searched.
    PathParts parts = host_path_split(db_path);
    parts.ext = "";
    std::string beside = host_path_join(parts);
    bool loaded = form_load(form, beside.c_str()) == 0;
    shown = beside;
    if (!loaded && (!parts.dir.empty() || !parts.drive.empty())) {
      loaded = form_load(form, parts.name.c_str()) == 0;
      shown = parts.name;
    }
    shown += ".CFO";
    if (!loaded) {
      *error = parts.name + ".CFO: no such form beside the database or by the form search; give one with --form";
      return 1;
    }
  }
  int size = form_record_size(form);
  if (size != f.data.record_length) {
    *error = shown + ": records of " + std::to_string(size) + " bytes, the database's have " +
             std::to_string(f.data.record_length);
    form_free(form);
    return 1;
  }
  for (int j = 0; j < f.index.key_count; ++j) {
    int n = form_find_field(form, f.index.key_names[j]);
    const FormField* field = n ? form->fields[n - 1] : nullptr;
    if (!field || field->type == FT_TEXT || (field->flags & FF_DISPLAY_ONLY)) {
      *error = shown + ": no field " + shown_name(f.index.key_names[j]) + " for the key";
      form_free(form);
      return 1;
    }
  }
  return 0;
}

DbValueFault db_parse_key_value(FormField* f, const std::string& text) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  switch (f->type) {
    case FT_LONG: {
      long v = std::strtol(s, &end, 10);
      if (text.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return DB_VALUE_NOT_WHOLE;
      f->value.lval = static_cast<std::int32_t>(v);
      return DB_VALUE_OK;
    }
    case FT_DOUBLE: {
      double v = std::strtod(s, &end);
      if (text.empty() || *end != '\0' || !std::isfinite(v)) return DB_VALUE_NOT_NUMBER;
      f->value.dval = v;
      return DB_VALUE_OK;
    }
    case FT_STRING:
      if (text.size() > f->length) return DB_VALUE_TOO_LONG;
      std::memcpy(f->value.text, text.c_str(), text.size() + 1);
      return DB_VALUE_OK;
    case FT_DATE: {
      int y = 0, m = 0, dom = 0;
      char rest = 0;
      std::uint16_t d = 0;
      if (text.size() == 10 && std::sscanf(s, "%4d-%2d-%2d%c", &y, &m, &dom, &rest) == 3)
        d = date_from_civil(y, m, dom);
      else
        d = date_parse(s, f->style);
      if (d == 0) return DB_VALUE_NOT_DATE;
      f->value.date = d;
      return DB_VALUE_OK;
    }
    case FT_FLAG: {
      std::string upper = text;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      int v = flag_parse(upper.c_str(), f->style);
      if (v == 2) return DB_VALUE_NOT_FLAG;
      f->value.flag = static_cast<std::uint8_t>(v);
      return DB_VALUE_OK;
    }
    case FT_CHOICE: {
      for (int i = 0; i < f->choice_count; ++i)
        if (strcasecmp(choice_item(i, '|', f->list), s) == 0) {
          f->value.choice = static_cast<std::uint8_t>(i + 1);
          return DB_VALUE_OK;
        }
      long v = std::strtol(s, &end, 10);
      if (text.empty() || *end != '\0' || v < 1 || v > 255) return DB_VALUE_NOT_OPTION;
      f->value.choice = static_cast<std::uint8_t>(v);
      return DB_VALUE_OK;
    }
    default:
      return DB_VALUE_NO_KEY_TYPE;
  }
}
