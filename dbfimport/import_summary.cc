// The closing summary of an import (import.h), for example:
//
//   3 records imported into out.cdb and out.cix.
//   Records 4 and 5 of the table are missing from the database.   (--partial)
//   3 values did not fit their form fields; those fields took their initial
//   values in those records:
//     NAME      1 value, first in record 2
//     POP       2 values, first in record 2
//   2 values could not be given to form fields of another type; those fields
//   took their initial values in those records:
//     BORN      2 values (a long field), first in record 1
//   Fields of the table not imported:
//     NOTES     a memo field
//     CUSTOMER  its name is that of field 2 after the cut to 8 characters
//     ZIP       the form has no field of that name
//     F21       past the first 20 fields
#include <cstdio>
#include <cstring>

#include "dbfimport/import.h"
#include "db/db.h"

namespace {

const char* type_name(int type) {
  switch (type) {
    case FT_LONG: return "long";
    case FT_DOUBLE: return "double";
    case FT_STRING: return "string";
    case FT_DATE: return "date";
    case FT_FLAG: return "flag";
    case FT_CHOICE: return "choice";
    default: return "text";
  }
}

std::string padded(const char* name) {
  std::string s = dbf_escape_bytes(name);
  if (s.size() < 9) s.resize(9, ' ');
  return "  " + s + " ";
}

std::string counted(std::int64_t n) { return std::to_string(n) + (n == 1 ? " value" : " values"); }

std::string values(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " value " : " values ");
}

// Why listed field i was not imported, or "" when it was.
std::string not_imported(const DbfTable& t, const Form* form, int i) {
  const DbfField& d = t.fields[i];
  if (d.type == DBF_UNUSABLE) {
    if (d.letter == 'M') return "a memo field";
    return "its type " + dbf_escape_bytes(std::string(1, d.letter)) + " cannot be imported";
  }
  if (d.form_field != 0) {
    if (import_field_takes_values(form, d.form_field)) return "";
    return "its form field is display-only and holds no values";
  }
  if (!d.name[0]) return "it has no name";
  const int found = form_find_field(form, d.name);
  if (found == 0) return "the form has no field of that name";
  for (int j = 0; j < i; ++j)
    if (t.fields[j].form_field == found)
      return "its name is that of field " + std::to_string(j + 1) +
             " after the cut to 8 characters";
  return "the form has no field of that name";
}

}  // namespace

bool import_whole(const ImportOutcome& out) {
  return !out.write_failed && out.refused_records == 0 && out.damaged_record == 0 && !out.table_short;
}

std::string import_missing_line(const ImportOutcome& out) {
  if (out.missing.empty()) return "";
  std::int64_t count = 0;
  for (const ImportGap& g : out.missing) count += g.last - g.first + 1;
  std::string s = count == 1 ? "Record " : "Records ";
  constexpr std::size_t kShown = 8;  // gaps named; the rest are counted
  for (std::size_t i = 0; i < out.missing.size() && i < kShown; ++i) {
    const ImportGap& g = out.missing[i];
    if (i > 0) s += i + 1 == out.missing.size() ? " and " : ", ";
    s += std::to_string(g.first);
    if (g.last > g.first) s += (g.last == g.first + 1 ? " and " : " to ") + std::to_string(g.last);
  }
  if (out.missing.size() > kShown) {
    std::int64_t rest = 0;
    for (std::size_t i = kShown; i < out.missing.size(); ++i) rest += out.missing[i].last - out.missing[i].first + 1;
    s += " and " + std::to_string(rest) + " more";
  }
  return s + (count == 1 ? " of the table is" : " of the table are") + " missing from the database.\n";
}

std::string import_summary(const ImportJob& job, const ImportOutcome& out) {
  const DbfTable& t = job.table;
  std::string data, index;
  db_file_paths(job.db_name, &data, &index);
  std::string s = std::to_string(out.loaded - out.refused_records) +
                  (out.loaded - out.refused_records == 1 ? " record" : " records") +
                  " imported into " + data + " and " + index + ".\n";
  s += import_missing_line(out);

  // Values not stored, by kind: the count over all fields, then per field.
  std::int64_t refused = 0, skipped = 0;
  std::string refused_lines, skipped_lines;
  for (int i = 0; i < t.listed_count; ++i) {
    const ImportFieldTally& c = out.tally[i];
    const DbfField& d = t.fields[i];
    refused += c.refused;
    skipped += c.skipped;
    if (c.refused)
      refused_lines += padded(d.name) + counted(c.refused) + ", first in record " +
                       std::to_string(c.refused_first) + "\n";
    if (c.skipped) {
      const int type = job.form->fields[d.form_field - 1]->type;
      skipped_lines += padded(d.name) + counted(c.skipped) + " (a " + type_name(type) +
                       " field), first in record " + std::to_string(c.skipped_first) + "\n";
    }
  }
  if (refused)
    s += values(refused) + (refused == 1 ? "did not fit its form field; that field took its "
                                           "initial value in that record:\n"
                                         : "did not fit their form fields; those fields took "
                                           "their initial values in those records:\n") +
         refused_lines;
  if (skipped)
    s += values(skipped) +
         (skipped == 1 ? "could not be given to a form field of another type; that field took "
                         "its initial value in that record:\n"
                       : "could not be given to form fields of another type; those fields took "
                         "their initial values in those records:\n") +
         skipped_lines;

  std::string left;
  for (int i = 0; i < t.field_count; ++i) {
    const std::string why = i < t.listed_count
                                ? not_imported(t, job.form, i)
                                : "past the first " + std::to_string(DBF_LISTED_FIELDS) + " fields";
    if (!why.empty()) left += padded(t.fields[i].name) + why + "\n";
  }
  if (!left.empty()) s += "Fields of the table not imported:\n" + left;
  return s;
}
