// dbtool: looks into a database that dbfimport made, and compacts it.
//
//   dbtool info   DATABASE [--form NAME] [--encoding NAME]
//   dbtool check  DATABASE [--form NAME]
//   dbtool dump   DATABASE [--form NAME] [--encoding NAME] [--csv] [--numbers] [--no-header]
//   dbtool find   DATABASE VALUE... [--form NAME] [--encoding NAME] [--csv] [--numbers] [--no-header]
//   dbtool export DATABASE OUTPUT [--form NAME] [--encoding NAME] [--jsonl]
//   dbtool compact DATABASE [--form NAME]
//   dbtool journal DATABASE [--set-aside]
//
// Results go to standard output; a failure writes one line to standard
// error, "dbtool: FILE: reason" when a file is concerned, else "dbtool:
// reason", and ends with status 1 (also for a damaged database found by
// check, and while another program has the database open: "dbtool: NAME is
// open for writing by another program"). Only compact writes the database's
// files (and journal --set-aside moves a save journal away). The work is done in zol_dbtool_core (dbtool.h).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "cmdline/cli11.h"
#include "db/db_form.h"
#include "db/db_lock.h"
#include "db/db_replace.h"
#include "tools/dbtool/dbtool.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "dbtool: %s\n", message.c_str());
  return 1;
}

const char* const FORM_HELP =
    "the form object file (.CFO) that describes the records: a path, or a name looked for in the "
    "FORMS directory, the current directory and PATH (\".CFO\" added when missing). Default: the form "
    "named like the database, beside it first, then by that search";

