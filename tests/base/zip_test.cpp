#include "base/zip.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "support/cpu_clock.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace tallyport::base {
namespace {

using tallyport::testing::build_zip;
using tallyport::testing::ErrorText;
using tallyport::testing::RawZipEntry;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(ZipWriterTest, SingleMemberMatchesHandDerivedBytes) {
  // "a" compressed as one fixed-Huffman final block is 4B 04 00; its CRC-32 is E8B7BE43.
  std::string expected =
      bytes({0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x21, 0x00,
             0x43, 0xBE, 0xB7, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
             0x00, 0x00, 'a', 0x4B, 0x04, 0x00,
             // central directory at offset 34
             0x50, 0x4B, 0x01, 0x02, 0x14, 0x03, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
             0x21, 0x00, 0x43, 0xBE, 0xB7, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
             0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x81,
             0x00, 0x00, 0x00, 0x00, 'a',
             // end record: one entry, directory of 47 bytes at 34
             0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x2F, 0x00,
             0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00});
  auto zip = write_zip({{"a", "a"}});
  ASSERT_OK(zip);
  EXPECT_EQ(*zip, expected);
}

// Raw DEFLATE at level 6 of the whole text in one call, as zlib documents it.
std::string deflate_at_once(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string joined(const PackedBytes& bytes) {
  std::string out;
  for (const std::string& piece : bytes.pieces()) out += piece;
  EXPECT_EQ(out.size(), bytes.size());
  return out;
}

TEST(ZipWriterTest, MembersPackedPieceByPieceAreThoseCompressedAtOnce) {
  // A few megabytes of repetitive and varied text, so that it spans many DEFLATE blocks.
  std::string text;
  for (std::uint32_t i = 0; text.size() < (3u << 20); ++i) {
    text += "host" + std::to_string(i * 2654435761u) + ".example.net,";
    if (i % 7 == 0) text += std::string(i % 300, 'a');
  }
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{1}}) {
    SCOPED_TRACE(piece);
    ZipMemberPacker packer("m");
    const std::string_view view = piece == 1 ? std::string_view(text).substr(0, 70000) : text;
    for (std::size_t at = 0; at < view.size(); at += piece) {
      ASSERT_OK(packer.write(view.substr(at, piece)));
    }
    auto packed = packer.finish();
    ASSERT_OK(packed);
    EXPECT_EQ(joined(packed->packed), deflate_at_once(std::string(view)));
    // The larger texts' compressed bytes are held in several pieces.
    if (piece != 1) {
      EXPECT_GT(packed->packed.pieces().size(), 2u);
    }
    EXPECT_EQ(packed->size, view.size());
    EXPECT_EQ(packed->crc32, crc32_z(0, reinterpret_cast<const Bytef*>(view.data()), view.size()));
  }
}

TEST(ZipWriterTest, ArchiveWriterTakesMembersInNameOrderOnly) {
  std::string out;
  ZipArchiveWriter archive([&](std::string_view bytes) {
    out.append(bytes);
    return Status{};
  });
  const auto packed = [](const std::string& name) {
    ZipMemberPacker packer(name);
    EXPECT_OK(packer.write(name));
    auto member = packer.finish();
    EXPECT_OK(member);
    return member ? *member : PackedZipMember{};
  };
  ASSERT_OK(archive.add(packed("b")));
  EXPECT_EQ(ErrorText(archive.add(packed("a"))), "ZIP member out of name order: a");
  EXPECT_EQ(ErrorText(archive.add(packed("b"))), "Duplicate ZIP member: b");
  EXPECT_EQ(ErrorText(archive.add(packed(""))), "ZIP member names must not be empty");
  ASSERT_OK(archive.add(packed("c")));
  ASSERT_OK(archive.finish());
  auto whole = write_zip({{"c", "c"}, {"b", "b"}});
  ASSERT_OK(whole);
  EXPECT_EQ(out, *whole);
  // The sizes the writer gives for its members and its end are those it writes.
  EXPECT_EQ(ZipArchiveWriter::member_bytes(packed("b")) +
                ZipArchiveWriter::member_bytes(packed("c")) + ZipArchiveWriter::end_bytes(),
            out.size());
}

