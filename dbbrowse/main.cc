// dbbrowse: looks at the records of a database that dbfimport made, one at
// a time in its form, in key order; lists them, finds them by key, edits,
// adds and deletes them.
//
//   dbbrowse DATABASE [--form FORM] [--read-only]
//
// The form is the one named like the database (beside it, then by the form
// search) unless --form names one. The database is opened for writing
// unless --read-only is given or its files cannot be written (browse.h).
// Errors found before the screen is built go to standard error as
// "dbbrowse: reason", with exit status 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "cmdline/cmdline.h"
#include "dbbrowse/browse.h"
#include "platform/platform.h"

namespace {

std::string prog_name;

void help() {
  CmdHelp h;
  h.usage = {"DATABASE [--form FORM] [--read-only]"};
  h.about =
      "Shows the records of the database DATABASE (the data file DATABASE.cdb and the index file "
      "DATABASE.cix) one at a time in its form, in key order, with a title line (the database, "
      "record n of N, the record's key) and a help line of the keys: PgDn and PgUp the next and "
      "previous record, Ctrl+PgUp or Ctrl+Home the first, Ctrl+PgDn or Ctrl+End the last, F2 a "
      "list of the records by key (Enter or a click opens one), F3 find the first record at or "
      "after the key values typed, Enter or F4 (or a click on a field) edit the record in its "
      "form (F10 saves, Esc discards), Ins or F5 a new record, Del or F8 delete the record "
      "(after a yes/no question), Esc quits. Every change is written and synced before it is "
      "shown. The database is opened for reading only, and every change refused, when "
      "--read-only is given or either file or the database's directory cannot be written.";
  h.options = {{"--form FORM", "the form of the records (.CFO, looked for as given, in the directory of "
                               "FORMS, the current directory and PATH); without it the form named like "
                               "the database, beside it or by that search"},
               {"--read-only", "open the database for reading only: nothing is written, every change is refused"},
               CMD_HELP_OPTION,
               CMD_VERSION_OPTION};
  h.statuses = {{"0", "the program was left with Esc, or its input ended (the terminal went, the key "
                      "script ran out)"},
                {"1", "bad arguments, a database or form that cannot be opened, or no terminal"},
                CMD_KEY_SCRIPT_STATUS};
  std::fputs(cmd_help_text(prog_name, h).c_str(), stdout);
}

int fail(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", prog_name.c_str(), why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  prog_name = cmd_program_name(argc > 0 ? argv[0] : nullptr, "dbbrowse");
  std::string db_path, form_name;
  bool read_only = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      help();
      return 0;
    }
    if (std::strcmp(a, "--version") == 0) {
      std::fputs(cmd_version_line(prog_name).c_str(), stdout);
      return 0;
    }
    if (std::strcmp(a, "--read-only") == 0) {
      read_only = true;
      continue;
    }
    if (std::strcmp(a, "--form") == 0 || std::strncmp(a, "--form=", 7) == 0) {
      const char* v = a[6] == '=' ? a + 7 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!v || !*v) return fail("the option --form needs a form name");
      form_name = v;
      continue;
    }
    if (a[0] == '-' && a[1] != '\0') return fail(std::string("unknown option ") + a + " (try --help)");
    if (!db_path.empty()) return fail(std::string("one database only: ") + a + " (try --help)");
    db_path = a;
  }
  if (db_path.empty()) return fail("give the database to browse (try --help)");

  static Browser b;
  std::string error;
  if (brw_open(&b, db_path, form_name, read_only, &error) != 0) return fail(error);
  if (plat_init_auto() != 0) {
    plat_shutdown();
    brw_close(&b);
    return fail("a terminal is needed (or a key script in ZOL_KEYS)");
  }
  const int shown = brw_run(&b);
  plat_shutdown();
  const int w = b.form.width, h = b.form.height;
  brw_close(&b);
  if (shown != 0)
    return fail("the form (" + std::to_string(w) + " by " + std::to_string(h) + ") does not fit on the screen");
  return 0;
}
