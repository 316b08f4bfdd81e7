// The rollback journal of a save (contract in db_journal.h): the original
// bytes of everything a save overwrites in a database opened for writing,
// kept in a file beside the database until the save is durable, and put
// back by the next open for writing when the save did not end.
//
// Journal file (base name + ".cjn"), numbers little-endian. Sector 0, the
// header, written once when the journal is made and never again:
//   | offset | size | content                                                |
//   |--------|------|--------------------------------------------------------|
//   | 0      | 8    | "ZOLJRNL2"                                             |
//   | 8      | 2    | record length of the data file                         |
//   | 10     | 2    | page size of the index file                            |
//   | 12     | 4    | record count in the data header when the save began    |
//   | 16     | 8    | data file length when the save began                   |
//   | 24     | 8    | index file length when the save began                  |
//   | 32     | 8    | data file: device                                      |
//   | 40     | 8    | data file: inode                                       |
//   | 48     | 8    | data file: birth time in ns (0: the system tells none) |
//   | 56     | 8    | index file: device                                     |
//   | 64     | 8    | index file: inode                                      |
//   | 72     | 8    | index file: birth time in ns (0: none)                 |
//   | 80     | 4    | CRC-32 of the data file's header (62 bytes) then       |
//   | 84     | 4    | CRC-32 of the index file's text header (192 bytes) then|
//   | 88     | 4    | salt: a number of this journal, part of every checksum |
//   | 92     | 4    | CRC-32 of bytes 0..91                                  |
//   | 96     | 416  | zero                                                   |
// Sectors 1 and 2 (bytes 512 and 1024), the sync marks; mark g is written
// to sector 1 + g % 2, over mark g - 2, so the two always hold the last two
// marks (a sector is written whole or not at all):
//   | 0      | 8    | "ZOLJSYNC"                                             |
//   | 8      | 8    | g: the mark's number (0 for both when the journal is   |
//   |        |      | made, then one more at each sync point)                |
//   | 16     | 8    | entries synced                                         |
//   | 24     | 8    | journal bytes synced (where the entry after them goes) |
//   | 32     | 4    | salt                                                   |
//   | 36     | 4    | CRC-32 of bytes 0..35                                  |
//   | 40     | 472  | zero                                                   |
// From byte 1536, entries, one after the other:
//   | 0      | 1    | file: 1 data file, 2 index file                        |
//   | 1      | 3    | zero                                                   |
//   | 4      | 4    | n: bytes saved, 1 to 32768                             |
//   | 8      | 8    | offset of the bytes in their file                      |
//   | 16     | 8    | sequence number: 1 for the first entry, then one more  |
//   | 24     | n    | the bytes as they were when the save began             |
//   | 24 + n | 4    | CRC-32 of the salt (4 bytes) and bytes 0..23 + n       |
// An entry lies wholly inside its file's original length. Each range of a
// file is saved at most once a save, the first time it is about to be
// overwritten; bytes past a file's original length are not saved (the
// rollback cuts the file back). Entries hold at most 32768 bytes (a longer
// range is several entries), so that the rollback reads the journal through
// a fixed buffer whatever its length.
//
// Order of a save:
//   1. at the first write to either file: the journal is created (O_EXCL,
//      never through a link, mode 0600), its header and both marks written
//      and synced, and its directory synced;
//   2. before an overwrite inside a file's original length (a sync point):
//      the original bytes appended as entries, the journal synced, the next
//      mark written (the entries and bytes now synced) and the journal
//      synced again (the page cache asks through cache_write_hook; data
//      writes come here directly);
//   3. at commit: entries for every dirty index page, the tree header page
//      and the data header, one sync point; then the appended records, the
//      dirty pages and tree header, the record count are written; the data
//      file and the index file synced;
//   4. the journal unlinked (the commit point) and the directory synced. A
//      failed directory sync leaves the save made: a power cut may bring
//      the journal's name back, and its rollback then gives the state
//      before the save, whole (the files were synced in 3 and nothing wrote
//      them since: the next save's step 1 syncs the directory first, which
//      makes the removal durable).
//
// Telling a crash from damage. A database byte is overwritten only after
// the mark that counts its entry is synced, so entries past the newest
// mark were never relied on: a crash while they were appended (a torn
// tail, in any order a power cut keeps pages) is no fault, and such
// entries are written back while they read whole (they hold what the files
// hold) and dropped from the first that does not. Whatever the newest mark
// counts was synced before any byte relying on it was written: an entry
// there that fails its checksum, its sequence, its bounds, or is missing
// (the journal shorter than the mark says) is damage, and so is a header
// or a mark that is not whole, or marks that do not follow each other
// (were a damaged newer mark passed over for the older one, a journal also
// cut short would look like a torn tail of it). Step 1 is
// one write of the header and both marks: a journal of no more than those
// three sectors whose header sector is empty or zero (the header never
// reached the disk) is what a crash in step 1 leaves, nothing was written
// to the files, and it is removed; anything else without a whole header is
// damage. (A synced journal cut to nothing
// cannot be told from one never written.)
//
// Whose journal. The header names the files the save began on (device,
// inode, birth time) and the text headers they had: a journal is rolled
// back only onto those same files, when both are no shorter than the
// lengths it gives (a save only appends; a rollback never grows a file and
// cuts it to those lengths, which must cover every entry and the tree the
// tree header it gives back names, of the page size the header gives) and
// when their text
// headers with the journal's bytes put back are the ones it names (a save
// may have rewritten part of them, the record count, or left a header half
// written). A journal left by an older database of the name meets files
// with another inode, birth or header: it is kept, and the open is refused
// with its name and the command that sets it aside. A journal of the older
// format ("ZOLJRNL1", 40-byte header, entries of 16 + n + 4 bytes without
// sequence numbers) is rolled back by its own rules (up to the first entry
// that does not read whole) only when it plainly belongs: record length
// and lengths fit, and neither file was born after the journal was last
// written; else it is kept with the reason.
//
// The rollback reads the journal twice: first the whole of it is checked
// (header, marks, every entry, the files it belongs to), and only then is
// anything written, so a journal found damaged or foreign changes nothing.
// The second pass writes the entries back, cuts both files to their
// original lengths, writes the original record count, syncs both files,
// removes the journal and syncs the directory; a crash during it leaves
// the journal, which still belongs to the files, for the next.
//
// Steps:
//   static: birth_of, unsaved_parts, note, read_header,
//           all_zero_from, all_zero, read_marks, walk_entries,
//           database_name, examine, kept_reason, journal_for, make_mark,
//           write_mark, sync_journal, ensure_started, append_entry,
//           save_range, page_hook, hook_install, end_save
//   jrn_path, jrn_inspect, jrn_recover, jrn_set_aside, jrn_attach,
//   jrn_detach, jrn_data_write, jrn_changed, jrn_commit
#include "db/db_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "base/bytes.h"
#include "base/crc32.h"
#include "db/cache.h"
#include "db/db.h"
#include "db/db_int.h"
#include "db/db_io.h"
#include "db/idx_page.h"
#include "db/index.h"
#include "platform/hostfile.h"

