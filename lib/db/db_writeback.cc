// The early write-back of new file bytes (db_writeback.h): per file the span
// written since the last start and its byte count.
//
// Steps:
//   dbwb_written
//   static: slot_for
#include "db/db_writeback.h"

#include <algorithm>

#include "db/db_io.h"

namespace {

struct Span {
  int fd = -1;
  off_t from = 0, to = 0;   // the bytes written since the last start lie within
  std::size_t gathered = 0;  // bytes written since the last start
};

constexpr int kSlots = 8;
thread_local Span spans[kSlots];
thread_local int next_slot = 0;

Span* slot_for(int fd) {
  for (Span& s : spans)
    if (s.fd == fd) return &s;
  Span* s = &spans[next_slot];
  next_slot = (next_slot + 1) % kSlots;
  *s = Span{};
  s->fd = fd;
  return s;
}

}  // namespace

void dbwb_written(int fd, off_t offset, std::size_t n) {
  if (fd < 0 || n == 0) return;
  Span* s = slot_for(fd);
  const off_t end = offset + static_cast<off_t>(n);
  if (s->gathered == 0) {
    s->from = offset;
    s->to = end;
  } else {
    s->from = std::min(s->from, offset);
    s->to = std::max(s->to, end);
  }
  s->gathered += n;
  if (s->gathered < DBWB_STEP) return;
  dbio_start_writeback(fd, s->from, s->to - s->from);
  s->gathered = 0;
}
