/*
 * Reads ZIP archives held in memory and writes new ones, with zlib doing the DEFLATE work. Reading
 * starts from the end record, turns the central directory into entries, and goes to an entry's
 * local header and data only when that entry is checked or read. Writing packs each member into a
 * list of compressed pieces, then lays members out in name order while the central directory
 * gathers in memory until the archive is finished. Sizes and offsets stay within the classic
 * 32-bit and 16-bit fields; ZIP64 is refused on reading, and members that would need it are
 * refused on writing.
 */
#include "base/zip.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <deque>
#include <limits>

#include "base/internal/zip_format.h"
#include "base/text.h"
#include "base/utf8.h"

namespace tallyport::base {

namespace zf = zip_format;

namespace {

// ZIP numbers are little-endian: the bytes 34 12 read as 0x1234 on any host. Nothing here checks
// the range, so callers make sure that the whole field lies inside the bytes first.
std::uint16_t get16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t get32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(get16(bytes, at)) |
         static_cast<std::uint32_t>(get16(bytes, at + 2)) << 16;
}

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

// Three bytes are enough because the values come from a table of 16-bit code points that holds no
// surrogates.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Code page 437 bytes 0x80-0xFF; the lower half is ASCII in ZIP names.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Any byte string decodes, so this cannot fail. Byte 0x81 gives index 1, U+00FC, which is written
// as two bytes; the reserve is therefore a lower bound once high bytes occur.
std::string decode_cp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      append_utf8(out, kCp437High[byte - 0x80]);
    }
  }
  return out;
}

// The end record is followed by a comment of variable length, so its place is not fixed. The
// search runs backwards from the last position where a record fits and goes no further than the
// longest possible comment. Bytes left over after the comment are tolerated.
std::size_t find_end_record(std::string_view archive) {
  if (archive.size() < zf::kEndOfDirectorySize) return std::string_view::npos;
  std::size_t last = archive.size() - zf::kEndOfDirectorySize;
  std::size_t first = last > zf::kMaxCommentSize ? last - zf::kMaxCommentSize : 0;
  // The decrement in the condition makes the body see `last` first and `first` last, and lets the
  // unsigned index stop correctly when `first` is 0.
  for (std::size_t at = last + 1; at-- > first;) {
    if (get32(archive, at) != zf::kEndOfDirectorySignature) continue;
    std::size_t comment = get16(archive, at + zf::kEndCommentLength);
    // The signature can also turn up inside a comment. A candidate whose stated comment would run
    // past the archive is passed over and the search goes on towards the front.
    if (at + zf::kEndOfDirectorySize + comment <= archive.size()) return at;
  }
  return std::string_view::npos;
}

std::uint64_t get64(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint64_t>(get32(bytes, at)) |
         static_cast<std::uint64_t>(get32(bytes, at + 4)) << 32;
}

// The four bytes of a locator signature can as well be part of the last central-directory
// name, so a locator counts only when it names disk 0 of a single-disk archive and points
// back at a ZIP64 end record that fits before it.
bool has_zip64_locator(std::string_view archive, std::size_t end) {
  if (end < zf::kZip64LocatorSize) return false;
  std::size_t locator = end - zf::kZip64LocatorSize;
  if (get32(archive, locator) != zf::kZip64LocatorSignature) return false;
  if (get32(archive, locator + zf::kLocatorEndDisk) != 0) return false;
  if (get32(archive, locator + zf::kLocatorDisks) > 1) return false;
  std::uint64_t record = get64(archive, locator + zf::kLocatorEndOffset);
  // The comparison comes before the subtraction so that the unsigned difference cannot wrap. It
  // also proves that the 64-bit offset lies inside the archive, which the cast and the read below
  // depend on.
  if (record > locator || locator - record < zf::kZip64EndMinSize) return false;
  return get32(archive, static_cast<std::size_t>(record)) == zf::kZip64EndSignature;
}

}  // namespace

// The high byte of the field names the system that made the entry, the low byte the format
// version.
bool ZipEntry::made_on_unix() const { return (version_made_by >> 8) == zf::kSystemUnix; }

bool ZipEntry::is_symlink() const {
  // The mode bits are Unix file modes only when the entry was made on Unix, so the system is
  // tested first.
  return made_on_unix() && (unix_mode() & zf::kUnixTypeMask) == zf::kUnixTypeSymlink;
}