const char* const ENCODING_HELP =
    "the encoding the stored texts are in, any name iconv knows (CP437, CP850, WINDOWS-1252, ISO-8859-1, "
    "UTF-8 ...); they are written as UTF-8. Default: CP437, as the screen shows them";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Looks into a ZOL database made by dbfimport, and compacts it: the data file DATABASE.cdb and "
      "the index file DATABASE.cix (any extension given is ignored)."};
  cmd_cli11_setup(app, cmd_program_name(argc > 0 ? argv[0] : nullptr, "dbtool"));
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 success; 1 bad input, a missing or damaged file, a database another program has "
      "open for writing (for compact: open at all), or no command given.\n"
      "The database does not carry its form: dump, find, export and compact need the form it was imported "
      "with. Only compact writes the database's files; the other commands only read them, so read-only "
      "files and directories will do. Dates are written as "
      "ISO 8601 (1992-02-08), no date as an empty value; control characters in texts never reach the "
      "terminal as they are. Each command has its own --help.");

  std::string db_path, form_name, encoding = DBT_DEFAULT_ENCODING, output;
  std::vector<std::string> values;
  DbtListOptions list;
  DbtExportOptions exp;
  bool no_header = false;

  CLI::App* info = app.add_subcommand(
      "info", "headers, record count and length, key fields and descending mask, index height, pages and fill, "
              "and the form's fields (name, type, length, decimals, key position and direction)");
  info->add_option("database", db_path, "the database (DATABASE.cdb and DATABASE.cix)")->required();
  info->add_option("--form", form_name, FORM_HELP);
  info->add_option("--encoding", encoding, ENCODING_HELP);

  CLI::App* check = app.add_subcommand(
      "check",
      "runs the tree checker and checks every index entry against the data file; status 1 and the "
      "first broken rule (page and slot) when the database is damaged");
  check->add_option("database", db_path, "the database")->required();
  check->add_option("--form", form_name,
                    "compare each entry's key with its record's fields, read through this form. Default: "
                    "the form dump takes; without one the keys are not compared, and the report says so");

  CLI::App* dump = app.add_subcommand(
      "dump", "every record in key order: numbers in full, texts whole, dates as ISO 8601, flags and options "
              "as the form shows them");
  CLI::App* find = app.add_subcommand(
      "find", "the records, in key order, whose first key fields equal the values given (one value per "
              "leading key field, written as the field shows it: a number, a date YYYY-MM-DD or DD.MM.YY, T/F "
              "...); "
              "finding nothing is not an error");
  for (CLI::App* c : {dump, find}) {
    c->add_option("database", db_path, "the database")->required();
    if (c == find) c->add_option("values", values, "values of the leading key fields, in key order")->required();
    c->add_option("--form", form_name, FORM_HELP);
    c->add_option("--encoding", encoding, ENCODING_HELP);
    c->add_flag("--csv", list.csv, "comma-separated values (quoted where needed) instead of text columns");
    c->add_flag("-n,--numbers", list.numbers, "a first column RECORD with each record's number (from 0)");
    c->add_flag("--no-header", no_header, "leave out the line of field names");
  }

  CLI::App* exporter = app.add_subcommand(
      "export", "every record in key order into a new SQLite database (a table named like the database, "
                "typed columns, an index on the key) or, with --jsonl, as JSON Lines");
  exporter->add_option("database", db_path, "the database")->required();
  exporter->add_option("output", output,
                       "the file to make (it must not exist); with --jsonl, - for standard output")
      ->required();
  exporter->add_option("--form", form_name, FORM_HELP);
  exporter->add_option("--encoding", encoding, ENCODING_HELP);
  exporter->add_flag("--jsonl", exp.jsonl, "JSON Lines (one object per record) instead of SQLite");

  CLI::App* compact = app.add_subcommand(
      "compact", "rewrites the database without the records that were deleted (whose index entries are gone), "
                 "keeping the others in their order; the new files replace the old ones only when complete");
  compact->add_option("database", db_path, "the database")->required();
  compact->add_option("--form", form_name, FORM_HELP);

  bool set_aside = false;
  CLI::App* journal = app.add_subcommand(
      "journal", "what the save journal beside the database is: the files it was written for, its entries, "
                 "whether it belongs to the database and its interrupted save can be rolled back (the next open "
                 "for writing does that), or why not");
  journal->add_option("database", db_path, "the database")->required();
  journal->add_flag("--set-aside", set_aside,
                    "move a journal that does not belong to the database, or is damaged, out of its way "
                    "(DATABASE.cjn.aside-N), so that the database opens as its files are");

  if (argc < 2) {  // no command: the help, so that the commands are seen
    std::fputs(app.help().c_str(), stdout);
    return 1;
  }
  const std::string first = argc > 1 ? argv[1] : "";
  if (!first.empty() && first[0] != '-' && first != "info" && first != "check" && first != "dump" &&
      first != "find" && first != "export" && first != "compact" && first != "journal")
    return fail(std::string("unknown command ") + argv[1] +
                " (the commands: info, check, dump, find, export, compact, journal)");
  std::string refused;
  if (const int end = cmd_cli11_parse(app, argc, argv, &refused); end >= 0)
    return refused.empty() ? end : fail(refused);
  list.header = !no_header;
  list.encoding = encoding;
  list.to = stdout;
  exp.encoding = encoding;

  // The reading commands hold the shared lock from the first header read on
  // (the form is vetted against the headers); compact takes the exclusive
  // one itself. A file that cannot be opened is for the command to report.
  DbLockHold reading;
  if (!compact->parsed() && !journal->parsed()) {
    // A replacement a crash interrupted is finished first: finishing it
    // takes the exclusive lock, which the reading lock would keep out.
    if (std::string why; db_replace_finish(db_path.c_str(), &why) != 0) return fail(why);
    std::string data_path, index_path;
    db_file_paths(db_path.c_str(), &data_path, &index_path);
    std::uint8_t why = DB_ERR_NONE;
    if (reading.take(index_path.c_str(), DB_LOCK_SHARED, &why) != 0 && why != DB_ERR_FAILED)
      return fail(db_lock_message(db_path, why));
  }

  std::string out, error;
  int status = 1;
  if (journal->parsed()) {
    status = dbt_journal(db_path, set_aside, &out, &error);
  } else if (info->parsed()) {
    // The form when one is given or found; without one info still works.
    Form form{};
    DbtInfoOptions opt;
    opt.encoding = encoding;
    std::string problem;
    if (db_load_form(form_name, db_path, &form, &problem) == 0) opt.form = &form;
    else if (!form_name.empty()) return fail(problem);
    else opt.form_problem = problem;
    status = dbt_info(db_path, &out, &error, opt);
    if (opt.form) form_free(&form);
  } else if (check->parsed()) {
    // The form named, else the one dump would take; without one the keys
    // go unchecked and the report says why.
    Form form{};
    std::string no_form;
    bool with_form = true;
    if (!form_name.empty()) {
      if (db_load_form(form_name, db_path, &form, &error) != 0) return fail(error);
    } else if (db_load_form("", db_path, &form, &no_form) != 0) {
      with_form = false;
    }
    status = dbt_check(db_path, with_form ? &form : nullptr, &out, &error, no_form);
    if (with_form) form_free(&form);
  } else {
    Form form{};
    // Compact writes: a save that did not end is rolled back first, before
    // the form is vetted against the headers.
    if (compact->parsed() && db_finish_save(db_path, &error) != 0) return fail(error);
    if (db_load_form(form_name, db_path, &form, &error) != 0) return fail(error);
    if (dump->parsed()) status = dbt_dump(db_path, &form, list, &out, &error);
    else if (find->parsed()) status = dbt_find(db_path, &form, values, list, &out, &error);
    else if (compact->parsed()) status = dbt_compact(db_path, &form, &out, &error);
    else status = dbt_export(db_path, &form, output, exp, &out, &error);
    form_free(&form);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (status != 0) return fail(error);
  return 0;
}
