// dbtool on databases written here with db_create / db_append: info, check
// (a sound database, damaged index entries and pages, damaged headers, random
// byte flips), dump and find in key order as text and CSV, the form search,
// compact after deletions and when it fails, the lock another program holds,
// and the program's command line (help, exit status, one-line messages).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "db/db.h"
#include "db/db_form.h"
#include "db/db_io.h"
#include "db/db_lock.h"
#include "db/db_read.h"
#include "db/db_replace.h"
#include "db/index.h"
#include "db/index_int.h"
#include "forms/form.h"
#include "forms/form_build.h"
#include "support/run_program.h"
#include "tools/dbtool/dbtool.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kDbtoolProgram = std::string(ZOL_BINARY_DIR) + "/tools/dbtool/dbtool";
using zol_test::ScratchDir;

Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

// Field numbers of the shop form.
constexpr int F_CITY = 2, F_NAME = 3, F_AMOUNT = 4, F_PRICE = 5, F_DAY = 6, F_PAID = 7, F_SIZE = 8;

// A label, CITY text(12), NAME text(10), AMOUNT long(6), PRICE double(8.2),
// DAY date, PAID flag, SIZE choice, and a fixed text that is not stored.
void build_form(Form* f) {
  form_build_init(f, "Shop", 60, 12);
  form_build_field(f, "", FT_STRING, 6, 2, 1)->flags = FF_DISPLAY_ONLY;
  form_build_field(f, "CITY", FT_STRING, 12, 2, 2);
  form_build_field(f, "NAME", FT_STRING, 10, 2, 3);
  form_build_field(f, "AMOUNT", FT_LONG, 6, 2, 4);
  form_build_field(f, "PRICE", FT_DOUBLE, 8, 2, 5)->decimals = 2;
  FormField* day = form_build_field(f, "DAY", FT_DATE, 8, 2, 6);
  day->style = DATE_DMY;
  form_build_field(f, "PAID", FT_FLAG, 5, 2, 7)->style = FLAG_TRUE_FALSE;
  form_build_list(form_build_field(f, "SIZE", FT_CHOICE, 1, 2, 8), "S|M|L");
  form_build_list(form_build_field(f, "", FT_TEXT, 4, 2, 9), "note");
}

struct Row {
  std::string city, name;
  std::int32_t amount;
  double price;
  std::string day;  // DD.MM.YY
  bool paid;
  std::uint8_t size;
  std::string csv_name;  // NAME as a CSV field
};

// Cities repeat, and (Bonn, 120) twice: equal keys follow record order.
const std::vector<Row> kRows = {
    {"Bonn", "Anna", 120, 3.5, "01.03.92", true, 2, "Anna"},
    {"Aachen", "Bert, Jr.", 75, 12.25, "15.07.88", false, 1, "\"Bert, Jr.\""},
    {"Bonn", "Carla", 300, 0.99, "31.12.99", true, 3, "Carla"},
    {"Koeln", "Dora \"D\"", 5, 100.0, "29.02.96", false, 2, "\"Dora \"\"D\"\"\""},
    {"Bonn", "Emil", 120, 7.0, "02.01.00", false, 1, "Emil"},
    {"Aachen", "Frida", -40, 1.5, "10.10.10", true, 3, "Frida"},
    {"Zwickau", " Gert", 999999, 0.0, "05.05.05", true, 1, "\" Gert\""},
};

// Record numbers of kRows in key order: CITY ascending, AMOUNT descending,
// then record number.
std::vector<int> key_order() {
  std::vector<int> order(kRows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [](int a, int b) {
    if (kRows[a].city != kRows[b].city) return kRows[a].city < kRows[b].city;
    return kRows[a].amount > kRows[b].amount;
  });
  return order;
}

void set_row(Form* f, const Row& r) {
  FieldValue v = fv_text(r.city.c_str());
  ASSERT_EQ(form_set_value(f, F_CITY, &v), 0);
  v = fv_text(r.name.c_str());
  ASSERT_EQ(form_set_value(f, F_NAME, &v), 0);
  v = fv_long(r.amount);
  ASSERT_EQ(form_set_value(f, F_AMOUNT, &v), 0);
  v = fv_double(r.price);
  ASSERT_EQ(form_set_value(f, F_PRICE, &v), 0);
  std::uint16_t day = date_parse(r.day.c_str(), DATE_DMY);
  ASSERT_NE(day, 0) << r.day;
  v = fv_date(day);
  ASSERT_EQ(form_set_value(f, F_DAY, &v), 0);
  v = fv_flag(r.paid ? 1 : 0);
  ASSERT_EQ(form_set_value(f, F_PAID, &v), 0);
  v = fv_choice(r.size);
  ASSERT_EQ(form_set_value(f, F_SIZE, &v), 0);
}

// A DD.MM.YY text as ISO 8601: typed years 01 to 99 are 1901 to 1999, 00
// is 2000.
std::string iso(const std::string& dmy) {
  const std::string yy = dmy.substr(6, 2);
  return (yy == "00" ? "20" : "19") + yy + "-" + dmy.substr(3, 2) + "-" + dmy.substr(0, 2);
}

// The CSV line of row r, after the record number when numbers.
std::string csv_line(const Row& r, int rec, bool numbers) {
  char price[32];
  std::snprintf(price, sizeof price, "%.2f", r.price);
  std::string s = numbers ? std::to_string(rec) + "," : "";
  return s + r.city + "," + r.csv_name + "," + std::to_string(r.amount) + "," + price + "," + iso(r.day) +
         "," + (r.paid ? "TRUE" : "FALSE") + "," + std::string(1, "SML"[r.size - 1]);
}

std::string csv_line(int rec, bool numbers) { return csv_line(kRows[static_cast<std::size_t>(rec)], rec, numbers); }

const char* const kCsvHeader = "CITY,NAME,AMOUNT,PRICE,DAY,PAID,SIZE";

// A scratch directory with the database "shop" of kRows (or of `count`
// generated rows) and its form SHOP.CFO beside it.
class DbtoolTest : public ::testing::Test {
 protected:
  ScratchDir dir{"dbtool"};
  Form form{};
  std::string db;

  void SetUp() override {
    build_form(&form);
    db = (dir.path() / "shop").string();
  }
  void TearDown() override {
    form_free(&form);
    // Every command closes what it opened.
    EXPECT_EQ(idx_trees, nullptr);
    EXPECT_EQ(idx_handles, nullptr);
  }

  void make_db(const std::vector<Row>& rows, const char* const* keys = nullptr) {
    static const char* const default_keys[] = {"CITY", "AMOUNT^", nullptr};
    Database d{};
    ASSERT_EQ(db_create(&d, &form, db.c_str(), 0, keys ? keys : default_keys), 0);
    for (const Row& r : rows) {
      set_row(&form, r);
      ASSERT_EQ(db_append(&d), 0);
    }
    ASSERT_EQ(db_close(&d), 0);
    ASSERT_EQ(form_save(&form, (dir.path() / "SHOP.CFO").c_str()), 0);
  }

  // Many rows: a tree of more than one level.
  std::vector<Row> many_rows(int count) {
    std::vector<Row> rows;
    std::mt19937 rng(20261222);
    for (int i = 0; i < count; ++i) {
      Row r = kRows[static_cast<std::size_t>(rng() % kRows.size())];
      r.amount = static_cast<std::int32_t>(rng() % 100000);
      rows.push_back(r);
    }
    return rows;
  }

  fs::path index_path() const { return dir.path() / "shop.cix"; }
  fs::path data_path() const { return dir.path() / "shop.cdb"; }

  int check(bool with_form, std::string* out, std::string* err) {
    return dbt_check(db, with_form ? &form : nullptr, out, err);
  }
};

// ---------------------------------------------------------------------------
// info