bool ZipEntry::is_directory() const {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool ZipEntry::is_encrypted() const {
  return (flags & (zf::kFlagEncrypted | zf::kFlagStrongEncryption)) != 0;
}

// Walks the local headers from the front, without the central directory, so the beginning of an
// archive is enough. The returned names are views into `head` and live no longer than its bytes.
// They are the raw bytes, not decoded as ZipReader::open decodes them. `at` stays within `head`,
// which keeps the subtraction in the loop condition from wrapping.
std::vector<std::string_view> leading_zip_member_names(std::string_view head, std::size_t most) {
  std::vector<std::string_view> names;
  std::size_t at = 0;
  while (names.size() < most && head.size() - at >= zf::kLocalHeaderSize &&
         get32(head, at) == zf::kLocalHeaderSignature) {
    const std::size_t name_at = at + zf::kLocalHeaderSize;
    const std::size_t name_length = get16(head, at + zf::kLocalNameLength);
    if (head.size() - name_at < name_length) break;
    names.push_back(head.substr(name_at, name_length));
    // With a data descriptor the sizes follow the data instead of standing in the header, so the
    // next header cannot be found from here. This member's own name is already kept.
    if ((get16(head, at + zf::kLocalFlags) & zf::kFlagDataDescriptor) != 0) break;
    // Added up in 64 bits, since the compressed size alone can fill 32.
    const std::uint64_t next = std::uint64_t{name_at} + name_length +
                               get16(head, at + zf::kLocalExtraLength) +
                               get32(head, at + zf::kLocalCompressedSize);
    if (next >= head.size()) break;
    at = static_cast<std::size_t>(next);
  }
  return names;
}

// Collects header after header through `read_at`, skipping the data between them, into a text that
// leading_zip_member_names can walk. A short read or a wrong signature ends the walk, and what was
// gathered up to then is returned. At most two reads are made per member.
std::string leading_zip_headers(
    const std::function<std::string(std::uint64_t offset, std::size_t length)>& read_at,
    std::size_t most) {
  std::string headers;
  std::uint64_t at = 0;
  for (std::size_t read = 0; read < most; ++read) {
    const std::string fixed = read_at(at, zf::kLocalHeaderSize);
    if (fixed.size() < zf::kLocalHeaderSize || get32(fixed, 0) != zf::kLocalHeaderSignature) break;
    const std::size_t names =
        std::size_t{get16(fixed, zf::kLocalNameLength)} + get16(fixed, zf::kLocalExtraLength);
    const std::string named = read_at(at + zf::kLocalHeaderSize, names);
    if (named.size() < names) break;
    // The copy is changed and `fixed` is not, because the real compressed size is still needed
    // below to find the next header in the source.
    std::string header = fixed;
    // The data is left out, so the next header follows at once.
    std::fill_n(header.begin() + zf::kLocalCompressedSize, 8, '\0');
    headers += header;
    headers += named;
    if ((get16(fixed, zf::kLocalFlags) & zf::kFlagDataDescriptor) != 0) break;
    at += zf::kLocalHeaderSize + names + get32(fixed, zf::kLocalCompressedSize);
  }
  return headers;
}

// Builds the entry list from the central directory alone, in directory order. Local headers are
// not looked at here, so an archive can open and still have an entry that locate_data refuses.
Result<ZipReader> ZipReader::open(std::string_view archive) {
  std::size_t end = find_end_record(archive);
  if (end == std::string_view::npos) return Error("ZIP end of central directory not found");
  if (has_zip64_locator(archive, end)) return Error("ZIP64 archives are not supported");
  if (get16(archive, end + zf::kEndThisDisk) != 0 ||
      get16(archive, end + zf::kEndDirectoryDisk) != 0 ||
      get16(archive, end + zf::kEndEntriesOnDisk) != get16(archive, end + zf::kEndEntries)) {
    return Error("Multi-disk ZIP archives are not supported");
  }
  std::size_t count = get16(archive, end + zf::kEndEntries);
  std::uint64_t dir_size = get32(archive, end + zf::kEndDirectorySize);
  std::uint64_t dir_offset = get32(archive, end + zf::kEndDirectoryOffset);
  // Written as a subtraction after the first test so that nothing can wrap. The directory has to
  // end at or before the end record.
  if (dir_offset > end || dir_size > end - dir_offset) {
    return Error("ZIP central directory lies outside the archive");
  }
  std::string_view dir =
      archive.substr(static_cast<std::size_t>(dir_offset), static_cast<std::size_t>(dir_size));
  std::vector<ZipEntry> entries;
  // The count is just what the archive states. The directory's size limits how many headers can
  // really be there, so a large count in a tiny archive does not reserve memory for entries that
  // cannot exist.
  entries.reserve(std::min<std::size_t>(count, dir.size() / zf::kCentralHeaderSize));
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (dir.size() - at < zf::kCentralHeaderSize) {
      return Error("ZIP central directory is truncated");
    }
    if (get32(dir, at) != zf::kCentralHeaderSignature) {
      return Error("Invalid ZIP central directory header");
    }
    std::size_t name_length = get16(dir, at + zf::kCentralNameLength);
    std::size_t extra_length = get16(dir, at + zf::kCentralExtraLength);
    std::size_t comment_length = get16(dir, at + zf::kCentralCommentLength);
    std::size_t record = zf::kCentralHeaderSize + name_length + extra_length + comment_length;
    // Passing this test means that the name lies inside the directory and that `at` is still
    // within it after the step at the end of the loop. The size test at the top of the loop relies
    // on that.
    if (dir.size() - at < record) return Error("ZIP central directory is truncated");

    ZipEntry entry;
    entry.version_made_by = get16(dir, at + zf::kCentralVersionMadeBy);
    entry.flags = get16(dir, at + zf::kCentralFlags);
    entry.method = get16(dir, at + zf::kCentralMethod);
    entry.dos_time = get16(dir, at + zf::kCentralTime);
    entry.dos_date = get16(dir, at + zf::kCentralDate);
    entry.crc32 = get32(dir, at + zf::kCentralCrc32);
    entry.compressed_size = get32(dir, at + zf::kCentralCompressedSize);
    entry.uncompressed_size = get32(dir, at + zf::kCentralUncompressedSize);
    entry.external_attributes = get32(dir, at + zf::kCentralExternalAttributes);
    entry.local_header_offset = get32(dir, at + zf::kCentralLocalHeaderOffset);
    std::string_view raw_name = dir.substr(at + zf::kCentralHeaderSize, name_length);
    // The flag chooses the encoding of the name. Invalid UTF-8 is replaced, not refused, so `name`
    // can differ from the raw bytes in the archive.
    entry.name =
        (entry.flags & zf::kFlagUtf8Name) ? base::utf8_lossy(raw_name) : decode_cp437(raw_name);
    // A field holding the marker means that its real value is in a ZIP64 extra field, which is not
    // parsed here. Taken literally it would be a wrong size or offset.
    if (entry.compressed_size == zf::kZip64Marker32 ||
        entry.uncompressed_size == zf::kZip64Marker32 ||
        entry.local_header_offset == zf::kZip64Marker32) {
      return Error(fmt::format("ZIP64 entries are not supported: {}", echoed_text(entry.name)));
    }
    entries.push_back(std::move(entry));
    at += record;
  }
  return ZipReader(archive, std::move(entries));
}

