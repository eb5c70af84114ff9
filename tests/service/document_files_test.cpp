/*
 * Writes documents whole, streamed and staged, reads them back, and checks the size cap, the error
 * texts and the small team-binding document kept beside a review. The writers append one line
 * feed, which counts towards the cap, and a failed write must leave the old file and no temporary
 * file behind. Some tests pass in a substitute for the system calls: one counts bytes without
 * storing them, the other makes a chosen call fail. Producers hand their text to a sink and must
 * pass on its errors, since that is how a write is stopped early.
 */
#include "service/document_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>

#include "support/file_bytes.h"
#include "support/file_writer_fakes.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::service {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::ErrorText;
using tallyport::testing::FailingSystem;
using tallyport::testing::leftovers;
using tallyport::testing::mode_of;

using tallyport::testing::read_file;

class DocumentFilesIntegrationTest : public ::testing::Test {
 protected:
  fs::path at(const char* name) const { return dir_.path() / name; }
  std::string text(const char* name) const { return at(name).string(); }
  tallyport::testing::ScratchDir dir_{"tallyport-docs-test-"};
};
TEST_F(DocumentFilesIntegrationTest, DocumentTextEndsWithOneLineFeed) {
  ASSERT_OK(write_document_text(at("a.json"), "{}"));
  EXPECT_EQ(read_file(at("a.json")), "{}\n");
  // The producer appends text without a final line feed; the writer adds it, just as for plain
  // text.
  ASSERT_OK(write_json_document(at("b.json"), [](std::string& out) {
    out += "{\n  \"x\": []\n}";
    return base::Status{};
  }));
  EXPECT_EQ(read_file(at("b.json")), "{\n  \"x\": []\n}\n");
  // The producer's error is returned unchanged, and the document written just before must still be
  // there.
  EXPECT_EQ(ErrorText(write_json_document(
                at("b.json"),
                [](std::string&) { return base::Status(base::Error("cannot serialise")); })),
            "cannot serialise");
  EXPECT_EQ(read_file(at("b.json")), "{\n  \"x\": []\n}\n");
}

// Writes nothing to disk, so the cap can be tested without 256 MiB of I/O.
class DiscardingSystem : public base::FileWriterSystem {
 public:
  // Reporting the full size as written means the writer sees no short write and does not try
  // again.
  ssize_t write(int, const void*, std::size_t size) override {
    written += size;
    return static_cast<ssize_t>(size);
  }
  // Gathered writes must be counted as well, or the total would depend on which of the two calls
  // the writer chose. The result is the sum of the piece lengths, as a complete writev would
  // return.
  ssize_t writev(int, const iovec* pieces, int count) override {
    std::size_t size = 0;
    for (int i = 0; i < count; ++i) size += pieces[i].iov_len;
    written += size;
    return static_cast<ssize_t>(size);
  }
  // Counts across writes, so a test that uses one object for several documents sets it back to 0
  // in between.
  std::uint64_t written = 0;
};

TEST_F(DocumentFilesIntegrationTest, DocumentWriterCap) {
  std::ofstream(at("doc.json")) << "old";
  DiscardingSystem system;
  // Room for the line feed up front, so the test does not pay for a doubling of the buffer.
  auto spaces = [](std::size_t count) {
    std::string text;
    text.reserve(count + 1);
    text.resize(count, ' ');
    return text;
  };
  // The text alone just fits the cap, but the added line feed makes it one byte too long.
  EXPECT_EQ(ErrorText(write_document_text(at("doc.json"), spaces(MAX_DOCUMENT_BYTES), system)),
            "Document exceeds the 256 MiB safety limit; start a new case or reduce the input "
            "size. The previous file has not been changed.");
  // The length of a finished text is known beforehand, so it is refused before a single byte is
  // written.
  EXPECT_EQ(system.written, 0u);
  EXPECT_EQ(read_file(at("doc.json")), "old");

  // One byte less leaves room for the line feed, and the total is exactly the cap.
  ASSERT_OK(write_document_text(at("doc.json"), spaces(MAX_DOCUMENT_BYTES - 1), system));
  EXPECT_EQ(system.written, MAX_DOCUMENT_BYTES);
}