TEST_F(DbtoolTest, InfoShowsHeadersKeysAndTree) {
  make_db(many_rows(300));
  std::string out, err;
  ASSERT_EQ(dbt_info(db, &out, &err), 0) << err;
  const std::string len = std::to_string(form_record_size(&form));
  EXPECT_NE(out.find("records    300 of " + len + " bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("key        CITY, AMOUNT (descending)"), std::string::npos) << out;
  EXPECT_NE(out.find("descending 0x0002"), std::string::npos) << out;
  EXPECT_NE(out.find("entries    300"), std::string::npos) << out;
  EXPECT_NE(out.find("page size  1024"), std::string::npos) << out;

  // Height and page count as the tree header says them.
  Bytes ix = read_bytes(index_path());
  std::span<const std::uint8_t> p0(ix.data() + DB_INDEX_HEADER, 26);
  const int height = zol::get_u16(p0, 22);
  EXPECT_GE(height, 2);
  EXPECT_NE(out.find("height     " + std::to_string(height) + "\n"), std::string::npos) << out;
  const std::uint32_t last = zol::get_u32(p0, 6);
  EXPECT_EQ(ix.size(), DB_INDEX_HEADER + (last + 1) * 1024u);
  EXPECT_NE(out.find("pages      " + std::to_string(last) + " "), std::string::npos) << out;
  EXPECT_NE(out.find("leaf fill  "), std::string::npos) << out;
}

TEST_F(DbtoolTest, InfoOfEmptyDatabase) {
  make_db({});
  std::string out, err;
  ASSERT_EQ(dbt_info(db, &out, &err), 0) << err;
  EXPECT_NE(out.find("records    0 of"), std::string::npos) << out;
  EXPECT_NE(out.find("height     0"), std::string::npos) << out;
  EXPECT_NE(out.find("entries    0"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// dump and find

TEST_F(DbtoolTest, DumpCsvInKeyOrder) {
  make_db(kRows);
  for (bool numbers : {false, true}) {
    DbtListOptions opt;
    opt.csv = true;
    opt.numbers = numbers;
    std::string out, err;
    ASSERT_EQ(dbt_dump(db, &form, opt, &out, &err), 0) << err;
    std::vector<std::string> want{std::string(numbers ? "RECORD," : "") + kCsvHeader};
    for (int rec : key_order()) want.push_back(csv_line(rec, numbers));
    EXPECT_EQ(lines_of(out), want);
  }
}

TEST_F(DbtoolTest, DumpTextColumns) {
  make_db(kRows);
  std::string out, err;
  ASSERT_EQ(dbt_dump(db, &form, DbtListOptions{}, &out, &err), 0) << err;
  std::vector<std::string> got = lines_of(out);
  ASSERT_EQ(got.size(), kRows.size() + 1);
  // Columns as wide as the fields (or their names), numbers to the right.
  EXPECT_EQ(got[0], "CITY         NAME       AMOUNT    PRICE DAY        PAID  SIZE");
  std::vector<int> order = key_order();
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Row& r = kRows[static_cast<std::size_t>(order[i])];
    char want[128];
    std::snprintf(want, sizeof want, "%-12s %-10s %6d %8.2f %-10s %-5s %c", r.city.c_str(), r.name.c_str(),
                  r.amount, r.price, iso(r.day).c_str(), r.paid ? "TRUE" : "FALSE", "SML"[r.size - 1]);
    EXPECT_EQ(got[i + 1], want);
  }
}

TEST_F(DbtoolTest, DumpShowsStoredValuesTheFieldWouldRefuse) {
  make_db(kRows);
  // A form whose AMOUNT limit the stored values break: the records still
  // show their own values, not the previous record's.
  FormField* amount = form.fields[F_AMOUNT - 1];
  amount->has_max = 1;
  amount->max.lval = 10;
  DbtListOptions opt;
  opt.csv = true;
  std::string out, err;
  ASSERT_EQ(dbt_dump(db, &form, opt, &out, &err), 0) << err;
  std::vector<std::string> want{kCsvHeader};
  for (int rec : key_order()) want.push_back(csv_line(rec, false));
  EXPECT_EQ(lines_of(out), want);
}

TEST_F(DbtoolTest, DumpWritesCp437AsUtf8AndHidesControlsInText) {
  std::vector<Row> rows{{"K\x94ln", "a\tb", 1, 1.0, "01.01.01", true, 1, "a\tb"}};
  make_db(rows);
  std::string out, err;
  ASSERT_EQ(dbt_dump(db, &form, DbtListOptions{}, &out, &err), 0) << err;
  std::vector<std::string> got = lines_of(out);
  ASSERT_EQ(got.size(), 2u);
  // Columns count characters: "Köln" takes 4 of CITY's 12.
  EXPECT_EQ(got[1].rfind("K\xC3\xB6ln         a?b ", 0), 0u) << got[1];
}

// Field names are code page 437 like the values (a dBASE name keeps its
// bytes through the import): the line of names shows them the same way.
TEST_F(DbtoolTest, DumpWritesFieldNamesAsUtf8) {
  std::snprintf(form.fields[F_CITY - 1]->name, sizeof form.fields[F_CITY - 1]->name, "%s",
                "ST\x8E" "DTE");                                              // Ä
  std::snprintf(form.fields[F_NAME - 1]->name, sizeof form.fields[F_NAME - 1]->name, "%s",
                "N\x07M");                                                     // a control
  make_db(kRows, std::vector<const char*>{"ST\x8E" "DTE", "AMOUNT^", nullptr}.data());
  const struct {
    bool csv;
    const char* want_start;
  } cases[] = {
      {false, "ST\xC3\x84" "DTE       N?M "},
      {true, "ST\xC3\x84" "DTE,N?M,AMOUNT"},
  };
  for (const auto& c : cases) {
    DbtListOptions opt;
    opt.csv = c.csv;
    std::string out, err;
    ASSERT_EQ(dbt_dump(db, &form, opt, &out, &err), 0) << err;
    const std::vector<std::string> got = lines_of(out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].rfind(c.want_start, 0), 0u) << got[0];
  }
}

// Stored bytes in each encoding, written for each output: characters
// converted, control characters and bytes that are not text never passed on
// where a terminal may read them.
TEST(DbtoolText, EncodingsAndControlCharacters) {
  const struct {
    const char* encoding;
    std::string bytes;
    DbtTextMode mode;
    std::string want;
  } cases[] = {
      {"CP437", "K\x94ln \x9B", DBT_SHOWN, "K\xC3\xB6ln \xC2\xA2"},     // ö, ¢
      {"CP850", "\xD5\x9B", DBT_SHOWN, "\xC4\xB1\xC3\xB8"},              // ı ø
      {"WINDOWS-1252", "\x80 \x9C", DBT_SHOWN, "\xE2\x82\xAC \xC5\x93"},  // € œ
      {"WINDOWS-1252", "a\x81" "b", DBT_SHOWN, "a?b"},                   // undefined there
      {"ISO-8859-1", "\xE9\x9B", DBT_SHOWN, "\xC3\xA9?"},                // é, then C1 CSI
      {"ISO-8859-1", "\x9B", DBT_KEPT, "\xC2\x9B"},
      {"UTF-8", "\xC3\xA9\xE2\x82\xAC", DBT_SHOWN, "\xC3\xA9\xE2\x82\xAC"},
      {"UTF-8", "a\xFF" "b\xC3", DBT_SHOWN, "a?b?"},                     // invalid, then cut
      {"UTF-8", "a\xFF", DBT_KEPT, "a\xEF\xBF\xBD"},                     // U+FFFD
      {"utf-8", "\xED\xA0\x80", DBT_SHOWN, "???"},                       // a surrogate
      {"CP437", "\x1B]2;owned\x07", DBT_SHOWN, "?]2;owned?"},
      {"CP437", "\x1B]2;owned\x07", DBT_CSV, "?]2;owned?"},
      {"CP437", "a\tb\nc\rd\x7F", DBT_CSV, "a\tb\nc\rd?"},
      {"CP437", "a\tb\nc\rd\x7F", DBT_SHOWN, "a?b?c?d?"},
      {"CP437", "\x1B\x01", DBT_KEPT, "\x1B\x01"},
  };
  for (const auto& c : cases) {
    DbtDecoder dec;
    std::string err;
    ASSERT_EQ(dec.open(c.encoding, &err), 0) << c.encoding << ": " << err;
    EXPECT_EQ(dbt_text(dec, c.bytes, c.mode), c.want) << c.encoding << " " << c.bytes;
  }
  DbtDecoder dec;
  std::string err;
  ASSERT_EQ(dec.open("CP437", &err), 0);
  EXPECT_EQ(dbt_json_string(dec, std::string("a\"\\\x1B\n\t\x7F\x94", 8)), "\"a\\\"\\\\\\u001b\\n\\t\\u007f\xC3\xB6\"");
  ASSERT_EQ(dec.open("UTF-8", &err), 0);
  EXPECT_EQ(dbt_json_string(dec, "\xFF"), "\"\\ufffd\"");
  EXPECT_EQ(dec.open("NO-SUCH-CODE-PAGE", &err), 1);
  EXPECT_NE(err.find("NO-SUCH-CODE-PAGE"), std::string::npos) << err;
}

// Decimal numbers as printf's "%.*f" writes them, the way the listings
// always wrote them: exact ties rounded to even, tiny and huge values,
// negative zero, subnormals, every exponent by random bit patterns.
TEST(DbtoolText, FixedNumbersAsPrintfWritesThem) {
  std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, -0.625, 0.005, 1.005, 0.045,
                                9.995, 999999.995, 123456789.125, 1e-300, -1e-300, 4.9e-324, 0.0049, -0.0049,
                                std::ldexp(1.0, 53), std::ldexp(1.0, 63), std::ldexp(1.0, 64), 1e19, 1e20,
                                1.7976931348623157e308, 70183.13, -191880.37};
  const unsigned seed = 20261225;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 5000; ++i) {
    const std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
    values.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 200000001) - 100000000) / 100.0);
    // Halves, quarters ... of the last digit: exact ties.
    values.push_back(std::ldexp(static_cast<double>(rng() % (1u << 20)), -static_cast<int>(rng() % 12)));
  }
  char want[700], got[DBT_FIXED_MAX];
  for (int decimals = 0; decimals <= 12; ++decimals) {
    for (double v : values) {
      std::snprintf(want, sizeof want, "%.*f", decimals, v);
      const std::size_t n = dbt_fixed_text(v, decimals, got);
      ASSERT_EQ(std::string(got, n), want) << decimals << " decimals of " << std::hexfloat << v;
    }
  }
  EXPECT_EQ(dbt_fixed_text(std::nan(""), 2, got), 0u);
  EXPECT_EQ(dbt_fixed_text(-HUGE_VAL, 2, got), 0u);
  EXPECT_EQ(dbt_fixed_text(1e300, 200, got), 0u);  // longer than the room
}

TEST(DbtoolText, IsoDates) {
  const struct {
    const char* dmy;  // the date as the form takes it, "" for day 0
    const char* iso;
  } cases[] = {
      {"", ""}, {"01.01.01", "1901-01-01"}, {"31.12.91", "1991-12-31"}, {"29.02.00", "2000-02-29"},
      {"05.06.79", "1979-06-05"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dbt_iso_date(*c.dmy ? date_parse(c.dmy, DATE_DMY) : 0), c.iso) << c.dmy;
  EXPECT_EQ(dbt_iso_date(1), "1900-01-01");
  EXPECT_EQ(dbt_iso_date(65535), "2079-06-05");
  // Every day number back through the calendar date.
  for (int d = 1; d <= 65535; ++d) {
    int y, m, dom;
    ASSERT_TRUE(date_civil(static_cast<std::uint16_t>(d), &y, &m, &dom));
    ASSERT_EQ(date_from_civil(y, m, dom), d);
  }
  EXPECT_EQ(date_from_civil(1899, 12, 31), 0);
  EXPECT_EQ(date_from_civil(2079, 6, 6), 0);
  EXPECT_EQ(date_from_civil(1900, 2, 29), 0);
  EXPECT_EQ(date_from_civil(2000, 2, 30), 0);
}

// A record with a long text, control characters that would retitle the
// terminal, a C1 byte in ISO-8859-1 and no date: every listing shows the
// whole text, none passes a control character on, no date is an empty cell.
TEST(DbtoolListing, TextsWholeControlsReplacedNoDateEmpty) {
  ScratchDir dir("dbtool_text");
  Form f{};
  form_build_init(&f, "Notes", 80, 10);
  form_build_field(&f, "NO", FT_LONG, 4, 2, 1);
  form_build_field(&f, "NOTE", FT_STRING, 200, 2, 2);
  form_build_field(&f, "DAY", FT_DATE, 8, 2, 3)->style = DATE_DMY;
  const std::string db = (dir.path() / "notes").string();
  const std::string long_text = std::string(150, 'x') + "END";
  const std::vector<std::string> notes = {long_text, "x\x1B]2;owned\x07y", "t\tn\nr\r\x9B" "c"};
  Database d{};
  static const char* const keys[] = {"NO", nullptr};
  ASSERT_EQ(db_create(&d, &f, db.c_str(), 0, keys), 0);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    FieldValue v = fv_long(static_cast<std::int32_t>(i));
    ASSERT_EQ(form_set_value(&f, 1, &v), 0);
    v = fv_text(notes[i].c_str());
    ASSERT_EQ(form_set_value(&f, 2, &v), 0);
    v = fv_date(i == 0 ? 0 : date_parse("08.02.92", DATE_DMY));
    ASSERT_EQ(form_set_value(&f, 3, &v), 0);
    ASSERT_EQ(db_append(&d), 0);
  }
  ASSERT_EQ(db_close(&d), 0);

  for (const char* enc : {"CP437", "ISO-8859-1"}) {
    for (bool csv : {false, true}) {
      DbtListOptions opt;
      opt.csv = csv;
      opt.encoding = enc;
      std::string out, err;
      ASSERT_EQ(dbt_dump(db, &f, opt, &out, &err), 0) << err;
      for (unsigned char c : out) {
        const bool allowed = c == '\n' || (csv && (c == '\t' || c == '\r'));
        EXPECT_TRUE(c >= 0x20 || allowed) << enc << (csv ? " csv" : "") << ": byte " << int(c);
        EXPECT_NE(c, 0x7F);
      }
      // No C1 control in UTF-8 either (U+0080..U+009F is C2 80..C2 9F).
      for (std::size_t i = 0; i + 1 < out.size(); ++i)
        EXPECT_FALSE(static_cast<unsigned char>(out[i]) == 0xC2 && static_cast<unsigned char>(out[i + 1]) < 0xA0)
            << enc;
      EXPECT_NE(out.find(long_text), std::string::npos) << out;
      EXPECT_NE(out.find("x?]2;owned?y"), std::string::npos) << out;
      EXPECT_NE(out.find("1992-02-08"), std::string::npos) << out;
      if (csv) {
        std::vector<std::string> lines = lines_of(out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], "0," + long_text + ",") << "no date: an empty cell";
        EXPECT_NE(out.find(std::string("\"t\tn\nr\r") + (std::string(enc) == "CP437" ? "\xC2\xA2" : "?") + "c\""),
                  std::string::npos)
            << out;
      }
    }
  }
  form_free(&f);
}