// The local header carries its own name and extra lengths, which may differ from the directory's,
// so the start of the data is worked out from the local ones. The size comes from the directory,
// which also has it when the local header leaves it to a data descriptor.
Result<ZipReader::DataRange> ZipReader::locate_data(const ZipEntry& entry) const {
  std::uint64_t header = entry.local_header_offset;
  if (header > archive_.size() || archive_.size() - header < zf::kLocalHeaderSize) {
    return Error(
        fmt::format("ZIP local header lies outside the archive: {}", echoed_text(entry.name)));
  }
  auto at = static_cast<std::size_t>(header);
  if (get32(archive_, at) != zf::kLocalHeaderSignature) {
    return Error(fmt::format("Invalid ZIP local header: {}", echoed_text(entry.name)));
  }
  std::uint64_t data = header + zf::kLocalHeaderSize + get16(archive_, at + zf::kLocalNameLength) +
                       get16(archive_, at + zf::kLocalExtraLength);
  if (data > archive_.size() || archive_.size() - data < entry.compressed_size) {
    return Error(
        fmt::format("ZIP entry data lies outside the archive: {}", echoed_text(entry.name)));
  }
  return DataRange{static_cast<std::size_t>(data), static_cast<std::size_t>(entry.compressed_size)};
}

// Tells whether `read` can begin on an entry without decompressing anything. The range found by
// locate_data is dropped here; `read` asks for it again after this check.
Status ZipReader::check_entry(const ZipEntry& entry) const {
  if (entry.is_encrypted()) {
    return Error(
        fmt::format("Encrypted ZIP entries are not supported: {}", echoed_text(entry.name)));
  }
  if (entry.method != zf::kMethodStored && entry.method != zf::kMethodDeflate) {
    return Error(fmt::format("Unsupported ZIP compression method {}: {}", entry.method,
                             echoed_text(entry.name)));
  }
  TP_TRY_STATUS(locate_data(entry));
  return Ok{};
}

