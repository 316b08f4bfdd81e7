// Header and descriptor reading: version byte, sizes, field-count limits,
// name cutting, offsets, and the ways real files differ from the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dbf/dbf_table.h"
#include "dbf_fixture.h"
#include "dbfimport/dbf_record.h"

using dbf_fixture::Field;
using dbf_fixture::Table;

namespace {

struct Read {
  DbfHeaderResult result;
  long found = 0;
  DbfTable t;
  long pos = -1;  // stream position afterwards
};

Read read_bytes(const std::string& b) {
  Read r;
  std::FILE* f = dbf_fixture::open_bytes(b);
  EXPECT_NE(f, nullptr);
  r.result = dbf_read_header(f, &r.t, &r.found);
  r.pos = std::ftell(f);
  std::fclose(f);
  return r;
}

Table simple() {
  Table t;
  t.fields = {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}};
  t.records = {dbf_fixture::record(t.fields, {"Smith", "  -12.50", "19911231", "T"})};
  return t;
}

std::vector<Field> many_fields(int n) {
  std::vector<Field> v;
  for (int i = 0; i < n; ++i) v.push_back({"F" + std::to_string(i + 1), 'C', 2});
  return v;
}

}  // namespace

TEST(DbfHeader, VersionByte) {
  struct Case {
    std::uint8_t version;
    DbfHeaderResult want;
  } cases[] = {{0x03, DBF_OK}, {0x83, DBF_OK}, {0x04, DBF_NOT_DBASE},
               {0x30, DBF_NOT_DBASE}, {0x8B, DBF_NOT_DBASE}, {0x00, DBF_NOT_DBASE}};
  for (const Case& c : cases) {
    Table t = simple();
    t.version = c.version;
    EXPECT_EQ(read_bytes(dbf_fixture::bytes(t)).result, c.want) << int(c.version);
  }
}

TEST(DbfHeader, LayoutOfAPlainTable) {
  Read r = read_bytes(dbf_fixture::bytes(simple()));
  ASSERT_EQ(r.result, DBF_OK);
  EXPECT_EQ(r.t.record_count, 1);
  EXPECT_EQ(r.t.field_count, 4);
  EXPECT_EQ(r.t.listed_count, 4);
  EXPECT_EQ(r.t.record_length, 10 + 8 + 8 + 1);
  EXPECT_EQ(r.pos, 33 + 32 * 4);  // at the first record's deletion flag
  struct Want {
    const char* name;
    char letter;
    std::uint8_t type, length, decimals;
    std::uint16_t offset;
  } want[] = {{"NAME", 'C', DBF_FT_STRING, 10, 0, 0},
              {"AMOUNT", 'N', DBF_FT_DOUBLE, 8, 2, 10},
              {"BORN", 'D', DBF_FT_DATE, 8, 0, 18},
              {"OK", 'L', DBF_FT_FLAG, 1, 0, 26}};
  for (int i = 0; i < 4; ++i) {
    const DbfField& f = r.t.fields[i];
    EXPECT_STREQ(f.name, want[i].name);
    EXPECT_EQ(f.letter, want[i].letter);
    EXPECT_EQ(f.type, want[i].type);
    EXPECT_EQ(f.length, want[i].length);
    EXPECT_EQ(f.width, want[i].length);
    EXPECT_EQ(f.decimals, want[i].decimals);
    EXPECT_EQ(f.offset, want[i].offset);
    EXPECT_EQ(f.form_field, 0);
  }
}

TEST(DbfHeader, TypeMapping) {
  struct Case {
    char letter;
    std::uint8_t decimals, want;
  } cases[] = {{'N', 2, DBF_FT_DOUBLE}, {'N', 0, DBF_FT_LONG}, {'C', 0, DBF_FT_STRING},
               {'D', 0, DBF_FT_DATE},   {'L', 0, DBF_FT_FLAG}, {'M', 0, DBF_UNUSABLE},
               {'F', 2, DBF_UNUSABLE},  {'Y', 4, DBF_UNUSABLE}, {'T', 0, DBF_UNUSABLE},
               {'n', 0, DBF_UNUSABLE},  {'\0', 0, DBF_UNUSABLE}};
  for (const Case& c : cases)
    EXPECT_EQ(dbf_map_type(c.letter, c.decimals), c.want) << c.letter;
}