// Writes `count` bytes of `fill` into the sink in blocks of up to 1 MiB.
base::Status fill_sink(base::json::Sink& sink, std::uint64_t count, char fill = ' ') {
  const std::string block(1 << 20, fill);
  while (count > 0) {
    // The last block may be shorter. For the cap less one byte, 255 full blocks go out and then
    // one of 1,048,575 bytes.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, block.size()));
    // An error from the sink ends the loop at once, so a document over the cap is not produced to
    // its end.
    TP_TRY_STATUS(sink.write(std::string_view(block).substr(0, n)));
    count -= n;
  }
  return base::Ok{};
}

TEST_F(DocumentFilesIntegrationTest, StreamedDocumentsEndWithOneLineFeed) {
  auto produce = [](base::json::Sink& sink) -> base::Status {
    TP_TRY_STATUS(sink.write("{"));
    // Three blocks of 1 MiB between the braces make the text arrive in several pieces, so a lost
    // or reordered piece would show.
    TP_TRY_STATUS(fill_sink(sink, 3 << 20, 'x'));
    return sink.write("}");
  };
  const std::string expected = "{" + std::string(3 << 20, 'x') + "}\n";
  // Into an existing folder the text streams; a missing one is created first.
  for (const char* name : {"a.json", "new/folder/b.json"}) {
    SCOPED_TRACE(name);
    ASSERT_OK(stream_document_text(at(name), produce));
    EXPECT_EQ(read_file(at(name)), expected);
    EXPECT_EQ(mode_of(at(name)), 0600u);
  }
  EXPECT_TRUE(leftovers(dir_.path()).empty());
  // The failure comes after part of the text was handed over. The earlier document must survive,
  // and the temporary file must be gone.
  EXPECT_EQ(ErrorText(stream_document_text(at("a.json"),
                                           [](base::json::Sink& sink) -> base::Status {
                                             TP_TRY_STATUS(sink.write("{"));
                                             return base::Error("cannot serialise");
                                           })),
            "cannot serialise");
  EXPECT_EQ(read_file(at("a.json")), expected);
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

TEST_F(DocumentFilesIntegrationTest, StagedDocumentReplacesItsTargetOnlyWhenCommitted) {
  auto produce = [](base::json::Sink& sink) { return sink.write("new"); };
  // Beside an existing file the text goes into a temporary file; for a missing folder it is
  // held until the commit.
  for (const char* name : {"a.json", "missing/b.json"}) {
    SCOPED_TRACE(name);
    // Only "a.json" has no parent part, so only it starts with an old file. The other name lies in
    // a folder that does not exist.
    if (fs::path(name).parent_path().empty()) std::ofstream(at(name)) << "old";
    // "(none)" stands for an absent file, so the same comparison covers both cases: the old text
    // is kept, or no file appears.
    const std::string before = fs::exists(at(name)) ? read_file(at(name)) : "(none)";
    {
      // This staged document is never committed. It is destroyed at the end of the block, and the
      // checks after it make sure that this neither touches the target nor leaves a temporary
      // file.
      auto dropped = stage_document_text(at(name), produce);
      ASSERT_OK(dropped);
      EXPECT_EQ(fs::exists(at(name)) ? read_file(at(name)) : "(none)", before);
    }
    EXPECT_EQ(fs::exists(at(name)) ? read_file(at(name)) : "(none)", before);
    EXPECT_TRUE(leftovers(dir_.path()).empty());

    auto staged = stage_document_text(at(name), produce);
    ASSERT_OK(staged);
    EXPECT_EQ(fs::exists(at(name)) ? read_file(at(name)) : "(none)", before);
    // Committing takes the staged document as an rvalue, so it is used up by this call.
    ASSERT_OK(std::move(*staged).commit());
    EXPECT_EQ(read_file(at(name)), "new\n");
    EXPECT_TRUE(leftovers(dir_.path()).empty());
  }
}

TEST_F(DocumentFilesIntegrationTest, StreamedDocumentCap) {
  const std::string too_large =
      "Document exceeds the 256 MiB safety limit; start a new case or reduce the input size. The "
      "previous file has not been changed.";
  std::ofstream(at("doc.json")) << "old";
  DiscardingSystem system;
  auto sized = [](std::uint64_t count) {
    return [count](base::json::Sink& sink) { return fill_sink(sink, count); };
  };
  // The producer writes exactly the cap, and the line feed would be the one byte too many.
  EXPECT_EQ(ErrorText(stream_document_text(at("doc.json"), sized(MAX_DOCUMENT_BYTES), system)),
            too_large);
  // Refused as the text passed the cap, not after the rest of it.
  EXPECT_LE(system.written, MAX_DOCUMENT_BYTES);
  EXPECT_EQ(read_file(at("doc.json")), "old");
  EXPECT_TRUE(leftovers(dir_.path()).empty());

  system.written = 0;
  ASSERT_OK(stream_document_text(at("doc.json"), sized(MAX_DOCUMENT_BYTES - 1), system));
  EXPECT_EQ(system.written, MAX_DOCUMENT_BYTES);

  // A failing disk does not hide that the document was too large, nor does a bad name.
  std::ofstream(at("doc.json"), std::ios::trunc) << "old";
  // Each attempt meets a write failure, but for a document over the cap the size is what the user
  // has to act on, so that error wins.
  FailingSystem failing(FailingSystem::Fail::write, ENOSPC);
  EXPECT_EQ(ErrorText(stream_document_text(at("doc.json"), sized(MAX_DOCUMENT_BYTES), failing)),
            too_large);
  // One byte is well within the cap, so now the disk error comes through. It names the temporary
  // file beside the target, because that is the file being written.
  EXPECT_EQ(ErrorText(stream_document_text(at("doc.json"), sized(1), failing)),
            "No space left on device (os error 28) at path \"" +
                text((base::staged_file_prefix() + "AbC123").c_str()) + "\"");
  // An empty name leaves a path with no file name in it, and the size is still reported first.
  EXPECT_EQ(ErrorText(stream_document_text(at(""), sized(MAX_DOCUMENT_BYTES), system)), too_large);
  EXPECT_EQ(read_file(at("doc.json")), "old");
  EXPECT_TRUE(leftovers(dir_.path()).empty());

  // Pieces handed over together count as they would one by one: a text within the cap is
  // written whole, and pieces that pass it are refused before any of them is written.
  const std::string half(MAX_DOCUMENT_BYTES / 2, ' ');
  // Half the cap, nothing, and half the cap less one byte: with the line feed this is exactly the
  // cap.
  const std::string_view within[] = {half, "", std::string_view(half).substr(1)};
  // Two halves already reach the cap, and the extra space passes it even before the line feed is
  // added.
  const std::string_view beyond[] = {half, "", half, " "};
  // The pieces beyond the cap go first, because the check that the file still says "old" would
  // fail once the accepted write had replaced it.
  for (const auto pieces :
       {std::span<const std::string_view>(beyond), std::span<const std::string_view>(within)}) {
    system.written = 0;
    const base::Status streamed = stream_document_text(
        at("doc.json"), [&](base::json::Sink& sink) { return sink.write_pieces(pieces); }, system);
    // The number of pieces tells the two cases apart: three are within the cap, four are beyond
    // it.
    if (pieces.size() == 3) {
      EXPECT_OK(streamed);
      EXPECT_EQ(system.written, MAX_DOCUMENT_BYTES);
    } else {
      EXPECT_EQ(ErrorText(streamed), too_large);
      EXPECT_EQ(system.written, 0u);
      EXPECT_EQ(read_file(at("doc.json")), "old");
    }
  }
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

TEST_F(DocumentFilesIntegrationTest, InterruptedStreamKeepsOldFile) {
  tallyport::testing::expect_interrupted_writes_keep_old_file(
      at("doc.json"), [&](FailingSystem& system) {
        // The given system must be passed on to the writer, or the failures it simulates would
        // never happen.
        return stream_document_text(
            at("doc.json"), [](base::json::Sink& sink) { return sink.write("new"); }, system);
      });
}

TEST_F(DocumentFilesIntegrationTest, ReaderReadsWithinTheCap) {
  std::ofstream(at("doc.json")) << "{\"a\": 1}\n";
  auto read = read_document_text(at("doc.json"));
  ASSERT_OK(read);
  EXPECT_EQ(*read, "{\"a\": 1}\n");

  // Sparse files: the size alone decides.
  for (std::uint64_t size : {MAX_DOCUMENT_BYTES, MAX_DOCUMENT_BYTES + 1}) {
    std::ofstream(at("big.json")) << "";
    // Extending an empty file this way allocates no data blocks, and the gap reads as zero bytes.
    ASSERT_EQ(::truncate(at("big.json").c_str(), static_cast<off_t>(size)), 0);
    auto big = read_document_text(at("big.json"));
    // Exactly the cap is accepted, so the largest document the writers produce, line feed
    // included, can be read again.
    if (size == MAX_DOCUMENT_BYTES) {
      ASSERT_OK(big);
      EXPECT_EQ(big->size(), MAX_DOCUMENT_BYTES);
    } else {
      EXPECT_EQ(ErrorText(big), "Document exceeds the 256 MiB safety limit");
    }
  }
}

TEST_F(DocumentFilesIntegrationTest, ReaderRefusalsNameThePath) {
  // The target "doc.json" is not created in this test. The message names the link the caller gave,
  // not the file it points to.
  fs::create_symlink(at("doc.json"), at("dangling.json"));
  fs::create_directory(at("dir.json"));
  // A plain blocking open of a FIFO for reading waits for a writer. None comes here, so a reader
  // that waited would hang the test.
  ASSERT_EQ(::mkfifo(at("fifo.json").c_str(), 0600), 0);
  // The NUL byte is added as a counted string because a literal would end at it. Handed to the
  // system as a C string, the path would be cut short to "a", which is a different file.
  const std::string nul_path = text("a") + std::string(1, '\0') + "b";
  struct Case {
    fs::path path;
    std::string expected;
  };
  const Case cases[] = {
      {at("missing.json"),
       "Open " + text("missing.json") + ": No such file or directory (os error 2)"},
      {at("dangling.json"),
       "Open " + text("dangling.json") + ": No such file or directory (os error 2)"},
      {at("dir.json"), "Open " + text("dir.json") + ": " + text("dir.json") +
                           " is a directory, not a regular file"},
      {at("fifo.json"),
       "Open " + text("fifo.json") + ": " + text("fifo.json") + " is a FIFO, not a regular file"},
      {fs::path(nul_path), "Open " + nul_path + ": file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorText(read_document_text(c.path)), c.expected);
  }
}

TEST_F(DocumentFilesIntegrationTest, ReaderFollowsALinkTheUserNamed) {
  std::ofstream(at("doc.json")) << "{}\n";
  // The directory listing leaves links out, but a path named directly is followed to its target.
  fs::create_symlink(at("doc.json"), at("link.json"));
  auto read = read_document_text(at("link.json"));
  ASSERT_OK(read);
  EXPECT_EQ(*read, "{}\n");
}

TEST_F(DocumentFilesIntegrationTest, JsonReaderWrapsParseErrors) {
  std::ofstream(at("doc.json")) << "[1] x";
  // Stands in for a parser: it refuses one exact text and accepts others with the value 1. The "x"
  // is indeed the fifth character.
  auto refuse = [](std::string_view text) -> base::Result<int> {
    if (text == "[1] x") return base::Error("trailing characters at line 1 column 5");
    return 1;
  };
  EXPECT_EQ(ErrorText(read_json_document(at("doc.json"), refuse)),
            "Read valid Tallyport JSON from " + text("doc.json") +
                ": trailing characters at line 1 column 5");
  std::ofstream(at("doc.json"), std::ios::trunc) << "[1]";
  // The fallback 0 differs from the parser's 1, so a failed read cannot pass for a success.
  EXPECT_EQ(read_json_document(at("doc.json"), refuse).value_or(0), 1);
}

TEST_F(DocumentFilesIntegrationTest, TeamBindingDocumentRoundTrips) {
  const std::string digest(64, 'a');
  ASSERT_OK(write_team_binding_document(at("r.json.team-binding"),
                                        {digest, "https://team.example", "r1", 3}));
  // The document is an array of two: the digest, then an array of server, review ID and revision.
  // The names of the fields are not stored, so their order is the format.
  EXPECT_EQ(read_file(at("r.json.team-binding")), "[\n  \"" + digest +
                                                      "\",\n  [\n    \"https://team.example\",\n"
                                                      "    \"r1\",\n    3\n  ]\n]\n");
  auto read = read_team_binding_document(at("r.json.team-binding"));
  ASSERT_OK(read);
  EXPECT_EQ(read->digest, digest);
  EXPECT_EQ(read->server, "https://team.example");
  EXPECT_EQ(read->review_id, "r1");
  EXPECT_EQ(read->revision, 3);

  // Columns count from 1. The stray 2 in the second text is its 22nd character, and in the third
  // the closing quote of "1" is the 20th. A revision written as a string is refused, not
  // converted.
  const std::pair<const char*, const char*> refused[] = {
      {"[\"d\"]", "invalid length 1, expected a tuple of size 2 at line 1 column 4"},
      {"[\"d\", [\"s\", \"r\", 1], 2]", "trailing characters at line 1 column 22"},
      {"[\"d\", [\"s\", \"r\", \"1\"]]",
       "invalid type: string \"1\", expected i64 at line 1 column 20"},
  };
  for (const auto& [input, cause] : refused) {
    std::ofstream(at("bad"), std::ios::trunc) << input;
    EXPECT_EQ(ErrorText(read_team_binding_document(at("bad"))),
              "Read valid Tallyport JSON from " + text("bad") + ": " + cause)
        << input;
  }
}

TEST(DocumentFilesTest, TeamBindingSidecarPath) {
  // A name ending in ".json" is kept and the suffix is added. Another extension gives way to
  // ".json" first, so "notes.txt" becomes "notes.json.team-binding". The dot that starts ".hidden"
  // does not begin an extension, so nothing is cut off there.
  const std::pair<const char*, const char*> cases[] = {
      {"/r/case-12.json", "/r/case-12.json.team-binding"},
      {"/r/review.tallyport.json", "/r/review.tallyport.json.team-binding"},
      {"/r/notes.txt", "/r/notes.json.team-binding"},
      {"notes", "notes.json.team-binding"},
      {"/r/.hidden", "/r/.hidden.json.team-binding"},
      {"/r/a.b.json", "/r/a.b.json.team-binding"},
  };
  for (const auto& [review, sidecar] : cases) {
    EXPECT_EQ(team_binding_path(review), fs::path(sidecar)) << review;
  }
}

TEST(DocumentFilesTest, TeamBindingInForceOnlyForTheSavedFile) {
  const std::string digest(64, 'a');
  const TeamBinding binding{digest, "https://team.example", "r1", 3};
  // The digest and the review ID must both match. The next two checks change one of them at a
  // time, so neither can be ignored unnoticed.
  EXPECT_TRUE(is_team_binding_in_force(binding, digest, "r1"));
  EXPECT_FALSE(is_team_binding_in_force(binding, std::string(64, 'b'), "r1"));
  EXPECT_FALSE(is_team_binding_in_force(binding, digest, "r2"));
  TeamBinding unrevised = binding;
  // Digest and ID still match here, so it is the revision 0 alone that keeps the binding from
  // being in force.
  unrevised.revision = 0;
  EXPECT_FALSE(is_team_binding_in_force(unrevised, digest, "r1"));
}

}  // namespace
}  // namespace tallyport::service