// Returns at most `max_bytes` bytes. Output that reaches the budget comes back without the size
// and checksum tests: a 10-byte entry read with a budget of 10 is unchecked, with a budget of 11
// it is checked. A caller that wants a verified result therefore passes more than the expected
// size and treats a result as long as the budget as cut or unverified.
Result<std::string> ZipReader::read(const ZipEntry& entry, std::uint64_t max_bytes) const {
  TP_TRY_STATUS(check_entry(entry));
  TP_TRY_ASSIGN(DataRange range, locate_data(entry));
  std::string_view input = archive_.substr(range.offset, range.size);
  std::string out;
  bool complete = false;

  if (entry.method == zf::kMethodStored) {
    if (entry.compressed_size != entry.uncompressed_size) {
      return Error(
          fmt::format("ZIP entry size does not match its header: {}", echoed_text(entry.name)));
    }
    complete = input.size() < max_bytes;
    out.assign(input.substr(0, complete ? input.size() : static_cast<std::size_t>(max_bytes)));
  } else {
    z_stream stream{};
    // Negative window bits select raw DEFLATE, the form ZIP stores, with no zlib header or
    // trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
      return Error(fmt::format("Cannot start DEFLATE decompression: {}", echoed_text(entry.name)));
    }
    // Declared once the stream has started, so that each later return, errors included, releases
    // zlib's state.
    struct End {
      z_stream* s;
      ~End() { inflateEnd(s); }
    } end_guard{&stream};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    constexpr std::size_t kChunk = 64 * 1024;
    // zlib counts input in 32-bit units; archives held in memory stay far below that.
    stream.avail_in = static_cast<uInt>(input.size());
    while (true) {
      if (out.size() >= max_bytes) break;  // budget spent: stop without inflating further
      std::size_t old = out.size();
      // Not zero, because the budget test above has already left the loop in that case. zlib thus
      // has output room on every pass, and a lack of progress points to missing input.
      std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, max_bytes - old));
      if (out.capacity() < old + room) {
        // Grow geometrically, but never reserve past the budget.
        // (A fresh string's reserve is exact; growing one in place may double past it.)
        std::string grown;
        // With a budget of 100000, the first pass reserves 65536 bytes. The second has room for
        // 34464 more; doubling would ask for 131072, and the budget holds the request to 100000.
        grown.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
            max_bytes, std::max<std::uint64_t>(2 * out.capacity(), old + room))));
        grown.append(out);
        out.swap(grown);
      }
      out.resize(old + room);
      stream.next_out = reinterpret_cast<Bytef*>(out.data() + old);
      stream.avail_out = static_cast<uInt>(room);
      int status = inflate(&stream, Z_NO_FLUSH);
      // Drops the part of the room that inflate did not fill, so `out` holds nothing but
      // decompressed bytes before any of the tests below.
      out.resize(old + (room - stream.avail_out));
      if (status == Z_STREAM_END) {
        complete = true;
        break;
      }
      if (status == Z_MEM_ERROR) {
        return Error(
            fmt::format("Out of memory decompressing ZIP entry: {}", echoed_text(entry.name)));
      }
      if (status != Z_OK && status != Z_BUF_ERROR) {
        return Error(fmt::format("Corrupt DEFLATE data in ZIP entry: {}", echoed_text(entry.name)));
      }
      // Room left over with no input left, or no progress at all: the stream is cut short.
      if (status == Z_BUF_ERROR || (stream.avail_out != 0 && stream.avail_in == 0)) {
        return Error(fmt::format("ZIP entry data ends early: {}", echoed_text(entry.name)));
      }
    }
  }

  // Cut at the budget, or filling it exactly: unchecked, the caller decides.
  if (!complete || out.size() >= max_bytes) return out;
  // Size and checksum are compared with the directory's values, not the local header's.
  if (out.size() != entry.uncompressed_size) {
    return Error(
        fmt::format("ZIP entry size does not match its header: {}", echoed_text(entry.name)));
  }
  auto crc = static_cast<std::uint32_t>(
      crc32_z(0L, reinterpret_cast<const Bytef*>(out.data()), out.size()));
  if (crc != entry.crc32) {
    return Error(fmt::format("ZIP entry checksum mismatch: {}", echoed_text(entry.name)));
  }
  return out;
}

namespace {

// The largest value a 32-bit field can hold without being the ZIP64 marker, which ZipReader::open
// refuses.
constexpr std::uint64_t kClassicLimit = zf::kZip64Marker32 - 1;

// Names must rise strictly in byte order. Comparing with the one before is then enough to find
// every duplicate: after "b", a second "b" is a duplicate and "a" is out of order. `previous` is
// null for the first member.
Status check_member_name(const std::string& name, const std::string* previous) {
  if (name.empty()) return Error("ZIP member names must not be empty");
  if (name.size() > zf::kZip64Marker16 - 1) {
    return Error(fmt::format("ZIP member name is too long: {}", echoed_text(name)));
  }
  if (previous != nullptr && name == *previous) {
    return Error(fmt::format("Duplicate ZIP member: {}", echoed_text(name)));
  }
  if (previous != nullptr && name < *previous) {
    return Error(fmt::format("ZIP member out of name order: {}", echoed_text(name)));
  }
  return {};
}

}  // namespace

