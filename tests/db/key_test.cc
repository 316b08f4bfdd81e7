// Key tests: the key bytes built from a form, the largest part of each type,
// key lengths by type tags, and the order db_key_compare gives (types, signs,
// descending fields, trailing blanks, letter case, prefixes), including keys
// cut off by their lengths, and the probe a page search compares one key
// with many through, with differences and part ends about the probe's
// sixteen-byte reads.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "db/db_key_order.h"
#include "forms/form_build.h"
#include "index_fixture.h"

using namespace idxtest;

namespace {

int cmp(const Database& db, const Key& a, const Key& b) {
  return db_key_compare(a.data(), b.data(), &db.key);
}

// The order of a against b through a probe made for a, as a page search
// compares one key with many.
int probe_cmp(const Database& db, const Key& a, const Key& b) {
  DbKeyProbe probe;
  db_key_probe_init(&probe, a.data(), static_cast<int>(a.b.size()), &db.key);
  return db_key_probe_compare(&probe, b.data(), static_cast<int>(b.b.size()));
}

TEST(KeyCompare, OrderTable) {
  struct Case {
    const char* what;
    Database db;
    Key a, b;
    int expected;
  };
  Database text = key_def({FT_STRING});
  Database text_long = key_def({FT_STRING, FT_LONG});
  Database desc_first = key_def({FT_LONG, FT_STRING}, 0x1);
  Database desc_text = key_def({FT_STRING}, 0x1);
  Database no_case = key_def({FT_STRING}, 0, DB_CMP_TRAILING_BLANKS | DB_CMP_NO_CASE);
  Database exact = key_def({FT_STRING}, 0, 0);
  const Case cases[] = {
      {"trailing blanks ignored", text, Key().text("AB"), Key().text("AB  "), 0},
      {"blanks then the next part decides", text_long, Key().text("AB  ").lng(1), Key().text("AB").lng(2), -1},
      {"blanks count without flag", exact, Key().text("AB"), Key().text("AB "), -1},
      {"prefix smaller", text, Key().text("AB"), Key().text("ABC"), -1},
      {"prefix larger when descending", desc_text, Key().text("AB"), Key().text("ABC"), 1},
      {"descending reverses only its part", desc_first, Key().lng(2).text("A"), Key().lng(1).text("B"), -1},
      {"ascending second part", desc_first, Key().lng(1).text("A"), Key().lng(1).text("B"), -1},
      {"signed longs", key_def({FT_LONG}), Key().lng(-1), Key().lng(1), -1},
      {"unsigned dates", key_def({FT_DATE}), Key().date(1), Key().date(0xFFFF), -1},
      {"doubles numerically", key_def({FT_DOUBLE}), Key().dbl(-0.5), Key().dbl(0.25), -1},
      {"flags as bytes", key_def({FT_FLAG}), Key().flag(1), Key().flag(0), 1},
      {"choices as bytes", key_def({FT_CHOICE}), Key().choice(3), Key().choice(3), 0},
      {"letter case without flag", text, Key().text("abc"), Key().text("ABC"), 1},
      {"letter case with flag", no_case, Key().text("abc"), Key().text("ABC"), 0},
      {"unsigned characters", text, Key().text("\xE9"), Key().text("z"), 1},
      {"type tags first, never inverted", key_def({FT_LONG}, 0x1), Key().lng(5), Key().date(1), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cmp(c.db, c.a, c.b), c.expected);
    EXPECT_EQ(cmp(c.db, c.b, c.a), -c.expected);
  }
}

// The probe's own rules on keys of sixteen bytes or more: parts past the
// counted ones, keys that end within the other, and differences its fast
// path leaves to the part by part comparison.
TEST(KeyCompare, ProbeDecidesAsTheComparison) {
  struct Case {
    const char* what;
    Database db;
    Key a, b;
    int cut_a;  // length of a when cut short, else 0
    int expected;
  };
  const std::string t = "ABCDEFGHIJKLMNOPQR";
  Database first_counted = key_def({FT_STRING, FT_STRING});
  first_counted.key.count = 1;
  const Case cases[] = {
      {"a differing tag after the counted parts", first_counted, Key().text(t).text("x"), Key().text(t).lng(1), 0, 0},
      {"a key cut off inside its text is a prefix", key_def({FT_STRING}), Key().text(t), Key().text(t + "S"), 18, -1},
      {"equal bytes, one key longer", key_def({FT_STRING, FT_STRING}), Key().text(t).text("AB"),
       Key().text(t).text("ABC"), 0, -1},
      {"trailing blanks after the shorter text", key_def({FT_STRING}), Key().text(t), Key().text(t + "  "), 0, 0},
      {"blanks counted without the flag", key_def({FT_STRING}, 0, 0), Key().text(t), Key().text(t + "  "), 0, -1},
      {"descending second part", key_def({FT_STRING, FT_STRING}, 0x2), Key().text(t).text("A"),
       Key().text(t).text("B"), 0, 1},
      {"a number part first", key_def({FT_LONG, FT_STRING}), Key().lng(0).text(t + "A"), Key().lng(0).text(t + "B"),
       0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int alen = c.cut_a ? c.cut_a : static_cast<int>(c.a.b.size());
    const int blen = static_cast<int>(c.b.b.size());
    ASSERT_EQ(db_key_compare_n(c.a.data(), alen, c.b.data(), blen, const_cast<DbKeyDef*>(&c.db.key)), c.expected);
    DbKeyProbe pa, pb;
    db_key_probe_init(&pa, c.a.data(), alen, &c.db.key);
    db_key_probe_init(&pb, c.b.data(), blen, &c.db.key);
    EXPECT_EQ(db_key_probe_compare(&pa, c.b.data(), blen), c.expected);
    EXPECT_EQ(db_key_probe_compare(&pb, c.a.data(), alen), -c.expected);
  }
}

TEST(KeyCompare, LengthsBoundTheComparison) {
  Database db = key_def({FT_STRING, FT_LONG});
  Key a = Key().text("ABC").lng(1), b = Key().text("ABC").lng(2);
  auto n = [&](const Key& x, int xl, const Key& y, int yl) {
    return db_key_compare_n(x.data(), xl, y.data(), yl, &db.key);
  };
  EXPECT_EQ(n(a, 9, b, 9), -1);
  EXPECT_EQ(n(a, 5, b, 5), 0) << "the long parts are cut off in both";
  EXPECT_EQ(n(a, 5, b, 9), -1) << "a key that ends first is smaller";
  // A text cut off by the length ends there: it equals the same text with
  // its zero byte and is a prefix of a longer one.
  Bytes unterminated{FT_STRING, 'A', 'B'};
  Key ab = Key().text("AB"), abc = Key().text("ABC");
  EXPECT_EQ(db_key_compare_n(unterminated.data(), 3, ab.data(), 4, &db.key), 0);
  EXPECT_EQ(db_key_compare_n(unterminated.data(), 3, abc.data(), 5, &db.key), -1);
}

TEST(KeyLength, ByTypeTags) {
  struct Case {
    Database db;
    Key key;
  };
  const Case cases[] = {
      {key_def({FT_STRING}), Key().text("ABC")},
      {key_def({FT_LONG, FT_DOUBLE}), Key().lng(1).dbl(2)},
      {key_def({FT_DATE, FT_FLAG, FT_CHOICE}), Key().date(3).flag(1).choice(2)},
      {key_def({FT_STRING, FT_STRING}), Key().text("").text("XYZ  ")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db_key_length(c.key.data(), &c.db.key), static_cast<int>(c.key.b.size()));
    EXPECT_EQ(db_key_length_n(c.key.data(), static_cast<int>(c.key.b.size()), &c.db.key), static_cast<int>(c.key.b.size()));
    EXPECT_EQ(db_key_length_n(c.key.data(), static_cast<int>(c.key.b.size()) - 1, &c.db.key), -1);
  }
  Database one = key_def({FT_STRING});
  EXPECT_EQ(db_key_length(Key().text("ABC").data(), &one.key), 5);
  // Only the first key.count parts are measured.
  Database two = key_def({FT_LONG, FT_STRING});
  two.key.count = 1;
  EXPECT_EQ(db_key_length(Key().lng(1).text("LONG TEXT").data(), &two.key), 5);
}

TEST(KeyBuild, BytesFromTheFormValues) {
  Form f{};
  ASSERT_EQ(form_build_init(&f, "Keys", 60, 10), 0);
  form_build_field(&f, "NAME", FT_STRING, 10, 2, 2);
  form_build_field(&f, "NUM", FT_LONG, 6, 2, 3);
  form_build_field(&f, "DAY", FT_DATE, 8, 2, 4);
  form_build_field(&f, "OK", FT_FLAG, 1, 2, 5);
  FieldValue v;
  char name[] = "ABC";
  v.text = name;
  ASSERT_EQ(form_set_value(&f, 1, &v), 0);
  v.lval = -2;
  ASSERT_EQ(form_set_value(&f, 2, &v), 0);
  v.date = 0x1234;
  ASSERT_EQ(form_set_value(&f, 3, &v), 0);
  v.flag = 1;
  ASSERT_EQ(form_set_value(&f, 4, &v), 0);
  Database db{};
  db.key.fields[0] = {2, FT_LONG};
  db.key.fields[1] = {1, FT_STRING};
  db.key.fields[2] = {3, FT_DATE};
  db.key.fields[3] = {4, FT_FLAG};
  db.key.count = 4;
  std::uint8_t buf[DB_KEY_MAX];
  int len = db_build_key(&db.key, &f, buf);
  FieldValue text;
  char got[16];
  text.text = got;
  ASSERT_EQ(form_get_value(&f, 1, &text), 0);
  Key expected = Key().lng(-2).text(got).date(0x1234).flag(1);
  ASSERT_EQ(len, static_cast<int>(expected.b.size()));
  EXPECT_EQ(Bytes(buf, buf + len), expected.b);
  EXPECT_EQ(db_key_length(buf, &db.key), len);
  form_free(&f);
}

// The largest part of each field type is what the builder writes for a
// value that fills the field: the bound db_create and db_open hold key sizes to.
TEST(KeyBuild, PartSizeIsTheLargestPartBuilt) {
  Form f{};
  ASSERT_EQ(form_build_init(&f, "Sizes", 60, 10), 0);
  form_build_field(&f, "NAME", FT_STRING, 10, 2, 2);
  form_build_field(&f, "NUM", FT_LONG, 6, 2, 3);
  form_build_field(&f, "AMOUNT", FT_DOUBLE, 8, 2, 4);
  form_build_field(&f, "DAY", FT_DATE, 8, 2, 5);
  form_build_field(&f, "OK", FT_FLAG, 1, 2, 6);
  FieldValue v;
  char full[] = "ABCDEFGHIJ";
  v.text = full;
  ASSERT_EQ(form_set_value(&f, 1, &v), 0);
  for (int field = 1; field <= 5; ++field) {
    const FormField* ff = f.fields[field - 1];
    SCOPED_TRACE(ff->type);
    Database db{};
    db.key.fields[0] = {static_cast<std::uint8_t>(field), ff->type};
    db.key.count = 1;
    std::uint8_t buf[DB_KEY_MAX];
    EXPECT_EQ(db_build_key(&db.key, &f, buf), db_key_part_size(ff->type, ff->length));
  }
  EXPECT_EQ(db_key_part_size(FT_TEXT, 20), 1) << "a fixed text adds its tag alone";
  form_free(&f);
}

}  // namespace

namespace {

// Text order written out plainly: trailing blanks dropped when asked,
// letters folded when asked, then byte order with prefixes first.
int reference_text_order(std::string a, std::string b, std::uint8_t flags) {
  if (flags & DB_CMP_TRAILING_BLANKS) {
    a.erase(a.find_last_not_of(' ') == std::string::npos ? 0 : a.find_last_not_of(' ') + 1);
    b.erase(b.find_last_not_of(' ') == std::string::npos ? 0 : b.find_last_not_of(' ') + 1);
  }
  if (flags & DB_CMP_NO_CASE) {
    for (char& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(KeyCompare, TextPartsAgreeWithAPlainReference) {
  const unsigned seed = 99;
  std::printf("[ keys ] seed %u\n", seed);
  std::mt19937 rng(seed);
  auto text = [&] {
    // Long shared runs (so that whole words of eight bytes compare equal)
    // with a few differing characters: blanks, a control character below
    // the blank and bytes above 0x7F among them.
    std::string s(rng() % 24, 'a');
    for (char& c : s) c = rng() % 4 ? 'a' : "aAb \xE9\x80\x01"[rng() % 7];
    return s;
  };
  for (std::uint8_t flags : {std::uint8_t{0}, DB_CMP_TRAILING_BLANKS, DB_CMP_NO_CASE,
                             static_cast<std::uint8_t>(DB_CMP_TRAILING_BLANKS | DB_CMP_NO_CASE)}) {
    Database db = key_def({FT_STRING, FT_LONG}, 0, flags);
    for (int i = 0; i < 5000; ++i) {
      std::string a = text(), b = text();
      int ra = static_cast<int>(rng() % 2), rb = static_cast<int>(rng() % 2);
      int expected = reference_text_order(a, b, flags);
      if (expected == 0) expected = ra < rb ? -1 : (ra > rb ? 1 : 0);
      Key ka = Key().text(a).lng(ra), kb = Key().text(b).lng(rb);
      ASSERT_EQ(cmp(db, ka, kb), expected) << "'" << a << "' vs '" << b << "' flags " << int(flags);
      ASSERT_EQ(db_key_compare_n(ka.data(), static_cast<int>(ka.b.size()), kb.data(), static_cast<int>(kb.b.size()), &db.key),
                expected)
          << "'" << a << "' vs '" << b << "' flags " << int(flags);
      ASSERT_EQ(probe_cmp(db, ka, kb), expected) << "probe '" << a << "' vs '" << b << "' flags " << int(flags);
      ASSERT_EQ(probe_cmp(db, kb, ka), -expected) << "probe '" << b << "' vs '" << a << "' flags " << int(flags);
    }
  }
}


// Keys of several text parts, padded as table fields are, compared part by
// part with the plain reference above: descending parts turn their order
// round, and only the first key.count parts count. Texts share long
// runs so that differences fall anywhere in keys of all lengths, at part
// ends and tags included; a number part in the middle of some keys stops
// the texts from being read as one run.
TEST(KeyCompare, MultiPartTextKeysAgreeWithAPlainReference) {
  const unsigned seed = 7;
  std::printf("[ keys ] seed %u\n", seed);
  std::mt19937 rng(seed);
  auto text = [&](std::size_t width) {
    std::string s(rng() % (width + 1), 'a');
    for (char& c : s) c = rng() % 5 ? 'a' : "ab \x01\xE9"[rng() % 5];
    if (rng() % 2) s.resize(width, ' ');
    return s;
  };
  for (std::uint8_t flags : {std::uint8_t{0}, DB_CMP_TRAILING_BLANKS}) {
    for (int i = 0; i < 20000; ++i) {
      const int parts = 1 + static_cast<int>(rng() % 4);
      const bool number = parts > 1 && rng() % 4 == 0;
      const std::size_t width = 1 + rng() % 30;
      std::vector<std::string> ta, tb;
      Key ka, kb;
      for (int p = 0; p < parts; ++p) {
        ta.push_back(text(width));
        tb.push_back(rng() % 3 ? ta.back() : text(width));
        if (number && p == 1) {
          ka.lng(static_cast<std::int32_t>(rng() % 3));
          kb.lng(static_cast<std::int32_t>(rng() % 3));
        } else {
          ka.text(ta.back());
          kb.text(tb.back());
        }
      }
      const auto descending = static_cast<std::uint16_t>(rng() % 16);
      const int counted = 1 + static_cast<int>(rng() % parts);
      Database db = key_def({FT_STRING, FT_STRING, FT_STRING, FT_STRING}, descending, flags);
      db.key.count = static_cast<std::uint8_t>(counted);
      int expected = 0;
      for (int p = 0; p < counted && expected == 0; ++p) {
        int c;
        if (number && p == 1) {
          // The number follows the first text and its tag.
          std::int32_t va = 0, vb = 0;
          std::size_t at = 1 + ta[0].size() + 1 + 1;
          std::memcpy(&va, ka.data() + at, 4);
          at = 1 + tb[0].size() + 1 + 1;
          std::memcpy(&vb, kb.data() + at, 4);
          c = va < vb ? -1 : (va > vb ? 1 : 0);
        } else {
          c = reference_text_order(ta[static_cast<std::size_t>(p)], tb[static_cast<std::size_t>(p)], flags);
        }
        expected = (descending >> p) & 1 ? -c : c;
      }
      ASSERT_EQ(db_key_compare_n(ka.data(), static_cast<int>(ka.b.size()), kb.data(), static_cast<int>(kb.b.size()), &db.key),
                expected)
          << "parts " << parts << " counted " << counted << " descending " << descending << " flags " << int(flags)
          << " first '" << ta[0] << "' vs '" << tb[0] << "'";
      ASSERT_EQ(probe_cmp(db, ka, kb), expected)
          << "probe, parts " << parts << " counted " << counted << " descending " << descending << " flags "
          << int(flags) << " first '" << ta[0] << "' vs '" << tb[0] << "'";
      ASSERT_EQ(probe_cmp(db, kb, ka), -expected)
          << "probe reversed, parts " << parts << " counted " << counted << " descending " << descending;
    }
  }
}

// Keys whose lengths lie about the sixteen-byte reads of the fast paths
// (16, 32, 48 and 64 bytes, where the reads change), a byte changed at
// every position in turn (to a smaller or greater letter, a blank, a byte
// below the blank, the text cut there, a letter put in there, letters or
// blanks added at the end) and a part end at positions about
// the same boundaries: every order agrees with the plain reference, in
// both directions and through the probe.
TEST(KeyCompare, DifferencesAtEveryPositionAboutTheReadBoundaries) {
  for (std::uint8_t flags : {std::uint8_t{0}, DB_CMP_TRAILING_BLANKS}) {
    for (std::uint16_t descending : {std::uint16_t{0}, std::uint16_t{2}}) {
      Database one = key_def({FT_STRING}, 0, flags);
      Database two = key_def({FT_STRING, FT_STRING}, descending, flags);
      for (int len : {13, 14, 15, 16, 17, 29, 30, 31, 32, 33, 45, 46, 47, 48, 49, 60, 61, 62, 63, 64, 65}) {
        const std::string base(static_cast<std::size_t>(len), 'm');
        for (int d = 0; d < len; ++d) {
          for (int change = 0; change < 7; ++change) {
            std::string other = base;
            if (change == 4) other.resize(static_cast<std::size_t>(d));
            else if (change == 5) other.insert(static_cast<std::size_t>(d), "a");
            else if (change == 6) other += std::string(static_cast<std::size_t>(d % 3 + 1), d % 2 ? ' ' : 'z');
            else other[static_cast<std::size_t>(d)] = "az \x01"[change];
            const int expected = reference_text_order(base, other, flags);
            const Key ka = Key().text(base), kb = Key().text(other);
            const std::string where = "length " + std::to_string(len) + " at " + std::to_string(d) + " change " +
                                      std::to_string(change) + " flags " + std::to_string(flags);
            ASSERT_EQ(db_key_compare_n(ka.data(), static_cast<int>(ka.b.size()), kb.data(),
                                       static_cast<int>(kb.b.size()), &one.key),
                      expected)
                << where;
            ASSERT_EQ(probe_cmp(one, ka, kb), expected) << where;
            ASSERT_EQ(probe_cmp(one, kb, ka), -expected) << where;
            // The same texts cut into two parts: the first part's end, and
            // the second part's tag, fall about the read boundaries.
            for (int cut : {1, 14, 15, 16, 30, 31, 32, 47, 48}) {
              if (cut >= len) continue;
              const auto c = static_cast<std::size_t>(cut);
              const std::string a1 = base.substr(0, c), a2 = base.substr(c);
              const std::string b1 = other.substr(0, std::min(c, other.size()));
              const std::string b2 = other.size() > c ? other.substr(c) : std::string();
              int want = reference_text_order(a1, b1, flags);
              if (want == 0) want = (descending & 2 ? -1 : 1) * reference_text_order(a2, b2, flags);
              const Key ta = Key().text(a1).text(a2), tb = Key().text(b1).text(b2);
              ASSERT_EQ(db_key_compare_n(ta.data(), static_cast<int>(ta.b.size()), tb.data(),
                                         static_cast<int>(tb.b.size()), &two.key),
                        want)
                  << where << " cut " << cut << " descending " << descending;
              ASSERT_EQ(probe_cmp(two, ta, tb), want) << where << " cut " << cut << " descending " << descending;
              ASSERT_EQ(probe_cmp(two, tb, ta), -want) << where << " cut " << cut << " descending " << descending;
            }
          }
        }
      }
    }
  }
}

}  // namespace
