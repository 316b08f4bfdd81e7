// dbfimport: copies a dBASE III+ table into a new ZOL database whose record
// layout is a form.
//
//   dbfimport <dBASE III+ database> <ZOL form name> <ZOL DB name>
//   dbfimport --key FIELD[^] [--key FIELD[^] ...] <table> <form> <database>
//   --partial (with either): a table not read whole still makes a database
//   where none of that name exists
//
// The table's extension is replaced by ".dbf" (found without regard to case);
// the form name goes to form_load, the database name to db_create. Without
// options the key fields are chosen in a menu; with --key they are given in
// key order ('^' marks a descending field) and no menu is shown.
//
// Argument and file errors (a damaged first record among them) are written
// to standard output before the screen is built, with exit status 1.
// Problems found during the load are written after the screen has been
// taken down, followed by the summary of a database that was written.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"
#include "dbfimport/import.h"
#include "platform/hostfile.h"
#include "platform/platform.h"

namespace {

void usage(const char* prog);
void help();
bool parse_options(int argc, char** argv, int* first, std::vector<std::string>* keys, bool* partial,
                   int* status);
int check_keys(const DbfTable& t, const std::vector<std::string>& wanted,
               std::vector<std::string>* names);
int report(const ImportOutcome& out, const ImportJob& job);

std::string prog_name;

void usage(const char* prog) {
  std::printf("Usage: %s <dBASE III+ database> <ZOL form name> <ZOL DB name>\n", prog);
}

void help() {
  CmdHelp h;
  h.usage = {"<dBASE III+ database> <ZOL form name> <ZOL DB name>",
             "--key FIELD[^] [--key FIELD[^] ...] <dBASE III+ database> <ZOL form name> <ZOL DB name>"};
  h.about =
      "Copies a dBASE III+ table into a new ZOL database: the data file <ZOL DB name>.cdb and "
      "the index file <ZOL DB name>.cix. The form (.CFO, looked for as given, in the directory "
      "of FORMS, the current directory and PATH) defines the records; table fields are matched "
      "to form fields by name. Without --key the key fields are picked in a menu (Enter: next "
      "key field, again: descending, again: not a key; PgUp imports; Esc asks before quitting).";
  h.options = {{"--key FIELD[^]", "a key field, in key order; FIELD^ sorts descending. With --key "
                                  "no menu is shown and no terminal is needed"},
               {"--partial", "where no database of that name exists, a table that is damaged or "
                             "ends early, or has records that cannot be stored, still makes one of "
                             "the records read; the summary names the records missing. A database "
                             "of that name is never replaced by such an import"},
               CMD_HELP_OPTION,
               CMD_VERSION_OPTION};
  h.statuses = {{"0", "every record was stored (or the menu was left with Esc)"},
                {"1", "bad arguments, a file that cannot be opened or read, a table damaged or "
                      "ending early, records that could not be stored (no database is replaced "
                      "then), or no terminal for the menu"},
                CMD_KEY_SCRIPT_STATUS,
                {"3", "the key script ran out while the program waited for a key"}};
  std::fputs(cmd_help_text(prog_name, h).c_str(), stdout);
}

bool starts_with(const char* s, const char* p) { return std::strncmp(s, p, std::strlen(p)) == 0; }

// Reads the options before the three arguments. Returns false when the
// program is to end at once with *status (help, or a bad option).
bool parse_options(int argc, char** argv, int* first, std::vector<std::string>* keys, bool* partial,
                   int* status) {
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "-h") == 0) {
    help();
    *status = 0;
    return false;
  }
  while (i < argc && starts_with(argv[i], "--")) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0) {
      help();
      *status = 0;
      return false;
    }
    if (std::strcmp(a, "--version") == 0) {
      std::fputs(cmd_version_line(prog_name).c_str(), stdout);
      *status = 0;
      return false;
    }
    if (std::strcmp(a, "--key") == 0 || starts_with(a, "--key=")) {
      const char* v = a[5] == '=' ? a + 6 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!v || !*v || std::strcmp(v, "^") == 0) {
        std::printf("The option --key needs a field name\n");
        *status = 1;
        return false;
      }
      keys->push_back(v);
      ++i;
      continue;
    }
    if (std::strcmp(a, "--partial") == 0) {
      *partial = true;
      ++i;
      continue;
    }
    if (std::strcmp(a, "--") == 0) {
      ++i;
      break;
    }
    std::printf("Unknown option %s\n", a);
    usage(prog_name.c_str());
    *status = 1;
    return false;
  }
  *first = i;
  return true;
}

bool same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return *a == *b;
}

// Turns the --key names into the key name list: each must name a listed,
// usable field (names compared after the cut to 8 characters, case ignored)
// and appear once. Returns 0, or 1 after writing why not.
int check_keys(const DbfTable& t, const std::vector<std::string>& wanted,
               std::vector<std::string>* names) {
  if (wanted.size() > DBF_MAX_KEYS) {
    std::printf("More than %d key fields are not permitted.\n", DBF_MAX_KEYS);
    return 1;
  }
  std::vector<int> used;
  for (const std::string& w : wanted) {
    std::string name = w;
    const bool descending = !name.empty() && name.back() == '^';
    if (descending) name.pop_back();
    if (name.size() > 8) name.resize(8);
    int found = -1;
    for (int i = 0; i < t.listed_count && found < 0; ++i)
      if (same_name(t.fields[i].name, name.c_str())) found = i;
    if (found < 0) {
      std::printf("The dBASE file has no field %s among its first %d.\n", name.c_str(),
                  DBF_LISTED_FIELDS);
      return 1;
    }
    if (t.fields[found].type == DBF_UNUSABLE) {
      std::printf("The field %s cannot be part of the key.\n", t.fields[found].name);
      return 1;
    }
    for (int u : used)
      if (u == found) {
        std::printf("The field %s is given twice as a key field.\n", t.fields[found].name);
        return 1;
      }
    used.push_back(found);
    names->push_back(std::string(t.fields[found].name) + (descending ? "^" : ""));
  }
  return 0;
}

