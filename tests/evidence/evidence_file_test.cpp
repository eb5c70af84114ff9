/*
 * Imports files and ZIP archives held in memory and checks the resulting sources, the error texts
 * and what is left of the EvidenceBudget. The budget is the shared state: sources, archive entries
 * and bytes are counted down in it, and imported sources are collected in it. The helpers take it
 * by value and work on that copy, so a budget prepared in a test is not used up by passing it in.
 * Several tests lower one counter to reach a limit with tiny inputs.
 */
#include "evidence/internal/evidence_file.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "support/cpu_clock.h"
#include "support/test_support.h"
#include "support/time_bounds.h"
#include "support/zip_builder.h"

namespace tallyport::evidence {
namespace {

using tallyport::testing::build_zip;
using tallyport::testing::ErrorText;
using tallyport::testing::RawZipEntry;

// sha256 of "hello", as `printf hello | sha256sum` gives it.
constexpr std::string_view kHelloSha =
    "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// Pairs the status with the budget after the import, since on failure the budget can still hold
// sources added before the error.
struct Imported {
  base::Status status;
  EvidenceBudget budget;
};

Imported import(std::string_view name, std::string_view bytes, EvidenceBudget budget = {}) {
  auto status = import_evidence_file(name, bytes, budget, 0);
  return {std::move(status), std::move(budget)};
}

std::string error_of(std::string_view name, std::string_view bytes, EvidenceBudget budget = {}) {
  return ErrorText(import(name, bytes, std::move(budget)).status);
}

std::vector<std::string> names_of(const EvidenceBudget& budget) {
  std::vector<std::string> names;
  for (const auto& source : budget.sources) names.push_back(source.name);
  return names;
}

std::string zip_of(std::vector<std::pair<std::string, std::string>> members) {
  std::vector<RawZipEntry> entries;
  for (auto& [name, data] : members) entries.push_back({.name = name, .data = data});
  return build_zip(entries);
}

TEST(EvidenceFileTest, TextSourceIsNamedAfterItsRawBytes) {
  auto r = import("notes/a.txt", "hello");
  ASSERT_OK(r.status);
  ASSERT_EQ(r.budget.sources.size(), 1u);
  const auto& source = r.budget.sources[0];
  EXPECT_EQ(source.name, "notes/a.txt [raw-sha256:" + std::string(kHelloSha) + "]");
  EXPECT_EQ(source.content, "hello");
  EXPECT_EQ(source.format, model::InputFormat::text);
  // One of 200 sources is used. Review and raw bytes start at 20 MiB and 64 MiB and each lose the
  // 5 bytes of hello.
  EXPECT_EQ(r.budget.sources_left, 199u);
  EXPECT_EQ(r.budget.review_bytes_left, 20971520u - 5);
  EXPECT_EQ(r.budget.raw_bytes_left, 67108864u - 5);
}

TEST(EvidenceFileTest, KindsByNameAndLeadingBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string content;
    model::InputFormat format;
  };
  using F = model::InputFormat;
  // Lengths are given because the bytes contain NUL, which would end a plain literal. The header
  // is 24 bytes: little-endian magic, version 2.4, and link type 1 at the end.
  const std::string pcap_header = std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8) +
                                  std::string(8, '\0') +
                                  std::string("\xFF\xFF\x00\x00\x01\x00\x00\x00", 8);
  const std::string pcap =
      pcap_header + std::string("\0\0\0\0\0\0\0\0\x05\0\0\0\x05\0\0\0", 16) + "hello";
  // Upper-case extensions match too. PCAP magic outranks the name, so capture.pdf is read as a
  // capture, while %PDF in a .txt file stays text. Leading byte-order marks are removed, even two
  // in a row. Unstructured files with a NUL byte or invalid UTF-8, such as g.txt and h.bin, become
  // a list of printable strings with offsets.
  std::vector<Case> cases = {
      {"a.CSV", "x,y\n", "x,y\n", F::csv},
      {"b.json", "\xEF\xBB\xBF{}", "{}", F::json},
      {"c.STIX2", "{}", "{}", F::json},
      {"d.stix", std::string("\xFF\xFE{\0}\0", 6), "{}", F::json},
      {"e.txt", std::string("\xFE\xFF\0h\0i", 6), "hi", F::text},
      {"f.txt", "\xEF\xBB\xBF\xEF\xBB\xBFtwo marks", "two marks", F::text},
      {"g.txt", std::string("hello\0world", 11), "byte 0: hello\nbyte 6: world\n", F::text},
      {"h.bin", "\xFF\xFF plain bytes", "byte 2:  plain bytes\n", F::text},
      {"capture.pdf", pcap, "packet 1, byte 40:\npacket 1, byte 40: hello\n", F::text},
      {"report.txt", "%PDF-1.4 not read as PDF", "%PDF-1.4 not read as PDF", F::text},
      {"x.pcap", pcap, "packet 1, byte 40:\npacket 1, byte 40: hello\n", F::text},
  };
  for (const Case& c : cases) {
    auto r = import(c.name, c.bytes);
    ASSERT_OK(r.status) << c.name;
    ASSERT_EQ(r.budget.sources.size(), 1u);
    EXPECT_EQ(r.budget.sources[0].content, c.content) << c.name;
    EXPECT_EQ(r.budget.sources[0].format, c.format) << c.name;
  }
}

