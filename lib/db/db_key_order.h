// The whole-key fast path of the key comparison, inline so that the index
// layer's search inside a page can compare without a call for every step:
// two keys whose parts up to their first differing byte are all texts are
// ordered from that byte alone. db_key_compare_n (db_key.cc) takes the keys
// this cannot decide part by part. DbKeyProbe holds what the fast path needs
// of one key that is compared with many (a page search).
#pragma once

#include <climits>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "db/db.h"
#include "forms/form.h"

inline std::uint8_t db_key_fold(std::uint8_t c, bool no_case) {
  return (no_case && c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

// The order of two texts at their first differing bytes x and y, the bytes
// before them equal: -1 or 1 when those two bytes decide it whether or not
// trailing blanks are dropped, 0 when the rest of the texts decides.
inline __attribute__((always_inline)) int db_key_differing_byte_order(std::uint8_t x, std::uint8_t y, bool no_case) {
  // Two real characters differ: trailing blanks cannot reach them.
  if (x != 0 && y != 0 && x != ' ' && y != ' ') return db_key_fold(x, no_case) < db_key_fold(y, no_case) ? -1 : 1;
  // One text ends or has a blank where the other has a character above the
  // blank: that one is smaller whether or not only blanks follow (with or
  // without the blanks it is a prefix or holds the smaller byte there).
  // Padded texts meet this wherever one is a prefix of the other.
  const bool x_low = x == 0 || (x == ' ' && y > ' ');
  const bool y_low = y == 0 || (y == ' ' && x > ' ');
  if (x_low != y_low && (x_low ? y != ' ' && y != 0 : x != ' ' && x != 0)) return x_low ? -1 : 1;
  return 0;
}

inline bool db_key_is_text_tag(std::uint8_t t) {
  // Bits of the tags that are not texts: 1, 2, 4, 5, 6 and 7.
  return t > 7 || !((0xF6u >> t) & 1u);
}

// The order of two keys at their first differing byte d, the bytes before
// it equal and all texts, d inside part part: the tags when a part starts
// at d, else the two bytes (false when trailing blanks may decide).
inline __attribute__((always_inline)) bool db_key_order_at(const std::uint8_t* a, const std::uint8_t* b, int d,
                                                          int part, const DbKeyDef* def, int* out) {
  const std::uint8_t p = a[d], q = b[d];
  if (d == 0 || a[d - 1] == 0) {
    *out = p < q ? -1 : 1;  // the tags differ
    return true;
  }
  const int c = db_key_differing_byte_order(p, q, false);
  if (c == 0) return false;
  *out = (def->descending >> part) & 1 ? -c : c;
  return true;
}

// The order of two keys whose parts up to their first differing byte are all
// texts, found from that byte alone: before it the keys are the same bytes,
// so their parts start and end at the same places, and the byte tells the
// part (by the text ends before it) and, mostly, the order. True with *out
// set when decided; false leaves the keys to the part by part comparison
// (other part types, letter folding, a key ending within the other, keys
// under sixteen bytes, and the few byte pairs where trailing blanks decide).
inline __attribute__((always_inline)) bool db_key_whole_order(const std::uint8_t* a, int alen,
                                                           const std::uint8_t* b, int blen,
                                                           const DbKeyDef* def, int* out) {
#if defined(__SSE2__)
  const int n = alen < blen ? alen : blen;
  if (n < 16 || n >= INT_MAX / 2 || (def->compare_flags & DB_CMP_NO_CASE) || !db_key_is_text_tag(a[0])) return false;
  const int parts = def->count < DB_MAX_KEY_FIELDS ? def->count : DB_MAX_KEY_FIELDS;
  int part = 0;  // parts ended before the bytes looked at
  if (n <= 64) {
    // Keys up to 64 bytes (most): the differing bytes and a's zero bytes as
    // two masks, sixteen bytes at a time up to the first difference; the
    // last look reads the final sixteen bytes (bits seen twice agree).
    std::uint64_t differ = 0, ends = 0;
    const auto look = [a, b, &differ, &ends](int at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
      differ |= static_cast<std::uint64_t>(~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu)
                << at;
      ends |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128()))) << at;
    };
    look(0);
    if (!differ && n > 16) {
      if (n > 32) {
        look(16);
        if (!differ && n > 48) look(32);
      }
      if (!differ) look(n - 16);
    }
    const int d = differ ? __builtin_ctzll(differ) : n;
    if (d < 64) ends &= (std::uint64_t{1} << d) - 1u;
    // Each text end before d closes a part; the next part's tag follows it.
    for (; ends != 0; ends &= ends - 1) {
      if (++part >= parts) {
        *out = 0;  // every compared part is equal
        return true;
      }
      const int tag_at = __builtin_ctzll(ends) + 1;
      if (tag_at < d && !db_key_is_text_tag(a[tag_at])) return false;
    }
    if (part >= parts) {
      *out = 0;
      return true;
    }
    if (d == n) {
      // The same bytes up to the shorter length: equal when the lengths are.
      if (alen != blen) return false;
      *out = 0;
      return true;
    }
    return db_key_order_at(a, b, d, part, def, out);
  }
  for (int base = 0; base < n; base += 16) {
    // Sixteen bytes from base; the last look reads the final sixteen bytes
    // of the shorter length and drops those already seen.
    const int at = base + 16 <= n ? base : n - 16;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
    unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
    unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())));
    differ >>= base - at;
    ends >>= base - at;
    const int d = differ ? base + __builtin_ctz(differ) : n;
    if (differ) ends &= (1u << (d - base)) - 1u;
    // Each text end before d closes a part; the next part's tag follows it.
    for (; ends != 0; ends &= ends - 1) {
      if (++part >= parts) {
        *out = 0;  // every compared part is equal
        return true;
      }
      const int tag_at = base + __builtin_ctz(ends) + 1;
      if (tag_at < d && !db_key_is_text_tag(a[tag_at])) return false;
    }
    if (part >= parts) {
      *out = 0;
      return true;
    }
    if (!differ) continue;
    return db_key_order_at(a, b, d, part, def, out);
  }
  // The same bytes up to the shorter length: equal when the lengths are.
  if (alen != blen) return false;
  *out = 0;
  return true;
