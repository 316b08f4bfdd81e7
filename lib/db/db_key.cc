// Database keys: the largest part a field makes, building the key of a
// form's current values, measuring a key by its type tags and comparing two
// keys under a key definition (descending mask, trailing blanks, letter
// case), and a definition cut to its leading parts. The key format is
// documented in db.h.
//
// Steps:
//   part_size     value bytes of one part (text: up to its zero byte)
//   text_compare  one text part under the comparison flags
#include <bit>
#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/bytes.h"
#include "db/db.h"
#include "db/db_key_order.h"
#include "db/index.h"
#include "forms/form.h"

namespace {

// Value bytes of the part with tag at key[pos] (pos just past the tag),
// reading no byte at or past max; -1 when the part does not end before max.
int part_size(const std::uint8_t* key, int pos, int max, std::uint8_t tag) {
  switch (tag) {
    case FT_LONG: return pos + 4 <= max ? 4 : -1;
    case FT_DOUBLE: return pos + 8 <= max ? 8 : -1;
    case FT_DATE: return pos + 2 <= max ? 2 : -1;
    case FT_FLAG:
    case FT_CHOICE: return pos + 1 <= max ? 1 : -1;
    case FT_TEXT: return 0;
    default: {
      if (pos >= max) return -1;
      const void* end = std::memchr(key + pos, 0, static_cast<std::size_t>(max - pos));
      return end ? static_cast<int>(static_cast<const std::uint8_t*>(end) - (key + pos)) + 1 : -1;
    }
  }
}

// Texts a (an bytes) and b (bn bytes), without their zero bytes.
int text_compare(const std::uint8_t* a, int an, const std::uint8_t* b, int bn, std::uint8_t flags) {
  if (flags & DB_CMP_TRAILING_BLANKS) {
    while (an > 0 && a[an - 1] == ' ') --an;
    while (bn > 0 && b[bn - 1] == ' ') --bn;
  }
  bool no_case = flags & DB_CMP_NO_CASE;
  int n = an < bn ? an : bn;
  for (int i = 0; i < n; ++i) {
    std::uint8_t ca = db_key_fold(a[i], no_case), cb = db_key_fold(b[i], no_case);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return an < bn ? -1 : (an > bn ? 1 : 0);
}

// Text extent of a part starting at pos: characters before the zero byte or
// before max, and the bytes the part takes (zero byte included when present).
void text_extent(const std::uint8_t* key, int pos, int max, int* chars, int* taken) {
  int i = pos;
  while (i < max && key[i] != 0) ++i;
  *chars = i - pos;
  *taken = i < max ? *chars + 1 : *chars;
}

}  // namespace

int db_key_length_n(const std::uint8_t* key, int max, const DbKeyDef* def) {
  int pos = 0;
  for (int i = 0; i < def->count && i < DB_MAX_KEY_FIELDS; ++i) {
    if (pos >= max) return -1;
    std::uint8_t tag = key[pos++];
    int n = part_size(key, pos, max, tag);
    if (n < 0) return -1;
    pos += n;
  }
  return pos;
}

int db_key_length(const std::uint8_t* key, const DbKeyDef* def) {
  return db_key_length_n(key, INT_MAX, def);
}

namespace {

// The part by part comparison of db_key_compare_n, kept out of line so that
// the common whole-key path costs no more than its own work.
__attribute__((noinline)) int compare_parts(const std::uint8_t* a, int alen, const std::uint8_t* b,
                                            int blen, const DbKeyDef* def) {
  int pa = 0, pb = 0;
  for (int i = 0; i < def->count && i < DB_MAX_KEY_FIELDS; ++i) {
    // A key cut off by its length is smaller than one that goes on.
    if (pa >= alen || pb >= blen) {
      if (pa >= alen && pb >= blen) return 0;
      return pa >= alen ? -1 : 1;
    }
    std::uint8_t ta = a[pa++], tb = b[pb++];
    if (ta != tb) return ta < tb ? -1 : 1;
    int c = 0;
    int na = 0, nb = 0;
    if (ta != FT_LONG && ta != FT_DOUBLE && ta != FT_DATE && ta != FT_FLAG && ta != FT_CHOICE &&
        ta != FT_TEXT) {
      // The common prefix first, in one pass; the rest of both texts is then
      // compared under the flags (trailing blanks of the whole text are
      // trailing blanks of the rest when the prefix is equal).
      const bool no_case = def->compare_flags & DB_CMP_NO_CASE;
      int k = 0;
      if (!no_case) {
        // Eight bytes at a time while both keys have them (lengths are real
        // bounds here, never the open-ended ones of db_key_compare): the
        // lowest byte that differs or ends a's text stops the scan there.
        // The zero-byte test may mark bytes above a real zero byte, never
        // below one, so the lowest mark is exact.
        const bool bounded = alen < INT_MAX / 2 && blen < INT_MAX / 2;
        const int room = bounded ? (alen - pa < blen - pb ? alen - pa : blen - pb) : 0;
        bool stopped = false;
#if defined(__SSE2__)
        // Sixteen bytes at a time first: one mask of the bytes that differ
        // or end a's text.
        while (k + 16 <= room) {
          const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + pa + k));
          const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + pb + k));
          const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
          const auto ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())));
          if ((differ | ends) != 0) {
            k += __builtin_ctz(differ | ends);
            stopped = true;
            break;
          }
          k += 16;
        }
