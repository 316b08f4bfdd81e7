// The whole road for a new user, through the programs as they are run: a
// dBASE III+ table with every dBASE type (C, N with and without decimals, D,
// L, M), "formc --from-dbf" to a description, "formc" to a form object file,
// "dbfimport --key ..." in batch mode (and the same key in the menu, which
// must make the same files), and "dbtool dump" in key order, which must give
// the table's records sorted by the same key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dbfimport/dbf_fixture.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using zol_test::run_program;
using zol_test::ScratchDir;

const std::string kBin = ZOL_BINARY_DIR;
const std::string kFormc = kBin + "/tools/formc/formc";
const std::string kDbtool = kBin + "/tools/dbtool/dbtool";
const std::string kImport = kBin + "/dbfimport/dbfimport";

const std::vector<dbf_fixture::Field> kFields = {
    {"NAME", 'C', 12}, {"CITY", 'C', 10},   {"QTY", 'N', 5},    {"PRICE", 'N', 8, 2},
    {"BORN", 'D', 8},  {"MEMBER", 'L', 1}, {"NOTES", 'M', 10},
};

// The table's field texts, as a dBASE program stores them.
const std::vector<std::vector<std::string>> kRecords = {
    {"Anna", "Bonn", "   12", "    3.50", "19920301", "T", "         1"},
    {"Bert Jr.", "Aachen", "    7", "   12.25", "19880715", "F", "          "},
    {"Carla, C.", "Bonn", "  300", "    0.99", "19991231", "Y", "         2"},
    {"Dora \"D\"", "Koeln", "    5", "  100.00", "19960229", "N", "          "},
    {"Emil", "Bonn", "   12", "    7.00", "20000102", "?", "         3"},
    {"Frida", "Aachen", "  -40", "    1.50", "19101010", "F", "          "},
    {"Gert", "Zwickau", "99999", "-1234.56", "20050505", "T", "         4"},
};

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string ltrim(const std::string& s) {
  std::size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? "" : s.substr(i);
}

std::string csv(const std::string& s) {
  if (s.find_first_of(",\"") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// A table record as dbtool shows it in CSV: texts without their padding,
// numbers as the form shows them, dates ISO 8601 (a full YYYYMMDD date keeps
// its century), logicals T/F (a one-wide flag field), the memo not imported.
std::string expected_line(const std::vector<std::string>& r) {
  char price[32];
  std::snprintf(price, sizeof price, "%.2f", std::stod(ltrim(r[3])));
  const std::string& d = r[4];
  const std::string day = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
  const bool member = !(r[5] == "N" || r[5] == "F");
  return csv(rtrim(r[0])) + "," + rtrim(r[1]) + "," + std::to_string(std::stoi(ltrim(r[2]))) + "," + price +
         "," + day + "," + (member ? "T" : "F");
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t end = s.find('\n', pos);
    if (end == std::string::npos) end = s.size();
    v.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return v;
}

TEST(Road, TableToFormToDatabaseToDump) {
  ScratchDir dir("road");
  dbf_fixture::Table t;
  t.fields = kFields;
  for (const auto& r : kRecords) t.records.push_back(dbf_fixture::record(kFields, r));
  zol_test::spit(dir.path() / "people.dbf", dbf_fixture::bytes(t));

  // 1. A description from the table; the memo is left out with a note.
  auto r = run_program(kFormc, {"--from-dbf", "people.dbf", "-o", "people.toml"}, dir.path(), "");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string toml = zol_test::slurp(dir.path() / "people.toml");
  EXPECT_NE(toml.find("# NOTES (M)"), std::string::npos) << toml;

  // 2. Compiled into the form object file.
  r = run_program(kFormc, {"people.toml", "-o", "PEOPLE.CFO"}, dir.path(), "");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(fs::exists(dir.path() / "PEOPLE.CFO"));

  // 3. Imported in batch mode: CITY ascending, then QTY descending.
  r = run_program(kImport, {"--key", "CITY", "--key", "QTY^", "people", "PEOPLE", "people"}, dir.path(), "");
  ASSERT_EQ(r.status, 0) << r.out;

  // The same key chosen in the menu (CITY, then QTY picked twice for
  // descending) makes the same files.
  r = run_program(kImport, {"people", "PEOPLE", "menu"}, dir.path(), "Down Enter Down Enter Enter PgUp");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(zol_test::slurp(dir.path() / "menu.cdb"), zol_test::slurp(dir.path() / "people.cdb"));
  EXPECT_EQ(zol_test::slurp(dir.path() / "menu.cix"), zol_test::slurp(dir.path() / "people.cix"));

  // 4. Dumped in key order (the form found by the database's name).
  r = run_program(kDbtool, {"dump", "people", "--csv"}, dir.path(), "");
  ASSERT_EQ(r.status, 0) << r.out;

  std::vector<int> order(kRecords.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [](int a, int b) {
    const std::string ca = rtrim(kRecords[a][1]), cb = rtrim(kRecords[b][1]);
    if (ca != cb) return ca < cb;
    return std::stoi(ltrim(kRecords[a][2])) > std::stoi(ltrim(kRecords[b][2]));
  });
  std::vector<std::string> want{"NAME,CITY,QTY,PRICE,BORN,MEMBER"};
  for (int i : order) want.push_back(expected_line(kRecords[static_cast<std::size_t>(i)]));
  EXPECT_EQ(lines_of(r.out), want);

  // 5. The database is sound, its records match their keys, and a find by
  // the leading key field gives that city's records.
  r = run_program(kDbtool, {"check", "people", "--form", "PEOPLE"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("tree sound: " + std::to_string(kRecords.size()) + " entries"), std::string::npos) << r.out;
  r = run_program(kDbtool, {"find", "people", "Bonn", "--csv", "--no-header"}, dir.path(), "");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> bonn;
  for (int i : order)
    if (rtrim(kRecords[static_cast<std::size_t>(i)][1]) == "Bonn")
      bonn.push_back(expected_line(kRecords[static_cast<std::size_t>(i)]));
  EXPECT_EQ(lines_of(r.out), bonn);
}

}  // namespace