// Closing messages after the screen is down, then the summary; the exit
// status.
int report(const ImportOutcome& out, const ImportJob& job) {
  if (out.aborted) return 0;
  if (!out.refusal.empty()) {
    std::fputs(out.refusal.c_str(), stdout);
    return 1;
  }
  const bool lacking = !import_whole(out) && !out.write_failed;  // the table fell short
  auto not_written = [&] {
    std::printf("The database %s was not written; a database of that name is as it was.\n", job.db_name);
    if (lacking && !out.older && !job.partial)
      std::printf("With --partial the records that could be read are written to a new database.\n");
  };
  if (!out.locked.empty()) {
    std::printf("%s.\n", out.locked.c_str());
    not_written();
    return 1;
  }
  int status = 0;
  if (out.damaged_record) {
    std::printf("The dBASE file %s is damaged: record %lld does not start with a blank or '*',\n"
                "so its records are not where its header says.\n",
                job.table_path, static_cast<long long>(out.damaged_record));
    status = 1;
  }
  if (out.table_short) {
    std::printf("The dBASE file ended after %lld of its %lu records.\n",
                static_cast<long long>(out.loaded),
                static_cast<unsigned long>(job.table.record_count));
    status = 1;
  }
  if (out.refused_records) {
    std::printf("%ld records could not be stored in the ZOL database.\n",
                static_cast<long>(out.refused_records));
    status = 1;
  }
  if (out.write_failed) {
    std::printf("Writing the ZOL database %s failed.\n", job.db_name);
    status = 1;
  }
  if (out.create_failed) {
    if (!out.reason.empty()) std::printf("%s.\n", out.reason.c_str());
    std::printf("Can't create the ZOL database %s\n", job.db_name);
    return 1;
  }
  if (!out.in_place) {
    if (!out.reason.empty()) std::printf("%s.\n", out.reason.c_str());
    not_written();
    return 1;
  }
  if (!out.set_aside.empty())
    std::printf("A save journal of no database was beside the new one; it was set aside as %s.\n",
                out.set_aside.c_str());
  std::fputs(out.summary.c_str(), stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  prog_name = host_path_split(argc > 0 ? argv[0] : "dbfimport").name;
  std::vector<std::string> wanted_keys;
  int first = 1, status = 0;
  bool partial = false;
  if (!parse_options(argc, argv, &first, &wanted_keys, &partial, &status)) return status;
  if (argc - first != 3) {
    usage(prog_name.c_str());
    return 1;
  }
  const char* table_arg = argv[first];
  const char* form_arg = argv[first + 1];

  static ImportJob job{};
  job.db_name = argv[first + 2];
  job.partial = partial;
  PathParts parts = host_path_split(table_arg);
  parts.ext = ".dbf";
  static std::string table_path;
  job.dbf = host_fopen(host_path_join(parts), "rb", &table_path);
  job.table_path = table_path.c_str();
  if (!job.dbf) {
    std::printf("Can't find that file!\n");
    return 1;
  }
  static char iobuf[1 << 20];
  std::setvbuf(job.dbf, iobuf, _IOFBF, sizeof iobuf);

  static Form form{};
  job.form = &form;
  if (form_load(&form, form_arg) != 0) {
    std::fclose(job.dbf);
    std::printf("Can't open the ZOL form file (.CFO)\n");
    return 1;
  }

  long found = 0;
  const DbfHeaderResult hr = dbf_read_header(job.dbf, &job.table, &found);
  if (hr != DBF_OK) {
    std::fputs(dbf_header_message(hr, found).c_str(), stdout);
    std::fclose(job.dbf);
    form_free(&form);
    return 1;
  }
  if (!dbf_first_record_sound(job.dbf, job.table)) {
    std::printf("The dBASE file %s is damaged: record 1 does not start with a blank or '*',\n"
                "so its records are not where its header says.\n",
                job.table_path);
    std::fclose(job.dbf);
    form_free(&form);
    return 1;
  }
  import_match_fields(&job.table, &form);

  ImportOutcome out;
  if (wanted_keys.empty()) {
    std::fflush(stdout);
    if (plat_init_auto() != 0) {
      // No terminal and no key script: the menu could only end at once.
      plat_shutdown();
      std::printf("dbfimport needs a terminal for the key menu; give the key with --key to run "
                  "without one.\n");
      std::fclose(job.dbf);
      form_free(&form);
      return 1;
    }
    out = import_interactive(&job);
    plat_shutdown();
  } else {
    std::vector<std::string> names;
    if (check_keys(job.table, wanted_keys, &names) != 0) {
      std::fclose(job.dbf);
      form_free(&form);
      return 1;
    }
    std::vector<const char*> keys;
    for (const std::string& n : names) keys.push_back(n.c_str());
    keys.push_back(nullptr);
    const bool screen = plat_stdout_is_terminal() != 0;
    if (screen) {
      std::fflush(stdout);
      plat_init_auto();
    }
    out = import_batch(&job, keys.data(), screen, screen ? nullptr : stderr);
    if (screen) plat_shutdown();
  }
  std::fclose(job.dbf);
  return report(out, job);
}
