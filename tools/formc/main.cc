// formc: compiles a form description (TOML) into a form object file, turns a
// form object file back into a description, and writes a description for a
// dBASE table so that it can be imported at once.
//
//   formc FORM.toml [-o FORM.CFO]
//   formc --decompile FORM.CFO [-o FORM.toml]
//   formc --from-dbf TABLE.dbf [-o FORM.toml] [--title TEXT]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cmdline/cli11.h"
#include "dbf/dbf_table.h"
#include "platform/hostfile.h"
#include "tools/formc/formc.h"

namespace {

// Returns the exit status as well, so that main can report and leave in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "formc: %s\n", message.c_str());
  return 1;
}

// Binary mode keeps line ends and form bytes unchanged. An empty file is a success with an empty
// out; a file that cannot be opened is the failure reported here.
bool read_all(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

bool write_all(const std::string& path, const void* data, std::size_t size) {
  if (path.empty() || path == "-") return std::fwrite(data, 1, size, stdout) == size;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose comes first in the expression so that the file is closed even after a short write. Its
  // result matters because buffered data may reach the disk, and fail, at this point.
  return std::fclose(f) == 0 && ok;
}

// Replaces the extension, which is given with its dot: with ".CFO", order.toml becomes order.CFO.
std::string with_ext(const std::string& path, const char* ext) {
  PathParts p = host_path_split(path);
  p.ext = ext;
  return host_path_join(p);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Compiles a form description (TOML) into a form object file (.CFO), turns a form "
               "object file back into a description, or writes a description for a dBASE III+ "
               "table."};
  cmd_cli11_setup(app, cmd_program_name(argc > 0 ? argv[0] : nullptr, "formc"));
  app.footer("Exit status: 0 success; 1 bad arguments, an unreadable or invalid input, or an output "
             "that cannot be written.");
  std::string input, output, title;
  bool decompile = false, from_dbf = false;
  app.add_option("input", input, "description (.toml), form object file or dBASE table")->required();
  app.add_option("-o,--output", output, "output file (\"-\" for standard output)");
  app.add_flag("--decompile", decompile, "turn a form object file into a description");
  app.add_flag("--from-dbf", from_dbf, "write a description for a dBASE III+ table");
  app.add_option("--title", title, "form title for --from-dbf (default: the table's name)");
  std::string refused;
  // A result of 0 or more ends the program with that status; a negative one means carry on. A
  // refusal text, if there is one, is printed through fail and the status is then 1.
  if (const int end = cmd_cli11_parse(app, argc, argv, &refused); end >= 0)
    return refused.empty() ? end : fail(refused);
  if (decompile && from_dbf) return fail("--decompile and --from-dbf exclude each other");

  if (decompile) {
    std::string bytes;
    if (!read_all(input, &bytes)) return fail(input + ": " + std::strerror(errno));
    Form form{};
    if (form_load_image(&form, bytes.data(), bytes.size()) != 0)
      return fail(input + ": not a valid form object file");
    const std::string text = formc_decompile(&form);
    // The text is complete by now and holds its own copy of everything, so the form can go before
    // the output is written.
    form_free(&form);
    // Descriptions go to standard output by default, while a compiled form gets a file named after
    // its input.
    if (output.empty()) output = "-";
    if (!write_all(output, text.data(), text.size())) return fail(output + ": " + std::strerror(errno));
    return 0;
  }

  if (from_dbf) {
    std::FILE* f = host_fopen(input, "rb");
    if (!f) return fail(input + ": " + std::strerror(errno));
    // Static, so the table starts zeroed and takes no room on the stack.
    static DbfTable table;
    long found = 0;
    const DbfHeaderResult r = dbf_read_header(f, &table, &found);
    std::fclose(f);
    if (r != DBF_OK) {
      // The importer's own reason, each line after the table's name.
      std::string why = dbf_header_message(r, found);
      if (!why.empty() && why.back() == '\n') why.pop_back();
      std::string lines;
      // Puts the table's name before each line of the reason. "a\nb" has size 3: the first pass
      // takes "a" and moves to 2, the second takes "b" and moves to 4, which ends the loop. The
      // first line gets no "formc: " here because fail adds it.
      for (std::size_t at = 0; at <= why.size();) {
        const std::size_t nl = std::min(why.find('\n', at), why.size());
        lines += (lines.empty() ? "" : "\nformc: ") + input + ": " + why.substr(at, nl - at);
        at = nl + 1;
      }
      return fail(lines);
    }
    // Without --title, the file's name stripped of directory and extension serves as the title.
    if (title.empty()) title = host_path_split(input).name;
    const std::string text = formc_from_dbf(table, title);
    if (output.empty()) output = "-";
    if (!write_all(output, text.data(), text.size())) return fail(output + ": " + std::strerror(errno));
    return 0;
  }

  std::string text;
  if (!read_all(input, &text)) return fail(input + ": " + std::strerror(errno));
  std::vector<std::uint8_t> image;
  std::string error;
  // The output is opened after compiling has succeeded, so a faulty description leaves an existing
  // form file as it was. The input path is passed along to begin the error messages.
  if (formc_compile(text, input, &image, &error) != 0) return fail(error);
  if (output.empty()) output = with_ext(input, ".CFO");
  if (!write_all(output, image.data(), image.size())) return fail(output + ": " + std::strerror(errno));
  return 0;
}
