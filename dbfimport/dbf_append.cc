// Appending records on a second thread (see dbf_append.h). Records travel in
// batches: the reading loop fills one while the appending thread works
// through the ones before it; a few batches circulate between a free list
// and a full list under one lock.
#include "dbfimport/dbf_append.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "db/db.h"

namespace {

constexpr int kBatchCount = 4;                 // batches in circulation
constexpr std::size_t kBatchBytes = 1u << 20;  // record bytes of one batch, about
constexpr int kBatchRecordsMax = 2048;
constexpr int kPrefetchGroup = 8;           // keys whose index pages are fetched together

struct Batch {
  int count = 0;
  std::vector<std::uint8_t> keys;     // capacity * DB_KEY_MAX
  std::vector<std::int16_t> lengths;  // key lengths
  std::vector<std::uint8_t> made;     // 1 when the record's bytes are there
  std::vector<std::uint8_t> records;  // capacity * record length
};

// A queue of at most kBatchCount batches in a fixed ring: handing batches
// back and forth never allocates.
struct BatchQueue {
  Batch* items[kBatchCount] = {};
  int head = 0, size = 0;
  bool empty() const { return size == 0; }
  void push(Batch* b) {
    items[(head + size) % kBatchCount] = b;
    ++size;
  }
  Batch* pop() {
    Batch* b = items[head];
    head = (head + 1) % kBatchCount;
    --size;
    return b;
  }
};

}  // namespace

// Who may touch what while the thread runs (from dbf_append_start to the
// join in dbf_append_finish):
//   constant after start:  db (the pointer; db->record_length is read by both
//                          sides), capacity, threaded, worker
//   guarded by lock:       free_list, full_list, done; changed is signalled
//                          after each change
//   reading side only:     filling, and the batch it points to
//   appending side only:   *db (every other field, the index, the files),
//                          refused, and a batch taken from full_list until it
//                          is pushed onto free_list
// A batch passes between the sides only through the two lists, so the lock
// orders its bytes. After the join, the reading side owns everything again.
struct DbfAppender {
  Database* db = nullptr;                   // constant after start
  int capacity = 0;                         // records of one batch; constant after start
  Batch batches[kBatchCount];
  Batch* filling = nullptr;                 // reading side only
  BatchQueue free_list, full_list;          // guarded by lock
  std::mutex lock;
  std::condition_variable changed;          // signals a change of the lists or done
  bool done = false;                        // guarded by lock
  bool threaded = false;                    // constant after start
  std::thread worker;                       // constant after start
  std::int32_t refused = 0;                 // appending side only (read after the join)
};

namespace {

// The index pages of the next records' keys are fetched into the
// processor's caches a group at a time: the tree is far larger than those
// caches, and one key's descent waits for memory at every level, so the
// waits of a group are made to overlap.
void prefetch_group(Database* db, const Batch* b, int from) {
  const std::uint8_t* keys[kPrefetchGroup];
  int lengths[kPrefetchGroup];
  int n = 0;
  for (int i = from; i < b->count && n < kPrefetchGroup; ++i, ++n) {
    keys[n] = b->keys.data() + static_cast<std::size_t>(i) * DB_KEY_MAX;
    lengths[n] = b->lengths[static_cast<std::size_t>(i)];
  }
  db_prefetch_keys(db, keys, lengths, n);
}

void append_batch(DbfAppender* a, Batch* b) {
  const std::size_t length = a->db->record_length;
  for (int i = 0; i < b->count; ++i) {
    if (i % kPrefetchGroup == 0) prefetch_group(a->db, b, i);
    const std::uint8_t* key = b->keys.data() + static_cast<std::size_t>(i) * DB_KEY_MAX;
    const std::uint8_t* rec = b->made[static_cast<std::size_t>(i)]
                                  ? b->records.data() + static_cast<std::size_t>(i) * length
                                  : nullptr;
    if (db_append_bytes(a->db, key, b->lengths[static_cast<std::size_t>(i)], rec) != 0) ++a->refused;
  }
  b->count = 0;
}

void work(DbfAppender* a) {
  for (;;) {
    Batch* b;
    {
      std::unique_lock<std::mutex> hold(a->lock);
      a->changed.wait(hold, [a] { return a->done || !a->full_list.empty(); });
      if (a->full_list.empty()) return;  // done and nothing left
      b = a->full_list.pop();
    }
    append_batch(a, b);
    {
      std::lock_guard<std::mutex> hold(a->lock);
      a->free_list.push(b);
    }
    a->changed.notify_all();
  }
}

// Hands the filled batch over and takes a free one (waiting for it), or,
// without a thread, appends it at once.
void hand_over(DbfAppender* a) {
  if (!a->threaded) {
    append_batch(a, a->filling);
    return;
  }
  std::unique_lock<std::mutex> hold(a->lock);
  a->full_list.push(a->filling);
  a->changed.notify_all();
  a->changed.wait(hold, [a] { return !a->free_list.empty(); });
  a->filling = a->free_list.pop();
}

}  // namespace

DbfAppender* dbf_append_start(Database* db) {
  auto* a = new (std::nothrow) DbfAppender;
  if (!a) return nullptr;
  a->db = db;
  const std::size_t length = db->record_length > 0 ? db->record_length : 1;
  std::size_t cap = kBatchBytes / length;
  if (cap < 1) cap = 1;
  if (cap > kBatchRecordsMax) cap = kBatchRecordsMax;
  a->capacity = static_cast<int>(cap);
  try {
    for (Batch& b : a->batches) {
      b.keys.resize(cap * DB_KEY_MAX);
      b.lengths.resize(cap);
      b.made.resize(cap);
      b.records.resize(cap * length);
    }
  } catch (const std::bad_alloc&) {
    delete a;
    return nullptr;
  }
  a->filling = &a->batches[0];
  for (int i = 1; i < kBatchCount; ++i) a->free_list.push(&a->batches[i]);
  try {
    a->worker = std::thread(work, a);
    a->threaded = true;
  } catch (...) {
    a->threaded = false;  // appended in the caller's thread instead
  }
  return a;
}

void dbf_append_push(DbfAppender* a, const std::uint8_t* key, int key_length,
                     const std::uint8_t* record) {
  Batch* b = a->filling;
  const auto i = static_cast<std::size_t>(b->count);
  if (key_length < 0) key_length = 0;
  if (key_length > DB_KEY_MAX) key_length = DB_KEY_MAX;
  std::memcpy(b->keys.data() + i * DB_KEY_MAX, key, static_cast<std::size_t>(key_length));
  b->lengths[i] = static_cast<std::int16_t>(key_length);
  b->made[i] = record != nullptr;
  if (record) std::memcpy(b->records.data() + i * a->db->record_length, record, a->db->record_length);
  if (++b->count == a->capacity) hand_over(a);
}

std::int32_t dbf_append_finish(DbfAppender* a) {
  if (a->threaded) {
    {
      std::lock_guard<std::mutex> hold(a->lock);
      if (a->filling->count > 0) a->full_list.push(a->filling);
      a->done = true;
    }
    a->changed.notify_all();
    a->worker.join();
  } else if (a->filling->count > 0) {
    append_batch(a, a->filling);
  }
  const std::int32_t refused = a->refused;
  delete a;
  return refused;
}