TEST(DbfHeader, ShortFilesAreNotTables) {
  const std::string full = dbf_fixture::bytes(simple());
  // Every prefix that ends before the last descriptor is refused; from there
  // on the header reads (missing records are the load loop's business).
  const std::size_t descriptors_end = 32 + 32 * 4;
  for (std::size_t n = 0; n < full.size(); ++n) {
    Read r = read_bytes(full.substr(0, n));
    EXPECT_EQ(r.result, n < descriptors_end ? DBF_NOT_DBASE : DBF_OK) << "prefix " << n;
  }
}

TEST(DbfHeader, FieldCountLimit) {
  for (int n : {1, 20, 127, 128}) {
    Table t;
    t.fields = many_fields(n);
    Read r = read_bytes(dbf_fixture::bytes(t));
    ASSERT_EQ(r.result, DBF_OK) << n;
    EXPECT_EQ(r.t.field_count, n);
    EXPECT_EQ(r.t.listed_count, n < 20 ? n : 20);
    EXPECT_EQ(r.t.record_length, 2 * n);
  }
  Table t;
  t.fields = many_fields(129);
  Read r = read_bytes(dbf_fixture::bytes(t));
  EXPECT_EQ(r.result, DBF_TOO_MANY_FIELDS);
  EXPECT_EQ(r.found, 129);
  // A header length far beyond the limit is counted, not taken as negative.
  Table big = simple();
  big.header_length = 40000;
  r = read_bytes(dbf_fixture::bytes(big));
  EXPECT_EQ(r.result, DBF_TOO_MANY_FIELDS);
  EXPECT_EQ(r.found, (40000 - 33) / 32);
}

TEST(DbfHeader, HeaderLengthBelowOneDescriptor) {
  for (long hl : {0L, 1L, 32L}) {
    Table t = simple();
    t.header_length = hl;
    EXPECT_EQ(read_bytes(dbf_fixture::bytes(t)).result, DBF_NOT_DBASE) << hl;
  }
  for (long hl : {33L, 34L, 64L}) {
    Table t;
    t.header_length = hl;
    t.record_length = 1;
    EXPECT_EQ(read_bytes(dbf_fixture::bytes(t)).result, DBF_NO_FIELDS) << hl;
  }
}

TEST(DbfHeader, NamesCutAfterEightCharacters) {
  Table t;
  t.fields = {{"CUSTOMERNO", 'C', 4}, {"ABCDEFGHIJK", 'N', 3}, {"X", 'L', 1}};
  Read r = read_bytes(dbf_fixture::bytes(t));
  ASSERT_EQ(r.result, DBF_OK);
  EXPECT_STREQ(r.t.fields[0].name, "CUSTOMER");
  EXPECT_STREQ(r.t.fields[1].name, "ABCDEFGH");
  EXPECT_STREQ(r.t.fields[2].name, "X");
}

TEST(DbfHeader, TerminatorVariantsAndPaddedHeaders) {
  // 0x0A as terminator reads like 0x0D.
  Table lf = simple();
  lf.terminator = 0x0A;
  Read r = read_bytes(dbf_fixture::bytes(lf));
  EXPECT_EQ(r.result, DBF_OK);
  EXPECT_EQ(r.pos, 33 + 32 * 4);

  // A header longer than its descriptors (padding after the terminator):
  // records start at the header length, not right after the terminator.
  Table pad = simple();
  pad.header_length = 33 + 32 * 4 + 2;
  r = read_bytes(dbf_fixture::bytes(pad));
  ASSERT_EQ(r.result, DBF_OK);
  EXPECT_EQ(r.t.field_count, 4);
  EXPECT_EQ(r.pos, 33 + 32 * 4 + 2);

  // A terminator where a descriptor should be ends the list early (the
  // header length claimed room for six).
  Table early = simple();
  early.header_length = 33 + 32 * 6;
  r = read_bytes(dbf_fixture::bytes(early));
  ASSERT_EQ(r.result, DBF_OK);
  EXPECT_EQ(r.t.field_count, 4);
  EXPECT_EQ(r.pos, 33 + 32 * 6);
}