// Hands out space at the end of the last piece, or in a new piece when that one has too little
// left. The resize stays within reserved capacity, so bytes already packed are not copied as the
// output grows. With 300 KiB held, a new piece gets 300 KiB; with 5 MiB held, 1 MiB; a larger
// request gets its own size. Call `grew` before asking for room again.
char* PackedBytes::room(std::size_t bytes) {
  // Pieces grow with the bytes held, from 64 KiB up to 1 MiB each.
  constexpr std::size_t kFirst = std::size_t{64} << 10;
  constexpr std::size_t kLargest = std::size_t{1} << 20;
  if (pieces_.empty() || pieces_.back().capacity() - pieces_.back().size() < bytes) {
    pieces_.emplace_back().reserve(std::max(bytes, std::clamp(size_, kFirst, kLargest)));
  }
  std::string& last = pieces_.back();
  room_at_ = last.size();
  last.resize(room_at_ + bytes);
  return last.data() + room_at_;
}

// `bytes` is how much of the last room was really filled and must not exceed what was asked for.
// It relies on the position `room` recorded, so nothing may be added to the pieces between the two
// calls.
void PackedBytes::grew(std::size_t bytes) {
  // The room given was all made part of the last piece; what was not used goes again.
  std::string& last = pieces_.back();
  last.resize(room_at_ + bytes);
  size_ += bytes;
}

// Trims just the last piece. Earlier ones were left when a request no longer fitted, so less than
// one request is unused in each.
void PackedBytes::fit() {
  if (!pieces_.empty()) pieces_.back().shrink_to_fit();
}

// Moves the pieces over without copying their bytes. `more` is reset because its size would
// otherwise still count bytes it no longer holds.
void PackedBytes::append(PackedBytes&& more) {
  for (std::string& piece : more.pieces_) pieces_.push_back(std::move(piece));
  size_ += more.size_;
  more = PackedBytes();
}

namespace {

// Raw DEFLATE (negative window bits), level 6, zlib's default memory level and strategy.
int start_deflate(z_stream& z) {
  return deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
}

// How much of the data before a segment DEFLATE can refer back to.
constexpr std::size_t kWindowBytes = std::size_t{1} << MAX_WBITS;

// Runs DEFLATE over what the stream was given, appending its output to `out`. zlib's output
// does not depend on how its input is divided while it is not told to flush.
Status run_deflate(z_stream& z, int flush, PackedBytes& out, const std::string& name) {
  constexpr std::size_t kChunk = 64 * 1024;
  while (true) {
    z.next_out = reinterpret_cast<Bytef*>(out.room(kChunk));
    z.avail_out = static_cast<uInt>(kChunk);
    const int status = deflate(&z, flush);
    // Done before the status is looked at, so the pieces hold exactly what zlib wrote on every way
    // out.
    out.grew(kChunk - z.avail_out);
    if (status == Z_STREAM_END) return {};
    // Z_BUF_ERROR says that the call could make no progress, which does not damage the stream, so
    // it is not treated as a failure.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      return Error(fmt::format("DEFLATE compression failed: {}", echoed_text(name)));
    }
    // Short of ending the stream (without a flush, or with a sync flush), done once the input
    // is taken and the output has room left: a flush that leaves room is complete.
    if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) return {};
  }
}

// One segment of a segmented member, compressed on its own: `dictionary` is the data just
// before it, and the last segment ends the stream; the others end with a sync flush, which
// leaves the stream open and on a byte boundary, so the next segment's output follows it.
Result<PackedBytes> deflate_segment(const std::string& input, const std::string& dictionary,
                                    bool last, const std::string& name) {
  z_stream z{};
  if (start_deflate(z) != Z_OK) {
    return Error(fmt::format("Cannot start DEFLATE compression: {}", echoed_text(name)));
  }
  struct End {
    z_stream& z;
    ~End() { deflateEnd(&z); }
  } end{z};
  // Has to come before the first deflate call. The dictionary fills the window without being
  // output, so matches can reach into the previous segment; a reader has those bytes in its window
  // by the time it gets here. The first segment has none.
  if (!dictionary.empty() &&
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                           static_cast<uInt>(dictionary.size())) != Z_OK) {
    return Error(fmt::format("DEFLATE compression failed: {}", echoed_text(name)));
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  PackedBytes out;
  TP_TRY_STATUS(run_deflate(z, last ? Z_FINISH : Z_SYNC_FLUSH, out, name));
  // Held until the archive is laid out: only the compressed bytes, not the last piece's room.
  out.fit();
  return out;
}

}  // namespace

// Working state of a packer, used in one of two ways. The whole form feeds a single zlib stream as
// bytes arrive. The segmented form gathers plain bytes and compresses them a segment at a time, on
// the executor when there is one.
struct ZipMemberPacker::Stream {
  explicit Stream(ZipDeflate form_in, Executor* executor_in)
      : form(form_in), executor(executor_in) {}
  ~Stream() {
    if (started) deflateEnd(&z);
  }