TEST(EvidenceFileTest, DecodingAndKindErrors) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // Without a mark, {\0}\0 is taken as bytes with NUL, not guessed to be UTF-16. \xE9 follows
  // three ASCII letters, so the bad byte is 3; FF FE x leaves half a code unit; and 00 D8 is
  // 0xD800, the first half of a pair with no second. A NUL in a marked a.txt is an error, although
  // unmarked text with NUL falls back to printable strings.
  std::vector<Case> cases = {
      {"report.PDF", "not a pdf", "Invalid PDF signature"},
      {"x.pcap", "short", "Not a classic PCAP capture"},
      {"x.pcapng", "\x0A\x0D\x0D", "Not a PCAPNG capture"},
      {"a.json", std::string("{\0}\0", 4), "Structured evidence contains NUL bytes in a.json"},
      {"a.json", "caf\xE9",
       "Structured evidence must be UTF-8 or BOM-marked UTF-16 in a.json: "
       "invalid UTF-8 sequence at byte 3"},
      {"a.csv", "\xFF\xFEx", "Truncated UTF-16 evidence in a.csv"},
      {"a.csv", std::string("\xFF\xFE\x00\xD8", 4),
       "Invalid UTF-16 evidence in a.csv: unpaired surrogate at code unit 0"},
      {"a.txt", std::string("\xFF\xFE\0\0", 4), "Structured evidence contains NUL bytes in a.txt"},
      {"a.txt", "", "No extractable evidence in a.txt"},
      {"a.txt", "\xEF\xBB\xBF", "No extractable evidence in a.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.name, c.bytes), c.error) << c.name;

  // The suffix with the hash adds 13 + 64 + 1 = 78 characters. A name of 4019 gives 4097 and
  // fails; 4018 gives exactly 4096 and passes.
  EXPECT_EQ(error_of(std::string(4015, 'n') + ".txt", "x"),
            "Evidence source name exceeds the review limit");
  EXPECT_OK(import(std::string(4014, 'n') + ".txt", "x").status);
  EvidenceBudget full;
  full.review_bytes_left = 4;
  EXPECT_EQ(error_of("a.txt", "hello", full),
            "Expanded evidence exceeds the remaining 20 MiB review budget");
  EvidenceBudget no_sources;
  no_sources.sources_left = 0;
  EXPECT_EQ(error_of("a.txt", "hello", no_sources), "Evidence import exceeds 200 sources");
  EXPECT_OK(import("empty.zip", zip_of({}), no_sources).status);  // an archive needs no source
  EvidenceBudget no_raw;
  no_raw.raw_bytes_left = 4;
  EXPECT_EQ(error_of("a.txt", "hello", no_raw),
            "Evidence exceeds the cumulative raw/expanded byte limit");
}

TEST(EvidenceFileTest, ArchiveMembersBecomeSources) {
  // The folder uses an entry but makes no source, hence 6 entries and 5 names.
  RawZipEntry folder{.name = "logs/", .data = "", .method = 0};
  RawZipEntry report{.name = "report.txt", .data = "hello"};
  RawZipEntry windows{.name = "dir\\x.txt", .data = "x"};
  // 0x82 is é in code page 437, and the source name holds it as UTF-8 C3 A9.
  RawZipEntry cp437{.name = "caf\x82.txt", .data = "c"};
  RawZipEntry doubled{.name = "a//b.txt", .data = "ab"};
  RawZipEntry dotted{.name = "a/./c.txt", .data = "ac"};
  std::string zip = build_zip({folder, report, windows, cp437, doubled, dotted});
  auto r = import("evidence.zip", zip);
  ASSERT_OK(r.status);
  auto names = names_of(r.budget);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "evidence.zip!report.txt [raw-sha256:" + std::string(kHelloSha) + "]");
  EXPECT_TRUE(names[1].starts_with("evidence.zip!dir/x.txt [raw-sha256:"));
  EXPECT_TRUE(names[2].starts_with("evidence.zip!caf\xC3\xA9.txt [raw-sha256:"));
  EXPECT_TRUE(names[3].starts_with("evidence.zip!a//b.txt [raw-sha256:"));
  EXPECT_TRUE(names[4].starts_with("evidence.zip!a/./c.txt [raw-sha256:"));
  // The archive counts with its own bytes, every member again with its expanded bytes.
  EXPECT_EQ(r.budget.raw_bytes_left, 67108864u - zip.size() - 5 - 1 - 1 - 2 - 2);
  EXPECT_EQ(r.budget.entries_left, 3200u - 6);

  auto only_folders = import("f.zip", build_zip({folder}));
  ASSERT_OK(only_folders.status);
  EXPECT_TRUE(only_folders.budget.sources.empty());
}

