// The report file and the mail file.
//
// Report file (binary, little-endian):
//
//   offset  size  content
//   0       962   the form's record as form_to_record packs it
//   962     4     only when PROGRAM names a file: its size, signed 32-bit
//   966     s1    that file's bytes, unchanged
//   next    4     only when PROJECT names a file: its size, signed 32-bit
//   next    s2    that file's bytes, unchanged
//
// Mail file (text, every line ended by CR LF), the uuencode line format:
//
//   begin <mode in octal> <report file name>
//   <length char 0x20+n><4 chars per 3 bytes, each 0x20+6 bits, 0 as space>   n <= 45
//   ...
//   " "            the line of a block of 0 bytes, always present
//   end
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "platform/hostfile.h"
#include "sprform/spr.h"

namespace {

// Closes a FILE* when it goes out of scope.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The field's text cut at its first blank; empty when it starts with one.
std::string path_of(const char* text, std::size_t cap) {
  std::string s(text, strnlen(text, cap));
  const std::size_t blank = s.find(' ');
  if (blank != std::string::npos) s.resize(blank);
  return s;
}

char uu_char(unsigned v) { return v == 0 ? ' ' : static_cast<char>(0x20 + v); }

}  // namespace

const char* spr_recipient() {
  const char* env = std::getenv("SPR_RECIPIENT");
  return env && *env ? env : SPR_RECIPIENT_DEFAULT;
}

int spr_append_file(const char* path, std::FILE* out) {
  const std::string name = path_of(path, 59);
  File in(host_fopen(name, "rb"));
  if (!in) return 1;
  if (std::fseek(in.get(), 0, SEEK_END) != 0) return 1;
  const long size = std::ftell(in.get());
  if (size < 0 || size > 0x7FFFFFFF || std::fseek(in.get(), 0, SEEK_SET) != 0) return 1;
  std::uint8_t len[4];
  zol::put_i32(len, 0, static_cast<std::int32_t>(size));
  if (std::fwrite(len, 1, 4, out) != 4) return 1;
  // Exactly the bytes the size word counts: a file that grows meanwhile (even
  // the report file itself, named by the user) is not followed past them.
  char buf[8192];
  long copied = 0;
  while (copied < size) {
    const std::size_t want =
        static_cast<std::size_t>(size - copied < static_cast<long>(sizeof buf) ? size - copied
                                                                              : sizeof buf);
    const std::size_t n = std::fread(buf, 1, want, in.get());
    if (n == 0) break;
    if (std::fwrite(buf, 1, n, out) != n) return 1;
    copied += static_cast<long>(n);
  }
  // A file that shrank while it was copied would make the size word lie.
  return std::ferror(in.get()) || copied != size ? 1 : 0;
}

int spr_write_report(const Form* form, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    std::remove(SPR_REPORT_FILE);
    return 1;
  };
  const int size = form_record_size(form);
  if (size < 0) return fail("The form holds no record.");
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(size));
  File out(std::fopen(SPR_REPORT_FILE, "wb"));
  if (!out) return fail(std::string("Cannot create ") + SPR_REPORT_FILE + ".");
  if (form_to_record(form, rec.data()) != 0 ||
      std::fwrite(rec.data(), 1, rec.size(), out.get()) != rec.size())
    return fail(std::string("Cannot write ") + SPR_REPORT_FILE + ".");
  for (const char* field : {"program", "project"}) {
    char text[64] = {};
    FieldValue v;
    v.text = text;
    if (form_get_value_by_name(form, field, &v) != 0 || text[0] == ' ' || text[0] == 0) continue;
    if (spr_append_file(text, out.get()) != 0)
      return fail("Cannot read " + path_of(text, 59) + ".");
  }
  if (std::fflush(out.get()) != 0 || std::ferror(out.get()))
    return fail(std::string("Cannot write ") + SPR_REPORT_FILE + ".");
  return 0;
}

int uu_encode_file(const char* in_name, const char* out_name) {
  File in(std::fopen(in_name, "rb"));
  if (!in) return 1;
  File out(std::fopen(out_name, "wb"));  // CR LF written explicitly
  if (!out) return 1;
  const int mode = host_file_mode(in.get());
  bool ok = std::fprintf(out.get(), "begin %o %s\r\n", mode < 0 ? 0 : mode & 0777, in_name) > 0;
  std::uint8_t block[45];
  for (;;) {
    const std::size_t n = std::fread(block, 1, sizeof block, in.get());
    if (n < sizeof block) std::memset(block + n, 0, sizeof block - n);
    char line[64];
    std::size_t k = 0;
    line[k++] = static_cast<char>(0x20 + n);
    for (std::size_t i = 0; i < n; i += 3) {
      const unsigned b1 = block[i], b2 = block[i + 1], b3 = block[i + 2];
      line[k++] = uu_char(b1 >> 2);
      line[k++] = uu_char(((b1 & 3) << 4) | (b2 >> 4));
      line[k++] = uu_char(((b2 & 15) << 2) | (b3 >> 6));
      line[k++] = uu_char(b3 & 63);
    }
    line[k++] = '\r';
    line[k++] = '\n';
    ok = ok && std::fwrite(line, 1, k, out.get()) == k;
    if (n == 0) break;
  }
  ok = ok && !std::ferror(in.get()) && std::fputs("end\r\n", out.get()) >= 0;
  ok = ok && std::fflush(out.get()) == 0;
  if (!ok) {
    out.reset();
    std::remove(out_name);
    return 1;
  }
  return 0;
}