TEST(DbfHeader, RecordLengthMustAgreeWithDescriptors) {
  for (long bad : {0L, 1L, 27L, 29L, 65535L}) {
    Table t = simple();  // 1 + 27 = 28
    t.record_length = bad;
    Read r = read_bytes(dbf_fixture::bytes(t));
    EXPECT_EQ(r.result, DBF_BAD_RECORD_LENGTH) << bad;
    EXPECT_EQ(r.found, bad);
  }
}

TEST(DbfHeader, WideTextFieldUsesDecimalsAsHighByte) {
  Table t;
  // A C field of 300 bytes written as length 44 and high byte 1.
  t.fields = {{"ID", 'N', 4}, {"NOTE", 'C', 44, 1}, {"OK", 'L', 1}};
  t.record_length = 1 + 4 + 300 + 1;
  std::string note(300, 'x');
  note[0] = 'A';
  note[299] = 'Z';
  t.records = {std::string("  42") + note + "F"};
  Read r = read_bytes(dbf_fixture::bytes(t));
  ASSERT_EQ(r.result, DBF_OK);
  EXPECT_EQ(r.t.fields[1].width, 300);
  EXPECT_EQ(r.t.fields[1].decimals, 0);
  EXPECT_EQ(r.t.fields[1].type, DBF_FT_STRING);
  EXPECT_EQ(r.t.fields[2].offset, 304);
  EXPECT_EQ(r.t.record_length, 305);

  // With a record length that fits neither reading the table is refused.
  t.record_length = 1 + 4 + 44 + 1 + 7;
  EXPECT_EQ(read_bytes(dbf_fixture::bytes(t)).result, DBF_BAD_RECORD_LENGTH);
}

TEST(DbfRecords, TwentyFiveFieldsStayAligned) {
  Table t;
  for (int i = 0; i < 25; ++i) t.fields.push_back({"F" + std::to_string(i + 1), 'N', 3});
  for (int r = 0; r < 3; ++r) {
    std::vector<std::string> v;
    for (int i = 0; i < 25; ++i) v.push_back(std::to_string(100 * r + i + 1));
    for (auto& s : v) s.insert(0, 3 - s.size(), ' ');
    t.records.push_back(dbf_fixture::record(t.fields, v));
  }
  const std::string b = dbf_fixture::bytes(t);
  std::FILE* f = dbf_fixture::open_bytes(b);
  DbfTable tab;
  ASSERT_EQ(dbf_read_header(f, &tab, nullptr), DBF_OK);
  EXPECT_EQ(tab.field_count, 25);
  EXPECT_EQ(tab.listed_count, 20);
  EXPECT_EQ(tab.record_length, 75);
  std::uint8_t buf[76];
  for (int r = 0; r < 3; ++r) {
    ASSERT_EQ(dbf_read_record(f, tab, buf), 1) << r;
    for (int i = 0; i < tab.listed_count; ++i) {
      DbfValue v;
      ASSERT_EQ(dbf_convert_field(tab.fields[i], buf + 1, &v), 1);
      EXPECT_EQ(v.l, 100 * r + i + 1) << "record " << r << " field " << i;
    }
  }
  // After the last record only the end-of-file byte is left.
  EXPECT_EQ(dbf_read_record(f, tab, buf), 0);
  std::fclose(f);
}

TEST(DbfRecords, ShortFileEndsTheRecords) {
  Table t = simple();
  t.records.push_back(t.records[0]);
  t.record_count = 5;  // says five, holds two and half of a third
  t.eof_byte = false;
  t.after = std::string(" Smi", 4);
  const std::string b = dbf_fixture::bytes(t);
  std::FILE* f = dbf_fixture::open_bytes(b);
  DbfTable tab;
  ASSERT_EQ(dbf_read_header(f, &tab, nullptr), DBF_OK);
  EXPECT_EQ(tab.record_count, 5);
  std::uint8_t buf[64];
  EXPECT_EQ(dbf_read_record(f, tab, buf), 1);
  EXPECT_EQ(dbf_read_record(f, tab, buf), 1);
  EXPECT_EQ(dbf_read_record(f, tab, buf), 0);
  std::fclose(f);
}

