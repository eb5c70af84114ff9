#pragma once

#include <cstddef>
#include <cstdint>

// The ZIP records this code reads and writes. All fields are little-endian.
//
// Local file header (30 bytes, then the name and the extra field, then the data):
//   0 signature 50 4B 03 04 | 4 version needed (2) | 6 flags (2) | 8 method (2)
//   10 DOS time (2) | 12 DOS date (2) | 14 CRC-32 (4) | 18 compressed size (4)
//   22 uncompressed size (4) | 26 name length (2) | 28 extra length (2)
//
// Central directory header (46 bytes, then name, extra field and comment):
//   0 signature 50 4B 01 02 | 4 version made by (2: high byte the system, 3 = Unix)
//   6 version needed (2) | 8 flags (2) | 10 method (2) | 12 DOS time (2) | 14 DOS date (2)
//   16 CRC-32 (4) | 20 compressed size (4) | 24 uncompressed size (4) | 28 name length (2)
//   30 extra length (2) | 32 comment length (2) | 34 disk number (2)
//   36 internal attributes (2) | 38 external attributes (4: Unix mode in the high 16 bits)
//   42 offset of the local header (4)
//
// End of central directory (22 bytes, then the archive comment):
//   0 signature 50 4B 05 06 | 4 this disk (2) | 6 disk of the directory (2)
//   8 entries on this disk (2) | 10 entries in total (2) | 12 directory size (4)
//   16 directory offset (4) | 20 comment length (2)
//
// ZIP64 end-of-directory locator (20 bytes, just before the end record):
//   0 signature 50 4B 06 07 | 4 disk of the ZIP64 end record (4)
//   8 offset of the ZIP64 end record (8) | 16 total number of disks (4)
// The ZIP64 end record it points at begins with the signature 50 4B 06 06 and is at least
// 56 bytes long.
namespace tallyport::base::zip_format {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndOfDirectorySignature = 0x06054b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndOfDirectorySize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndMinSize = 56;
// The archive comment is at most this long, so the end record lies within the last
// kEndOfDirectorySize + kMaxCommentSize bytes.
inline constexpr std::size_t kMaxCommentSize = 0xFFFF;

// Field offsets within the local file header.
inline constexpr std::size_t kLocalFlags = 6;
inline constexpr std::size_t kLocalCompressedSize = 18;
inline constexpr std::size_t kLocalNameLength = 26;
inline constexpr std::size_t kLocalExtraLength = 28;

// Field offsets within the central directory header.
inline constexpr std::size_t kCentralVersionMadeBy = 4;
inline constexpr std::size_t kCentralFlags = 8;
inline constexpr std::size_t kCentralMethod = 10;
inline constexpr std::size_t kCentralTime = 12;
inline constexpr std::size_t kCentralDate = 14;
inline constexpr std::size_t kCentralCrc32 = 16;
inline constexpr std::size_t kCentralCompressedSize = 20;
inline constexpr std::size_t kCentralUncompressedSize = 24;
inline constexpr std::size_t kCentralNameLength = 28;
inline constexpr std::size_t kCentralExtraLength = 30;
inline constexpr std::size_t kCentralCommentLength = 32;
inline constexpr std::size_t kCentralExternalAttributes = 38;
inline constexpr std::size_t kCentralLocalHeaderOffset = 42;

// Field offsets within the end of central directory record.
inline constexpr std::size_t kEndThisDisk = 4;
inline constexpr std::size_t kEndDirectoryDisk = 6;
inline constexpr std::size_t kEndEntriesOnDisk = 8;
inline constexpr std::size_t kEndEntries = 10;
inline constexpr std::size_t kEndDirectorySize = 12;
inline constexpr std::size_t kEndDirectoryOffset = 16;
inline constexpr std::size_t kEndCommentLength = 20;

// Field offsets within the ZIP64 end-of-directory locator.
inline constexpr std::size_t kLocatorEndDisk = 4;
inline constexpr std::size_t kLocatorEndOffset = 8;
inline constexpr std::size_t kLocatorDisks = 16;

// General-purpose flag bits.
inline constexpr std::uint16_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;
inline constexpr std::uint16_t kFlagStrongEncryption = 1u << 6;
inline constexpr std::uint16_t kFlagUtf8Name = 1u << 11;

// Compression methods.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;

// "Version made by" high byte for Unix; the low byte is the ZIP version times ten.
inline constexpr std::uint8_t kSystemUnix = 3;
inline constexpr std::uint16_t kVersion20 = 20;

// A field holding all ones means the real value sits in a ZIP64 record.
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFF;
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;

// MS-DOS date of 1980-01-01: (year - 1980) << 9 | month << 5 | day.
inline constexpr std::uint16_t kDosDate1980 = 0x0021;

// Unix file type bits as stored in the high half of the external attributes.
inline constexpr std::uint32_t kUnixTypeMask = 0170000;
inline constexpr std::uint32_t kUnixTypeSymlink = 0120000;
inline constexpr std::uint32_t kUnixTypeRegular = 0100000;

}  // namespace tallyport::base::zip_format
