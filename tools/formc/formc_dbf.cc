// A description made from a dBASE table's descriptors (formc --from-dbf):
// one field per listed dBASE field, each able to hold every value its
// descriptor allows, and a comment for each field that gets none.
#include <cstring>
#include <set>
#include <sstream>

#include "dbf/dbf_table.h"
#include "tools/formc/formc.h"
#include "tools/formc/formc_internal.h"

using namespace formc;

std::string formc_from_dbf(const DbfTable& t, const std::string& title) {
  std::ostringstream o;
  const int rows = t.listed_count;
  const std::string shown = quote(to_cp437_or_mark(title).substr(0, 76));
  o << "# Form for the dBASE table " << shown << ": one field per listed dBASE field.\n";
  o << "title = " << shown << "\n";
  o << "width = 80\n";
  o << "height = " << (rows + 4 < 5 ? 5 : rows + 4) << "\n";
  o << "attr = \"lightgray on blue\"\ntitle_attr = \"white on blue\"\nbox = \"single\"\n";
  int row = 2;
  std::set<std::string> names;  // the names given to form fields, in capitals
  for (int i = 0; i < t.field_count; ++i) {
    const DbfField& d = t.fields[i];
    const std::string name(d.name, strnlen(d.name, 8));
    // The comments show the descriptor's bytes: printable ASCII as it is,
    // anything else as \xHH, so that no byte can break the description.
    const std::string shown_name = dbf_escape_bytes(name);
    const std::string letter = dbf_escape_bytes(std::string(1, d.letter));
    if (i >= t.listed_count) {
      o << "\n# " << shown_name << " (" << letter << "): not imported, only the first "
        << DBF_LISTED_FIELDS << " fields are\n";
      continue;
    }
    if (d.type == DBF_UNUSABLE) {
      o << "\n# " << shown_name << " (" << letter << "): a field of this type is not imported\n";
      continue;
    }
    // The import fills a form field from the first dBASE field of its name
    // (letter case aside); a later one would make a field never filled.
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.empty()) {
      o << "\n# field " << i + 1 << " (" << letter << "): not imported, it has no name\n";
      continue;
    }
    if (!names.insert(upper).second) {
      o << "\n# " << shown_name << " (" << letter
        << "): not imported, an earlier field has this name\n";
      continue;
    }
    // The label, then the field behind it.
    std::string label = name;
    label.resize(8, ' ');
    label += " :";
    o << "\n[[field]]\ntype = \"string\"\nlength = " << label.size() << "\ncol = 2\nrow = "
      << row << "\nattr = \"lightgray on blue\"\nflags = [\"display-only\"]\ntext = "
      << quote(label) << "\n";
    o << "\n[[field]]\nname = " << quote(name) << "\n";
    switch (d.type) {
      case DBF_FT_STRING:
        o << "type = \"string\"\nlength = " << (d.width > 255 ? 255 : d.width) << "\n";
        break;
      case DBF_FT_LONG:
      case DBF_FT_DOUBLE: {
        // Every number text the field's width can hold must fit: a whole
        // number field of L characters holds every L-character integer,
        // but only up to 9 digits stay within 32 bits; wider ones and those
        // with decimals become decimal fields wide enough for L digits, the
        // point and the decimals (a decimal field keeps a place for the
        // point and, below zero, one for the sign).
        const int width = d.width;
        if (d.type == DBF_FT_LONG && width <= 9) {
          o << "type = \"long\"\nlength = " << (width < 1 ? 1 : width) << "\n";
        } else {
          const int length = std::min(255, width + d.decimals + 1);
          o << "type = \"double\"\nlength = " << length << "\n";
          if (d.decimals) o << "decimals = " << int(d.decimals) << "\n";
        }
        break;
      }
      case DBF_FT_DATE:
        o << "type = \"date\"\nlength = 8\nstyle = \"dmy\"\n";
        break;
      case DBF_FT_FLAG:
        o << "type = \"flag\"\nlength = 1\nstyle = \"true-false\"\n";
        break;
    }
    o << "col = 14\nrow = " << row << "\n";
    ++row;
  }
  return o.str();
}
