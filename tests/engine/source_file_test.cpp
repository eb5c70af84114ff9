/*
 * Checks what reading a source from disk yields (name, format, content and hash) and which inputs
 * it refuses by size, encoding or kind of file. The fixture's tests put real files, links and a
 * FIFO into a scratch directory and hand their paths to read_source_file. The name test works on
 * path strings alone and touches no files.
 */
#include "engine/source_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::engine {
namespace {

namespace fs = std::filesystem;

class SourceFileIntegrationTest : public ::testing::Test {
 protected:
  // The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
  // before the path is returned. Binary mode keeps the bytes as given.
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  tallyport::testing::ScratchDir dir_{"tp-source-"};
};

TEST_F(SourceFileIntegrationTest, ReadsNameFormatAndContent) {
  // The upper-case extension still means CSV, and the byte-order mark stays in the content.
  auto s = read_source_file(write("DATA.CSV",
                                  "\xEF\xBB\xBF"
                                  "a,b\n"));
  ASSERT_OK(s);
  EXPECT_EQ(s->name, "DATA.CSV");
  EXPECT_EQ(s->format, model::InputFormat::csv);
  EXPECT_EQ(s->content,
            "\xEF\xBB\xBF"
            "a,b\n");
  // Only the last extension counts, so archive.csv.txt is text. A name that merely starts with a
  // dot has no extension, and "end." has an empty one; both fall back to text.
  for (auto [name, format] : {std::pair{"x.Json", model::InputFormat::json},
                              std::pair{"archive.csv.txt", model::InputFormat::text},
                              std::pair{".json", model::InputFormat::text},
                              std::pair{"end.", model::InputFormat::text}}) {
    auto r = read_source_file(write(name, ""));
    ASSERT_OK(r);
    EXPECT_EQ(r->format, format) << name;
    // The SHA-256 of empty input, since these files are written with no bytes.
    EXPECT_EQ(r->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  }
  // The target is x.Json, but the name must come from the path that was asked for.
  fs::create_symlink(dir_ / "x.Json", dir_ / "link.csv");
  auto linked = read_source_file(dir_ / "link.csv");
  ASSERT_OK(linked);
  EXPECT_EQ(linked->name, "link.csv");
}

TEST_F(SourceFileIntegrationTest, Refusals) {
  // 20 x 1024 x 1024 bytes: this size is accepted, one byte more is refused.
  const std::string limit(20971520, 'a');
  EXPECT_OK(read_source_file(write("max.txt", limit)));
  EXPECT_EQ(tallyport::testing::ErrorText(read_source_file(write("big.txt", limit + "a"))),
            "Source exceeds 20 MiB input limit");
  // 0xE9 opens a multi-byte UTF-8 sequence that never continues. Its offset is counted from 0,
  // hence byte 3 after "caf".
  EXPECT_EQ(tallyport::testing::ErrorText(read_source_file(write("latin1.txt", "caf\xE9"))),
            "Source must be valid UTF-8 text; binary files are not imported: invalid utf-8 "
            "sequence at byte 3");
  EXPECT_EQ(tallyport::testing::ErrorText(read_source_file(dir_.path())),
            "Source must be a regular file");
  // The link exists but its target doesn't; the message names the link.
  fs::create_symlink(dir_ / "missing", dir_ / "dangling");
  EXPECT_EQ(
      tallyport::testing::ErrorText(read_source_file(dir_ / "dangling")),
      "Cannot read " + (dir_ / "dangling").string() + ": No such file or directory (os error 2)");
  // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test instead
  // of returning the refusal.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(tallyport::testing::ErrorText(read_source_file(dir_ / "fifo")),
            "Source must be a regular file");
}

TEST(SourceFileTest, NamesFromPaths) {
  EXPECT_EQ(source_name_from_path("/a/b/report.txt"), "report.txt");
  EXPECT_EQ(source_name_from_path("/a/b/"), "b");
  EXPECT_EQ(source_name_from_path("/a/b/."), "b");
  // A trailing slash or "." is skipped, but ".." leaves no name.
  EXPECT_EQ(source_name_from_path("/a/.."), "");
  EXPECT_EQ(source_name_from_path("/"), "");
  // The invalid byte 0xFF becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(source_name_from_path("/a/\xFF.txt"), "\xEF\xBF\xBD.txt");
}

}  // namespace
}  // namespace tallyport::engine
