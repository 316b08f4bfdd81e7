// The LMDB peer of the import benchmark: the tree-building floor of a mature
// B+-tree engine on the same entries that dbfimport --key CITY --key NAME
// makes. It reads the dBASE table, and for every record appends the record's
// bytes as they stand to a data file and puts the entry (CITY, NAME, record
// number) into an LMDB database, all in one write transaction committed at
// the end. No field is converted: CITY and NAME are their table bytes
// without trailing blanks, each followed by a zero byte, then the record
// number as 4 bytes, most significant first, so that equal texts order by
// record number as in the engine's index. The value is empty.
//
//   lmdb_load TABLE.dbf OUT_DIR      (OUT_DIR/data.mdb, OUT_DIR/records.dat)
//
// The environment is opened without syncs (MDB_NOSYNC), as dbfimport does
// not sync either. Prints the entry count.
#include <lmdb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const char* what, int rc = 0) {
  std::fprintf(stderr, "lmdb_load: %s%s%s\n", what, rc ? ": " : "", rc ? mdb_strerror(rc) : "");
  std::exit(1);
}

void check(int rc, const char* what) {
  if (rc != MDB_SUCCESS) die(what, rc);
}

unsigned get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t get32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Field {
  unsigned offset = 0, length = 0;
};

// Appends the text of f in rec without trailing blanks, then a zero byte.
void append_text(std::vector<unsigned char>& key, const unsigned char* rec, Field f) {
  unsigned n = f.length;
  while (n > 0 && rec[f.offset + n - 1] == ' ') --n;
  key.insert(key.end(), rec + f.offset, rec + f.offset + n);
  key.push_back(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: lmdb_load TABLE.dbf OUT_DIR");
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) die("cannot open the table");
  unsigned char head[32];
  if (std::fread(head, 1, 32, in) != 32) die("short table header");
  const std::uint32_t count = get32(head + 4);
  const unsigned header_length = get16(head + 8), record_length = get16(head + 10);
  std::vector<unsigned char> fields(header_length > 32 ? header_length - 32 : 0);
  if (std::fread(fields.data(), 1, fields.size(), in) != fields.size()) die("short field list");
  Field city, name;
  unsigned offset = 1;  // behind the deletion mark
  for (std::size_t at = 0; at + 32 <= fields.size() && fields[at] != 0x0D; at += 32) {
    const std::string field_name(reinterpret_cast<const char*>(&fields[at]), strnlen(reinterpret_cast<const char*>(&fields[at]), 11));
    Field f{offset, fields[at + 16]};
    if (field_name == "CITY") city = f;
    if (field_name == "NAME") name = f;
    offset += f.length;
  }
  if (city.length == 0 || name.length == 0) die("the table has no CITY and NAME fields");

  const std::string dir = argv[2];
  std::FILE* out = std::fopen((dir + "/records.dat").c_str(), "wb");
  if (!out) die("cannot create records.dat");
  MDB_env* env;
  check(mdb_env_create(&env), "mdb_env_create");
  check(mdb_env_set_mapsize(env, std::size_t{64} << 30), "mdb_env_set_mapsize");
  check(mdb_env_open(env, dir.c_str(), MDB_NOSYNC, 0644), "mdb_env_open");
  MDB_txn* txn;
  check(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
  MDB_dbi dbi;
  check(mdb_dbi_open(txn, nullptr, 0, &dbi), "mdb_dbi_open");

  constexpr std::size_t kChunk = 4096;  // records read at a time
  std::vector<unsigned char> buf(kChunk * record_length);
  std::vector<unsigned char> key;
  std::uint32_t done = 0;
  while (done < count) {
    const std::size_t want = std::min<std::size_t>(kChunk, count - done);
    const std::size_t got = std::fread(buf.data(), record_length, want, in);
    if (got == 0) break;
    if (std::fwrite(buf.data(), record_length, got, out) != got) die("cannot write records.dat");
    for (std::size_t i = 0; i < got; ++i, ++done) {
      const unsigned char* rec = buf.data() + i * record_length;
      key.clear();
      append_text(key, rec, city);
      append_text(key, rec, name);
      for (int s = 24; s >= 0; s -= 8) key.push_back(static_cast<unsigned char>(done >> s));
      MDB_val k{key.size(), key.data()}, v{0, nullptr};
      check(mdb_put(txn, dbi, &k, &v, 0), "mdb_put");
    }
  }
  check(mdb_txn_commit(txn), "mdb_txn_commit");
  mdb_env_close(env);
  if (std::fclose(out) != 0) die("cannot write records.dat");
  std::fclose(in);
  std::printf("%u entries\n", done);
  return 0;
}