  ZipDeflate form;
  Executor* executor;
  // The whole form's one stream.
  z_stream z{};
  // True once zlib's state exists. The destructor may end the stream only then, and `write` and
  // `finish` report an error in the whole form when it is false.
  bool started = false;
  // The segmented form: the segment being filled, the data before it, and the segments handed
  // to the executor, in order, not yet added to the member.
  std::string segment;
  std::string dictionary;
  std::deque<Future<Result<PackedBytes>>> running;
};

// A constructor cannot return a status, so a failed start is remembered and reported by the first
// `write` or `finish`. The executor plays no part in the whole form.
ZipMemberPacker::ZipMemberPacker(std::string name, ZipDeflate form, Executor* executor)
    : stream_(std::make_unique<Stream>(form, executor)) {
  member_.name = std::move(name);
  if (form == ZipDeflate::whole) {
    stream_->started = start_deflate(stream_->z) == Z_OK;
  } else {
    stream_->segment.reserve(kZipSegmentBytes);
  }
}

ZipMemberPacker::~ZipMemberPacker() = default;

// Takes the result at the front of the queue, which must not be empty. Appending from the front
// keeps the segments in the order of the data, whichever finishes first; any other order would
// break the DEFLATE stream.
Status ZipMemberPacker::add_oldest_segment() {
  Result<PackedBytes> piece = stream_->running.front().get();
  stream_->running.pop_front();
  if (!piece) return std::move(piece).error();
  member_.packed.append(std::move(*piece));
  return {};
}

Status ZipMemberPacker::compress_segment(bool last) {
  Stream& stream = *stream_;
  // Both buffers are taken out and left empty, so the next segment can be filled while this one is
  // being compressed.
  std::string input = std::exchange(stream.segment, std::string());
  std::string dictionary = std::exchange(stream.dictionary, std::string());
  if (!last) {
    // Keeps the tail of this segment as the dictionary of the next. The start position would wrap
    // if the input were shorter than the window; `write` passes false only for a segment of
    // kZipSegmentBytes, so that constant must not be smaller than kWindowBytes.
    stream.dictionary.assign(input, input.size() - kWindowBytes, kWindowBytes);
    stream.segment.reserve(kZipSegmentBytes);
  }
  if (stream.executor == nullptr) {
    TP_TRY_ASSIGN(PackedBytes piece, deflate_segment(input, dictionary, last, member_.name));
    member_.packed.append(std::move(piece));
    return {};
  }
  // The task owns its input, dictionary and name, so it does not touch the packer's buffers while
  // `write` goes on filling them.
  stream.running.push_back(
      submit(*stream.executor,
             [input = std::move(input), dictionary = std::move(dictionary), last,
              name = member_.name] { return deflate_segment(input, dictionary, last, name); }));
  // As many segments as there are threads at most are held at once, waiting or compressed.
  while (stream.running.size() > stream.executor->concurrency()) {
    TP_TRY_STATUS(add_oldest_segment());
  }
  return {};
}