TEST(EvidenceFileTest, NestingStopsAtTheFourthArchive) {
  // Built from the inside out, as an archive must be complete before it can be a member. Three
  // archives deep is accepted.
  std::string level3 = zip_of({{"note.txt", "deep"}});
  std::string level2 = zip_of({{"l3.zip", level3}});
  std::string level1 = zip_of({{"l2.zip", level2}});
  auto r = import("outer.zip", level1);
  ASSERT_OK(r.status);
  ASSERT_EQ(r.budget.sources.size(), 1u);
  EXPECT_TRUE(r.budget.sources[0].name.starts_with("outer.zip!l2.zip!l3.zip!note.txt [raw-"));

  // Adds one more level: outer, l2 and l3 are opened, and l4 is refused with its full path in the
  // message.
  std::string level4 = zip_of({{"l4.zip", zip_of({{"note.txt", "deeper"}})}});
  std::string four = zip_of({{"l2.zip", zip_of({{"l3.zip", level4}})}});
  EXPECT_EQ(error_of("outer.zip", four),
            "Nested ZIP depth limit reached: outer.zip!l2.zip!l3.zip!l4.zip");
}

TEST(EvidenceFileTest, HostileArchivesAreRefused) {
  auto one = [](RawZipEntry entry) { return error_of("e.zip", build_zip({entry})); };
  // Absolute, drive-letter and parent paths are refused, as is a leading dot segment; a dot
  // segment further in, like a/./c.txt above, is allowed.
  for (const char* unsafe : {"../x", "/x", "d:x", "./x", "a/../b", "..\\x", "a/.."}) {
    std::string shown = unsafe;
    std::ranges::replace(shown, '\\', '/');
    EXPECT_EQ(one({.name = unsafe, .data = "x"}), "Unsafe ZIP member path: " + shown);
  }
  // The explicit lengths keep the NUL and what follows it: 24 characters of message and 3 of name
  // make 27.
  EXPECT_EQ(one({.name = std::string("a\0b", 3), .data = "x"}),
            std::string("Unsafe ZIP member path: a\0b", 27));
  EXPECT_EQ(one({.name = "link", .data = "/etc/passwd", .unix_mode = 0120777}),
            "Archive symlink entries are not allowed");
  EXPECT_EQ(one({.name = "secret.txt", .data = "x", .flags = 1}),
            "Encrypted ZIP entries are not supported: secret.txt");
  EXPECT_EQ(one({.name = "b.txt", .data = "x", .method = 12}),
            "Unsupported ZIP compression method 12: b.txt");
  // A declared size one byte above 20 MiB is enough; the member holds a single byte.
  EXPECT_EQ(one({.name = "big.txt", .data = "x", .declared_size = 20971521}),
            "ZIP member exceeds the remaining evidence budget: big.txt");
  // Declaring less than it holds does not get a member past the limit.
  EXPECT_EQ(one({.name = "liar.txt", .data = std::string(20971521, 'a'), .declared_size = 10}),
            "Evidence exceeds the remaining input byte limit");
  EXPECT_EQ(error_of("e.zip", "PK\x05\x06"),
            "Invalid ZIP evidence archive: ZIP end of central directory not found");

  EvidenceBudget few;
  few.entries_left = 2;
  EXPECT_EQ(error_of("e.zip", zip_of({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}}), few),
            "ZIP contains too many entries");
  EvidenceBudget nested;
  // The outer entry and the two inside in.zip make three: nested archives draw on the same count.
  nested.entries_left = 2;
  EXPECT_EQ(
      error_of("e.zip", zip_of({{"in.zip", zip_of({{"a.txt", "a"}, {"b.txt", "b"}})}}), nested),
      "ZIP contains too many entries");
}