TEST(DbtoolCsv, QuotesWhereNeeded) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"in side", "in side"},
  };
  for (const auto& c : cases) EXPECT_EQ(dbt_csv_quote(c.in), c.want) << c.in;
}

TEST_F(DbtoolTest, FindByLeadingKeyFields) {
  make_db(kRows);
  std::vector<int> order = key_order();
  auto expected = [&](const std::string& city, const std::string* amount) {
    std::vector<std::string> v{kCsvHeader};
    for (int rec : order) {
      const Row& r = kRows[static_cast<std::size_t>(rec)];
      if (r.city == city && (!amount || std::to_string(r.amount) == *amount)) v.push_back(csv_line(rec, false));
    }
    return v;
  };
  const std::string a120 = "120", a300 = "300", a7 = "7";
  const struct {
    std::vector<std::string> values;
    std::string city;
    const std::string* amount;
  } cases[] = {
      {{"Bonn"}, "Bonn", nullptr},
      {{"Bonn", "120"}, "Bonn", &a120},  // equal keys, both records
      {{"Bonn", "300"}, "Bonn", &a300},
      {{"Bonn", "7"}, "Bonn", &a7},       // none
      {{"Aachen"}, "Aachen", nullptr},
      {{"Zwickau"}, "Zwickau", nullptr},  // the last entry
      {{"Berlin"}, "Berlin", nullptr},    // between keys: none
      {{"Zz"}, "Zz", nullptr},            // past the last: none
  };
  DbtListOptions opt;
  opt.csv = true;
  for (const auto& c : cases) {
    std::string out, err;
    ASSERT_EQ(dbt_find(db, &form, c.values, opt, &out, &err), 0) << err;
    EXPECT_EQ(lines_of(out), expected(c.city, c.amount)) << c.values[0];
  }
}

TEST_F(DbtoolTest, FindReadsValuesByFieldType) {
  static const char* const keys[] = {"DAY", "PAID", "SIZE", "PRICE", nullptr};
  make_db(kRows, keys);
  const struct {
    std::vector<std::string> values;
    int record;  // the one record found, or -1 for a refused value
  } cases[] = {
      {{"29.02.96"}, 3},
      {{"1996-02-29"}, 3},  // as dump shows it
      {{"15.07.88", "F"}, 1},
      {{"15.07.88", "FALSE", "S"}, 1},
      {{"15.07.88", "false", "1", "12.25"}, 1},  // flag texts in either case
      {{"31.12.99", "TRUE", "l"}, 2},
      {{"30.02.96"}, -1},
      {{"1996-02-30"}, -1},
      {{"1996-2-29x"}, -1},
      {{"15.07.88", "maybe"}, -1},
      {{"15.07.88", "F", "XL"}, -1},
      {{"15.07.88", "F", "S", "cheap"}, -1},
      {{"15.07.88", "F", "S", "1", "x"}, -1},  // more values than key fields
  };
  DbtListOptions opt;
  opt.csv = true;
  opt.header = false;
  for (const auto& c : cases) {
    std::string out, err;
    int r = dbt_find(db, &form, c.values, opt, &out, &err);
    if (c.record < 0) {
      EXPECT_EQ(r, 1) << c.values.back();
      EXPECT_FALSE(err.empty());
      EXPECT_EQ(err.find('\n'), std::string::npos);
    } else {
      ASSERT_EQ(r, 0) << err;
      EXPECT_EQ(lines_of(out), std::vector<std::string>{csv_line(c.record, false)}) << c.values.back();
    }
  }
}

// A text typed in UTF-8 finds the record that stores it in the encoding.
TEST_F(DbtoolTest, FindTakesTextsInTheEncoding) {
  std::vector<Row> rows = kRows;
  rows.push_back({"K\x94ln", "\x84rger", 1, 1.0, "01.01.01", true, 1, ""});  // Köln, Ärger in CP437
  make_db(rows);
  DbtListOptions opt;
  opt.csv = true;
  opt.header = false;
  std::string out, err;
  ASSERT_EQ(dbt_find(db, &form, {"K\xC3\xB6ln"}, opt, &out, &err), 0) << err;
  EXPECT_EQ(lines_of(out), std::vector<std::string>{"K\xC3\xB6ln,\xC3\xA4rger,1,1.00,1901-01-01,TRUE,S"});
  opt.encoding = "CP850";  // the same letters, the same bytes
  ASSERT_EQ(dbt_find(db, &form, {"K\xC3\xB6ln"}, opt, &(out = ""), &err), 0) << err;
  EXPECT_EQ(lines_of(out).size(), 1u);
  opt.encoding = "ISO-8859-1";  // ö is another byte there: no such record
  ASSERT_EQ(dbt_find(db, &form, {"K\xC3\xB6ln"}, opt, &(out = ""), &err), 0) << err;
  EXPECT_EQ(out, "");
  opt.encoding = "CP437";
  EXPECT_EQ(dbt_find(db, &form, {"\xE2\x82\xAC"}, opt, &out, &err), 1);  // € has no place in CP437
  EXPECT_NE(err.find("cannot be written in CP437"), std::string::npos) << err;
}

TEST_F(DbtoolTest, FindRefusesBadNumbersAndLongTexts) {
  make_db(kRows);
  const std::vector<std::vector<std::string>> bad = {
      {"Bonn", "12x"}, {"Bonn", ""}, {"Bonn", "99999999999"}, {"A city name too long"}, {}};
  for (const auto& v : bad) {
    std::string out, err;
    EXPECT_EQ(dbt_find(db, &form, v, DbtListOptions{}, &out, &err), 1) << (v.empty() ? "" : v.back());
    EXPECT_FALSE(err.empty());
  }
}

TEST_F(DbtoolTest, CommandsLeaveTheFilesAsTheyWere) {
  make_db(many_rows(200));
  const Bytes data = read_bytes(data_path()), index = read_bytes(index_path());
  std::string out, err;
  DbtListOptions opt;
  ASSERT_EQ(dbt_info(db, &out, &err), 0) << err;
  ASSERT_EQ(check(false, &out, &err), 0) << err;
  ASSERT_EQ(check(true, &out, &err), 0) << err;
  ASSERT_EQ(dbt_dump(db, &form, opt, &out, &err), 0) << err;
  ASSERT_EQ(dbt_find(db, &form, {"Bonn"}, opt, &out, &err), 0) << err;
  EXPECT_EQ(read_bytes(data_path()), data);
  EXPECT_EQ(read_bytes(index_path()), index);
}

// Runs fn as a user who may only read the database: with the files and their
// directory made read only, and as root (whom permissions do not stop) in a
// child process that has become the user "nobody". True when fn returned
// true.
bool as_reader(const fs::path& dir, const std::function<bool()>& fn) {
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::remove);
  for (const auto& e : fs::directory_iterator(dir))
    fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  bool ok;
  if (geteuid() != 0) {
    ok = fn();
  } else {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      bool fine = setgid(65534) == 0 && setuid(65534) == 0 && fn();
      _exit(fine ? 0 : 1);
    }
    int st = 0;
    ok = pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  for (const auto& e : fs::directory_iterator(dir))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  return ok;
}

// Nothing is written, so read-only files in a read-only directory serve
// every command; an export goes to a directory that can be written.
TEST_F(DbtoolTest, ReadOnlyFilesAndDirectoryServeEveryCommand) {
  make_db(kRows);
  ScratchDir outdir("dbtool_out");
  fs::permissions(outdir.path(), fs::perms::all);
  const std::string sqlite = (outdir.path() / "shop.sqlite").string();
  const std::string db_path = db;
  const bool ok = as_reader(dir.path(), [&] {
    Form f{};
    std::string out, err;
    bool fine = db_load_form("", db_path, &f, &err) == 0;
    fine = fine && dbt_info(db_path, &out, &err) == 0;
    fine = fine && dbt_check(db_path, &f, &out, &err) == 0;
    fine = fine && dbt_dump(db_path, &f, DbtListOptions{}, &out, &err) == 0;
    fine = fine && dbt_find(db_path, &f, {"Bonn"}, DbtListOptions{}, &out, &err) == 0;
    fine = fine && dbt_export(db_path, &f, sqlite, DbtExportOptions{}, &out, &err) == 0;
    if (!fine) std::fprintf(stderr, "read only: %s\n", err.c_str());
    form_free(&f);
    return fine;
  });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(fs::exists(sqlite));
}