namespace {

constexpr char SIGNATURE[9] = "ZOLJRNL2";
constexpr char OLD_SIGNATURE[9] = "ZOLJRNL1";
constexpr char MARK_SIGNATURE[9] = "ZOLJSYNC";
constexpr int SECTOR = 512;
constexpr int HEADER_USED = 92;          // bytes the header checksum covers
constexpr int MARK_USED = 36;
constexpr std::int64_t ENTRIES_AT = 3 * SECTOR;
constexpr int ENTRY_HEAD = 24;
constexpr std::uint32_t ENTRY_MAX = 32768;
constexpr int OLD_HEADER = 40;
constexpr int OLD_ENTRY_HEAD = 16;
constexpr std::size_t BUFFER = 65536;    // the rollback's read buffer
constexpr std::uint8_t FILE_DATA = 1;
constexpr std::uint8_t FILE_INDEX = 2;

using zol::crc32;

// The file's birth time in nanoseconds, 0 when the system does not tell.
std::uint64_t birth_of(int fd) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return 0;
  return static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
}

// Saved byte ranges of one file: start -> end, disjoint.
using Ranges = std::map<std::int64_t, std::int64_t>;

// The parts of [lo, hi) that no range covers, in order.
std::vector<std::pair<std::int64_t, std::int64_t>> unsaved_parts(const Ranges& r, std::int64_t lo, std::int64_t hi) {
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
  auto it = r.upper_bound(lo);
  if (it != r.begin()) {
    auto before = std::prev(it);
    if (before->second > lo) lo = before->second;
  }
  while (lo < hi) {
    if (it == r.end() || it->first >= hi) {
      gaps.push_back({lo, hi});
      break;
    }
    if (it->first > lo) gaps.push_back({lo, it->first});
    if (it->second > lo) lo = it->second;
    ++it;
  }
  return gaps;
}

// Records [lo, hi) as saved, merged with the ranges it touches.
void note(Ranges* r, std::int64_t lo, std::int64_t hi) {
  auto it = r->upper_bound(lo);
  if (it != r->begin() && std::prev(it)->second >= lo) {
    --it;
    lo = it->first;
    if (it->second > hi) hi = it->second;
    it = r->erase(it);
  }
  while (it != r->end() && it->first <= hi) {
    if (it->second > hi) hi = it->second;
    it = r->erase(it);
  }
  (*r)[lo] = hi;
}

// A journal's header, decoded.
struct Header {
  int format = 0;  // 2, 1, or 0: not whole
  std::uint16_t record_length = 0;
  std::uint16_t page_size = 0;
  std::int32_t record_count = 0;
  std::int64_t data_length = 0;
  std::int64_t index_length = 0;
  std::uint64_t data_dev = 0, data_ino = 0, data_birth = 0;
  std::uint64_t index_dev = 0, index_ino = 0, index_birth = 0;
  std::uint32_t data_crc = 0, index_crc = 0;
  std::uint32_t salt = 0;
  std::uint8_t salt_bytes[4] = {};
};

// The header from the journal's first bytes (size: the journal's length).
Header read_header(int fd, std::int64_t size) {
  Header h;
  std::uint8_t b[SECTOR] = {};
  const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(size, SECTOR));
  if (n < 8 || !dbio_pread_all(fd, b, n, 0)) return h;
  const std::span<const std::uint8_t> s(b, sizeof b);
  if (std::memcmp(b, SIGNATURE, 8) == 0) {
    if (n < static_cast<std::size_t>(HEADER_USED + 4) || zol::get_u32(s, HEADER_USED) != crc32(0, b, HEADER_USED))
      return h;
    h.format = 2;
    h.data_dev = zol::get_u64(s, 32);
    h.data_ino = zol::get_u64(s, 40);
    h.data_birth = zol::get_u64(s, 48);
    h.index_dev = zol::get_u64(s, 56);
    h.index_ino = zol::get_u64(s, 64);
    h.index_birth = zol::get_u64(s, 72);
    h.data_crc = zol::get_u32(s, 80);
    h.index_crc = zol::get_u32(s, 84);
    std::memcpy(h.salt_bytes, b + 88, 4);
  } else if (std::memcmp(b, OLD_SIGNATURE, 8) == 0) {
    if (n < static_cast<std::size_t>(OLD_HEADER) || zol::get_u32(s, 36) != crc32(0, b, 36)) return h;
    h.format = 1;
    std::memcpy(h.salt_bytes, b + 32, 4);
  } else {
    return h;
  }
  h.record_length = zol::get_u16(s, 8);
  h.page_size = zol::get_u16(s, 10);
  h.record_count = zol::get_i32(s, 12);
  // Kept as read: a length beyond INT64_MAX becomes negative and is refused.
  h.data_length = static_cast<std::int64_t>(zol::get_u64(s, 16));
  h.index_length = static_cast<std::int64_t>(zol::get_u64(s, 24));
  h.salt = zol::get_u32(std::span<const std::uint8_t>(h.salt_bytes, 4), 0);
  return h;
}