TEST(DbfRecords, EveryTruncatedPrefixIsRefusedOrReadCleanly) {
  Table t = simple();
  for (int i = 0; i < 4; ++i) t.records.push_back(t.records[0]);
  const std::string full = dbf_fixture::bytes(t);
  const long header = 33 + 32 * 4, record = 1 + 27;
  for (std::size_t n = 0; n <= full.size(); ++n) {
    const std::string prefix = full.substr(0, n);
    std::FILE* f = dbf_fixture::open_bytes(prefix);
    DbfTable tab;
    const DbfHeaderResult r = dbf_read_header(f, &tab, nullptr);
    if (static_cast<long>(n) < header - 1) {
      EXPECT_EQ(r, DBF_NOT_DBASE) << n;
    } else {
      ASSERT_EQ(r, DBF_OK) << n;
      std::uint8_t buf[64];
      long whole = 0;
      while (whole < tab.record_count && dbf_read_record(f, tab, buf) == DBF_RECORD_OK) {
        DbfValue v;
        ASSERT_EQ(dbf_convert_field(tab.fields[0], buf + 1, &v), 1);
        EXPECT_STREQ(v.text, "Smith     ") << "prefix " << n << " record " << whole;
        ASSERT_EQ(dbf_convert_field(tab.fields[1], buf + 1, &v), 1);
        EXPECT_EQ(v.d, -12.5);
        ++whole;
      }
      const long expect = std::max(0L, std::min<long>(5, (static_cast<long>(n) - header) / record));
      EXPECT_EQ(whole, expect) << "prefix " << n;
    }
    std::fclose(f);
  }
}

// Each record must start with its deletion flag; the end-of-file byte where
// a flag belongs ends the records even when bytes follow it, and the count
// is unsigned.
TEST(DbfRecords, DeletionFlagsDecideEachRecord) {
  Table t = simple();
  for (int i = 0; i < 3; ++i) t.records.push_back(t.records[0]);
  t.deleted = {' ', '*', 'X', ' '};
  t.record_count = 0x80000004L;
  t.after = std::string(64, ' ');
  const std::string b = dbf_fixture::bytes(t);
  std::FILE* f = dbf_fixture::open_bytes(b);
  DbfTable tab;
  ASSERT_EQ(dbf_read_header(f, &tab, nullptr), DBF_OK);
  EXPECT_EQ(tab.record_count, 0x80000004u);
  EXPECT_TRUE(dbf_first_record_sound(f, tab));
  std::uint8_t buf[64];
  const DbfRecordResult want[] = {DBF_RECORD_OK, DBF_RECORD_OK, DBF_RECORD_DAMAGED, DBF_RECORD_OK,
                                  DBF_RECORD_END};
  for (DbfRecordResult w : want) EXPECT_EQ(dbf_read_record(f, tab, buf), w);
  std::fclose(f);

  // A header one byte longer than its descriptors and terminator whose last
  // byte is a blank: the records start one byte before the header's end.
  Table shifted = simple();
  shifted.header_length = 33 + 32 * 4 + 1;
  std::string s = dbf_fixture::bytes(shifted);
  s.erase(static_cast<std::size_t>(shifted.header_length) - 1, 1);
  f = dbf_fixture::open_bytes(s);
  ASSERT_EQ(dbf_read_header(f, &tab, nullptr), DBF_OK);
  EXPECT_FALSE(dbf_first_record_sound(f, tab));
  std::fclose(f);
  // Padding after the terminator is no flag.
  const std::string padded = dbf_fixture::bytes(shifted);
  f = dbf_fixture::open_bytes(padded);
  ASSERT_EQ(dbf_read_header(f, &tab, nullptr), DBF_OK);
  EXPECT_TRUE(dbf_first_record_sound(f, tab));
  EXPECT_EQ(dbf_read_record(f, tab, buf), DBF_RECORD_OK);
  std::fclose(f);
}