TEST_F(DbtoolTest, InfoListsTheFormsFields) {
  make_db(kRows);
  std::string out, err;
  DbtInfoOptions opt;
  opt.form = &form;
  ASSERT_EQ(dbt_info(db, &out, &err, opt), 0) << err;
  const std::string fields = out.substr(out.find("form         "));
  EXPECT_EQ(lines_of(fields), (std::vector<std::string>{
                                  "form         7 stored fields, records of " +
                                      std::to_string(form_record_size(&form)) + " bytes",
                                  "  field      type     length decimals key",
                                  "  CITY       text         12          1",
                                  "  NAME       text         10",
                                  "  AMOUNT     whole         6          2 descending",
                                  "  PRICE      decimal       8        2",
                                  "  DAY        date          8",
                                  "  PAID       flag          5",
                                  "  SIZE       choice        1",
                              }));
  // The program finds the form by the database's name; without one it says so.
  auto r = zol_test::run_program(kDbtoolProgram, {"info", "shop"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  AMOUNT     whole         6          2 descending\n"), std::string::npos) << r.out;
  fs::remove(dir.path() / "SHOP.CFO");
  r = zol_test::run_program(kDbtoolProgram, {"info", "shop"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("form         none: shop.CFO: no such form beside the database"), std::string::npos) << r.out;
}

// A data file that holds records after the ones its header counts was not
// finished by its writer: check calls it incomplete, not sound.
TEST_F(DbtoolTest, CheckReportsRecordsAfterTheCountedOnesAsIncomplete) {
  make_db(kRows);
  const Bytes whole = read_bytes(data_path());
  const std::size_t len = static_cast<std::size_t>(form_record_size(&form));
  const struct {
    std::size_t extra;
    const char* says;
  } cases[] = {{len, "holds 1 record after the 7 it counts"},
               {3 * len, "holds 3 records after the 7 it counts"},
               {5, "holds 5 bytes after the 7 it counts"}};
  for (const auto& c : cases) {
    Bytes b = whole;
    b.insert(b.end(), whole.end() - static_cast<std::ptrdiff_t>(len), whole.end());
    b.resize(whole.size() + c.extra, 0);
    write_bytes(data_path(), b);
    std::string out, err;
    ASSERT_EQ(dbt_info(db, &out, &err), 0) << err;
    EXPECT_NE(out.find("the database is incomplete"), std::string::npos) << out;
    EXPECT_EQ(check(true, &out, &err), 1) << c.says;
    EXPECT_NE(err.find("incomplete"), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  write_bytes(data_path(), whole);
  std::string out, err;
  EXPECT_EQ(check(true, &out, &err), 0) << err;
}

// A CSV line split into its fields.
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> v(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') v.back() += line[++i];
      else if (c == '"') quoted = false;
      else v.back() += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      v.emplace_back();
    } else {
      v.back() += c;
    }
  }
  return v;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> v(1);
  for (char c : s) {
    if (c == sep) v.emplace_back();
    else v.back() += c;
  }
  return v;
}

// The SQLite file, read back with the sqlite3 shell, holds every row of
// dump --csv in the same order, in typed columns, with the key's index.
TEST_F(DbtoolTest, ExportToSqliteHoldsEveryRowOfTheDump) {
  std::vector<Row> rows = many_rows(500);
  rows.insert(rows.end(), kRows.begin(), kRows.end());
  make_db(rows);
  std::string out, err;
  const std::string file = (dir.path() / "shop.sqlite").string();
  ASSERT_EQ(dbt_export(db, &form, file, DbtExportOptions{}, &out, &err), 0) << err;
  EXPECT_EQ(out, "exported 507 records to " + file + " (SQLite, table shop)\n");
  DbtListOptions opt;
  opt.csv = true;
  opt.header = false;
  std::string dump;
  ASSERT_EQ(dbt_dump(db, &form, opt, &dump, &err), 0) << err;

  auto sql = [&](const std::string& query) {
    auto r = zol_test::run_program("sqlite3", {"-batch", "-noheader", "-list", "-separator", "\x1F", "-newline",
                                               "\x1E", file, query},
                                   dir.path(), "");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> v = split(r.out, '\x1E');
    if (!v.empty() && v.back().empty()) v.pop_back();
    return v;
  };
  EXPECT_EQ(sql("SELECT name || ' ' || type FROM pragma_table_info('shop') ORDER BY cid"),
            (std::vector<std::string>{"CITY TEXT", "NAME TEXT", "AMOUNT INTEGER", "PRICE REAL", "DAY TEXT",
                                      "PAID INTEGER", "SIZE TEXT"}));
  EXPECT_EQ(sql("SELECT name || ' ' || desc FROM pragma_index_xinfo('shop_key') WHERE key = 1 ORDER BY seqno"),
            (std::vector<std::string>{"CITY 0", "AMOUNT 1"}));
  EXPECT_EQ(sql("SELECT DISTINCT typeof(CITY) || typeof(NAME) || typeof(AMOUNT) || typeof(PRICE) || "
                "typeof(DAY) || typeof(PAID) || typeof(SIZE) FROM shop"),
            std::vector<std::string>{"texttextintegerrealtextintegertext"});

  const std::vector<std::string> want = lines_of(dump);
  const std::vector<std::string> got = sql("SELECT * FROM shop ORDER BY rowid");
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::vector<std::string> g = split(got[i], '\x1F'), w = csv_fields(want[i]);
    ASSERT_EQ(g.size(), 7u) << got[i];
    ASSERT_EQ(w.size(), 7u) << want[i];
    EXPECT_EQ(g[0], w[0]);
    EXPECT_EQ(g[1], w[1]);
    EXPECT_EQ(g[2], w[2]);
    EXPECT_DOUBLE_EQ(std::stod(g[3]), std::stod(w[3])) << i;
    EXPECT_EQ(g[4], w[4]);
    EXPECT_EQ(g[5], w[5] == "TRUE" ? "1" : "0") << w[5];
    EXPECT_EQ(g[6], w[6]);
  }
}

TEST_F(DbtoolTest, ExportAsJsonLines) {
  make_db(kRows);
  const std::string file = (dir.path() / "shop.jsonl").string();
  std::string out, err;
  DbtExportOptions opt;
  opt.jsonl = true;
  ASSERT_EQ(dbt_export(db, &form, file, opt, &out, &err), 0) << err;
  auto quoted = [](const std::string& t) {
    std::string q = "\"";
    for (char c : t) q += c == '"' ? std::string("\\\"") : std::string(1, c);
    return q + "\"";
  };
  std::vector<std::string> want;
  for (int rec : key_order()) {
    const Row& r = kRows[static_cast<std::size_t>(rec)];
    char price[32];
    std::snprintf(price, sizeof price, "%.2f", r.price);
    want.push_back("{\"CITY\":" + quoted(r.city) + ",\"NAME\":" + quoted(r.name) +
                   ",\"AMOUNT\":" + std::to_string(r.amount) + ",\"PRICE\":" + price + ",\"DAY\":\"" +
                   iso(r.day) + "\",\"PAID\":" + (r.paid ? "true" : "false") + ",\"SIZE\":\"" +
                   std::string(1, "SML"[r.size - 1]) + "\"}");
  }
  EXPECT_EQ(lines_of(zol_test::slurp(file)), want);
  // "-": standard output, what the program writes.
  auto run = zol_test::run_program(kDbtoolProgram, {"export", "shop", "-", "--jsonl"}, dir.path(), "");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, zol_test::slurp(file));
}

// export makes a new file or nothing: an existing file is kept as it was,
// a failure leaves no file and no temporary file behind.
TEST_F(DbtoolTest, ExportWritesANewFileOrNothing) {
  make_db(kRows);
  const fs::path exists = dir.path() / "old.sqlite";
  zol_test::spit(exists, "keep me");
  std::string out, err;
  EXPECT_EQ(dbt_export(db, &form, exists.string(), DbtExportOptions{}, &out, &err), 1);
  EXPECT_EQ(err.rfind(exists.string() + ": the file exists", 0), 0u) << err;
  // A directory that is not there: the output named, then the system's reason.
  const std::string nowhere = (dir.path() / "no-such-dir" / "new.sqlite").string();
  EXPECT_EQ(dbt_export(db, &form, nowhere, DbtExportOptions{}, &out, &err), 1);
  EXPECT_EQ(err, nowhere + ": cannot create a temporary file beside it: No such file or directory");
  EXPECT_EQ(dbt_export(db, &form, "-", DbtExportOptions{}, &out, &err), 1);
  EXPECT_NE(err.find("standard output"), std::string::npos) << err;
  EXPECT_EQ(zol_test::slurp(exists), "keep me");
  DbtExportOptions bad;
  bad.encoding = "NO-SUCH-CODE-PAGE";
  EXPECT_EQ(dbt_export(db, &form, (dir.path() / "new.sqlite").string(), bad, &out, &err), 1);
  // A damaged tree is found before anything is written.
  Bytes ix = read_bytes(index_path());
  Bytes broken = ix;
  broken[DB_INDEX_HEADER + 1024 + 30] ^= 0xFF;
  write_bytes(index_path(), broken);
  EXPECT_EQ(dbt_export(db, &form, (dir.path() / "new.sqlite").string(), DbtExportOptions{}, &out, &err), 1);
  write_bytes(index_path(), ix);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SHOP.CFO", "old.sqlite", "shop.cdb", "shop.cix"}));
}

// ---------------------------------------------------------------------------
// the form

TEST_F(DbtoolTest, FormFoundBesideTheDatabaseOrByName) {
  make_db(kRows);
  Form f{};
  std::string err;
  ASSERT_EQ(db_load_form("", db, &f, &err), 0) << err;
  EXPECT_EQ(form_record_size(&f), form_record_size(&form));
  form_free(&f);
  ASSERT_EQ(db_load_form((dir.path() / "shop.cfo").string(), db, &f, &err), 0) << err;
  form_free(&f);

  // Another name and no form of that name: the message says what to do.
  fs::copy_file(data_path(), dir.path() / "other.cdb");
  fs::copy_file(index_path(), dir.path() / "other.cix");
  EXPECT_EQ(db_load_form("", (dir.path() / "other").string(), &f, &err), 1);
  EXPECT_NE(err.find("--form"), std::string::npos) << err;
  EXPECT_EQ(f.state, FORM_EMPTY);
}

TEST_F(DbtoolTest, FormThatDoesNotDescribeTheRecordsIsRefused) {
  make_db(kRows);
  Form other{};
  // Record length differs.
  form_build_init(&other, "Other", 40, 6);
  form_build_field(&other, "CITY", FT_STRING, 12, 2, 2);
  form_build_field(&other, "AMOUNT", FT_LONG, 6, 2, 3);
  ASSERT_EQ(form_save(&other, (dir.path() / "SHORT.CFO").c_str()), 0);
  // Same length, no AMOUNT field.
  form_build_init(&other, "Other", 40, 6);
  form_build_field(&other, "CITY", FT_STRING, 12, 2, 2);
  form_build_field(&other, "FILLER", FT_STRING, form_record_size(&form) - 12, 2, 3);
  ASSERT_EQ(form_save(&other, (dir.path() / "NOKEY.CFO").c_str()), 0);
  form_free(&other);

  const struct {
    const char* name;
    const char* says;
  } cases[] = {{"SHORT", ": records of"}, {"NOKEY", ": no field AMOUNT for the key"}, {"MISSING", ": cannot load"}};
  for (const auto& c : cases) {
    Form f{};
    std::string err;
    const std::string name = (dir.path() / c.name).string();
    EXPECT_EQ(db_load_form(name, db, &f, &err), 1) << c.name;
    EXPECT_EQ(err.rfind(name + c.says, 0), 0u) << err;
    EXPECT_EQ(f.state, FORM_EMPTY);
  }
}

// ---------------------------------------------------------------------------
// check

// A database whose save was interrupted (a writer stopped after its change
// was written, before the commit): a reader that may not write the files
// refuses it with the reason, which says how to finish the save, not with a
// word against the form, nor with a check of the half-saved files; a reader
// that may write finishes the save (rolls it back) and reads the database
// as it was before.
TEST_F(DbtoolTest, InterruptedSaveIsFinishedOrRefusedWithTheReason) {
  make_db(kRows);
  std::string before, err;
  ASSERT_EQ(dbt_dump(db, &form, DbtListOptions{}, &before, &err), 0) << err;
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Form f{};
    build_form(&f);
    Database w{};
    FieldValue v = fv_text("Zed");
    const bool ok = db_open(&w, &f, db.c_str()) == 0 && db_read(&w, 2) == 0 &&
                    form_set_value(&f, F_NAME, &v) == 0 && db_update(&w, 2) == 0;
    _exit(ok ? 0 : 1);  // stopped before the commit
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ASSERT_TRUE(fs::exists(dir.path() / "shop.cjn"));
  EXPECT_TRUE(as_reader(dir.path(), [&] {
    std::string out, e;
    bool refused = dbt_dump(db, &form, DbtListOptions{}, &out, &e) == 1 &&
                   e.find("shop.cjn: a save was interrupted; the database must be opened for writing to finish "
                          "it") != std::string::npos;
    if (!refused) std::fprintf(stderr, "dump: %s\n", e.c_str());
    // Without a form the files as they are would be checked: half a save.
    for (Form* with : {&form, static_cast<Form*>(nullptr)}) {
      e.clear();
      const bool said = dbt_check(db, with, &out, &e) == 1 && e.find("shop.cjn: a save was interrupted") != std::string::npos;
      if (!said) std::fprintf(stderr, "check: %s\n", e.c_str());
      refused = refused && said;
    }
    return refused;
  }));
  ASSERT_TRUE(fs::exists(dir.path() / "shop.cjn"));
  std::string after;
  EXPECT_EQ(dbt_dump(db, &form, DbtListOptions{}, &after, &err), 0) << err;
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(dir.path() / "shop.cjn"));
  std::string out;
  EXPECT_EQ(check(true, &out, &err), 0) << err;
}

void stop_at_count(DbioEvent event, int, off_t offset, std::size_t n, const char*, const char*) {
  if (event == DBIO_WRITE && offset == 58 && n == 4) std::abort();
}

// A save that appends a record, stopped by a power cut that kept the new
// record count and lost the record: the data file as before the save but
// for the count, and the journal.
void count_without_record(const std::string& db, const Row& row) {
  const auto length = fs::file_size(db + ".cdb");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    Form f{};
    build_form(&f);
    Database w{};
    if (db_open(&w, &f, db.c_str()) != 0) _exit(1);
    set_row(&f, row);
    if (db_append(&w) != 0) _exit(1);
    dbio_trace = stop_at_count;
    db_commit(&w);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The journal lies beside the real data file (db may name links).
  ASSERT_TRUE(fs::exists(fs::canonical(db + ".cdb").replace_extension(".cjn")));
  ASSERT_EQ(truncate((db + ".cdb").c_str(), static_cast<off_t>(length)), 0);
}