// True when the journal's bytes from..to (to within the file) are zero.
bool all_zero_from(int fd, std::int64_t from, std::int64_t to) {
  std::uint8_t b[SECTOR];
  while (from < to) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(to - from, SECTOR));
    if (!dbio_pread_all(fd, b, n, static_cast<off_t>(from))) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (b[i]) return false;
    from += static_cast<std::int64_t>(n);
  }
  return true;
}

// True when the first size bytes of the journal are zero (or there are none).
bool all_zero(int fd, std::int64_t size) { return all_zero_from(fd, 0, size); }

// The newest sync mark of a journal of this format: the entries and the
// journal bytes it says were synced. False when a mark is not whole, or
// the two do not follow each other (numbers one apart, the newer counting
// no less): a mark is one sector, written whole or not at all, so either
// is damage.
bool read_marks(int fd, std::int64_t size, const Header& h, std::int64_t* entries, std::int64_t* bytes) {
  std::uint64_t g[2], e[2], at[2];
  for (int k = 0; k < 2; ++k) {
    std::uint8_t b[MARK_USED + 4];
    if (size < (k + 2) * SECTOR || !dbio_pread_all(fd, b, sizeof b, static_cast<off_t>(k + 1) * SECTOR)) return false;
    const std::span<const std::uint8_t> s(b, sizeof b);
    if (std::memcmp(b, MARK_SIGNATURE, 8) != 0 || zol::get_u32(s, 32) != h.salt ||
        zol::get_u32(s, MARK_USED) != crc32(0, b, MARK_USED))
      return false;
    g[k] = zol::get_u64(s, 8);
    e[k] = zol::get_u64(s, 16);
    at[k] = zol::get_u64(s, 24);
    if (g[k] % 2 != static_cast<std::uint64_t>(k) || e[k] > static_cast<std::uint64_t>(INT64_MAX) ||
        at[k] > static_cast<std::uint64_t>(INT64_MAX))
      return false;
  }
  const int newer = g[1] > g[0] ? 1 : 0, older = 1 - newer;
  if (g[newer] - g[older] != 1 || e[older] > e[newer] || at[older] > at[newer]) return false;
  *entries = static_cast<std::int64_t>(e[newer]);
  *bytes = static_cast<std::int64_t>(at[newer]);
  return true;
}

// One piece of an entry's bytes: its file, where in it, the bytes.
using Piece = std::function<bool(std::uint8_t kind, std::int64_t offset, const std::uint8_t* p, std::size_t n)>;

// What a walk through the entries found.
struct WalkEnd {
  std::int64_t entries = 0;      // whole entries walked
  std::int64_t end = 0;          // the journal byte after the last of them
  std::string fault;             // why the entry after them is not whole ("" at the journal's end)
  std::int64_t fault_at = 0;     // where that entry starts
  bool write_failed = false;     // a piece was refused
};

// Walks the entries of a journal of h's format from its start, through one
// buffer of BUFFER bytes: each entry's bytes are handed to piece (when
// given) in parts no longer than the buffer, and then whole (when given) is
// told whether its checksum was right. Stops at the first entry that is not
// whole, or after limit entries (-1: no limit).
WalkEnd walk_entries(int fd, std::int64_t size, const Header& h, std::int64_t limit, const Piece& piece,
                     const std::function<void(bool sound)>& whole) {
  WalkEnd w;
  std::vector<std::uint8_t> buf(BUFFER);
  const int head = h.format == 2 ? ENTRY_HEAD : OLD_ENTRY_HEAD;
  std::int64_t at = h.format == 2 ? ENTRIES_AT : OLD_HEADER;
  w.end = at;
  const std::uint32_t salted = crc32(0, h.salt_bytes, 4);
  while (limit < 0 || w.entries < limit) {
    w.fault_at = at;
    if (at >= size) break;
    if (size - at < head + 4) {
      w.fault = "the journal ends inside an entry";
      break;
    }
    std::uint8_t e[ENTRY_HEAD] = {};
    if (!dbio_pread_all(fd, e, static_cast<std::size_t>(head), static_cast<off_t>(at))) {
      w.fault = std::string("cannot be read: ") + std::strerror(errno);
      break;
    }
    const std::span<const std::uint8_t> s(e, sizeof e);
    const std::uint8_t kind = e[0];
    const std::uint32_t n = zol::get_u32(s, 4);
    const std::uint64_t offset = zol::get_u64(s, 8);
    if ((kind != FILE_DATA && kind != FILE_INDEX) || e[1] || e[2] || e[3]) {
      w.fault = "an entry of no file";
      break;
    }
    if (n == 0 || (h.format == 2 && n > ENTRY_MAX)) {
      w.fault = "an entry of " + std::to_string(n) + " bytes";
      break;
    }
    if (h.format == 2 && zol::get_u64(s, 16) != static_cast<std::uint64_t>(w.entries) + 1) {
      w.fault = "an entry out of sequence";
      break;
    }
    // Bounds in unsigned arithmetic: no offset wraps round.
    const auto limit_of = static_cast<std::uint64_t>(kind == FILE_DATA ? h.data_length : h.index_length);
    if (offset > limit_of || n > limit_of - offset) {
      w.fault = "an entry beyond its file's original length";
      break;
    }
    if (static_cast<std::uint64_t>(size - at - head - 4) < n) {
      w.fault = "the journal ends inside an entry";
      break;
    }
    std::uint32_t crc = crc32(salted, e, static_cast<std::size_t>(head));
    std::int64_t from = at + head;
    std::uint32_t left = n;
    bool ok = true;
    while (left > 0) {
      const std::size_t part = std::min<std::size_t>(left, buf.size());
      if (!dbio_pread_all(fd, buf.data(), part, static_cast<off_t>(from))) {
        w.fault = std::string("cannot be read: ") + std::strerror(errno);
        ok = false;
        break;
      }
      crc = crc32(crc, buf.data(), part);
      if (piece && !piece(kind, static_cast<std::int64_t>(offset) + (from - at - head), buf.data(), part)) {
        w.write_failed = true;
        ok = false;
        break;
      }
      from += static_cast<std::int64_t>(part);
      left -= static_cast<std::uint32_t>(part);
    }
    if (!ok) break;
    std::uint8_t tail[4];
    if (!dbio_pread_all(fd, tail, 4, static_cast<off_t>(from))) {
      w.fault = std::string("cannot be read: ") + std::strerror(errno);
      break;
    }
    const bool sound = zol::get_u32(std::span<const std::uint8_t>(tail, 4), 0) == crc;
    if (whole) whole(sound);
    if (!sound) {
      w.fault = "an entry that fails its checksum";
      break;
    }
    at = from + 4;
    ++w.entries;
    w.end = at;
  }
  return w;
}