#else
  (void)a, (void)alen, (void)b, (void)blen, (void)def, (void)out;
  return false;
#endif
}


// db_key_compare_n of two keys under the key definition def, its fast path
// inline.
inline int db_key_compare_inline(const std::uint8_t* a, int alen, const std::uint8_t* b, int blen,
                                 const DbKeyDef* def) {
  int whole;
  if (db_key_whole_order(a, alen, b, blen, def, &whole)) return whole;
  return db_key_compare_n(a, alen, b, blen, const_cast<DbKeyDef*>(def));
}

// One key compared with many (the search inside a page): what the whole-key
// fast path needs of that key is found once. Before the first differing
// byte both keys hold the same bytes, so the zero bytes that close text
// parts there, and the tags behind them, are this key's own: the part a
// difference falls in is counted from its zero positions, and a key whose
// tags are all texts (up to its counted parts) never meets a tag that
// stops the fast path. db_key_probe_compare gives what
// db_key_compare_inline gives for (key, other).
struct DbKeyProbe {
  const std::uint8_t* key;
  int length;
  const DbKeyDef* def;
  int fast_from;  // the length other keys need for the fast path: 16 when
                  // it applies, else INT_MAX
  std::uint16_t descending;  // the definition's descending parts
  int last;    // position of the zero closing the last counted part; -1 with
               // no parts, INT_MAX when the key ends first
  int ends[DB_MAX_KEY_FIELDS];  // positions of the key's first zero bytes
};