std::vector<ZipMember> bundle_like_members() {
  return {{"review.json", "{\n  \"id\": \"r\"\n}"},
          {"README.txt", "Tallyport publication bundle\n"},
          {"indicators.csv", std::string(5000, 'x') + "\n"},
          {"excluded-and-pending.csv", ""},
          {"manifest.json", "{}"},
          {"r\xC3\xA9sum\xC3\xA9.txt", "caf\xC3\xA9"}};
}

TEST(ZipWriterTest, SameMembersGiveSameBytesInNameOrder) {
  auto members = bundle_like_members();
  auto first = write_zip(members);
  ASSERT_OK(first);
  std::ranges::reverse(members);
  auto second = write_zip(members);
  ASSERT_OK(second);
  EXPECT_EQ(*first, *second);

  auto reader = ZipReader::open(*first);
  ASSERT_OK(reader);
  std::vector<std::string> names;
  for (const ZipEntry& entry : reader->entries()) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.method, 8);
    EXPECT_EQ(entry.dos_date, 0x0021);
    EXPECT_EQ(entry.dos_time, 0);
    EXPECT_TRUE(entry.made_on_unix());
    EXPECT_EQ(entry.unix_mode(), 0100600u);
    EXPECT_FALSE(entry.is_encrypted());
    EXPECT_EQ(entry.flags, entry.name.starts_with("r\xC3\xA9") ? 0x0800 : 0);
    auto data = reader->read(entry, 1 << 20);
    ASSERT_OK(data);
    auto original = std::ranges::find(members, entry.name, &ZipMember::name);
    ASSERT_NE(original, members.end());
    EXPECT_EQ(*data, original->data);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"README.txt", "excluded-and-pending.csv", "indicators.csv",
                                      "manifest.json", "review.json", "r\xC3\xA9sum\xC3\xA9.txt"}));
}

TEST(ZipWriterTest, MembersCompressedSideBySideGiveTheSameBytes) {
  Executor executor(3);
  auto members = bundle_like_members();
  // Large enough that the members' compressions overlap in time.
  std::string large;
  for (int i = 0; i < 200000; ++i) large += "line " + std::to_string(i * 7919 % 1000003) + "\n";
  members.push_back({"large.txt", large});
  auto alone = write_zip(members);
  ASSERT_OK(alone);
  std::ranges::reverse(members);
  auto side_by_side = write_zip(members, executor);
  ASSERT_OK(side_by_side);
  EXPECT_EQ(*side_by_side, *alone);
}

// Raw DEFLATE inflated whole; empty when the stream is damaged or does not end.
std::string inflate_raw(const std::string& packed, std::size_t size) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  std::string out(size + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : std::string();
}

TEST(ZipWriterTest, SegmentedMembersAreOneStreamOfTheirBytesAlone) {
  Executor executor(3);
  // Repetitive enough that matches reach back across the segments' edges, varied enough that
  // a segment compressed against the wrong data before it would inflate to other bytes.
  std::string text;
  for (std::uint32_t i = 0; text.size() < 3 * kZipSegmentBytes + 12345; ++i) {
    text += "host" + std::to_string(i * 2654435761u % 100003) + ".example.net,";
    if (i % 11 == 0) text += std::string(i % 500, 'a' + static_cast<char>(i % 26));
  }
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, kZipSegmentBytes - 1,
                                 kZipSegmentBytes, kZipSegmentBytes + 1, text.size()}) {
    SCOPED_TRACE(size);
    const std::string_view member = std::string_view(text).substr(0, size);
    // Written at once in turn, and in odd pieces on the executor: the same bytes.
    ZipMemberPacker alone("m", ZipDeflate::segmented);
    ASSERT_OK(alone.write(member));
    auto first = alone.finish();
    ASSERT_OK(first);
    ZipMemberPacker threaded("m", ZipDeflate::segmented, &executor);
    for (std::size_t at = 0; at < member.size(); at += 4093) {
      ASSERT_OK(threaded.write(member.substr(at, 4093)));
    }
    auto second = threaded.finish();
    ASSERT_OK(second);
    const std::string packed = joined(first->packed);
    EXPECT_EQ(joined(second->packed), packed);
    EXPECT_EQ(inflate_raw(packed, size), member);
    EXPECT_EQ(first->size, size);
    EXPECT_EQ(first->crc32, crc32_z(0, reinterpret_cast<const Bytef*>(member.data()), size));
    // Up to one segment, the stream is the whole form's.
    if (size <= kZipSegmentBytes) {
      EXPECT_EQ(packed, deflate_at_once(std::string(member)));
    }
  }
  // An archive of segmented members reads back through the reader's checks.
  auto zip = write_zip({{"big.txt", text}, {"small.txt", "x"}}, ZipDeflate::segmented);
  ASSERT_OK(zip);
  auto reader = ZipReader::open(*zip);
  ASSERT_OK(reader);
  ASSERT_EQ(reader->entries().size(), 2u);
  auto big = reader->read(reader->entries()[0], text.size() + 1);
  ASSERT_OK(big);
  EXPECT_TRUE(*big == text);
}

