// The rollback journal of a save (contract in db_journal.h): the original
// bytes of everything a save overwrites in a database opened for writing,
// kept in a file beside the database until the save is durable, and put
// back by the next db_open when the save did not end.
//
// Journal file (base name + ".cjn"), numbers little-endian:
//   header, 40 bytes:
//   | offset | size | content                                               |
//   |--------|------|-------------------------------------------------------|
//   | 0      | 8    | "ZOLJRNL1"                                            |
//   | 8      | 2    | record length of the data file                        |
//   | 10     | 2    | page size of the index file                           |
//   | 12     | 4    | record count in the data header when the save began   |
//   | 16     | 8    | data file length when the save began                  |
//   | 24     | 8    | index file length when the save began                 |
//   | 32     | 4    | salt: a number of this journal, part of every checksum |
//   | 36     | 4    | CRC-32 of bytes 0..35                                 |
//   then entries, one after the other to the end of the file:
//   | 0      | 1    | file: 1 data file, 2 index file                       |
//   | 1      | 3    | zero                                                  |
//   | 4      | 4    | n: bytes saved                                        |
//   | 8      | 8    | offset of the bytes in their file                     |
//   | 16     | n    | the bytes as they were when the save began            |
//   | 16 + n | 4    | CRC-32 of the salt (4 bytes) and bytes 0..15 + n      |
// An entry lies wholly inside its file's original length. Each range of a
// file is saved at most once a save, the first time it is about to be
// overwritten; bytes past a file's original length are not saved (the
// rollback cuts the file back).
//
// Order of a save:
//   1. at the first write to either file: the journal is created (O_EXCL,
//      never through a link, mode 0600), its header written and synced,
//      and its directory synced;
//   2. before an overwrite inside a file's original length: the original
//      bytes appended as an entry and the journal synced (the page cache
//      asks through cache_write_hook; data writes come here directly);
//   3. at commit: entries for every dirty index page, the tree header page
//      and the data header, one journal sync; then the appended records,
//      the dirty pages and tree header, the record count are written; the
//      data file and the index file synced;
//   4. the journal unlinked (the commit point) and the directory synced.
// A crash before 4 leaves the journal: its header is whole from step 1 on,
// and every overwritten byte was in a synced entry before it was
// overwritten. The rollback writes back each entry up to the first that is
// incomplete or fails its checksum (an entry not whole was never relied on),
// cuts both files to their original lengths, writes the original record
// count, syncs both files, and then removes the journal and syncs the
// directory; a crash during the rollback leaves the journal for the next.
//
// Steps:
//   static: crc32, read_exact, directory_of, sync_directory, unsaved_parts, note,
//           journal_for, page_hook, hook_install, ensure_started,
//           append_entry, save_range, sync_journal, end_save
//   jrn_path, jrn_recover, jrn_set_aside, jrn_attach, jrn_detach, jrn_data_write,
//   jrn_changed, jrn_commit
#include "db/db_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "base/bytes.h"
#include "db/cache.h"
#include "db/db.h"
#include "db/db_int.h"
#include "db/db_io.h"
#include "db/index.h"
#include "platform/hostfile.h"