inline void db_key_probe_init(DbKeyProbe* pr, const std::uint8_t* key, int length, const DbKeyDef* def) {
  const int parts = def->count < DB_MAX_KEY_FIELDS ? def->count : DB_MAX_KEY_FIELDS;
  pr->key = key;
  pr->length = length;
  pr->def = def;
  pr->descending = def->descending;
  int last = parts == 0 ? -1 : INT_MAX;
  int found = 0;
#if defined(__SSE2__)
  bool fast = length >= 16 && length < INT_MAX / 2 && !(def->compare_flags & DB_CMP_NO_CASE) &&
              db_key_is_text_tag(key[0]);
  // The zero bytes of up to 64 bytes at a time as one mask, found sixteen
  // at a time; the last look reads the key's final sixteen bytes (bits
  // seen twice agree), or drops those already seen past the first 64.
  if (fast && length <= 64) {
    // The first and the last sixteen bytes, and those between them.
    const auto zero_bits = [key](int at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + at));
      return static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128()))) << at;
    };
    std::uint64_t zeros = zero_bits(0) | zero_bits(length - 16);
    if (length > 32) zeros |= zero_bits(16);
    if (length > 48) zeros |= zero_bits(32);
    for (; zeros != 0 && found < parts; zeros &= zeros - 1) {
      const int i = __builtin_ctzll(zeros);
      pr->ends[found++] = i;
      if (found == parts) last = i;
      else if (i + 1 < length && !db_key_is_text_tag(key[i + 1])) fast = false;
    }
  }
  for (int base = 0; fast && length > 64 && base < length && found < parts; base += 64) {
    const int end = length - base < 64 ? length : base + 64;
    std::uint64_t zeros = 0;
    for (int from = base; from < end; from += 16) {
      const int at = from + 16 <= length ? from : length - 16;
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + at));
      const unsigned z = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128()))) >> (from - at);
      zeros |= static_cast<std::uint64_t>(z) << (from - base);
    }
    for (; zeros != 0 && found < parts; zeros &= zeros - 1) {
      const int i = base + __builtin_ctzll(zeros);
      pr->ends[found++] = i;
      if (found == parts) last = i;
      else if (i + 1 < length && !db_key_is_text_tag(key[i + 1])) fast = false;
    }
  }
#else
  const bool fast = false;
#endif
  for (int i = found; i < parts; ++i) pr->ends[i] = INT_MAX;
  pr->fast_from = fast ? 16 : INT_MAX;
  pr->last = last;
}

inline __attribute__((always_inline)) int db_key_probe_compare(const DbKeyProbe* pr, const std::uint8_t* b,
                                                              int blen) {
#if defined(__SSE2__)
  const std::uint8_t* a = pr->key;
  const int alen = pr->length;
  const int n = alen < blen ? alen : blen;
  if (blen >= pr->fast_from) {  // then n >= 16 as well: a fast probe's key has 16 bytes or more
    // The first sixteen bytes (keys of one page mostly differ there); then
    // up to 64 bytes the last sixteen and those between (bits seen twice
    // agree), longer keys sixteen at a time.
    const auto differ_bits = [a, b](int at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
      return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
    };
    int d = n;
    if (const unsigned first = differ_bits(0)) {
      d = __builtin_ctz(first);
    } else if (n <= 64) {
      std::uint64_t differ = 0;
      if (n > 32) {
        differ = static_cast<std::uint64_t>(differ_bits(16)) << 16;
        if (!differ && n > 48) differ = static_cast<std::uint64_t>(differ_bits(32)) << 32;
      }
      if (!differ) differ = static_cast<std::uint64_t>(differ_bits(n - 16)) << (n - 16);
      if (differ) d = __builtin_ctzll(differ);
    } else {
      for (int base = 16; base < n; base += 16) {
        const int at = base + 16 <= n ? base : n - 16;
        if (const unsigned differ = differ_bits(at) >> (base - at)) {
          d = base + __builtin_ctz(differ);
          break;
        }
      }
    }
    // Every counted part closed before d: equal.
    if (pr->last < d) return 0;
    if (d == n) {
      if (alen == blen) return 0;
    } else {
      const std::uint8_t x = a[d], y = b[d];
      // Two bytes above the blank decide alone, as in
      // db_key_differing_byte_order, and so do two differing tags: with no
      // part descending, which of the two they are does not matter.
      if (pr->descending == 0 && x > ' ' && y > ' ') return x < y ? -1 : 1;
      if (d == 0 || a[d - 1] == 0) return x < y ? -1 : 1;  // the tags differ
      if (const int c = db_key_differing_byte_order(x, y, false); c != 0) {
        if (pr->descending == 0) return c;
        int part = 0;
        while (pr->ends[part] < d) ++part;
        return (pr->descending >> part) & 1 ? -c : c;
      }
    }
    return db_key_compare_n(a, alen, b, blen, const_cast<DbKeyDef*>(pr->def));
  }
#endif
  return db_key_compare_inline(pr->key, pr->length, b, blen, pr->def);
}