// Can be called any number of times before `finish`, with pieces of any size. After `finish` has
// succeeded the stream is gone, and a further call returns an error.
Status ZipMemberPacker::write(std::string_view bytes) {
  if (!stream_ || (stream_->form == ZipDeflate::whole && !stream_->started)) {
    return Error(fmt::format("Cannot start DEFLATE compression: {}", echoed_text(member_.name)));
  }
  // Taken over the plain bytes and carried from call to call, so the checksum does not depend on
  // how the data was divided.
  member_.crc32 = static_cast<std::uint32_t>(
      crc32_z(member_.crc32, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  member_.size += bytes.size();
  if (stream_->form == ZipDeflate::segmented) {
    // A full segment is compressed once more bytes come, so the member's last segment is
    // always the one `finish` ends the stream with.
    while (!bytes.empty()) {
      // Data of exactly kZipSegmentBytes stays in the buffer and goes out as the last segment. One
      // byte more sends the full segment off first and leaves that byte for the last.
      if (stream_->segment.size() == kZipSegmentBytes) TP_TRY_STATUS(compress_segment(false));
      const std::size_t taken = std::min(bytes.size(), kZipSegmentBytes - stream_->segment.size());
      stream_->segment.append(bytes.substr(0, taken));
      bytes.remove_prefix(taken);
    }
    return {};
  }
  // zlib counts input in 32-bit units.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kPiece);
    bytes.remove_prefix(piece.size());
    // zlib's input pointer is not const, but deflate does not write through it.
    stream_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream_->z.avail_in = static_cast<uInt>(piece.size());
    TP_TRY_STATUS(run_deflate(stream_->z, Z_NO_FLUSH, member_.packed, member_.name));
  }
  return {};
}

// Ends the DEFLATE stream and gives the member away, so it is called once. Resetting the stream is
// what makes later calls fail.
Result<PackedZipMember> ZipMemberPacker::finish() {
  if (stream_ && stream_->form == ZipDeflate::segmented) {
    // Runs even when the buffer is empty, since the last segment is what ends the stream. A member
    // without data still gets a valid, empty DEFLATE stream.
    TP_TRY_STATUS(compress_segment(true));
    while (!stream_->running.empty()) TP_TRY_STATUS(add_oldest_segment());
    // Each segment's pieces were fitted as it was compressed.
    stream_.reset();
    return std::move(member_);
  }
  if (!stream_ || !stream_->started) {
    return Error(fmt::format("Cannot start DEFLATE compression: {}", echoed_text(member_.name)));
  }
  stream_->z.next_in = nullptr;
  stream_->z.avail_in = 0;
  TP_TRY_STATUS(run_deflate(stream_->z, Z_FINISH, member_.packed, member_.name));
  stream_.reset();
  member_.packed.fit();
  return std::move(member_);
}

// Every limit is tested before the first byte is output, so a refused member leaves the writer as
// it was. After that the local header and the data go out at once, while the directory record
// waits in memory for `finish`.
Status ZipArchiveWriter::add(const PackedZipMember& member) {
  TP_TRY_STATUS(check_member_name(member.name, count_ == 0 ? nullptr : &last_name_));
  if (count_ + 1 > zf::kZip64Marker16 - 1) {
    return Error("Too many ZIP members", base::ErrorKind::too_large);
  }
  if (member.size > kClassicLimit) {
    return Error(fmt::format("ZIP member is too large: {}", echoed_text(member.name)),
                 ErrorKind::too_large);
  }
  // `offset_` is where this member's local header will start, and the directory stores it in 32
  // bits. It is tested before the narrowing below.
  if (member.packed.size() > kClassicLimit || offset_ > kClassicLimit) {
    return Error(fmt::format("ZIP archive is too large at: {}", echoed_text(member.name)),
                 ErrorKind::too_large);
  }
  // System and mode fit together: the high byte of made-by says Unix, which gives the upper half
  // of the attributes its meaning as a Unix mode, here a regular file with 0600.
  constexpr std::uint16_t kMadeBy = zf::kSystemUnix << 8 | zf::kVersion20;
  constexpr std::uint32_t kAttributes = (zf::kUnixTypeRegular | 0600u) << 16;
  // ASCII names read the same in code page 437 and UTF-8, so the flag is set just for names where
  // the encoding matters.
  const bool ascii =
      std::ranges::all_of(member.name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::uint16_t flags = ascii ? 0 : zf::kFlagUtf8Name;
  const auto offset = static_cast<std::uint32_t>(offset_);
  const auto name_length = static_cast<std::uint16_t>(member.name.size());
  const auto packed_size = static_cast<std::uint32_t>(member.packed.size());
  const auto size = static_cast<std::uint32_t>(member.size);

  std::string header;
  put32(header, zf::kLocalHeaderSignature);
  put16(header, zf::kVersion20);
  put16(header, flags);
  put16(header, zf::kMethodDeflate);
  put16(header, 0);  // time 00:00:00
  // A fixed date and time leave no trace of when the archive was made, so they do not make two
  // archives of the same members differ.
  put16(header, zf::kDosDate1980);
  put32(header, member.crc32);
  // The sizes are known before the header is written because the member is already packed, so no
  // data descriptor is needed.
  put32(header, packed_size);
  put32(header, size);
  put16(header, name_length);
  put16(header, 0);  // no extra field
  header += member.name;
  TP_TRY_STATUS(output_(header));
  for (const std::string& piece : member.packed.pieces()) TP_TRY_STATUS(output_(piece));
  offset_ += header.size() + member.packed.size();

  put32(directory_, zf::kCentralHeaderSignature);
  put16(directory_, kMadeBy);
  put16(directory_, zf::kVersion20);
  put16(directory_, flags);
  put16(directory_, zf::kMethodDeflate);
  put16(directory_, 0);
  put16(directory_, zf::kDosDate1980);
  put32(directory_, member.crc32);
  put32(directory_, packed_size);
  put32(directory_, size);
  put16(directory_, name_length);
  put16(directory_, 0);  // extra field
  put16(directory_, 0);  // comment
  put16(directory_, 0);  // disk number
  put16(directory_, 0);  // internal attributes
  put32(directory_, kAttributes);
  // The offset captured before the member was output; `offset_` itself already points past it.
  put32(directory_, offset);
  directory_ += member.name;
  last_name_ = member.name;
  ++count_;
  return {};
}

// Outputs the directory and the end record together; without this call the bytes written so far
// are no readable archive. With no members, the end record alone is the archive.
Status ZipArchiveWriter::finish() {
  if (offset_ > kClassicLimit || directory_.size() > kClassicLimit)
    return Error("ZIP archive is too large", base::ErrorKind::too_large);
  // Measured before the end record is appended to the same string, which would otherwise be
  // counted as part of the directory.
  const auto directory_size = static_cast<std::uint32_t>(directory_.size());
  std::string end = std::move(directory_);
  put32(end, zf::kEndOfDirectorySignature);
  put16(end, 0);
  put16(end, 0);
  // The count is written twice, for this disk and for the whole archive. ZipReader::open takes a
  // difference between them as a sign of several disks.
  put16(end, static_cast<std::uint16_t>(count_));
  put16(end, static_cast<std::uint16_t>(count_));
  put32(end, directory_size);
  // The directory starts right after the last member, which is where `offset_` stands.
  put32(end, static_cast<std::uint32_t>(offset_));
  put16(end, 0);  // no archive comment
  return output_(end);
}

// The name counts twice because it stands in both the local header and the directory record. This
// has to match what `add` writes for the reserve in zip_members to be exact.
std::size_t ZipArchiveWriter::member_bytes(const PackedZipMember& member) {
  return zf::kLocalHeaderSize + zf::kCentralHeaderSize + 2 * member.name.size() +
         member.packed.size();
}

std::size_t ZipArchiveWriter::end_bytes() { return zf::kEndOfDirectorySize; }

namespace {

// Sorts the members and checks every name before anything is compressed; `pack` compresses
// them all, then they are laid out in order, and the first member that failed (in that order)
// fails the archive.
template <typename Pack>
Result<std::string> zip_members(std::vector<ZipMember> members, Pack&& pack) {
  std::ranges::sort(members,
                    [](const ZipMember& a, const ZipMember& b) { return a.name < b.name; });
  if (members.size() > zf::kZip64Marker16 - 1)
    return Error("Too many ZIP members", base::ErrorKind::too_large);
  for (std::size_t i = 0; i < members.size(); ++i) {
    TP_TRY_STATUS(check_member_name(members[i].name, i == 0 ? nullptr : &members[i - 1].name));
  }
  // One slot for each member, filled in beforehand, so `pack` can store results by index in any
  // order. A slot that was left out would fail the archive with this error.
  std::vector<Result<PackedZipMember>> packed(members.size(), Error("ZIP member not packed"));
  pack(members, packed);
  std::size_t size = ZipArchiveWriter::end_bytes();
  for (const auto& member : packed) {
    if (member) size += ZipArchiveWriter::member_bytes(*member);
  }
  std::string out;
  out.reserve(size);
  ZipArchiveWriter archive([&out](std::string_view bytes) -> Status {
    out.append(bytes);
    return {};
  });
  for (auto& member : packed) {
    if (!member) return std::move(member).error();
    TP_TRY_STATUS(archive.add(*member));
    // Frees the compressed bytes once they are copied, so the memory held falls as the archive is
    // put together.
    member->packed = {};
  }
  TP_TRY_STATUS(archive.finish());
  return out;
}

// Uses the member up: its name is moved and its data released. The size test comes first because
// its message still needs the name.
Result<PackedZipMember> pack_member(ZipMember& member, ZipDeflate form = ZipDeflate::whole) {
  if (member.data.size() > kClassicLimit) {
    return Error(fmt::format("ZIP member is too large: {}", echoed_text(member.name)),
                 ErrorKind::too_large);
  }
  ZipMemberPacker packer(std::move(member.name), form);
  TP_TRY_STATUS(packer.write(member.data));
  // The packer has taken in all the bytes by now, so the plain data need not be held while the
  // stream is ended.
  member.data = std::string();
  return packer.finish();
}

}  // namespace

Result<std::string> write_zip(std::vector<ZipMember> members) {
  return write_zip(std::move(members), ZipDeflate::whole);
}

// Compresses whole members in parallel, one task each. Layout still happens afterwards in name
// order, so the order in which tasks finish does not show in the archive.
Result<std::string> write_zip(std::vector<ZipMember> members, Executor& executor) {
  return zip_members(std::move(members), [&](std::vector<ZipMember>& in, auto& out) {
    TaskGroup group(executor);
    for (std::size_t i = 0; i < in.size(); ++i) {
      // Each task touches just its own member and its own slot, so no lock is needed.
      group.run([&, i] { out[i] = pack_member(in[i]); });
    }
    // Must come before the return: the tasks refer to `in` and `out`, and zip_members reads the
    // slots next.
    group.wait();
  });
}

Result<std::string> write_zip(std::vector<ZipMember> members, ZipDeflate form) {
  return zip_members(std::move(members), [form](std::vector<ZipMember>& in, auto& out) {
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = pack_member(in[i], form);
  });
}

}  // namespace tallyport::base