namespace {

constexpr char SIGNATURE[9] = "ZOLJRNL1";
constexpr int HEADER = 40;
constexpr int ENTRY_HEAD = 16;
constexpr std::uint8_t FILE_DATA = 1;
constexpr std::uint8_t FILE_INDEX = 2;

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  static std::uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    made = true;
  }
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool read_exact(int fd, std::uint8_t* buf, std::size_t n, off_t offset) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd, buf + done, n - done, offset + static_cast<off_t>(done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::string directory_of(const std::string& path) {
  PathParts parts = host_path_split(path);
  std::string dir = parts.drive + parts.dir;
  return dir.empty() ? std::string(".") : dir;
}

// Makes the directory's entries (a journal made or removed) durable.
bool sync_directory(const std::string& path) {
  const int fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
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

}  // namespace

struct DbJournal {
  DbJournal* next = nullptr;  // list of attached journals, for the page hook
  Database* db = nullptr;
  int index_fd = -1;          // the index file's handle in the page cache
  std::uint16_t page_size = 0;  // its page size
  std::string path;           // the journal's host path
  int fd = -1;                // the journal while a save has one; -1: none
  std::int64_t end = 0;       // bytes of the journal written
  std::uint32_t salt = 0;
  std::int64_t data_length = 0;   // the files' lengths when the save began
  std::int64_t index_length = 0;
  Ranges data_saved;          // ranges saved in this save's journal
  Ranges index_saved;
  bool unsynced = false;      // entries written since the last journal sync
  bool changed = false;       // a change since the last commit
};

namespace {

DbJournal* attached = nullptr;

DbJournal* journal_for(int handle) {
  for (DbJournal* j = attached; j; j = j->next)
    if (j->index_fd == handle) return j;
  return nullptr;
}

bool sync_journal(DbJournal* j) {
  if (!j->unsynced) return true;
  if (!dbio_sync(j->fd)) return false;
  j->unsynced = false;
  return true;
}

// Creates the journal with its header (the files' lengths and the record
// count as they are now, before anything of the save is written) and makes
// it and its directory entry durable. True when the journal is there.
bool ensure_started(DbJournal* j) {
  if (j->fd >= 0) return true;
  Database* db = j->db;
  struct stat ds, is;
  std::uint8_t count[4];
  const int ih = j->index_fd;
  if (ih < 0 || fstat(db->data_file, &ds) != 0 || fstat(ih, &is) != 0 || !read_exact(db->data_file, count, 4, 58))
    return false;
  const int fd = open(j->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::uint8_t h[HEADER] = {};
  std::span<std::uint8_t> b(h, sizeof h);
  std::memcpy(h, SIGNATURE, 8);
  zol::put_u16(b, 8, db->record_length);
  zol::put_u16(b, 10, j->page_size);
  std::memcpy(h + 12, count, 4);
  zol::put_u64(b, 16, static_cast<std::uint64_t>(ds.st_size));
  zol::put_u64(b, 24, static_cast<std::uint64_t>(is.st_size));
  j->salt = std::random_device{}();
  zol::put_u32(b, 32, j->salt);
  zol::put_u32(b, 36, crc32(0, h, 36));
  if (!dbio_pwrite(fd, h, sizeof h, 0) || !dbio_sync(fd) || !sync_directory(j->path)) {
    close(fd);
    unlink(j->path.c_str());
    return false;
  }
  j->fd = fd;
  j->end = HEADER;
  j->data_length = ds.st_size;
  j->index_length = is.st_size;
  j->data_saved.clear();
  j->index_saved.clear();
  j->unsynced = false;
  return true;
}

// Appends an entry holding the n bytes at offset of file fd (kind
// FILE_DATA or FILE_INDEX), read from the file as it is.
bool append_entry(DbJournal* j, std::uint8_t kind, int fd, std::int64_t offset, std::size_t n) {
  std::vector<std::uint8_t> e(ENTRY_HEAD + n + 4);
  std::span<std::uint8_t> b(e.data(), e.size());
  e[0] = kind;
  zol::put_u32(b, 4, static_cast<std::uint32_t>(n));
  zol::put_u64(b, 8, static_cast<std::uint64_t>(offset));
  if (!read_exact(fd, e.data() + ENTRY_HEAD, n, static_cast<off_t>(offset))) return false;
  std::uint8_t salt[4];
  zol::put_u32(std::span<std::uint8_t>(salt, 4), 0, j->salt);
  zol::put_u32(b, ENTRY_HEAD + n, crc32(crc32(0, salt, 4), e.data(), ENTRY_HEAD + n));
  if (!dbio_pwrite(j->fd, e.data(), e.size(), static_cast<off_t>(j->end))) return false;
  j->end += static_cast<std::int64_t>(e.size());
  j->unsynced = true;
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

// The journal removed: the save is over.
bool end_save(DbJournal* j) {
  if (j->fd < 0) return true;
  close(j->fd);
  j->fd = -1;
  if (!dbio_remove(j->path.c_str())) return false;
  j->data_saved.clear();
  j->index_saved.clear();
  return sync_directory(j->path);
}

}  // namespace

std::string jrn_path(const std::string& data_path) {
  PathParts parts = host_path_split(data_path);
  parts.ext = ".cjn";
  return host_path_join(parts);
}

int jrn_recover(const std::string& data_path, const std::string& index_path, bool read_only,
                std::string* reason) {
  const std::string path = jrn_path(data_path);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    *reason = path + ": " + std::strerror(errno);
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = path + ": the save journal is not a regular file";
    return 1;
  }
  if (read_only) {
    *reason = path + ": a save was interrupted; the database must be opened for writing to finish it";
    return 1;
  }
  const int jfd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (jfd < 0) {
    *reason = path + ": " + std::strerror(errno);
    return 1;
  }
  std::vector<std::uint8_t> j(static_cast<std::size_t>(st.st_size));
  const bool got = read_exact(jfd, j.data(), j.size(), 0);
  close(jfd);
  if (!got) {
    *reason = path + ": cannot be read";
    return 1;
  }
  std::span<const std::uint8_t> b(j.data(), j.size());
  const bool whole = j.size() >= HEADER && std::memcmp(j.data(), SIGNATURE, 8) == 0 &&
                     zol::get_u32(b, 36) == crc32(0, j.data(), 36);
  if (whole) {
    const int data = open(data_path.c_str(), O_RDWR | O_CLOEXEC);
    const int index = open(index_path.c_str(), O_RDWR | O_CLOEXEC);
    auto fail = [&](const std::string& why) {
      if (data >= 0) close(data);
      if (index >= 0) close(index);
      *reason = why;
      return 1;
    };
    if (data < 0) return fail(data_path + ": " + std::strerror(errno));
    if (index < 0) return fail(index_path + ": " + std::strerror(errno));
    std::uint8_t length_bytes[2];
    if (!read_exact(data, length_bytes, 2, 56) || zol::get_u16(std::span<const std::uint8_t>(length_bytes, 2), 0) != zol::get_u16(b, 8))
      return fail(path + ": the save journal does not belong to this database");
    const auto data_length = static_cast<std::int64_t>(zol::get_u64(b, 16));
    const auto index_length = static_cast<std::int64_t>(zol::get_u64(b, 24));
    std::uint8_t salt[4];
    std::memcpy(salt, j.data() + 32, 4);
    std::size_t at = HEADER;
    while (at + ENTRY_HEAD + 4 <= j.size()) {
      const std::uint8_t kind = j[at];
      const std::uint32_t n = zol::get_u32(b, at + 4);
      const auto offset = static_cast<std::int64_t>(zol::get_u64(b, at + 8));
      if (n > j.size() - at - ENTRY_HEAD - 4) break;
      if (zol::get_u32(b, at + ENTRY_HEAD + n) != crc32(crc32(0, salt, 4), j.data() + at, ENTRY_HEAD + n)) break;
      const std::int64_t limit = kind == FILE_DATA ? data_length : kind == FILE_INDEX ? index_length : -1;
      if (offset < 0 || offset + static_cast<std::int64_t>(n) > limit) break;
      if (!dbio_pwrite(kind == FILE_DATA ? data : index, j.data() + at + ENTRY_HEAD, n, static_cast<off_t>(offset)))
        return fail(path + ": the interrupted save cannot be rolled back: " + std::strerror(errno));
      at += ENTRY_HEAD + n + 4;
    }
    struct stat ds, is;
    if (fstat(data, &ds) != 0 || fstat(index, &is) != 0 ||
        (ds.st_size > data_length && ftruncate(data, static_cast<off_t>(data_length)) != 0) ||
        (is.st_size > index_length && ftruncate(index, static_cast<off_t>(index_length)) != 0) ||
        !dbio_pwrite(data, j.data() + 12, 4, 58) || !dbio_sync(data) || !dbio_sync(index))
      return fail(path + ": the interrupted save cannot be rolled back: " + std::strerror(errno));
    close(data);
    close(index);
  }
  if (!dbio_remove(path.c_str()) || !sync_directory(path)) {
    *reason = path + ": the save journal cannot be removed: " + std::strerror(errno);
    return 1;
  }
  return 0;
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
    if (link(path.c_str(), to.c_str()) != 0) {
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