TEST(ZipWriterTest, RefusesEmptyAndRepeatedNames) {
  Executor executor(2);
  for (const bool parallel : {false, true}) {
    const auto zip = [&](std::vector<ZipMember> members) {
      return parallel ? write_zip(std::move(members), executor) : write_zip(std::move(members));
    };
    EXPECT_EQ(ErrorText(zip({{"", "x"}})), "ZIP member names must not be empty");
    EXPECT_EQ(ErrorText(zip({{"a", "1"}, {"b", "2"}, {"a", "3"}})), "Duplicate ZIP member: a");
  }
}

TEST(ZipReaderTest, DecodesNamesAndModes) {
  RawZipEntry cp437{.name = "caf\x82\x81.txt", .data = "x"};
  RawZipEntry utf8{.name = "caf\xC3\xA9.txt", .data = "y", .flags = 0x0800};
  RawZipEntry link{.name = "link", .data = "/etc/passwd", .unix_mode = 0120777};
  RawZipEntry dos_link{.name = "dos", .data = "z", .made_by = 20, .unix_mode = 0120777};
  RawZipEntry folder{.name = "dir\\", .data = "", .method = 0};
  RawZipEntry bad_utf8{.name = "bad\xFF.txt", .data = "w", .flags = 0x0800};
  std::string zip = build_zip({cp437, utf8, link, dos_link, folder, bad_utf8});
  auto reader = ZipReader::open(zip);
  ASSERT_OK(reader);
  const auto& entries = reader->entries();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[5].name, "bad\xEF\xBF\xBD.txt");
  EXPECT_EQ(entries[0].name, "caf\xC3\xA9\xC3\xBC.txt");  // 0x82 é, 0x81 ü
  EXPECT_EQ(entries[1].name, "caf\xC3\xA9.txt");
  EXPECT_TRUE(entries[2].is_symlink());
  EXPECT_EQ(entries[2].unix_mode(), 0120777u);
  EXPECT_FALSE(entries[3].is_symlink());  // attributes mean nothing unless made on Unix
  EXPECT_TRUE(entries[4].is_directory());
  EXPECT_FALSE(entries[0].is_directory());
  auto stored = reader->read(entries[4], 10);
  ASSERT_OK(stored);
  EXPECT_EQ(*stored, "");
}

TEST(ZipReaderTest, RefusesEntriesItCannotDecompress) {
  RawZipEntry encrypted{.name = "secret.txt", .data = "x", .flags = 1};
  RawZipEntry bzip2{.name = "b.txt", .data = "x", .method = 12};
  std::string zip = build_zip({encrypted, bzip2});
  auto reader = ZipReader::open(zip);
  ASSERT_OK(reader);
  EXPECT_EQ(ErrorText(reader->check_entry(reader->entries()[0])),
            "Encrypted ZIP entries are not supported: secret.txt");
  EXPECT_EQ(ErrorText(reader->read(reader->entries()[0], 100)),
            "Encrypted ZIP entries are not supported: secret.txt");
  EXPECT_EQ(ErrorText(reader->check_entry(reader->entries()[1])),
            "Unsupported ZIP compression method 12: b.txt");
}

TEST(ZipReaderTest, DeclaredSizeIsNotTrusted) {
  std::string real(100000, 'a');
  std::string zip = build_zip({{.name = "small.txt", .data = real, .declared_size = 10}});
  auto reader = ZipReader::open(zip);
  ASSERT_OK(reader);
  const ZipEntry& entry = reader->entries()[0];
  EXPECT_EQ(entry.uncompressed_size, 10u);
  // Within budget the whole stream is inflated and the lie is caught.
  EXPECT_EQ(ErrorText(reader->read(entry, 1 << 20)),
            "ZIP entry size does not match its header: small.txt");
  // Past the budget reading stops there, whatever was declared.
  auto cut = reader->read(entry, 1001);
  ASSERT_OK(cut);
  EXPECT_EQ(cut->size(), 1001u);
}

