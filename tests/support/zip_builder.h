#pragma once

// Builds ZIP archives byte by byte for tests, including malformed and hostile ones that
// no well-behaved writer would produce.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallyport::testing {

inline std::string raw_deflate(std::string_view data, int level = 6) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A raw DEFLATE stream of `megabytes` MiB of zero bytes, built from one compressed MiB
// repeated (each ended by a full flush, so the copies are independent), in a few
// kilobytes per MiB.
inline std::string deflate_zeros(std::size_t megabytes) {
  std::string zeros(1 << 20, '\0');
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string block(deflateBound(&stream, static_cast<uLong>(zeros.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
  stream.avail_in = static_cast<uInt>(zeros.size());
  stream.next_out = reinterpret_cast<Bytef*>(block.data());
  stream.avail_out = static_cast<uInt>(block.size());
  deflate(&stream, Z_FULL_FLUSH);
  block.resize(stream.total_out);
  deflateEnd(&stream);
  std::string out;
  for (std::size_t i = 0; i < megabytes; ++i) out += block;
  out += std::string("\x03\x00", 2);  // a final, empty fixed-Huffman block
  return out;
}

inline std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32_z(0L, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

struct RawZipEntry {
  std::string name;  // stored bytes, as they are
  std::string data;  // uncompressed content
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  std::uint16_t made_by = 3 << 8 | 20;  // Unix
  std::uint32_t unix_mode = 0100644;
  // Overrides of what the headers declare; by default the true values.
  std::int64_t declared_size = -1;
  std::int64_t declared_crc = -1;
  // Stored as is instead of compressing `data` (for corrupt streams).
  const std::string* packed_override = nullptr;
};

inline void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

inline std::string build_zip(const std::vector<RawZipEntry>& entries) {
  std::string out, dir;
  for (const auto& e : entries) {
    std::string packed = e.packed_override ? *e.packed_override
                         : e.method == 8   ? raw_deflate(e.data)
                                           : e.data;
    std::uint32_t crc =
        e.declared_crc >= 0 ? static_cast<std::uint32_t>(e.declared_crc) : crc_of(e.data);
    std::uint32_t size = e.declared_size >= 0 ? static_cast<std::uint32_t>(e.declared_size)
                                              : static_cast<std::uint32_t>(e.data.size());
    // What the local header and the central directory entry both hold, from the version
    // needed to extract to the extra field's length.
    const auto shared_fields = [&](std::string& to) {
      put16(to, 20);
      put16(to, e.flags);
      put16(to, e.method);
      put16(to, 0);
      put16(to, 0x21);
      put32(to, crc);
      put32(to, static_cast<std::uint32_t>(packed.size()));
      put32(to, size);
      put16(to, static_cast<std::uint32_t>(e.name.size()));
      put16(to, 0);
    };
    auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    shared_fields(out);
    out += e.name;
    out += packed;

    put32(dir, 0x02014b50);
    put16(dir, e.made_by);
    shared_fields(dir);
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, 0);
    put32(dir, e.unix_mode << 16);
    put32(dir, offset);
    dir += e.name;
  }
  auto dir_offset = static_cast<std::uint32_t>(out.size());
  out += dir;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(dir.size()));
  put32(out, dir_offset);
  put16(out, 0);
  return out;
}

}  // namespace tallyport::testing