// Every program that opens the database looks at the journal before the
// headers, not "cut short" by them: the readers (which may write the files
// here) and compact, which writes, roll the save back first and work on the
// database as it was before it.
TEST_F(DbtoolTest, CountWithoutItsRecordIsRolledBackBeforeTheHeaderCheck) {
  make_db(kRows);
  const Bytes data = read_bytes(db + ".cdb"), index = read_bytes(db + ".cix");
  for (const char* command : {"info", "dump", "check", "compact"}) {
    SCOPED_TRACE(command);
    count_without_record(db, {"Zeitz", "Zora", 1, 1.0, "01.01.01", true, 1, "Zora"});
    auto r = zol_test::run_program(kDbtoolProgram, {command, "shop"}, dir.path(), "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("cut short"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(db + ".cjn"));
    EXPECT_EQ(read_bytes(db + ".cdb"), data);
    EXPECT_EQ(read_bytes(db + ".cix"), index);
  }
  auto r = zol_test::run_program(kDbtoolProgram, {"check", "shop"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
}

// A database reached through symbolic links and by its real name has one
// journal, beside the real files, whichever name the interrupted save used:
// the other name finds it and rolls the save back.
TEST_F(DbtoolTest, JournalOfADatabaseBehindLinksIsFoundByEveryName) {
  make_db(kRows);
  const Bytes data = read_bytes(db + ".cdb"), index = read_bytes(db + ".cix");
  const fs::path links = dir.path() / "links";
  fs::create_directory(links);
  fs::create_symlink(db + ".cdb", links / "cust.cdb");
  fs::create_symlink(db + ".cix", links / "cust.cix");
  for (bool through_links : {true, false}) {
    SCOPED_TRACE(through_links ? "saved through the links" : "saved by the real name");
    count_without_record(through_links ? (links / "cust").string() : db,
                         {"Zeitz", "Zora", 1, 1.0, "01.01.01", true, 1, "Zora"});
    EXPECT_TRUE(fs::exists(db + ".cjn"));
    EXPECT_FALSE(fs::exists(links / "cust.cjn"));
    const auto r = through_links ? zol_test::run_program(kDbtoolProgram, {"check", "shop"}, dir.path(), "")
                                 : zol_test::run_program(kDbtoolProgram, {"check", "cust"}, links, "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(db + ".cjn"));
    EXPECT_EQ(read_bytes(db + ".cdb"), data);
    EXPECT_EQ(read_bytes(db + ".cix"), index);
  }
}

// dbtool journal tells what a journal is; --set-aside moves away only one
// that does not belong (or is damaged), and the database then opens as its
// files are.
TEST_F(DbtoolTest, JournalCommandShowsAndSetsAside) {
  make_db(kRows);
  auto r = zol_test::run_program(kDbtoolProgram, {"journal", "shop"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("shop.cjn: no save journal"), std::string::npos) << r.out;

  count_without_record(db, {"Zeitz", "Zora", 1, 1.0, "01.01.01", true, 1, "Zora"});
  const Bytes journal = read_bytes(db + ".cjn");
  r = zol_test::run_program(kDbtoolProgram, {"journal", "shop"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  began on   7 records of"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  verdict    belongs to the database"), std::string::npos) << r.out;
  r = zol_test::run_program(kDbtoolProgram, {"journal", "shop", "--set-aside"}, dir.path(), "");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("its save can be rolled back"), std::string::npos) << r.out;
  EXPECT_EQ(read_bytes(db + ".cjn"), journal);

  // Another database put in the journal's way, as an import renames its
  // files onto the name.
  const fs::path other = dir.path() / "other";
  fs::create_directory(other);
  {
    Database d{};
    static const char* const keys[] = {"CITY", nullptr};
    ASSERT_EQ(db_create(&d, &form, (other / "shop").c_str(), 0, keys), 0);
    set_row(&form, kRows[0]);
    ASSERT_EQ(db_append(&d), 0);
    ASSERT_EQ(db_close(&d), 0);
  }
  fs::rename(other / "shop.cdb", db + ".cdb");
  fs::rename(other / "shop.cix", db + ".cix");
  // Every reading command refuses it at once: none waits for the writer's
  // locks of a rollback that cannot be (a minute's wait allowed, which a
  // command waiting on its own shared lock would sit out).
  for (const char* command : {"info", "dump", "check", "export"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "shop"};
    if (std::string(command) == "export") args.push_back("out.csv");
    const auto t0 = std::chrono::steady_clock::now();
    r = zol_test::run_program(kDbtoolProgram, args, dir.path(), "", {"ZOL_LOCK_WAIT_MS=60000"}, 120);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("shop.cjn: the save journal does not belong to this database (it was written for other "
                         "files of this name); nothing was rolled back; `dbtool journal "),
              std::string::npos)
        << r.out;
  }
  r = zol_test::run_program(kDbtoolProgram, {"journal", "shop"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  verdict    does not belong to the database: it was written for other files"),
            std::string::npos)
      << r.out;
  r = zol_test::run_program(kDbtoolProgram, {"journal", "shop", "--set-aside"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("shop.cjn: set aside as "), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(db + ".cjn"));
  EXPECT_EQ(read_bytes(db + ".cjn.aside-1"), journal);
  r = zol_test::run_program(kDbtoolProgram, {"dump", "shop", "--no-header"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
}

TEST_F(DbtoolTest, CheckPassesASoundDatabase) {
  make_db(many_rows(400));
  for (bool with_form : {false, true}) {
    std::string out, err;
    ASSERT_EQ(check(with_form, &out, &err), 0) << err;
    EXPECT_NE(out.find("tree sound: 400 entries"), std::string::npos) << out;
    EXPECT_EQ(out.find("keys match") != std::string::npos, with_form) << out;
  }
}

TEST_F(DbtoolTest, CheckCountsDeletedRecords) {
  make_db(kRows);
  Database d{};
  ASSERT_EQ(db_open(&d, &form, db.c_str()), 0);
  ASSERT_EQ(db_delete(&d, 2), 0);
  ASSERT_EQ(db_close(&d), 0);
  std::string out, err;
  ASSERT_EQ(check(true, &out, &err), 0) << err;
  EXPECT_NE(out.find("1 record has no entry"), std::string::npos) << out;
}

// The single leaf of a small database: page 1. Slot i's record number is at
// 16 + 8 i + 4 of the page, its key offset at 16 + 8 i.
constexpr std::size_t kLeaf = DB_INDEX_HEADER + 1024;

TEST_F(DbtoolTest, CheckReportsDamagedEntriesWithPageAndSlot) {
  make_db(kRows);
  const Bytes good = read_bytes(index_path());
  std::span<const std::uint8_t> leaf(good.data() + kLeaf, 1024);
  ASSERT_EQ(zol::get_u16(std::span<const std::uint8_t>(good.data() + DB_INDEX_HEADER, 26), 22), 1);
  const int count = zol::get_i16(leaf, 12);
  ASSERT_EQ(count, static_cast<int>(kRows.size()));
  auto record_at = [&](Bytes& b, int slot) { return std::span<std::uint8_t>(b.data() + kLeaf + 16 + 8 * slot + 4, 4); };
  const int last = count - 1;
  const std::size_t last_key = kLeaf + zol::get_u16(leaf, 16 + 8 * last);

  const struct {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::string says;
  } cases[] = {
      {"record number past the count",
       [&](Bytes& b) { zol::put_i32(record_at(b, 0), 0, 9999); },
       "page 1 slot 0: the entry names record 9999"},
      {"record indexed twice",
       [&](Bytes& b) {
         // Slot 1's record number given to slot 2 (their keys differ).
         zol::put_i32(record_at(b, 2), 0, zol::get_i32(record_at(b, 1), 0));
       },
       "page 1 slot 2: record"},
      {"last key made the smallest",
       [&](Bytes& b) { b[last_key + 1] = 0x01; },  // first character of its CITY
       "page 1 slot " + std::to_string(last) + ": rule " + std::to_string(IDX_CHECK_ORDER_IN_PAGE)},
      {"entry count beyond the page",
       [&](Bytes& b) { zol::put_i16(std::span<std::uint8_t>(b.data() + kLeaf, 16), 12, 400); },
       "page 1: rule " + std::to_string(IDX_CHECK_PAGE_FORMAT)},
      {"root outside the file",
       [&](Bytes& b) {
         std::span<std::uint8_t> p0(b.data() + DB_INDEX_HEADER, 26);
         zol::put_u32(p0, 2, 77);
         std::uint16_t sum = 0;
         for (int i = 0; i < 12; ++i) sum ^= zol::get_u16(p0, 2 * i);
         zol::put_u16(p0, 24, sum);
       },
       "page 77: rule " + std::to_string(IDX_CHECK_PAGE_RANGE)},
      {"page 0 checksum", [&](Bytes& b) { b[DB_INDEX_HEADER + 24] ^= 0xFF; },
       "page 0: rule " + std::to_string(IDX_CHECK_HEADER_CHECKSUM)},
      {"page size", [&](Bytes& b) { b[DB_INDEX_HEADER + 1] = 0x08; }, "page 0: the page size is 2048"},
  };
  for (const auto& c : cases) {
    Bytes b = good;
    c.damage(b);
    write_bytes(index_path(), b);
    for (bool with_form : {false, true}) {
      std::string out, err;
      EXPECT_EQ(check(with_form, &out, &err), 1) << c.what;
      EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": " << err;
      EXPECT_EQ(err.find('\n'), std::string::npos);
    }
    // The other commands refuse the damaged database too, with a message.
    std::string out, err;
    if (std::string(c.what) == "record number past the count" || std::string(c.what) == "record indexed twice") continue;
    EXPECT_EQ(dbt_dump(db, &form, DbtListOptions{}, &out, &err), 1) << c.what;
    EXPECT_NE(err.find("damaged"), std::string::npos) << err;
    EXPECT_EQ(dbt_info(db, &out, &err), 1) << c.what;
  }
  write_bytes(index_path(), good);
}

TEST_F(DbtoolTest, CheckWithFormComparesKeysWithRecords) {
  make_db(kRows);
  // Record 3's CITY in the data file changed: the tree is sound, the key
  // of its entry no longer matches.
  Bytes data = read_bytes(data_path());
  const std::size_t city = DB_DATA_HEADER + 3 * static_cast<std::size_t>(form_record_size(&form));
  data[city] = 'X';
  write_bytes(data_path(), data);
  std::string out, err;
  EXPECT_EQ(check(false, &out, &err), 0) << err;
  EXPECT_EQ(check(true, &out, &err), 1);
  EXPECT_NE(err.find("the key of the entry for record 3 is not the key"), std::string::npos) << err;
  EXPECT_EQ(err.rfind("page 1 slot ", 0), 0u) << err;
}

TEST_F(DbtoolTest, DamagedHeadersAreRefusedWithAReason) {
  make_db(kRows);
  const Bytes data = read_bytes(data_path()), index = read_bytes(index_path());
  const struct {
    const char* what;
    bool in_data;
    std::size_t offset;  // a byte to change, or the length to cut to
    int byte;            // -1: cut the file
    const char* says;
  } cases[] = {
      {"data signature", true, 3, 'x', "no ZOL database signature"},
      {"data version", true, 19, '4', "version 4.2, not 3.2"},
      {"data count", true, 58, 99, "cut short: 99 records"},
      {"data count negative", true, 61, 0x80, "negative record count"},
      {"data cut", true, 70, -1, "cut short: 7 records"},
      {"data header cut", true, 40, -1, "too short"},
      {"data empty", true, 0, -1, "too short"},
      {"index signature", false, 0, 'z', "no ZOL database signature"},
      {"index version", false, 27, '1', "version 3.1, not 3.2"},
      {"index key name", false, 62 + 8 * 5, 'Q', "key name in entry 6 after an empty entry"},
      {"index key name byte", false, 63, 0x01, "unreadable key name in entry 1"},
      {"index mask", false, 191, 0x80, "unused key fields marked descending"},
      {"index header cut", false, 100, -1, "too short"},
      {"index without tree", false, 192, -1, "no tree header"},
  };
  for (const auto& c : cases) {
    Bytes d = data, x = index;
    Bytes& b = c.in_data ? d : x;
    if (c.byte < 0) b.resize(c.offset);
    else b[c.offset] = static_cast<std::uint8_t>(c.byte);
    write_bytes(data_path(), d);
    write_bytes(index_path(), x);
    // The file, then the reason.
    const std::string says = (c.in_data ? data_path() : index_path()).string() + ": " + c.says;
    std::string out, err;
    EXPECT_EQ(dbt_info(db, &out, &err), 1) << c.what;
    EXPECT_EQ(err.rfind(says, 0), 0u) << c.what << ": " << err;
    if (std::string(c.says) == "no tree header") continue;  // headers fine, info prints them
    EXPECT_EQ(dbt_check(db, nullptr, &out, &err), 1) << c.what;
    EXPECT_EQ(err.rfind(says, 0), 0u) << c.what << ": " << err;
    EXPECT_EQ(dbt_dump(db, &form, DbtListOptions{}, &out, &err), 1) << c.what;
  }
  write_bytes(data_path(), data);
  write_bytes(index_path(), index);
  // A missing file.
  fs::remove(index_path());
  std::string out, err;
  EXPECT_EQ(dbt_check(db, nullptr, &out, &err), 1);
  EXPECT_EQ(err, index_path().string() + ": No such file or directory");
  // Names that are not regular files: a FIFO is refused, not waited for.
  fs::create_directory(index_path());
  EXPECT_EQ(dbt_info(db, &out, &err), 1);
  EXPECT_EQ(err, index_path().string() + ": not a regular file");
  fs::remove(index_path());
  ASSERT_EQ(mkfifo(index_path().c_str(), 0600), 0);
  EXPECT_EQ(dbt_check(db, nullptr, &out, &err), 1);
  EXPECT_EQ(err, index_path().string() + ": not a regular file");
}

TEST_F(DbtoolTest, RandomByteFlipsNeverCrashAndAlwaysExplain) {
  make_db(many_rows(150));
  const Bytes good = read_bytes(index_path());
  const unsigned seed = 1222;
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int round = 0; round < 150; ++round) {
    Bytes b = good;
    const std::size_t at = DB_INDEX_HEADER + rng() % (b.size() - DB_INDEX_HEADER);
    b[at] = static_cast<std::uint8_t>(b[at] ^ (1u << (rng() % 8)));
    write_bytes(index_path(), b);
    std::string out, err;
    int sound = check(true, &out, &err);
    if (sound != 0) {
      EXPECT_FALSE(err.empty()) << at;
      EXPECT_EQ(err.find('\n'), std::string::npos) << at;
    }
    // Whatever check says, dump either lists every record or explains.
    err.clear();
    out.clear();
    DbtListOptions opt;
    opt.csv = true;
    if (dbt_dump(db, &form, opt, &out, &err) == 0) {
      if (sound == 0) {
        EXPECT_EQ(lines_of(out).size(), 151u) << at;
      }
    } else {
      EXPECT_FALSE(err.empty()) << at;
    }
    EXPECT_EQ(idx_trees, nullptr) << at;
  }
  write_bytes(index_path(), good);

  // Flips in the records: any byte value of any field is listed or refused
  // without reading outside the record.
  const Bytes data = read_bytes(data_path());
  for (int round = 0; round < 60; ++round) {
    Bytes b = data;
    for (int k = 0; k < 8; ++k) {
      const std::size_t at = DB_DATA_HEADER + rng() % (b.size() - DB_DATA_HEADER);
      b[at] = static_cast<std::uint8_t>(rng());
    }
    write_bytes(data_path(), b);
    std::string out, err;
    if (check(true, &out, &err) != 0) {
      EXPECT_NE(err.find("is not the key of the record"), std::string::npos) << err;
    }
    // Text lines stay one per record (control characters shown as '?').
    out.clear();
    EXPECT_EQ(dbt_dump(db, &form, DbtListOptions{}, &out, &err), 0) << err;
    EXPECT_EQ(lines_of(out).size(), 151u);
    DbtListOptions opt;
    opt.csv = true;
    EXPECT_EQ(dbt_dump(db, &form, opt, &out, &err), 0) << err;
  }
  write_bytes(data_path(), data);
}

// ---------------------------------------------------------------------------
// the program

const std::string kDbtool = std::string(ZOL_BINARY_DIR) + "/tools/dbtool/dbtool";

TEST_F(DbtoolTest, ProgramHelpAndExitStatus) {
  make_db(kRows);
  for (const char* cmd : {"", "info", "check", "dump", "find", "export"}) {
    std::vector<std::string> args;
    if (*cmd) args.push_back(cmd);
    args.push_back("--help");
    auto r = zol_test::run_program(kDbtool, args, dir.path(), "");
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << cmd << r.out;
  }
  const struct {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"info"}, "database"},
      {{"info", "nothere"}, "dbtool: nothere.cdb: No such file or directory"},
      {{"dump", "shop", "--bogus"}, "bogus"},
      // An unknown option is named even where a required argument is missing too.
      {{"--bogus"}, "not expected: --bogus"},
      {{"info", "--bogus"}, "not expected: --bogus"},
      {{"dump", "shop", "--form", "NOSUCH"}, "dbtool: NOSUCH: cannot load the form"},
      {{"find", "shop"}, "values"},
      {{"find", "shop", "Bonn", "many"}, "whole number"},
      {{"frobnicate", "shop"}, "unknown command frobnicate"},
      {{"export", "shop"}, "output"},
      {{"dump", "shop", "--encoding", "NO-SUCH-CODE-PAGE"}, "not known to iconv"},
      {{"info", "shop", "--form", "NOSUCH"}, "dbtool: NOSUCH: cannot load the form"},
  };
  for (const auto& c : bad) {
    auto r = zol_test::run_program(kDbtool, c.args, dir.path(), "");
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_EQ(r.out.rfind("dbtool: ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  // Without a command: the help, so that the commands are seen, and status 1.
  auto none = zol_test::run_program(kDbtool, {}, dir.path(), "");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out.rfind("Usage: dbtool", 0), 0u) << none.out;
  EXPECT_NE(none.out.find("Subcommands:"), std::string::npos) << none.out;
}

TEST_F(DbtoolTest, ProgramOutputIsTheCoreOutput) {
  make_db(kRows);
  DbtListOptions opt;
  opt.csv = true;
  std::string dump, find, err;
  ASSERT_EQ(dbt_dump(db, &form, opt, &dump, &err), 0);
  ASSERT_EQ(dbt_find(db, &form, {"Bonn"}, opt, &find, &err), 0);
  // The form is found beside the database, by the database's name.
  auto r = zol_test::run_program(kDbtool, {"dump", "shop", "--csv"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, dump);
  r = zol_test::run_program(kDbtool, {"find", "shop.cdb", "Bonn", "--csv", "--form", "SHOP"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, find);
  // A negative number is a value, not an option.
  ASSERT_EQ(dbt_find(db, &form, {"Aachen", "-40"}, opt, &(find = ""), &err), 0);
  EXPECT_EQ(lines_of(find).size(), 2u);
  r = zol_test::run_program(kDbtool, {"find", "shop", "Aachen", "-40", "--csv"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, find);

  // check: 0 when sound, 1 and the first broken rule when not.
  r = zol_test::run_program(kDbtool, {"check", "shop", "--form", "SHOP"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  Bytes b = read_bytes(index_path());
  b[kLeaf + 12] = 0xFF;  // entry count of the only leaf
  b[kLeaf + 13] = 0x7F;
  write_bytes(index_path(), b);
  r = zol_test::run_program(kDbtool, {"check", "shop"}, dir.path(), "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("dbtool: page 1: rule ", 0), 0u) << r.out;
}

// A listing longer than the blocks the program writes it in: every line
// whole and in key order (quoted names among them), the same from the
// program as from the core; a write that standard output refuses ends the
// program with the reason instead of a silent loss.
TEST_F(DbtoolTest, ProgramWritesLongListingsWholeAndReportsARefusedWrite) {
  const std::vector<Row> rows = many_rows(4000);
  make_db(rows);
  std::vector<int> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    if (rows[a].city != rows[b].city) return rows[a].city < rows[b].city;
    return rows[a].amount > rows[b].amount;
  });
  for (bool numbers : {false, true}) {
    std::vector<std::string> want{std::string(numbers ? "RECORD," : "") + kCsvHeader};
    for (int rec : order) want.push_back(csv_line(rows[static_cast<std::size_t>(rec)], rec, numbers));
    std::vector<std::string> args{"dump", "shop", "--csv"};
    if (numbers) args.push_back("-n");
    auto r = zol_test::run_program(kDbtool, args, dir.path(), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(r.out.size(), 150000u);  // blocks of 64 KiB
    EXPECT_EQ(lines_of(r.out), want);
  }
  // The text columns: lines cut of their trailing blanks at every block's end too.
  std::string core, err;
  ASSERT_EQ(dbt_dump(db, &form, DbtListOptions{}, &core, &err), 0) << err;
  auto r = zol_test::run_program(kDbtool, {"dump", "shop"}, dir.path(), "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, core);
  EXPECT_EQ(core.find(" \n"), std::string::npos);

  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  for (const char* cmd : {" dump shop --csv", " find shop Bonn"}) {
    r = zol_test::run_program("/bin/sh", {"-c", zol_test::shell_quote(kDbtool) + cmd + " >/dev/full"}, dir.path(),
                              "");
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.out, "dbtool: standard output: No space left on device\n") << cmd;
  }
}

// ---------------------------------------------------------------------------
// compact and locks

// Names in a directory that start with prefix (temporary files left).
std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) v.push_back(e.path().filename().string());
  return v;
}

// A compact that finds no deleted record still clears what a killed run on
// the name left (temporaries whose maker is gone), and leaves those of a run
// still going.
TEST_F(DbtoolTest, CompactWithNothingToRemoveClearsTemporariesOfGoneRuns) {
  make_db(kRows);
  DbReplacement going;  // a run still going: its temporaries are locked
  ASSERT_TRUE(db_replace_reserve(db.c_str(), "going", &going));
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    DbReplacement r;
    if (!db_replace_reserve(db.c_str(), "dbfimport", &r)) _exit(3);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(names_starting(dir.path(), ".shop.dbfimport-").size(), 2u);
  ASSERT_EQ(names_starting(dir.path(), ".shop.going-").size(), 2u);
  const Bytes cdb = read_bytes(data_path()), cix = read_bytes(index_path());
  std::string out, err;
  ASSERT_EQ(dbt_compact(db, &form, &out, &err), 0) << err;
  EXPECT_NE(out.find("none to remove"), std::string::npos) << out;
  EXPECT_TRUE(names_starting(dir.path(), ".shop.dbfimport-").empty());
  EXPECT_EQ(names_starting(dir.path(), ".shop.going-").size(), 2u);
  EXPECT_EQ(read_bytes(data_path()), cdb);
  EXPECT_EQ(read_bytes(index_path()), cix);
  db_replace_discard(&going);
}

// After deletions the database holds the surviving records only, in their
// old order: the dump is the dump before compacting, check passes, the
// record count is the survivors', the records keep their bytes and the index
// is what appending them in that order makes. A second compact has nothing
// to do.
TEST_F(DbtoolTest, CompactRemovesDeletedRecordsOnly) {
  const std::vector<Row> rows = many_rows(300);
  make_db(rows);
  std::vector<Row> kept;
  {
    Database d{};
    ASSERT_EQ(db_open(&d, &form, db.c_str()), 0);
    for (int n = 0; n < static_cast<int>(rows.size()); ++n) {
      if (n % 7 == 3 || n == 0 || n == 299) ASSERT_EQ(db_delete(&d, n), 0) << n;
      else kept.push_back(rows[static_cast<std::size_t>(n)]);
    }
    ASSERT_EQ(db_close(&d), 0);
  }
  DbtListOptions opt;
  opt.csv = true;
  std::string before, after, out, err;
  ASSERT_EQ(dbt_dump(db, &form, opt, &before, &err), 0) << err;
  const Bytes old_cdb = read_bytes(data_path());
  ASSERT_EQ(dbt_compact(db, &form, &out, &err), 0) << err;
  EXPECT_EQ(out, "shop: " + std::to_string(kept.size()) + " records kept, " +
                     std::to_string(rows.size() - kept.size()) + " removed\n");
  ASSERT_EQ(dbt_dump(db, &form, opt, &after, &err), 0) << err;
  EXPECT_EQ(after, before);
  out.clear();
  ASSERT_EQ(check(true, &out, &err), 0) << err;
  EXPECT_EQ(out.find("no entry"), std::string::npos) << out;
  DbtFiles f;
  ASSERT_EQ(dbt_read_files(db, &f, &err), 0) << err;
  EXPECT_EQ(f.data.record_count, static_cast<std::int32_t>(kept.size()));
  EXPECT_TRUE(names_starting(dir.path(), ".shop.dbtool-").empty());

  // The data file: the old header with the new count, then the surviving
  // records' bytes as they were, in their old order.
  const Bytes cdb = read_bytes(data_path()), cix = read_bytes(index_path());
  const std::size_t len = static_cast<std::size_t>(form_record_size(&form));
  Bytes want(old_cdb.begin(), old_cdb.begin() + DB_DATA_HEADER);
  zol::put_u32(want, 58, static_cast<std::uint32_t>(kept.size()));
  for (std::size_t n = 0; n < rows.size(); ++n)
    if (!(n % 7 == 3 || n == 0 || n == 299))
      want.insert(want.end(), old_cdb.begin() + DB_DATA_HEADER + static_cast<std::ptrdiff_t>(n * len),
                  old_cdb.begin() + DB_DATA_HEADER + static_cast<std::ptrdiff_t>((n + 1) * len));
  EXPECT_EQ(cdb, want);
  // The index file: what appending those records anew makes.
  const std::string compacted = db;
  db = (dir.path() / "fresh").string();
  make_db(kept);
  EXPECT_EQ(read_bytes(dir.path() / "fresh.cix"), cix);
  db = compacted;

  out.clear();
  ASSERT_EQ(dbt_compact(db, &form, &out, &err), 0) << err;
  EXPECT_EQ(out, "shop: " + std::to_string(kept.size()) + " records, none to remove; the files are as they were\n");
  EXPECT_EQ(read_bytes(data_path()), cdb);
  EXPECT_EQ(read_bytes(index_path()), cix);
}

// The effects of a compact, in order: kind and, for a rename, its target.
std::vector<std::string> compact_effects;

// A compact through symbolic links rewrites the real files the links lead
// to (its temporaries beside them) and leaves the links as links. Its new
// files are synced before the first rename, and the directory after the
// last one.
TEST_F(DbtoolTest, CompactThroughLinksRewritesTheRealFiles) {
  make_db(kRows);
  {
    Database d{};
    ASSERT_EQ(db_open(&d, &form, db.c_str()), 0);
    ASSERT_EQ(db_delete(&d, 1), 0);
    ASSERT_EQ(db_close(&d), 0);
  }
  fs::create_directory(dir.path() / "real");
  fs::rename(data_path(), dir.path() / "real" / "shop.cdb");
  fs::rename(index_path(), dir.path() / "real" / "shop.cix");
  fs::create_symlink("real/shop.cdb", dir.path() / "l.cdb");
  fs::create_symlink("real/shop.cix", dir.path() / "l.cix");
  const std::string link = (dir.path() / "l").string();
  std::string out, err;
  compact_effects.clear();
  dbio_trace = [](DbioEvent e, int, off_t, std::size_t, const char*, const char* to) {
    if (e == DBIO_SYNC) compact_effects.push_back("sync");
    if (e == DBIO_SYNC_DIR) compact_effects.push_back("sync dir");
    if (e == DBIO_RENAME) compact_effects.push_back(std::string("rename to ") + fs::path(to).filename().string());
  };
  const int compacted = dbt_compact(link, &form, &out, &err);
  dbio_trace = nullptr;
  ASSERT_EQ(compacted, 0) << err;
  EXPECT_EQ(out, "l: " + std::to_string(kRows.size() - 1) + " records kept, 1 removed\n");
  // Both files and their entries synced, the intent and its entry, the
  // two renames onto the real files, the directory synced.
  const std::vector<std::string> order = {"sync",     "sync",     "sync dir",           "sync",
                                          "sync dir", "rename to shop.cdb", "rename to shop.cix", "sync dir"};
  EXPECT_TRUE(std::search(compact_effects.begin(), compact_effects.end(), order.begin(), order.end()) !=
              compact_effects.end())
      << ::testing::PrintToString(compact_effects);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "l.cdb"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "l.cix"));
  DbtFiles f;
  ASSERT_EQ(dbt_read_files((dir.path() / "real" / "shop").string(), &f, &err), 0) << err;
  EXPECT_EQ(f.data.record_count, static_cast<std::int32_t>(kRows.size() - 1));
  out.clear();
  EXPECT_EQ(dbt_check(link, &form, &out, &err), 0) << err;
  EXPECT_TRUE(names_starting(dir.path() / "real", ".shop.").empty());
  EXPECT_TRUE(names_starting(dir.path(), ".l.").empty());
}

// A compact that cannot finish leaves the database as it was and no
// temporary files: a directory the user may not write in, a damaged index, a
// database another program has open, no database at all.
TEST_F(DbtoolTest, CompactThatFailsLeavesTheDatabase) {
  make_db(kRows);
  {
    Database d{};
    ASSERT_EQ(db_open(&d, &form, db.c_str()), 0);
    ASSERT_EQ(db_delete(&d, 1), 0);
    ASSERT_EQ(db_close(&d), 0);
  }
  const Bytes cdb = read_bytes(data_path()), cix = read_bytes(index_path());
  const std::string db_path = db;
  std::string err;
  EXPECT_TRUE(as_reader(dir.path(), [&] {
    Form f{};
    std::string out, e;
    const bool loaded = db_load_form("", db_path, &f, &e) == 0;
    const bool refused = loaded && dbt_compact(db_path, &f, &out, &e) == 1 && out.empty() &&
                         e.find("cannot make the new files") != std::string::npos;
    if (!refused) std::fprintf(stderr, "compact as reader: %s\n", e.c_str());
    if (loaded) form_free(&f);
    return refused;
  }));
  EXPECT_EQ(read_bytes(data_path()), cdb);
  EXPECT_EQ(read_bytes(index_path()), cix);

  {
    Database reader{};
    ASSERT_EQ(db_open(&reader, &form, db.c_str(), DB_OPEN_READ_ONLY), 0);
    std::string out;
    EXPECT_EQ(dbt_compact(db, &form, &out, &err), 1);
    EXPECT_EQ(err, "shop is open for reading by another program");
    EXPECT_EQ(db_close(&reader), 0);
  }

  Bytes damaged = cix;
  damaged[kLeaf + 12] = 0xFF;  // entry count of the only leaf
  damaged[kLeaf + 13] = 0x7F;
  write_bytes(index_path(), damaged);
  std::string out;
  EXPECT_EQ(dbt_compact(db, &form, &out, &err), 1);
  EXPECT_NE(err.find("the index tree is damaged"), std::string::npos) << err;
  EXPECT_EQ(read_bytes(data_path()), cdb);
  EXPECT_EQ(read_bytes(index_path()), damaged);
  EXPECT_TRUE(names_starting(dir.path(), ".shop.dbtool-").empty());

  // No database of the name: nothing made.
  EXPECT_EQ(dbt_compact((dir.path() / "nothing").string(), &form, &out, &err), 1);
  EXPECT_NE(err.find("nothing.cix: No such file or directory"), std::string::npos) << err;
  EXPECT_TRUE(names_starting(dir.path(), ".shop.dbtool-").empty());
  EXPECT_FALSE(fs::exists(dir.path() / "nothing.cdb"));
}

// A compact whose disk refuses effects, from every effect of the run in
// turn: one effect alone, or that one and every later one (a disk gone).
// Each failed run leaves the database byte for byte and gives back what it
// took (the sanitizer build's leak check sees a new database left open);
// where the disk took the rest of the run's effects too, the temporary
// files may stay for the next run to clear, else none is left. The first
// run that meets no failure compacts.
TEST_F(DbtoolTest, CompactMeetingFailedEffectsAnywhereLeavesTheDatabase) {
  make_db(kRows);
  {
    Database d{};
    ASSERT_EQ(db_open(&d, &form, db.c_str()), 0);
    ASSERT_EQ(db_delete(&d, 1), 0);
    ASSERT_EQ(db_close(&d), 0);
  }
  const Bytes cdb = read_bytes(data_path()), cix = read_bytes(index_path());
  for (DbioFaultMode mode : {DBIO_FAULT_FAIL_ONCE, DBIO_FAULT_FAIL}) {
    bool compacted = false;
    for (std::int64_t n = 1; n < 400 && !compacted; ++n) {
      SCOPED_TRACE((mode == DBIO_FAULT_FAIL ? "every effect from " : "effect ") + std::to_string(n));
      std::string out, err;
      dbio_fault_effects(n, mode);
      const int r = dbt_compact(db, &form, &out, &err);
      dbio_fault_effects(0, DBIO_FAULT_STOP);
      if (r == 0) {
        compacted = true;
        break;
      }
      EXPECT_FALSE(err.empty());
      EXPECT_EQ(read_bytes(data_path()), cdb);
      EXPECT_EQ(read_bytes(index_path()), cix);
      if (mode == DBIO_FAULT_FAIL_ONCE) {
        EXPECT_TRUE(names_starting(dir.path(), ".dbtool-").empty());
      }
      for (const std::string& name : names_starting(dir.path(), ".dbtool-")) fs::remove(dir.path() / name);
    }
    EXPECT_TRUE(compacted);
    EXPECT_NE(read_bytes(data_path()), cdb);
    write_bytes(data_path(), cdb);
    write_bytes(index_path(), cix);
  }
}

// One record number of a leaf changed, in every slot of a database with
// deleted records, to every other record and to numbers outside the data
// file. Each damaged copy whose entry now names a record that has another
// key, or one that another entry names, is refused by compact with the
// entry's place, the files left byte for byte and no temporaries; and by
// check with the form beside the database (no --form needed). The one
// change no check can see is an entry moved to a deleted record of the
// same key: that copy is a sound database (check passes it with the form),
// and compact goes on.
TEST_F(DbtoolTest, CompactAndCheckRefuseAnEntryThatNamesTheWrongRecord) {
  make_db(kRows);
  // Record 4 has record 0's key (Bonn, 120); records 1 and 4 deleted.
  const std::set<int> deleted = {1, 4};
  {
    Database d{};
    ASSERT_EQ(db_open(&d, &form, db.c_str()), 0);
    for (int n : deleted) ASSERT_EQ(db_delete(&d, n), 0);
    ASSERT_EQ(db_close(&d), 0);
  }
  const Bytes cdb = read_bytes(data_path()), good = read_bytes(index_path());
  std::span<const std::uint8_t> leaf(good.data() + kLeaf, 1024);
  ASSERT_EQ(zol::get_u16(std::span<const std::uint8_t>(good.data() + DB_INDEX_HEADER, 26), 22), 1);
  const int slots = zol::get_i16(leaf, 12);
  ASSERT_EQ(slots, static_cast<int>(kRows.size() - deleted.size()));
  const int count = static_cast<int>(kRows.size());
  auto same_key = [](int a, int b) {
    return kRows[static_cast<std::size_t>(a)].city == kRows[static_cast<std::size_t>(b)].city &&
           kRows[static_cast<std::size_t>(a)].amount == kRows[static_cast<std::size_t>(b)].amount;
  };
  std::vector<int> targets = {-1, count, 1 << 30};
  for (int n = 0; n < count; ++n) targets.push_back(n);
  int refused = 0, sound = 0;
  for (int slot = 0; slot < slots; ++slot) {
    const int named = zol::get_i32(leaf, 16 + 8 * slot + 4);
    for (int to : targets) {
      if (to == named) continue;
      const std::string what = "slot " + std::to_string(slot) + ": record " + std::to_string(named) + " -> " +
                               std::to_string(to);
      const bool in_file = to >= 0 && to < count;
      // Only an entry moved to a deleted record of its own key stays sound.
      const bool undetectable = in_file && deleted.count(to) && same_key(named, to);
      Bytes b = good;
      zol::put_i32(std::span<std::uint8_t>(b.data() + kLeaf + 16 + 8 * slot + 4, 4), 0, to);
      write_bytes(index_path(), b);
      std::string out, err;
      const int checked = check(true, &out, &err);
      if (undetectable) {
        EXPECT_EQ(checked, 0) << what << ": " << err;
        ++sound;
        continue;
      }
      EXPECT_EQ(checked, 1) << what;
      out.clear();
      EXPECT_EQ(dbt_compact(db, &form, &out, &err), 1) << what << ": " << out;
      EXPECT_EQ(out, "") << what;
      EXPECT_NE(err.find("shop.cix: the index does not name the records one each: page 1 slot " +
                         std::to_string(slot) + ": "),
                std::string::npos)
          << what << ": " << err;
      EXPECT_NE(err.find("dbtool check"), std::string::npos) << what << ": " << err;
      EXPECT_EQ(read_bytes(data_path()), cdb) << what;
      EXPECT_EQ(read_bytes(index_path()), b) << what;
      EXPECT_TRUE(names_starting(dir.path(), ".dbtool-").empty()) << what;
      ++refused;
    }
  }
  EXPECT_EQ(sound, 1);  // record 0's entry moved to record 4
  EXPECT_EQ(refused + sound, slots * (static_cast<int>(targets.size()) - 1));

  // The program: check without --form takes SHOP.CFO beside the database.
  // An entry of Aachen (record 5) moved to the deleted record 1, also of
  // Aachen, but of another amount.
  int aachen = -1;
  for (int slot = 0; slot < slots; ++slot)
    if (zol::get_i32(leaf, 16 + 8 * slot + 4) == 5) aachen = slot;
  ASSERT_GE(aachen, 0);
  Bytes b = good;
  zol::put_i32(std::span<std::uint8_t>(b.data() + kLeaf + 16 + 8 * aachen + 4, 4), 0, 1);
  write_bytes(index_path(), b);
  auto r = zol_test::run_program(kDbtoolProgram, {"check", "shop"}, dir.path(), "");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "dbtool: page 1 slot " + std::to_string(aachen) +
                       ": the key of the entry for record 1 is not the key of the record's fields\n");
  r = zol_test::run_program(kDbtoolProgram, {"compact", "shop"}, dir.path(), "");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.rfind("dbtool: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("shop.cix: the index does not name the records one each: page 1 slot " +
                       std::to_string(aachen) + ": the key of the entry for record 1 is not the key of the "
                       "record's fields; dbtool check tells more\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_bytes(data_path()), cdb);
  EXPECT_EQ(read_bytes(index_path()), b);
  // Without a form anywhere, check says so in its report; compact refuses.
  fs::rename(dir.path() / "SHOP.CFO", dir.path() / "elsewhere.CFO");
  r = zol_test::run_program(kDbtoolProgram, {"check", "shop"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("(keys not compared: no form given)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nchecked without a form: shop.CFO: no such form beside the database or by the form "
                       "search; give one with --form\n"),
            std::string::npos)
      << r.out;
  r = zol_test::run_program(kDbtoolProgram, {"compact", "shop"}, dir.path(), "");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("no such form"), std::string::npos) << r.out;
  std::string out, err;
  EXPECT_EQ(dbt_compact(db, nullptr, &out, &err), 1);
  EXPECT_NE(err.find("no form"), std::string::npos) << err;
  EXPECT_EQ(read_bytes(data_path()), cdb);
  EXPECT_EQ(read_bytes(index_path()), b);
}

// Another program cuts the data file or the index file while dbtool dumps
// or exports the database (dbtool waits on a full pipe): the command stops
// with the name of the file cut and the reason, status 1, and is not ended
// by a signal.
TEST_F(DbtoolTest, ReadOfAFileCutUnderItFailsNamingTheFile) {
  make_db(many_rows(8000));
  const Bytes cdb = read_bytes(data_path()), cix = read_bytes(index_path());
  struct Case {
    std::vector<const char*> args;
    bool data;        // the data file cut, else the index file
    const char* said;  // how the message begins, and a part of it
    const char* part;
  };
  const Case cases[] = {
      {{"dump", "shop"}, true, "dbtool: shop.cdb: record ", "cannot be read: the file was cut short while open"},
      {{"dump", "shop"}, false, "dbtool: shop.cix: ", ""},
      {{"export", "shop", "-", "--jsonl"}, true, "dbtool: shop.cdb: record ",
       "cannot be read: the file was cut short while open"},
      {{"export", "shop", "-", "--jsonl"}, false, "dbtool: shop.cix: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args[0]) + (c.data ? " data" : " index"));
    write_bytes(data_path(), cdb);
    write_bytes(index_path(), cix);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const fs::path err = dir.path() / "err";
    std::vector<const char*> argv = {"dbtool"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], 1);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(e, 2);
      close(out[0]);
      if (chdir(dir.path().c_str()) != 0) _exit(99);
      execv(kDbtoolProgram.c_str(), const_cast<char* const*>(argv.data()));
      _exit(98);
    }
    close(out[1]);
    char buf[4096];
    ASSERT_GT(read(out[0], buf, sizeof buf), 0);  // it is walking, the pipe full behind it
    ASSERT_EQ(truncate((c.data ? data_path() : index_path()).c_str(), 100), 0);
    while (read(out[0], buf, sizeof buf) > 0) {
    }
    close(out[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WEXITSTATUS(st), 1);
    const std::string said = zol_test::slurp(err);
    EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
    EXPECT_NE(said.find(c.part), std::string::npos) << said;
  }
}

// A database open for writing (as dbbrowse holds it) is read by every
// reading command, in this process and in another, with the same output as
// without the writer; only compact, a writer itself, is refused. While a
// program saves or replaces it (the exclusive lock), every command is
// refused with who holds it after a bounded wait, check also on files
// db_open would refuse; the program says so in one line with status 1.
TEST_F(DbtoolTest, CommandsReadBesideAWriterAndWaitForASave) {
  make_db(kRows);
  const std::string expected = "shop is open for writing by another program";
  const int wait_before = db_lock_wait_limit(100);
  struct Outputs {
    std::string info, check, dump, find;
  };
  auto read_all = [&](int want) {
    Outputs o;
    std::string err;
    EXPECT_EQ(dbt_info(db, &o.info, &err), want) << err;
    EXPECT_EQ(check(true, &o.check, &err), want) << err;
    EXPECT_EQ(dbt_dump(db, &form, DbtListOptions{}, &o.dump, &err), want) << err;
    EXPECT_EQ(dbt_find(db, &form, {"Bonn"}, DbtListOptions{}, &o.find, &err), want) << err;
    if (want != 0) {
      EXPECT_EQ(err, expected);
    }
    return o;
  };
  const Outputs alone = read_all(0);
  ASSERT_NE(alone.dump, "");
  Database writer{};
  ASSERT_EQ(db_open(&writer, &form, db.c_str(), DB_OPEN_READ_WRITE), 0);
  const Outputs beside = read_all(0);
  EXPECT_EQ(beside.info, alone.info);
  EXPECT_EQ(beside.check, alone.check);
  EXPECT_EQ(beside.dump, alone.dump);
  EXPECT_EQ(beside.find, alone.find);
  {
    std::string out, err;
    EXPECT_EQ(dbt_compact(db, &form, &out, &err), 1);
    EXPECT_EQ(err, expected);
    EXPECT_EQ(out, "");
  }
  for (const char* cmd : {"dump", "check"}) {
    auto r = zol_test::run_program(kDbtoolProgram, {cmd, "shop"}, dir.path(), "");
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.out;
  }
  auto r = zol_test::run_program(kDbtoolProgram, {"compact", "shop"}, dir.path(), "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "dbtool: " + expected + "\n");
  EXPECT_EQ(db_close(&writer), 0);

  // A save or a replacement in progress: nothing is read.
  {
    DbLockHold saving;
    std::uint8_t why = 0;
    ASSERT_EQ(saving.take(index_path().c_str(), DB_LOCK_EXCLUSIVE, &why), 0);
    read_all(1);
    std::string out, err;
    EXPECT_EQ(dbt_export(db, &form, (dir.path() / "x.jsonl").string(), DbtExportOptions{true}, &out, &err), 1);
    EXPECT_EQ(err, expected);
    for (const char* cmd : {"dump", "check", "compact"}) {
      r = zol_test::run_program(kDbtoolProgram, {cmd, "shop"}, dir.path(), "", {"ZOL_LOCK_WAIT_MS=100"});
      EXPECT_EQ(r.status, 1) << cmd;
      EXPECT_EQ(r.out, "dbtool: " + expected + "\n") << cmd;
    }
  }
  EXPECT_EQ(read_all(0).dump, alone.dump);

  // A damaged tree that db_open refuses is still only read under the lock.
  Bytes b = read_bytes(index_path());
  b[kLeaf + 12] = 0xFF;
  b[kLeaf + 13] = 0x7F;
  write_bytes(index_path(), b);
  DbLockHold held;
  std::uint8_t why = 0;
  ASSERT_EQ(held.take(index_path().c_str(), DB_LOCK_EXCLUSIVE, &why), 0);
  std::string out, err;
  EXPECT_EQ(check(false, &out, &err), 1);
  EXPECT_EQ(err, expected);
  held.release();
  EXPECT_EQ(check(false, &out, &err), 1);
  EXPECT_NE(err.find("rule"), std::string::npos) << err;
  db_lock_wait_limit(wait_before);
}

}  // namespace
