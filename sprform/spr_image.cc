// The built-in problem report form, laid out from its tables as a form object
// image (signature, 92-byte header, 29 field records with their tails), so
// that the program loads it like any other form with form_load_image.
//
// Fields 1-10 are labels (unnamed display-only texts), 11-29 the inputs:
//
//   no.    name         type    len  col row  value
//   11     NAME         string   30   18   2
//   12     DATE         date      8   60   2  TODAY, month first
//   13     E-MAIL       string   50   18   3
//   14-23  PDESC01..10  string   76    2   7..16
//   24     COMPILER     choice    8   32  18  1 of 4
//   25     PC_TYPE      choice    8   59  18  1 of 4
//   26     MMODEL       choice    7   32  19  1 of 5
//   27     ZOL_VER      choice   15   59  19  2 of 5
//   28     PROGRAM      string   58   16  21
//   29     PROJECT      string   58   16  22
#include <cstring>

#include "base/bytes.h"
#include "sprform/spr.h"

namespace {

constexpr char kSignature[] = "ZOL Form Object File V3.2, (c) Copyright Quormantis, 1991\n\x1A";
constexpr std::size_t kSignatureSize = 59;
static_assert(sizeof kSignature - 1 == kSignatureSize);

constexpr std::size_t kHeaderSize = 92;
constexpr std::size_t kFieldRecordSize = 48;

struct Label {
  int col, row;
  const char* text;  // as long as the field
};

const Label kLabels[] = {
    {1, 2, "Your Name      :"},
    {53, 2, "Date :"},
    {1, 3, "e-Mail Address :"},
    {1, 6, "Description of Problem:"},
    {1, 18, "Configuration:  Compiler     :"},
    {45, 18, "PC Type     :"},
    {17, 19, "Memory Model :"},
    {45, 19, "ZOL Version :"},
    {1, 21, "Program File :"},
    {1, 22, "Project File :"},
};

struct Input {
  const char* name;
  std::uint8_t type;
  int length, col, row;
  int option;         // FT_CHOICE: starting option
  const char* list;   // FT_CHOICE: options
};

constexpr std::uint8_t kLabelAttr = 0x17;
constexpr std::uint16_t kLabelFlags = 0xFFB4;
constexpr std::uint8_t kInputAttr = 0x70;
constexpr std::uint8_t kInputEditAttr = 0x7F;

std::vector<Input> inputs() {
  std::vector<Input> v = {
      {"NAME", FT_STRING, 30, 18, 2, 0, nullptr},
      {"DATE", FT_DATE, 8, 60, 2, 0, nullptr},
      {"E-MAIL", FT_STRING, 50, 18, 3, 0, nullptr},
  };
  static const char* const kDesc[] = {"PDESC01", "PDESC02", "PDESC03", "PDESC04", "PDESC05",
                                      "PDESC06", "PDESC07", "PDESC08", "PDESC09", "PDESC10"};
  for (int i = 0; i < 10; ++i) v.push_back({kDesc[i], FT_STRING, 76, 2, 7 + i, 0, nullptr});
  v.push_back({"COMPILER", FT_CHOICE, 8, 32, 18, 1, "TC 2.0|TC++ 1.0|TC++ 1.1|BC++ 2.0"});
  v.push_back({"PC_TYPE", FT_CHOICE, 8, 59, 18, 1, "PC 808x|PC 286|PC 386|PC 486"});
  v.push_back({"MMODEL", FT_CHOICE, 7, 32, 19, 1, "Small|Compact|Medium|Large|Huge"});
  v.push_back({"ZOL_VER", FT_CHOICE, 15, 59, 19, 2,
               "ZOL 3.2|ZOL 3.2 with DB|ZOL 2.3|ZOL 3.0|ZOL 3.1"});
  v.push_back({"PROGRAM", FT_STRING, 58, 16, 21, 0, nullptr});
  v.push_back({"PROJECT", FT_STRING, 58, 16, 22, 0, nullptr});
  return v;
}

int count_options(const char* list) {
  int n = 1;
  for (const char* p = list; *p; ++p) n += *p == '|';
  return n;
}

void append(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
  // resize and copy rather than a range insert, which GCC 12 at -O3 takes for
  // a write past the end of a new vector
  const std::size_t at = out.size();
  out.resize(at + n);
  if (n != 0) std::memcpy(out.data() + at, p, n);
}

std::vector<std::uint8_t> build_image() {
  std::vector<std::uint8_t> out;
  append(out, kSignature, kSignatureSize);

  const std::vector<Input> in = inputs();
  std::uint8_t hdr[kHeaderSize] = {};
  zol::put_u16(hdr, 0, static_cast<std::uint16_t>(std::size(kLabels) + in.size()));
  hdr[2] = 0x17;  // attr
  std::strcpy(reinterpret_cast<char*>(hdr + 4), "ZOL Problem Report Form");
  hdr[83] = 25;    // height
  hdr[84] = 80;    // width
  hdr[85] = 2;     // box style: double
  hdr[86] = 0x1F;  // title attr
  hdr[87] = 1;     // current field
  hdr[90] = 0x30;  // options: bits 0 and 1 clear
  append(out, hdr, sizeof hdr);

  for (const Label& l : kLabels) {
    std::uint8_t rec[kFieldRecordSize] = {};
    const std::size_t len = std::strlen(l.text);
    rec[9] = FT_STRING;
    rec[10] = static_cast<std::uint8_t>(len);
    rec[13] = static_cast<std::uint8_t>(l.col);
    rec[14] = static_cast<std::uint8_t>(l.row);
    rec[17] = 1;  // has_initial
    rec[36] = kLabelAttr;
    zol::put_u16(rec, 38, kLabelFlags);
    append(out, rec, sizeof rec);
    append(out, l.text, len);
  }
  for (const Input& f : in) {
    std::uint8_t rec[kFieldRecordSize] = {};
    std::memcpy(rec, f.name, std::strlen(f.name));
    rec[9] = f.type;
    rec[10] = static_cast<std::uint8_t>(f.length);
    rec[13] = static_cast<std::uint8_t>(f.col);
    rec[14] = static_cast<std::uint8_t>(f.row);
    rec[36] = kInputAttr;
    rec[37] = kInputEditAttr;
    if (f.type == FT_DATE) {
      rec[12] = DATE_MDY;
      zol::put_u16(rec, 40, DATE_CODE_TODAY);
    }
    if (f.type == FT_CHOICE) {
      rec[40] = static_cast<std::uint8_t>(f.option);
      rec[41] = static_cast<std::uint8_t>(count_options(f.list));
    }
    append(out, rec, sizeof rec);
    if (f.type == FT_CHOICE) {
      const std::size_t m = std::strlen(f.list);
      out.push_back(static_cast<std::uint8_t>(m));
      append(out, f.list, m);
    }
  }
  return out;
}

}  // namespace

const std::vector<std::uint8_t>& spr_form_image() {
  static const std::vector<std::uint8_t> image = build_image();
  return image;
}