// The files of a database, open for the rollback (or for reading only).
struct Files {
  int data = -1;
  int index = -1;
  Files() = default;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  ~Files() {
    if (data >= 0) close(data);
    if (index >= 0) close(index);
  }
};

// The database's name, as a user gives it to dbtool: the data file's path
// without its extension.
std::string database_name(const std::string& data_path) {
  PathParts parts = host_path_split(data_path);
  parts.ext = "";
  return host_path_join(parts);
}

// The read pass: what the journal at jfd (size bytes) is, and whether it
// belongs to the files, which are opened into *files (for writing unless
// read_only). Fills *r: r->verdict is JRN_PENDING when the save can be
// rolled back (r->entries entries), JRN_DONE when the journal was never
// relied on (no whole header, no entries), else why it is kept.
void examine(int jfd, std::int64_t size, const std::string& data_path, const std::string& index_path,
             bool read_only, Header* h, Files* files, JrnReport* r) {
  *h = read_header(jfd, size);
  r->format = h->format;
  r->journal_bytes = size;
  auto refuse = [&](int verdict, const std::string& why) {
    r->verdict = verdict;
    r->why = why;
  };
  if (h->format == 0) {
    if (size <= ENTRIES_AT && all_zero(jfd, std::min<std::int64_t>(size, SECTOR))) {
      // A crash while it was made: no entry, no file byte relied on it.
      r->verdict = JRN_DONE;
      return;
    }
    return refuse(JRN_DAMAGED, "its header is damaged, or it is no save journal");
  }
  if (h->format == 2 && size < ENTRIES_AT) return refuse(JRN_DAMAGED, "it is cut short inside its header");
  r->record_length = h->record_length;
  r->page_size = h->page_size;
  r->record_count = h->record_count;
  r->data_length = h->data_length;
  r->index_length = h->index_length;
  // A header whose checksum is right and whose numbers cannot be.
  if (h->record_length == 0 || h->record_count < 0 || h->data_length < DB_DATA_HEADER ||
      h->index_length < DB_INDEX_HEADER ||
      (h->data_length - DB_DATA_HEADER) / h->record_length < h->record_count)
    return refuse(JRN_DAMAGED, "its header gives lengths no database has");

  const int mode = read_only ? O_RDONLY : O_RDWR;
  files->data = open(data_path.c_str(), mode | O_CLOEXEC);
  if (files->data < 0) {
    if (errno == ENOENT) return refuse(JRN_FOREIGN, "the data file it was written for is gone");
    return refuse(JRN_FAILED, data_path + ": " + std::strerror(errno));
  }
  files->index = open(index_path.c_str(), mode | O_CLOEXEC);
  if (files->index < 0) {
    if (errno == ENOENT) return refuse(JRN_FOREIGN, "the index file it was written for is gone");
    return refuse(JRN_FAILED, index_path + ": " + std::strerror(errno));
  }
  struct stat ds, is, js;
  if (fstat(files->data, &ds) != 0 || fstat(files->index, &is) != 0 || fstat(jfd, &js) != 0)
    return refuse(JRN_FAILED, data_path + ": " + std::strerror(errno));
  const std::uint64_t data_birth = birth_of(files->data), index_birth = birth_of(files->index);
  if (h->format == 2) {
    auto same = [](const struct stat& st, std::uint64_t dev, std::uint64_t ino) {
      return static_cast<std::uint64_t>(st.st_dev) == dev && static_cast<std::uint64_t>(st.st_ino) == ino;
    };
    if (!same(ds, h->data_dev, h->data_ino) || !same(is, h->index_dev, h->index_ino) ||
        (h->data_birth && data_birth && h->data_birth != data_birth) ||
        (h->index_birth && index_birth && h->index_birth != index_birth))
      return refuse(JRN_FOREIGN, "it was written for other files of this name");
  } else {
    // The older format names no files: it must plainly be theirs.
    std::uint8_t rl[2];
    const std::uint64_t written = static_cast<std::uint64_t>(js.st_mtim.tv_sec) * 1000000000u + js.st_mtim.tv_nsec;
    if (!dbio_pread_all(files->data, rl, 2, 56) ||
        zol::get_u16(std::span<const std::uint8_t>(rl, 2), 0) != h->record_length)
      return refuse(JRN_FOREIGN, "its record length is not the data file's");
    if (data_birth > written || index_birth > written)
      return refuse(JRN_FOREIGN, "the files were made after it was written");
  }
  if (ds.st_size < h->data_length || is.st_size < h->index_length)
    return refuse(JRN_FOREIGN, std::string(ds.st_size < h->data_length ? "the data" : "the index") +
                                   " file is shorter than when the save began");

  std::int64_t synced_entries = 0, synced_bytes = h->format == 2 ? ENTRIES_AT : OLD_HEADER;
  if (h->format == 2) {
    if (!read_marks(jfd, size, *h, &synced_entries, &synced_bytes)) {
      // Made and not yet synced whole (a power cut in step 1): no entries.
      if (size > ENTRIES_AT || !all_zero_from(jfd, SECTOR, ENTRIES_AT))
        return refuse(JRN_DAMAGED, "its sync marks are damaged");
      synced_entries = 0;
      synced_bytes = size;
    } else if (synced_bytes < ENTRIES_AT || synced_entries > (synced_bytes - ENTRIES_AT) / (ENTRY_HEAD + 5)) {
      return refuse(JRN_DAMAGED, "its sync mark is damaged");
    }
    r->synced = synced_entries;
    if (synced_bytes > size)
      return refuse(JRN_DAMAGED, std::to_string(synced_bytes - size) +
                                     " bytes that it says were synced are missing (it was cut short)");
  }

  // The text headers and the tree header as the save found them: as they
  // are, with what the journal saved of them put back.
  constexpr std::int64_t INDEX_HEADS = DB_INDEX_HEADER + HDR_FIELDS;
  std::uint8_t dh[DB_DATA_HEADER], ih[INDEX_HEADS] = {};
  if (!dbio_pread_all(files->data, dh, sizeof dh, 0) || !dbio_pread_all(files->index, ih, DB_INDEX_HEADER, 0))
    return refuse(JRN_FOREIGN, "the files' headers cannot be read");
  const bool tree_header = is.st_size >= INDEX_HEADS && dbio_pread_all(files->index, ih, sizeof ih, 0);
  // The parts of the entry being read that fall in a header, put back once
  // the entry proves whole.
  std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> held[3];
  auto piece = [&](std::uint8_t kind, std::int64_t offset, const std::uint8_t* p, std::size_t n) {
    const std::int64_t room = kind == FILE_DATA ? DB_DATA_HEADER : INDEX_HEADS;
    if (offset < room) {
      const auto k = static_cast<std::size_t>(std::min<std::int64_t>(room - offset, static_cast<std::int64_t>(n)));
      held[kind].push_back({offset, std::vector<std::uint8_t>(p, p + k)});
    }
    return true;
  };
  auto whole = [&](bool sound) {
    for (std::uint8_t kind : {FILE_DATA, FILE_INDEX}) {
      if (sound)
        for (auto& [at, bytes] : held[kind])
          std::memcpy((kind == FILE_DATA ? dh : ih) + at, bytes.data(), bytes.size());
      held[kind].clear();
    }
  };
  const WalkEnd w = walk_entries(jfd, size, *h, -1, piece, whole);
  r->entries = w.entries;
  if (h->format == 2 && (w.fault_at < synced_bytes || w.entries < synced_entries)) {
    if (w.fault.empty() || w.fault_at >= synced_bytes)
      return refuse(JRN_DAMAGED, "its sync mark counts entries that are not there");
    return refuse(JRN_DAMAGED, "entry " + std::to_string(w.entries + 1) + " at byte " + std::to_string(w.fault_at) +
                                   ", synced before the files were written: " + w.fault);
  }
  if (h->format == 2 && (crc32(0, dh, sizeof dh) != h->data_crc || crc32(0, ih, DB_INDEX_HEADER) != h->index_crc))
    return refuse(JRN_FOREIGN, "the files' headers are not the ones its save began with");
  const std::span<const std::uint8_t> dspan(dh, sizeof dh);
  if (zol::get_u16(dspan, 56) != h->record_length || zol::get_i32(dspan, 58) != h->record_count)
    return refuse(JRN_FOREIGN, "the data file's header is not the one its save began with");
  // The tree the rollback gives back must fit in the index length it cuts
  // to (a tree header that is not sound is the checker's business).
  if (tree_header && header_checksum(ih + DB_INDEX_HEADER) == zol::get_u16(std::span<const std::uint8_t>(ih, sizeof ih),
                                                                            DB_INDEX_HEADER + HDR_CHECKSUM)) {
    const TreeHeader t = header_decode(ih + DB_INDEX_HEADER);
    if (t.page_size != h->page_size)
      return refuse(JRN_FOREIGN, "the index's page size is not the one its save began with");
    if (t.page_size != 0 &&
        (h->index_length - DB_INDEX_HEADER) / t.page_size < static_cast<std::int64_t>(t.last_page) + 1)
      return refuse(JRN_DAMAGED, "its index length is shorter than the tree it gives back");
  }
  r->verdict = JRN_PENDING;
}

