/*
 * Walks an archive from front to back in one pass: the local headers with their data, then the
 * central directory, then the end record. Central entries are matched by position to the members
 * already collected, so both parts must use the same order. Offsets are counted from the signature
 * of the current record, and a record that does not follow directly on the last one ends the walk.
 * Tests then check the header fields or fetch content through member().
 */
#pragma once

// Reads a ZIP byte by byte, independently of the program's reader, keeping every header field
// the publication bundle pins.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallyport::service::testing {

// The local_ fields, crc and the data come from the local header. made_by, the central_ fields,
// comment_length and external_attributes stay zero until the matching central entry has been read.
struct RawMember {
  std::string name;
  std::uint16_t local_version_needed, local_flags, local_method, local_time, local_date,
      local_extra_length;
  std::uint16_t made_by, central_flags, central_method, central_time, central_date,
      central_extra_length, comment_length;
  std::uint32_t crc, external_attributes;
  std::string compressed, data;
};

// The defaults mark an archive whose end record was not reached: 0xFFFF and false fail tests that
// expect no comment and a complete read.
struct RawArchive {
  std::vector<RawMember> members;
  std::uint16_t archive_comment_length = 0xFFFF;
  bool consumed_whole = false;
};

// Reads a little-endian number of up to four bytes, starting from its last byte: 50 4b 03 04
// becomes 0x04034b50. at() throws when the read runs past the end.
inline std::uint32_t le(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return v;
}

inline std::string raw_inflate(std::string_view compressed, std::size_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  // Negative window bits select raw deflate, the form ZIP stores, without a zlib header or
  // checksum.
  inflateInit2(&stream, -MAX_WBITS);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // All input and the full output space are given at once, so a single call must reach the end of
  // the stream. A size too small for the data gives another status and fails the check below.
  const int status = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  EXPECT_EQ(status, Z_STREAM_END);
  return out;
}

inline RawArchive read_raw(std::string_view zip) {
  RawArchive archive;
  std::size_t at = 0;
  while (le(zip, at, 4) == 0x04034b50) {
    RawMember m{};
    m.local_version_needed = static_cast<std::uint16_t>(le(zip, at + 4, 2));
    m.local_flags = static_cast<std::uint16_t>(le(zip, at + 6, 2));
    m.local_method = static_cast<std::uint16_t>(le(zip, at + 8, 2));
    m.local_time = static_cast<std::uint16_t>(le(zip, at + 10, 2));
    m.local_date = static_cast<std::uint16_t>(le(zip, at + 12, 2));
    m.crc = le(zip, at + 14, 4);
    // Both sizes are taken from the local header, so the writer must have filled them in there and
    // not in a descriptor after the data.
    const std::size_t compressed_size = le(zip, at + 18, 4);
    const std::size_t size = le(zip, at + 22, 4);
    const std::size_t name_length = le(zip, at + 26, 2);
    m.local_extra_length = static_cast<std::uint16_t>(le(zip, at + 28, 2));
    m.name = std::string(zip.substr(at + 30, name_length));
    // The fixed part is 30 bytes: for README.txt, with 10 characters and no extra field, the data
    // starts 40 bytes after the signature.
    at += 30 + name_length + m.local_extra_length;
    m.compressed = std::string(zip.substr(at, compressed_size));
    m.data = raw_inflate(m.compressed, size);
    at += compressed_size;
    archive.members.push_back(std::move(m));
  }
  std::size_t index = 0;
  while (le(zip, at, 4) == 0x02014b50) {
    // More central entries than members leaves the archive with its failing defaults.
    if (index >= archive.members.size()) return archive;
    RawMember& m = archive.members[index++];
    m.made_by = static_cast<std::uint16_t>(le(zip, at + 4, 2));
    m.central_flags = static_cast<std::uint16_t>(le(zip, at + 8, 2));
    m.central_method = static_cast<std::uint16_t>(le(zip, at + 10, 2));
    m.central_time = static_cast<std::uint16_t>(le(zip, at + 12, 2));
    m.central_date = static_cast<std::uint16_t>(le(zip, at + 14, 2));
    const std::size_t name_length = le(zip, at + 28, 2);
    m.central_extra_length = static_cast<std::uint16_t>(le(zip, at + 30, 2));
    m.comment_length = static_cast<std::uint16_t>(le(zip, at + 32, 2));
    m.external_attributes = le(zip, at + 38, 4);
    EXPECT_EQ(zip.substr(at + 46, name_length), m.name);
    at += 46 + name_length + m.central_extra_length + m.comment_length;
  }
  if (le(zip, at, 4) == 0x06054b50) {
    archive.archive_comment_length = static_cast<std::uint16_t>(le(zip, at + 20, 2));
    // The fixed end record is 22 bytes, so without a comment the archive must end exactly at at +
    // 22. The entry count it states must also match the members found, which catches missing
    // entries.
    archive.consumed_whole = at + 22 + archive.archive_comment_length == zip.size() &&
                             le(zip, at + 10, 2) == archive.members.size();
  }
  return archive;
}

// Returns the first member of that name, or null. The pointer refers into the archive, which must
// outlive it.
inline const std::string* member(const RawArchive& archive, std::string_view name) {
  for (const auto& m : archive.members) {
    if (m.name == name) return &m.data;
  }
  return nullptr;
}

}  // namespace tallyport::service::testing