TEST(EvidenceFileTest, NameHoldingAZip64LocatorSignatureIsAClassicArchive) {
  // Made by Python's zipfile: one stored member named "aPK\x06\x07bbbbbbbbbbbb.txt", so the
  // locator signature sits 20 bytes before the end record.
  std::ifstream in(
      std::string(TALLYPORT_SOURCE_DIR) + "/tests/fixtures/evidence/locator-lookalike.zip",
      std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Also catches a fixture that could not be opened, which would read as empty.
  ASSERT_EQ(zip.size(), 156u);
  // A ZIP64 locator is 20 bytes long and sits right before the end record, exactly where this name
  // has its PK\x06\x07 and 16 more bytes. Going by the signature alone would lead to ZIP64 records
  // that do not exist.
  auto r = import("z.zip", zip);
  ASSERT_OK(r.status);
  ASSERT_EQ(r.budget.sources.size(), 1u);
  EXPECT_EQ(r.budget.sources[0].content, "evil.example.com");
}

TEST(EvidenceFileTest, BombIsRefusedWithinTheBudget) {
  std::string zeros = tallyport::testing::deflate_zeros(100);  // 100 MiB, more than the import
  // The declared 1000 bytes are within the budget, so the refusal has to come from the real size
  // while inflating.
  RawZipEntry bomb{.name = "zeros.txt", .data = "", .declared_size = 1000, .declared_crc = 0};
  // Held by pointer, so zeros has to live until build_zip is done.
  bomb.packed_override = &zeros;
  std::string zip = build_zip({bomb});
  // The archive itself is small, so its own size cannot be what breaks the limit.
  ASSERT_LT(zip.size(), 200000u);
  // CPU time of this thread is measured, so other load on the machine counts little.
  auto start = tallyport::testing::thread_cpu_time();
  EXPECT_EQ(error_of("bomb.zip", zip), "Evidence exceeds the remaining input byte limit");
  EXPECT_LT(tallyport::testing::thread_cpu_time() - start,
            std::chrono::seconds(1) * tallyport::testing::kTimeBoundScale);
}

TEST(EvidenceFileTest, SourceCountIsSharedWithArchiveMembers) {
  EvidenceBudget budget;
  budget.sources_left = 1;  // 199 existing sources
  auto r = import("three.zip", zip_of({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}}), budget);
  EXPECT_EQ(ErrorText(r.status), "Evidence import exceeds 200 sources");
  // The source from a.txt stays in the budget although the import failed; nothing is rolled back.
  EXPECT_EQ(r.budget.sources.size(), 1u);
}

TEST(EvidenceFileTest, Utf16Units) {
  // 0xD83D alone is half a surrogate pair, and splitting into units lets it through: pairing is
  // not checked at this step.
  EXPECT_EQ(decode_utf16_units(std::string_view("\x41\x00\x3D\xD8", 4), Utf16Order::little_endian),
            (std::vector<char16_t>{0x0041, 0xD83D}));
  EXPECT_EQ(decode_utf16_units(std::string_view("\x00\x41", 2), Utf16Order::big_endian),
            (std::vector<char16_t>{0x41}));
  // D83D DE00 is U+1F600: 0x10000 + (0x3D << 10) + 0x200.
  auto emoji = decode_structured_text(std::string("\xFE\xFF\xD8\x3D\xDE\x00\xFE\xFF", 8));
  ASSERT_OK(emoji);
  EXPECT_EQ(*emoji, "\xF0\x9F\x98\x80\xEF\xBB\xBF");  // only the first mark is removed
}

}  // namespace
}  // namespace tallyport::evidence