// The reason a kept journal gives, with what the user can do.
std::string kept_reason(const std::string& path, const std::string& data_path, const JrnReport& r) {
  const std::string name = database_name(data_path);
  switch (r.verdict) {
    case JRN_FOREIGN:
      return path + ": the save journal does not belong to this database (" + r.why +
             "); nothing was rolled back; `dbtool journal " + name + " --set-aside` moves it out of the way";
    case JRN_DAMAGED:
      return path + ": the save journal is damaged (" + r.why +
             "); nothing was rolled back and the files may hold part of the interrupted save; `dbtool journal " +
             name + "` tells more, `dbtool journal " + name + " --set-aside` gives the save up";
    default:
      return r.why;
  }
}

}  // namespace

struct DbJournal {
  DbJournal* next = nullptr;  // list of attached journals, for the page hook
  Database* db = nullptr;
  int index_fd = -1;          // the index file's handle in the page cache
  std::uint16_t page_size = 0;  // its page size
  std::string path;           // the journal's host path
  int fd = -1;                // the journal while a save has one; -1: none
  std::int64_t end = 0;       // bytes of the journal written
  std::int64_t entries = 0;   // entries written
  std::uint64_t mark = 0;     // the number of the last mark written
  std::uint32_t salt = 0;
  std::int64_t data_length = 0;   // the files' lengths when the save began
  std::int64_t index_length = 0;
  Ranges data_saved;          // ranges saved in this save's journal
  Ranges index_saved;
  bool unsynced = false;      // entries written since the last sync point
  bool changed = false;       // a change since the last commit
  bool dir_unsynced = false;  // a removal whose directory sync failed
};