TEST(ZipReaderTest, BombStopsAtBudgetQuickly) {
  // A bomb read with a budget costs what reading that many honest bytes costs, not what its
  // whole inflated size would (25 times as much here): the two reads are timed side by side
  // (the least of four each), so the bound holds on a loaded machine, where the same work takes
  // longer in CPU time too. The bound leaves room for the budgeted read's own bookkeeping, which
  // ThreadSanitizer makes cost about twice the honest read, and still fails a whole inflation.
  constexpr std::size_t kHonestSize = 4 << 20;
  constexpr std::size_t kBudget = kHonestSize + 1;
  std::string zeros = tallyport::testing::deflate_zeros(100);  // 100 MiB inflated
  RawZipEntry bomb{.name = "bomb.bin", .data = "", .declared_size = 100, .declared_crc = 0};
  bomb.packed_override = &zeros;
  std::string honest_zeros = tallyport::testing::deflate_zeros(4);
  RawZipEntry honest{.name = "honest.bin",
                     .data = "",
                     .declared_size = kHonestSize,
                     .declared_crc = tallyport::testing::crc_of(std::string(kHonestSize, '\0'))};
  honest.packed_override = &honest_zeros;
  std::string zip = build_zip({bomb, honest});
  EXPECT_LT(zip.size(), 250000u);
  auto reader = ZipReader::open(zip);
  ASSERT_OK(reader);
  const auto time_of_read = [&](const ZipEntry& entry, std::size_t expected_size) {
    auto start = tallyport::testing::thread_cpu_time();
    auto data = reader->read(entry, kBudget);
    auto spent = tallyport::testing::thread_cpu_time() - start;
    EXPECT_TRUE(data.has_value());
    if (data) {
      EXPECT_EQ(data->size(), expected_size);
      EXPECT_GE(data->capacity(), data->size());
      EXPECT_LE(data->capacity(), kBudget + 64u);
    }
    return spent;
  };
  // Rounds alternate, so both reads meet the allocator in the same state.
  auto bomb_time = std::chrono::nanoseconds::max();
  auto honest_time = std::chrono::nanoseconds::max();
  for (int round = 0; round < 4; ++round) {
    honest_time = std::min(honest_time, time_of_read(reader->entries()[1], kHonestSize));
    bomb_time = std::min(bomb_time, time_of_read(reader->entries()[0], kBudget));
  }
  EXPECT_LT(bomb_time, 6 * honest_time + std::chrono::milliseconds(10));
}

TEST(ZipReaderTest, CorruptDataIsReported) {
  std::string garbage = "this is not deflate data at all";
  std::string truncated = tallyport::testing::raw_deflate(std::string(5000, 'q') + "tail");
  truncated.resize(truncated.size() / 2);
  RawZipEntry bad_crc{.name = "crc.txt", .data = "hello", .declared_crc = 1};
  RawZipEntry bad_stream{.name = "junk.txt", .data = "x"};
  bad_stream.packed_override = &garbage;
  RawZipEntry short_stream{.name = "short.txt", .data = std::string(5000, 'q') + "tail"};
  short_stream.packed_override = &truncated;
  RawZipEntry bad_stored{.name = "stored.txt", .data = "abc", .method = 0, .declared_size = 2};
  std::string zip = build_zip({bad_crc, bad_stream, short_stream, bad_stored});
  auto reader = ZipReader::open(zip);
  ASSERT_OK(reader);
  const auto& e = reader->entries();
  EXPECT_EQ(ErrorText(reader->read(e[0], 100)), "ZIP entry checksum mismatch: crc.txt");
  EXPECT_EQ(ErrorText(reader->read(e[1], 100)), "Corrupt DEFLATE data in ZIP entry: junk.txt");
  EXPECT_EQ(ErrorText(reader->read(e[2], 100000)), "ZIP entry data ends early: short.txt");
  EXPECT_EQ(ErrorText(reader->read(e[3], 100)),
            "ZIP entry size does not match its header: stored.txt");
}

