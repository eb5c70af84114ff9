#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "base/result.h"

namespace tallyport::base {

// One entry of a ZIP central directory, as declared there.
struct ZipEntry {
  // The stored name decoded to UTF-8: as stored when flag bit 11 says UTF-8 (invalid
  // sequences replaced by U+FFFD), otherwise read as code page 437.
  std::string name;
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  // As declared; a reader must not trust it to bound what decompression produces.
  std::uint64_t uncompressed_size = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_header_offset = 0;

  bool made_on_unix() const;
  // The Unix mode (type and permission bits) held in the high half of the external
  // attributes; meaningful only when made_on_unix().
  std::uint32_t unix_mode() const { return external_attributes >> 16; }
  bool is_symlink() const;
  // A name ending in a slash or a backslash.
  bool is_directory() const;
  bool is_encrypted() const;
};

// Reads a ZIP archive held in memory through its central directory. Only stored and
// DEFLATE entries can be read; ZIP64 and multi-disk archives are refused.
class ZipReader {
 public:
  // Reads the central directory. `archive` must outlive the reader.
  static Result<ZipReader> open(std::string_view archive);

  // The entries in central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Succeeds when `read` can decompress the entry: not encrypted, a supported method,
  // and a local header and data that lie inside the archive.
  Status check_entry(const ZipEntry& entry) const;

  // Decompresses the entry, producing at most `max_bytes` bytes, so a hostile entry
  // never grows in memory past that budget whatever size it declares. A result shorter
  // than `max_bytes` is the whole entry, checked against its CRC-32 and declared size; a
  // result of exactly `max_bytes` is returned unchecked and may be cut short (ask for one
  // byte more than the limit to tell "too large" from "fits").
  Result<std::string> read(const ZipEntry& entry, std::uint64_t max_bytes) const;

 private:
  ZipReader(std::string_view archive, std::vector<ZipEntry> entries)
      : archive_(archive), entries_(std::move(entries)) {}

  struct DataRange {
    std::size_t offset;
    std::size_t size;
  };
  Result<DataRange> locate_data(const ZipEntry& entry) const;

  std::string_view archive_;
  std::vector<ZipEntry> entries_;
};

// The names of the members whose local headers stand one after another from the start of
// `head` (an archive's first bytes), at most `most` of them: the walk ends at a header that is
// cut off, at the end of `head`, or at a member whose size its local header does not give (a
// data descriptor follows its data). An archive's first members are told by their names
// without its central directory, which lies at its end.
std::vector<std::string_view> leading_zip_member_names(std::string_view head, std::size_t most);

// The local headers (with names and extra fields) of an archive's first `most` members, read
// through `read_at` (offset, length; fewer bytes at the end of the file) and laid one after
// another with their data left out and their sizes zero, so that `leading_zip_member_names`
// names them however large the members are. Empty where the file starts with no local header.
std::string leading_zip_headers(
    const std::function<std::string(std::uint64_t offset, std::size_t length)>& read_at,
    std::size_t most);

// One member of an archive to write.
struct ZipMember {
  std::string name;  // UTF-8; flag bit 11 is set when it holds any non-ASCII byte
  std::string data;
};

// Compressed bytes kept in pieces, so that they grow without ever being copied: a member of
// tens of megabytes held in one string was copied at each doubling and once more to fit.
class PackedBytes {
 public:
  std::size_t size() const { return size_; }
  const std::vector<std::string>& pieces() const { return pieces_; }
  // Room for at least `bytes` more at the end of the last piece, which `grew` then counts.
  char* room(std::size_t bytes);
  void grew(std::size_t bytes);
  // Gives the last piece's spare room back.
  void fit();
  // Takes the pieces of `more` after these, without copying them.
  void append(PackedBytes&& more);

 private:
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
  std::size_t room_at_ = 0;  // where the room last given starts in the last piece
};

// A member compressed as `write_zip` compresses it, its CRC-32 and size counted: what the
// archive holds of it.
struct PackedZipMember {
  std::string name;
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;  // of the member's own bytes
  PackedBytes packed;      // raw DEFLATE
};

// The two forms of a member's DEFLATE stream, both at level 6 with zlib's default memory level
// and strategy, and both of the member's bytes alone (never of how they were handed over).
enum class ZipDeflate {
  // One zlib stream over the whole member: the bytes of compressing it at once.
  whole,
  // The member cut into segments of `kZipSegmentBytes`, each compressed with the 32 KiB before
  // it as its dictionary and ended on a byte boundary (a sync flush), the last one ending the
  // stream: one DEFLATE stream of the member that can be compressed a segment per thread. A
  // member of one segment or less has the bytes of the whole form.
  segmented,
};
inline constexpr std::size_t kZipSegmentBytes = std::size_t{1} << 20;

// Compresses one member's bytes as they arrive, so that only its compressed form is ever held.
// The segmented form compresses its segments on `executor` where one is given, else in turn;
// its bytes are the same either way.
class ZipMemberPacker {
 public:
  explicit ZipMemberPacker(std::string name, ZipDeflate form = ZipDeflate::whole,
                           Executor* executor = nullptr);
  ~ZipMemberPacker();
  ZipMemberPacker(const ZipMemberPacker&) = delete;
  ZipMemberPacker& operator=(const ZipMemberPacker&) = delete;

  Status write(std::string_view bytes);
  // The member; the packer is spent.
  Result<PackedZipMember> finish();

 private:
  // The segmented form: compresses the segment filled so far, the last one when `last`.
  Status compress_segment(bool last);
  Status add_oldest_segment();

  struct Stream;
  std::unique_ptr<Stream> stream_;
  PackedZipMember member_;
};

// Lays out packed members as `write_zip` does, each as soon as it is added, so that the archive
// is never held whole: members come in byte order of their names, then `finish` writes the
// central directory.
class ZipArchiveWriter {
 public:
  using Output = std::function<Status(std::string_view)>;
  explicit ZipArchiveWriter(Output output) : output_(std::move(output)) {}

  // Fails on an empty, over-long, repeated or out-of-order name, or on sizes the classic
  // format cannot hold.
  Status add(const PackedZipMember& member);
  Status finish();

  // The bytes one member takes in the archive (its two headers and its compressed bytes), and
  // those the central directory's end takes: an archive held whole can be sized once.
  static std::size_t member_bytes(const PackedZipMember& member);
  static std::size_t end_bytes();

 private:
  Output output_;
  std::string directory_;
  std::uint64_t offset_ = 0;
  std::size_t count_ = 0;
  std::string last_name_;
};

// Writes a deterministic ZIP archive: the members sorted by the bytes of their names, each
// compressed with raw DEFLATE at level 6, dated 1980-01-01 00:00:00 (DOS date 0x0021,
// time 0), made by Unix with mode 0100600, with no extra fields, no data descriptors and
// no comments, so the same members always give the same bytes. Fails on an empty or
// repeated name, or on sizes the classic format cannot hold.
Result<std::string> write_zip(std::vector<ZipMember> members);
// The same archive, its members compressed side by side on `executor`.
Result<std::string> write_zip(std::vector<ZipMember> members, Executor& executor);
// The same archive with its members' DEFLATE streams in the given form.
Result<std::string> write_zip(std::vector<ZipMember> members, ZipDeflate form);

}  // namespace tallyport::base