namespace {

DbJournal* attached = nullptr;

DbJournal* journal_for(int handle) {
  for (DbJournal* j = attached; j; j = j->next)
    if (j->index_fd == handle) return j;
  return nullptr;
}

// Mark g (entries and bytes synced) into the sector m (zeroed).
void make_mark(std::uint8_t* m, std::uint32_t salt, std::uint64_t g, std::int64_t entries, std::int64_t bytes) {
  std::span<std::uint8_t> b(m, SECTOR);
  std::memcpy(m, MARK_SIGNATURE, 8);
  zol::put_u64(b, 8, g);
  zol::put_u64(b, 16, static_cast<std::uint64_t>(entries));
  zol::put_u64(b, 24, static_cast<std::uint64_t>(bytes));
  zol::put_u32(b, 32, salt);
  zol::put_u32(b, MARK_USED, crc32(0, m, MARK_USED));
}

// Writes mark g into its sector of fd.
bool write_mark(int fd, std::uint32_t salt, std::uint64_t g, std::int64_t entries, std::int64_t bytes) {
  std::uint8_t m[SECTOR] = {};
  make_mark(m, salt, g, entries, bytes);
  return dbio_pwrite(fd, m, sizeof m, static_cast<off_t>(SECTOR) * static_cast<off_t>(1 + g % 2));
}

// A sync point: the entries written so far made durable, then the mark
// that counts them. Only after it may a byte they saved be overwritten.
bool sync_journal(DbJournal* j) {
  if (!j->unsynced) return true;
  if (!dbio_sync(j->fd)) return false;
  if (!write_mark(j->fd, j->salt, j->mark + 1, j->entries, j->end) || !dbio_sync(j->fd)) return false;
  ++j->mark;
  j->unsynced = false;
  return true;
}

// Creates the journal with its header (the files, their lengths, headers
// and the record count as they are now, before anything of the save is
// written) and both marks, and makes it and its directory entry durable.
// True when the journal is there.
bool ensure_started(DbJournal* j) {
  if (j->fd >= 0) return true;
  Database* db = j->db;
  struct stat ds, is;
  std::uint8_t dh[DB_DATA_HEADER], ih[DB_INDEX_HEADER];
  const int ih_fd = j->index_fd;
  if (ih_fd < 0 || fstat(db->data_file, &ds) != 0 || fstat(ih_fd, &is) != 0 ||
      !dbio_pread_all(db->data_file, dh, sizeof dh, 0) || !dbio_pread_all(ih_fd, ih, sizeof ih, 0))
    return false;
  const int fd = dbio_open(j->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::uint8_t h[SECTOR] = {};
  std::span<std::uint8_t> b(h, sizeof h);
  std::memcpy(h, SIGNATURE, 8);
  zol::put_u16(b, 8, db->record_length);
  zol::put_u16(b, 10, j->page_size);
  std::memcpy(h + 12, dh + 58, 4);
  zol::put_u64(b, 16, static_cast<std::uint64_t>(ds.st_size));
  zol::put_u64(b, 24, static_cast<std::uint64_t>(is.st_size));
  zol::put_u64(b, 32, static_cast<std::uint64_t>(ds.st_dev));
  zol::put_u64(b, 40, static_cast<std::uint64_t>(ds.st_ino));
  zol::put_u64(b, 48, birth_of(db->data_file));
  zol::put_u64(b, 56, static_cast<std::uint64_t>(is.st_dev));
  zol::put_u64(b, 64, static_cast<std::uint64_t>(is.st_ino));
  zol::put_u64(b, 72, birth_of(ih_fd));
  zol::put_u32(b, 80, crc32(0, dh, sizeof dh));
  zol::put_u32(b, 84, crc32(0, ih, sizeof ih));
  j->salt = std::random_device{}();
  zol::put_u32(b, 88, j->salt);
  zol::put_u32(b, HEADER_USED, crc32(0, h, HEADER_USED));
  // Both marks say that nothing is synced yet; header and marks are one
  // write.
  std::vector<std::uint8_t> start(static_cast<std::size_t>(ENTRIES_AT), 0);
  std::memcpy(start.data(), h, sizeof h);
  for (int g = 0; g < 2; ++g)
    make_mark(start.data() + SECTOR * (1 + g), j->salt, static_cast<std::uint64_t>(g), 0, ENTRIES_AT);
  if (!dbio_pwrite(fd, start.data(), start.size(), 0) || !dbio_sync(fd) || !dbio_sync_dir(j->path.c_str())) {
    close(fd);
    dbio_remove(j->path.c_str());
    return false;
  }
  j->fd = fd;
  j->end = ENTRIES_AT;
  j->entries = 0;
  j->mark = 1;
  j->data_length = ds.st_size;
  j->index_length = is.st_size;
  j->data_saved.clear();
  j->index_saved.clear();
  j->unsynced = false;
  j->dir_unsynced = false;  // the directory sync above made an earlier removal durable too
  return true;
}

// Appends entries holding the n bytes at offset of file fd (kind FILE_DATA
// or FILE_INDEX), read from the file as it is, ENTRY_MAX bytes at most each.
bool append_entry(DbJournal* j, std::uint8_t kind, int fd, std::int64_t offset, std::size_t n) {
  std::vector<std::uint8_t> e;
  std::uint8_t salt[4];
  zol::put_u32(std::span<std::uint8_t>(salt, 4), 0, j->salt);
  while (n > 0) {
    const std::size_t part = std::min<std::size_t>(n, ENTRY_MAX);
    e.assign(ENTRY_HEAD + part + 4, 0);
    std::span<std::uint8_t> b(e.data(), e.size());
    e[0] = kind;
    zol::put_u32(b, 4, static_cast<std::uint32_t>(part));
    zol::put_u64(b, 8, static_cast<std::uint64_t>(offset));
    zol::put_u64(b, 16, static_cast<std::uint64_t>(j->entries) + 1);
    if (!dbio_pread_all(fd, e.data() + ENTRY_HEAD, part, static_cast<off_t>(offset))) return false;
    zol::put_u32(b, ENTRY_HEAD + part, crc32(crc32(0, salt, 4), e.data(), ENTRY_HEAD + part));
    if (!dbio_pwrite(j->fd, e.data(), e.size(), static_cast<off_t>(j->end))) return false;
    j->end += static_cast<std::int64_t>(e.size());
    ++j->entries;
    j->unsynced = true;
    offset += static_cast<std::int64_t>(part);
    n -= part;
  }
  return true;
}

// Saves the bytes of [offset, offset + n) of the file that lie inside its
// original length and are not saved yet (not synced).
bool save_range(DbJournal* j, std::uint8_t kind, std::int64_t offset, std::size_t n) {
  if (!ensure_started(j)) return false;
  const bool data = kind == FILE_DATA;
  Ranges* saved = data ? &j->data_saved : &j->index_saved;
  const std::int64_t length = data ? j->data_length : j->index_length;
  const std::int64_t hi = std::min<std::int64_t>(offset + static_cast<std::int64_t>(n), length);
  if (offset >= hi) return true;
  const int fd = data ? j->db->data_file : j->index_fd;
  for (auto [lo, up] : unsaved_parts(*saved, offset, hi)) {
    if (!append_entry(j, kind, fd, lo, static_cast<std::size_t>(up - lo))) return false;
    note(saved, lo, up);
  }
  return true;
}

// Before the cache writes a page of a journaled index file: its original
// bytes saved and synced. Other files pass.
int page_hook(int handle, std::int32_t page, unsigned size) {
  DbJournal* j = journal_for(handle);
  if (!j || page < 0) return 0;
  const std::int64_t at = DB_INDEX_HEADER + static_cast<std::int64_t>(page) * size;
  return save_range(j, FILE_INDEX, at, size) && sync_journal(j) ? 0 : 1;
}

void hook_install() { cache_write_hook = attached ? page_hook : nullptr; }

// The journal removed: the save is over (its commit point). False only
// when the journal is still there; a directory sync that fails after the
// removal is remembered and made again later (the format comment says why
// that is safe).
bool end_save(DbJournal* j) {
  if (j->fd < 0) return true;
  close(j->fd);
  j->fd = -1;
  if (!dbio_remove(j->path.c_str())) return false;
  j->data_saved.clear();
  j->index_saved.clear();
  j->dir_unsynced = !dbio_sync_dir(j->path.c_str());
  return true;
}

}  // namespace

std::string jrn_path(const std::string& data_path) {
  // Beside the real data file: a database reached through symbolic links
  // and by its real name has one journal, whichever name a save used.
  std::string real = data_path;
  if (struct stat st; lstat(data_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* r = realpath(data_path.c_str(), nullptr)) {
      real = r;
      std::free(r);
    }
  }
  PathParts parts = host_path_split(real);
  parts.ext = ".cjn";
  return host_path_join(parts);
}

int jrn_inspect(const std::string& data_path, const std::string& index_path, JrnReport* r) {
  *r = JrnReport{};
  r->path = jrn_path(data_path);
  struct stat st;
  if (lstat(r->path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    r->why = r->path + ": " + std::strerror(errno);
    r->verdict = JRN_FAILED;
    return 1;
  }
  r->present = true;
  if (!S_ISREG(st.st_mode)) {
    r->why = "the save journal is not a regular file";
    r->verdict = JRN_FAILED;
    return 0;
  }
  const int jfd = open(r->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (jfd < 0) {
    r->why = r->path + ": " + std::strerror(errno);
    r->verdict = JRN_FAILED;
    return 1;
  }
  Header h;
  Files files;
  examine(jfd, static_cast<std::int64_t>(st.st_size), data_path, index_path, true, &h, &files, r);
  close(jfd);
  return 0;
}

int jrn_recover(const std::string& data_path, const std::string& index_path, bool read_only,
                std::string* reason) {
  const std::string path = jrn_path(data_path);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return JRN_DONE;
    *reason = path + ": " + std::strerror(errno);
    return JRN_FAILED;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = path + ": the save journal is not a regular file";
    return JRN_FAILED;
  }
  const int jfd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (jfd < 0) {
    // The journal is its writer's alone (mode 0600): a reader of another
    // user cannot look into it, but it is an interrupted save all the same.
    if (read_only && errno == EACCES) {
      *reason = path + ": a save was interrupted; the database must be opened for writing to finish it";
      return JRN_PENDING;
    }
    *reason = path + ": " + std::strerror(errno);
    return JRN_FAILED;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{jfd};
  const auto size = static_cast<std::int64_t>(st.st_size);
  Header h;
  Files files;
  JrnReport r;
  examine(jfd, size, data_path, index_path, read_only, &h, &files, &r);
  if (r.verdict != JRN_DONE && r.verdict != JRN_PENDING) {
    *reason = kept_reason(path, data_path, r);
    return r.verdict;
  }
  if (read_only) {
    *reason = path + ": a save was interrupted; the database must be opened for writing to finish it";
    return JRN_PENDING;
  }
  if (r.verdict == JRN_PENDING) {
    // The write pass: the entries the read pass found whole, no more.
    auto fail = [&](const std::string& why) {
      *reason = path + ": the interrupted save cannot be rolled back: " + why;
      return JRN_FAILED;
    };
    auto put_back = [&](std::uint8_t kind, std::int64_t offset, const std::uint8_t* p, std::size_t n) {
      return dbio_pwrite(kind == FILE_DATA ? files.data : files.index, p, n, static_cast<off_t>(offset));
    };
    const WalkEnd w = walk_entries(jfd, size, h, r.entries, put_back, nullptr);
    if (w.write_failed) return fail(std::strerror(errno));
    if (w.entries != r.entries) return fail("the journal changed while it was read");
    struct stat ds, is;
    std::uint8_t count[4];
    zol::put_u32(std::span<std::uint8_t>(count, 4), 0, static_cast<std::uint32_t>(h.record_count));
    if (fstat(files.data, &ds) != 0 || fstat(files.index, &is) != 0 ||
        (ds.st_size > h.data_length && !dbio_truncate(files.data, static_cast<off_t>(h.data_length))) ||
        (is.st_size > h.index_length && !dbio_truncate(files.index, static_cast<off_t>(h.index_length))) ||
        !dbio_pwrite(files.data, count, 4, 58) || !dbio_sync(files.data) || !dbio_sync(files.index))
      return fail(std::strerror(errno));
  }
  if (!dbio_remove(path.c_str()) || !dbio_sync_dir(path.c_str())) {
    *reason = path + ": the save journal cannot be removed: " + std::strerror(errno);
    return JRN_FAILED;
  }
  return JRN_DONE;
}

int jrn_set_aside(const std::string& data_path, std::string* moved_to, std::string* reason) {
  moved_to->clear();
  const std::string path = jrn_path(data_path);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    *reason = path + ": " + std::strerror(errno);
    return 1;
  }
  for (int n = 1; n < 10000; ++n) {
    const std::string to = path + ".aside-" + std::to_string(n);
    // link(2) never replaces a file, so an earlier journal set aside stays.
    if (!dbio_link(path.c_str(), to.c_str())) {
      if (errno == EEXIST) continue;
      *reason = path + ": the save journal cannot be set aside: " + std::strerror(errno);
      return 1;
    }
    if (!dbio_remove(path.c_str()) || !dbio_sync_dir(path.c_str())) {
      *reason = path + ": the save journal cannot be set aside: " + std::strerror(errno);
      return 1;
    }
    *moved_to = to;
    return 0;
  }
  *reason = path + ": the save journal cannot be set aside: too many set aside already";
  return 1;
}

DbJournal* jrn_attach(Database* db, const std::string& data_path) {
  auto* j = new (std::nothrow) DbJournal;
  if (!j) return nullptr;
  j->db = db;
  j->index_fd = db->index->tree->file->handle;
  j->page_size = db->index->tree->page_size;
  j->path = jrn_path(data_path);
  j->next = attached;
  attached = j;
  db->journal = j;
  hook_install();
  return j;
}

void jrn_detach(Database* db) {
  DbJournal* j = db->journal;
  if (!j) return;
  if (j->fd >= 0) close(j->fd);
  else if (j->dir_unsynced) dbio_sync_dir(j->path.c_str());
  for (DbJournal** pp = &attached; *pp; pp = &(*pp)->next)
    if (*pp == j) {
      *pp = j->next;
      break;
    }
  delete j;
  db->journal = nullptr;
  hook_install();
}

bool jrn_data_write(Database* db, const void* buf, std::size_t n, off_t offset, std::size_t* done) {
  if (done) *done = 0;
  DbJournal* j = db->journal;
  if (j && (!save_range(j, FILE_DATA, offset, n) || !sync_journal(j))) return false;
  return dbio_pwrite(db->data_file, buf, n, offset, done);
}

void jrn_changed(Database* db) {
  if (db->journal) db->journal->changed = true;
}

bool jrn_commit(Database* db) {
  DbJournal* j = db->journal;
  if (!j) return false;
  if (!j->changed && j->fd < 0) {
    db_save_unlock(db);  // a change refused after the lock: nothing to save
    return true;
  }
  // Every original byte the save will overwrite is in the journal, synced
  // once, before the first of them is written.
  IndexTree* t = db->index->tree;
  const int dirty = cache_dirty_pages(t->file, nullptr, 0);
  if (dirty < 0 || !ensure_started(j)) return false;
  std::vector<std::int32_t> pages(static_cast<std::size_t>(dirty) + 1);
  pages[0] = 0;  // the tree header page is always written
  if (cache_dirty_pages(t->file, pages.data() + 1, dirty) != dirty) return false;
  for (std::int32_t p : pages)
    if (!save_range(j, FILE_INDEX, DB_INDEX_HEADER + static_cast<std::int64_t>(p) * t->page_size, t->page_size))
      return false;
  if (!save_range(j, FILE_DATA, 0, DB_DATA_HEADER) || !sync_journal(j)) return false;
  if (db_flush(db) != 0 || idx_flush(db->index) != 1) return false;
  std::uint8_t count[4];
  zol::put_u32(std::span<std::uint8_t>(count, 4), 0, static_cast<std::uint32_t>(db->record_count));
  if (!jrn_data_write(db, count, sizeof count, 58)) return false;
  if (!dbio_sync(db->data_file) || !dbio_sync(j->index_fd)) return false;
  if (!end_save(j)) return false;
  j->changed = false;
  db_save_unlock(db);  // the save is whole: readers may read it
  return true;
}