std::string le(std::uint64_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// Points the locator at the ZIP64 end record placed before it.
constexpr std::uint64_t kAtRecord = UINT64_MAX;

// A classic archive with a ZIP64 end record and a locator placed before its end record;
// the locator's disk, offset and disk count fields are given.
std::string with_zip64_locator(std::uint32_t disk, std::uint64_t record_offset, std::uint32_t disks,
                               bool record_signature = true) {
  auto archive = write_zip({{"a.txt", "hello"}});
  EXPECT_OK(archive);
  std::size_t end = archive->size() - 22;
  std::string record = (record_signature ? std::string("PK\x06\x06", 4) : std::string(4, 'x')) +
                       le(44, 8) + std::string(44, '\0');
  std::string locator = std::string("PK\x06\x07", 4) + le(disk, 4) +
                        le(record_offset == kAtRecord ? end : record_offset, 8) + le(disks, 4);
  return archive->substr(0, end) + record + locator + archive->substr(end);
}

TEST(ZipReaderTest, Zip64LocatorCountsOnlyWhenConsistent) {
  // A last member name holding the locator signature 20 bytes before the end record.
  const std::string name = std::string("aPK\x06\x07", 5) + "bbbbbbbbbbbb.txt";
  auto lookalike = write_zip({{name, "evil.example.com"}});
  ASSERT_OK(lookalike);
  ASSERT_EQ(lookalike->substr(lookalike->size() - 42, 4), std::string("PK\x06\x07", 4));
  auto reader = ZipReader::open(*lookalike);
  ASSERT_OK(reader);
  ASSERT_EQ(reader->entries().size(), 1u);
  EXPECT_EQ(reader->entries()[0].name, name);

  EXPECT_EQ(ErrorText(ZipReader::open(with_zip64_locator(0, kAtRecord, 1))),
            "ZIP64 archives are not supported");
  EXPECT_EQ(ErrorText(ZipReader::open(with_zip64_locator(0, kAtRecord, 0))),
            "ZIP64 archives are not supported");

  struct Case {
    const char* what;
    std::string archive;
  };
  const Case lookalikes[] = {
      {"another disk", with_zip64_locator(1, kAtRecord, 1)},
      {"several disks", with_zip64_locator(0, kAtRecord, 2)},
      {"record past the locator", with_zip64_locator(0, 1u << 20, 1)},
      {"no record signature", with_zip64_locator(0, kAtRecord, 1, false)},
  };
  for (const Case& c : lookalikes) {
    auto opened = ZipReader::open(c.archive);
    ASSERT_OK(opened) << c.what;
    EXPECT_EQ(opened->entries().size(), 1u) << c.what;
  }
}

TEST(ZipReaderTest, MalformedArchivesAreRefused) {
  std::string good = build_zip({{.name = "a.txt", .data = "hello"}});
  EXPECT_EQ(ErrorText(ZipReader::open("")), "ZIP end of central directory not found");
  EXPECT_EQ(ErrorText(ZipReader::open("PK\x03\x04 not really a zip")),
            "ZIP end of central directory not found");

  std::string cut_directory = good;
  cut_directory[cut_directory.size() - 6] = 0x7F;  // directory offset far past the end
  EXPECT_EQ(ErrorText(ZipReader::open(cut_directory)),
            "ZIP central directory lies outside the archive");

  std::string wrong_count = good;
  wrong_count[wrong_count.size() - 12] = 2;  // two entries claimed, one present
  wrong_count[wrong_count.size() - 14] = 2;
  EXPECT_EQ(ErrorText(ZipReader::open(wrong_count)), "ZIP central directory is truncated");

  std::string bad_local = good;
  bad_local[0] = 'X';
  auto reader = ZipReader::open(bad_local);
  ASSERT_OK(reader);
  EXPECT_EQ(ErrorText(reader->read(reader->entries()[0], 100)), "Invalid ZIP local header: a.txt");

  auto empty = write_zip({});
  ASSERT_OK(empty);
  auto empty_reader = ZipReader::open(*empty);
  ASSERT_OK(empty_reader);
  EXPECT_TRUE(empty_reader->entries().empty());
}

}  // namespace
}  // namespace tallyport::base