#endif
        while (!stopped && k + 8 <= room) {
          std::uint64_t x, y;
          std::memcpy(&x, a + pa + k, 8);
          std::memcpy(&y, b + pb + k, 8);
          std::uint64_t marks = (x ^ y) | ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull);
          if (marks != 0) {
            if constexpr (std::endian::native == std::endian::little) {
              k += __builtin_ctzll(marks) >> 3;
              stopped = true;
            }
            break;
          }
          k += 8;
        }
        if (!stopped)
          while (pa + k < alen && pb + k < blen && a[pa + k] != 0 && a[pa + k] == b[pb + k]) ++k;
      } else {
        while (pa + k < alen && pb + k < blen && a[pa + k] != 0 && db_key_fold(a[pa + k], true) == db_key_fold(b[pb + k], true))
          ++k;
      }
      if (pa + k < alen && pb + k < blen) {
        std::uint8_t x = a[pa + k], y = b[pb + k];
        if (x == 0 && y == 0) {
          // Both texts end here, equal.
          pa += k + 1;
          pb += k + 1;
          continue;
        }
        c = db_key_differing_byte_order(x, y, no_case);
        if (c != 0) return (def->descending >> i) & 1 ? -c : c;
      }
      int ca, cb;
      text_extent(a, pa + k, alen, &ca, &na);
      text_extent(b, pb + k, blen, &cb, &nb);
      c = text_compare(a + pa + k, ca, b + pb + k, cb, def->compare_flags);
      na += k;
      nb += k;
    } else if ((na = part_size(a, pa, alen, ta)) < 0 || (nb = part_size(b, pb, blen, tb)) < 0) {
      if (na < 0 && nb < 0) return 0;
      return na < 0 ? -1 : 1;
    } else {
      std::span<const std::uint8_t> sa(a + pa, static_cast<std::size_t>(na));
      std::span<const std::uint8_t> sb(b + pb, static_cast<std::size_t>(nb));
      switch (ta) {
        case FT_LONG: {
          std::int32_t x = zol::get_i32(sa, 0), y = zol::get_i32(sb, 0);
          c = x < y ? -1 : (x > y ? 1 : 0);
          break;
        }
        case FT_DOUBLE: {
          double x = zol::get_f64(sa, 0), y = zol::get_f64(sb, 0);
          c = x < y ? -1 : (x > y ? 1 : 0);
          break;
        }
        case FT_DATE: {
          std::uint16_t x = zol::get_u16(sa, 0), y = zol::get_u16(sb, 0);
          c = x < y ? -1 : (x > y ? 1 : 0);
          break;
        }
        case FT_FLAG:
        case FT_CHOICE: c = sa[0] < sb[0] ? -1 : (sa[0] > sb[0] ? 1 : 0); break;
        default: c = 0; break;
      }
    }
    if (c != 0) return (def->descending >> i) & 1 ? -c : c;
    pa += na;
    pb += nb;
  }
  return 0;
}

}  // namespace

int db_key_compare_n(const std::uint8_t* a, int alen, const std::uint8_t* b, int blen, void* user) {
  const auto* def = static_cast<const DbKeyDef*>(user);
  int whole;
  if (db_key_whole_order(a, alen, b, blen, def, &whole)) return whole;
  return compare_parts(a, alen, b, blen, def);
}

int db_key_compare(const std::uint8_t* a, const std::uint8_t* b, const DbKeyDef* def) {
  return db_key_compare_n(a, INT_MAX, b, INT_MAX, const_cast<DbKeyDef*>(def));
}

int db_key_part_size(std::uint8_t type, int length) {
  switch (type) {
    case FT_LONG: return 1 + 4;
    case FT_DOUBLE: return 1 + 8;
    case FT_STRING: return 1 + length + 1;
    case FT_DATE: return 1 + 2;
    case FT_FLAG:
    case FT_CHOICE: return 1 + 1;
    default: return 1;
  }
}

DbKeyDef db_key_prefix(const DbKeyDef* key, int parts) {
  DbKeyDef cut = *key;
  if (parts > 0 && parts < cut.count) cut.count = static_cast<std::uint8_t>(parts);
  return cut;
}

void db_prefetch_keys(Database* db, const std::uint8_t* const* keys, const int* lengths, int n) {
  if (db && db->index) idx_prefetch(db->index, keys, lengths, n);
}

int db_build_key(const DbKeyDef* key, Form* form, std::uint8_t* buf) {
  std::span<std::uint8_t> out(buf, DB_KEY_MAX);
  int pos = 0;
  for (int i = 0; i < key->count && i < DB_MAX_KEY_FIELDS; ++i) {
    const DbKeyField& kf = key->fields[i];
    const FormField* f = (kf.field >= 1 && kf.field <= form->field_count) ? form->fields[kf.field - 1] : nullptr;
    if (!f || pos + 1 > DB_KEY_MAX) break;
    out[pos++] = kf.type;
    switch (kf.type) {
      case FT_LONG:
        if (pos + 4 > DB_KEY_MAX) return pos;
        zol::put_i32(out, pos, f->value.lval);
        pos += 4;
        break;
      case FT_DOUBLE:
        if (pos + 8 > DB_KEY_MAX) return pos;
        zol::put_f64(out, pos, f->value.dval);
        pos += 8;
        break;
      case FT_DATE:
        if (pos + 2 > DB_KEY_MAX) return pos;
        zol::put_u16(out, pos, f->value.date);
        pos += 2;
        break;
      case FT_FLAG:
      case FT_CHOICE:
        if (pos + 1 > DB_KEY_MAX) return pos;
        out[pos++] = kf.type == FT_FLAG ? f->value.flag : f->value.choice;
        break;
      case FT_TEXT: break;
      default: {
        // The text as it is now, at most the field's length, then a zero byte.
        const char* t = f->value.text ? f->value.text : "";
        int n = 0;
        while (n < f->length && t[n] != 0 && pos + n + 1 < DB_KEY_MAX) ++n;
        std::memcpy(buf + pos, t, static_cast<std::size_t>(n));
        pos += n;
        out[pos++] = 0;
        break;
      }
    }
  }
  return pos;
}
