// The help layout of cmdline.h for programs that parse with CLI11: the usage
// line first, then the description, options and subcommands with their texts
// wrapped within 80 columns, then the footer; -h/--help and --version added
// the same way everywhere, and the parse that answers them or refuses an
// argument. Header only, so that only the programs that use CLI11 depend on
// it.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"

class CmdFormatter : public CLI::Formatter {
 public:
  CmdFormatter() { column_width(kColumn); }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::string out = make_usage(app, name);
    const std::string about = app->get_description();
    if (!about.empty()) out += "\n" + cmd_wrap(about, 0, 0);
    out += make_positionals(app);
    out += make_groups(app, mode);
    out += make_subcommands(app, mode);
    if (!app->get_footer().empty()) out += "\n" + cmd_wrap(app->get_footer(), 0, 0);
    return out;
  }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    const std::string line = CLI::Formatter::make_usage(app, name);  // one line, ends in '\n'
    const int hang = static_cast<int>(sizeof "Usage: " - 1 + name.size() + 1);
    return cmd_wrap(line.substr(0, line.size() - 1), 0, hang);
  }
  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    return cmd_entry(make_option_name(opt, is_positional) + make_option_opts(opt), make_option_desc(opt),
                     kColumn);
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    return cmd_entry(sub->get_display_name(true), sub->get_description(), kColumn);
  }

 private:
  static constexpr int kColumn = 24;
};

// Gives app the shared layout, -h/--help and --version (printing the
// version line of cmdline.h). Call before adding subcommands so that they
// inherit the layout.
inline void cmd_cli11_setup(CLI::App& app, const std::string& program) {
  app.name(program);
  app.formatter(std::make_shared<CmdFormatter>());
  app.set_help_flag("-h,--help", CMD_HELP_OPTION.second);
  const std::string line = cmd_version_line(program);
  app.set_version_flag("--version", line.substr(0, line.size() - 1), CMD_VERSION_OPTION.second);
}

// The one-line reason for a failed parse. An argument nobody takes is named
// first, even when CLI11 stopped at a missing one before it ("formc --bogus"
// says --bogus is not expected rather than that the input is missing).
inline std::string cmd_cli11_error(const CLI::App& app, const CLI::ParseError& e) {
  if (e.get_name() == "RequiredError") {
    const std::vector<std::string> extra = app.remaining(true);
    if (extra.size() == 1) return "The following argument was not expected: " + extra[0];
    if (!extra.empty()) {
      std::string names;
      for (const std::string& x : extra) names += " " + x;
      return "The following arguments were not expected:" + names;
    }
  }
  return e.what();
}

// Parses argv into app. -1 when the program goes on; else the status it ends
// with: app.exit's after --help or --version (CLI11 printed the text), or 1
// after a refused argument, with its one-line reason (cmd_cli11_error) in
// *error.
inline int cmd_cli11_parse(CLI::App& app, int argc, char** argv, std::string* error) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    *error = cmd_cli11_error(app, e);
    return 1;
  }
  return -1;
}
