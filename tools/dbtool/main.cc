// dbtool: looks into a database that dbfimport made.
//
//   dbtool info  DATABASE
//   dbtool check DATABASE [--form NAME]
//   dbtool dump  DATABASE [--form NAME] [--csv] [--numbers] [--no-header]
//   dbtool find  DATABASE VALUE... [--form NAME] [--csv] [--numbers] [--no-header]
//
// Results go to standard output; a failure writes one line "dbtool: ..." to
// standard error and ends with status 1 (also for a damaged database found
// by check). The work is done in zol_dbtool_core (dbtool.h).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "cmdline/cli11.h"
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Looks into a ZOL database made by dbfimport: the data file DATABASE.cdb and the index "
      "file DATABASE.cix (any extension given is ignored)."};
  cmd_cli11_setup(app, cmd_program_name(argc > 0 ? argv[0] : nullptr, "dbtool"));
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 success; 1 bad input, a missing or damaged file, or no command given.\n"
      "The database does not carry its form: dump and find need the form it was imported with. "
      "Each command has its own --help.");

  std::string db_path, form_name;
  std::vector<std::string> values;
  DbtListOptions list;
  bool no_header = false;

  CLI::App* info = app.add_subcommand(
      "info", "headers, record count and length, key fields and descending mask, index height, pages and fill");
  info->add_option("database", db_path, "the database (DATABASE.cdb and DATABASE.cix)")->required();

  CLI::App* check = app.add_subcommand(
      "check",
      "runs the tree checker and checks every index entry against the data file; status 1 and the "
      "first broken rule (page and slot) when the database is damaged");
  check->add_option("database", db_path, "the database")->required();
  check->add_option("--form", form_name,
                    "also compare each entry's key with its record's fields, read through this form "
                    "(not needed otherwise)");

  CLI::App* dump = app.add_subcommand("dump", "every record in key order, through the form's field formats");
  CLI::App* find = app.add_subcommand(
      "find", "the records, in key order, whose first key fields equal the values given (one value per "
              "leading key field, written as the field shows it: a number, a date DD.MM.YY, T/F ...); "
              "finding nothing is not an error");
  for (CLI::App* c : {dump, find}) {
    c->add_option("database", db_path, "the database")->required();
    if (c == find) c->add_option("values", values, "values of the leading key fields, in key order")->required();
    c->add_option("--form", form_name, FORM_HELP);
    c->add_flag("--csv", list.csv, "comma-separated values (quoted where needed) instead of text columns");
    c->add_flag("-n,--numbers", list.numbers, "a first column RECORD with each record's number (from 0)");
    c->add_flag("--no-header", no_header, "leave out the line of field names");
  }

  if (argc < 2) {  // no command: the help, so that the commands are seen
    std::fputs(app.help().c_str(), stdout);
    return 1;
  }
  const std::string first = argc > 1 ? argv[1] : "";
  if (!first.empty() && first[0] != '-' && first != "info" && first != "check" && first != "dump" &&
      first != "find")
    return fail(std::string("unknown command ") + argv[1] + " (the commands: info, check, dump, find)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return fail(e.what());
  }
  list.header = !no_header;

  std::string out, error;
  int status = 1;
  if (info->parsed()) {
    status = dbt_info(db_path, &out, &error);
  } else if (check->parsed()) {
    Form form{};
    bool with_form = !form_name.empty();
    if (with_form && dbt_load_form(form_name, db_path, &form, &error) != 0) return fail(error);
    status = dbt_check(db_path, with_form ? &form : nullptr, &out, &error);
    if (with_form) form_free(&form);
  } else {
    Form form{};
    if (dbt_load_form(form_name, db_path, &form, &error) != 0) return fail(error);
    status = dump->parsed() ? dbt_dump(db_path, &form, list, &out, &error)
                            : dbt_find(db_path, &form, values, list, &out, &error);
    form_free(&form);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (status != 0) return fail(error);
  return 0;
}
