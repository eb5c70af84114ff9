/*
 * Runs import_evidence on real files, links and pipes laid out in a scratch directory, and checks
 * source names, their order and the exact text of refusals. A test builds its tree with write(),
 * then passes the paths with two numbers: the sources and the bytes an existing review already
 * holds. Refusals are compared as whole strings, so rewording one in the importer means changing
 * it here too.
 */
#include "evidence/evidence_import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/scratch_dir.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace tallyport::evidence {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::ErrorText;

class EvidenceImportIntegrationTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  fs::path write(const fs::path& relative, const std::string& bytes) const {
    fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The names of the sources without their digest suffix.
  static std::vector<std::string> names(const std::vector<model::SourceInput>& sources) {
    std::vector<std::string> out;
    // Cuts at the first " [", so "a.txt [12ab]" becomes "a.txt". Without a suffix find() gives
    // npos and substr() keeps the whole name.
    for (const auto& source : sources) out.push_back(source.name.substr(0, source.name.find(" [")));
    return out;
  }
  tallyport::testing::ScratchDir dir_{"tallyport-import-"};
};

TEST_F(EvidenceImportIntegrationTest, FoldersAreWalkedInByteOrderAndNamedFromTheirParent) {
  write("c1/mail/b.txt", "mail b");
  write("c1/B.txt", "upper B");
  write("c1/a.txt", "lower a");
  write("c1/.hidden", "hidden");
  fs::path single = write("x.txt", "single");
  // '.' is 0x2E, 'B' 0x42, 'a' 0x61 and the 'm' of mail 0x6D; an order that ignored case would put
  // a.txt ahead of B.txt. Hidden files are imported as well.
  auto sources = import_evidence({root() / "c1", single}, 0, 0);
  ASSERT_OK(sources);
  EXPECT_EQ(names(*sources), (std::vector<std::string>{"c1/.hidden", "c1/B.txt", "c1/a.txt",
                                                       "c1/mail/b.txt", "x.txt"}));
  EXPECT_EQ((*sources)[1].content, "upper B");

  // A trailing slash and a relative input name the same way.
  auto trailing = import_evidence({fs::path(root().string() + "/c1/")}, 0, 0);
  // In std::filesystem a path that ends in a slash has an empty filename(), so the c1 prefix
  // cannot be read straight from the input path.
  ASSERT_OK(trailing);
  EXPECT_EQ(names(*trailing)[0], "c1/.hidden");
}

TEST_F(EvidenceImportIntegrationTest, LinksBelowAFolderAndSpecialFilesAreRefused) {
  fs::path target = write("real/secret.txt", "secret");
  ASSERT_EQ(::symlink(target.c_str(), (root() / "real/link.txt").c_str()), 0);
  fs::create_directories(root() / "checkout/docs");
  ASSERT_EQ(::symlink("../../real", (root() / "checkout/docs/shared").c_str()), 0);
  ASSERT_EQ(::symlink("missing.txt", (root() / "dangling").c_str()), 0);
  // The refusal says what to do: name the target, resolved against the link's folder when the
  // link is relative. A link named directly, to a file or a folder, is refused the same way.
  const auto refused = [](const fs::path& link, const fs::path& to) {
    return "Symlink import is disabled: " + link.string() + "; scan the link's target (" +
           to.string() + ") by its own path, or remove the link.";
  };
  // The system follows a link whose path ends in a slash, so the entry with two slashes would look
  // like a plain folder if inspected as given. The dangling link is refused as a link, not
  // reported as missing.
  const struct {
    fs::path input;
    std::string refusal;
  } links[] = {
      {root() / "real", refused(root() / "real/link.txt", target)},
      {root() / "checkout", refused(root() / "checkout/docs/shared", root() / "real")},
      {root() / "real/link.txt", refused(root() / "real/link.txt", target)},
      {root() / "checkout/docs/shared", refused(root() / "checkout/docs/shared", root() / "real")},
      {root().string() + "/checkout/docs/shared//",
       refused(root() / "checkout/docs/shared", root() / "real")},
      {root() / "dangling", refused(root() / "dangling", root() / "missing.txt")},
  };
  for (const auto& link : links) {
    EXPECT_EQ(ErrorText(import_evidence({link.input}, 0, 0)), link.refusal) << link.input;
  }

  fs::create_directories(root() / "pipes");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // the importer has to turn it away without a blocking open.
  ASSERT_EQ(::mkfifo((root() / "pipes/fifo").c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorText(import_evidence({root() / "pipes"}, 0, 0)),
            "Evidence must be a regular file: " + (root() / "pipes/fifo").string());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  EXPECT_EQ(ErrorText(import_evidence({root() / "missing"}, 0, 0)),
            "Cannot inspect " + (root() / "missing").string() +
                ": No such file or directory (os error 2)");
}

TEST_F(EvidenceImportIntegrationTest, NestingLimit) {
  fs::path deep = "top";
  // top is level 1 and d1 to d11 bring the depth to 12, so twelve.txt lies in the deepest folder
  // allowed; d12 below makes 13.
  for (int i = 1; i < 12; ++i) deep /= "d" + std::to_string(i);
  write(deep / "twelve.txt", "twelve levels down");
  auto ok = import_evidence({root() / "top"}, 0, 0);
  ASSERT_OK(ok);
  EXPECT_EQ(ok->size(), 1u);

  write(deep / "d12" / "thirteen.txt", "too deep");
  EXPECT_EQ(ErrorText(import_evidence({root() / "top"}, 0, 0)),
            "Directory nesting exceeds 12 levels");
}

TEST_F(EvidenceImportIntegrationTest, EmptyInputsAndExistingReviewLimits) {
  fs::create_directories(root() / "empty");
  write("zips/none.zip", tallyport::testing::build_zip({}));
  EXPECT_EQ(ErrorText(import_evidence({}, 0, 0)), "No importable evidence files found");
  EXPECT_EQ(ErrorText(import_evidence({root() / "empty"}, 0, 0)),
            "No importable evidence files found");
  EXPECT_EQ(ErrorText(import_evidence({root() / "zips"}, 0, 0)),
            "No importable evidence files found");

  fs::path file = write("a.txt", "x");
  // A review already above a limit is refused outright; one exactly at it fails on the new file
  // instead, with 200 + 1 sources or 20971520 + 1 bytes. The last call reaches both limits
  // exactly, 199 + 1 and 20971519 + 1, and passes.
  EXPECT_EQ(ErrorText(import_evidence({file}, 201, 0)), "Existing review exceeds input limits");
  EXPECT_EQ(ErrorText(import_evidence({file}, 0, 20971521)),
            "Existing review exceeds input limits");
  EXPECT_EQ(ErrorText(import_evidence({file}, 200, 0)), "Evidence import exceeds 200 sources");
  EXPECT_EQ(ErrorText(import_evidence({file}, 0, 20971520)),
            "Expanded evidence exceeds the remaining 20 MiB review budget");
  EXPECT_OK(import_evidence({file}, 199, 20971519));
}

TEST_F(EvidenceImportIntegrationTest, FileSizeLimits) {
  fs::path exact = write("exact.txt", std::string(20971520, 'a'));
  EXPECT_OK(import_evidence({exact}, 0, 0));
  fs::path over = write("over.txt", std::string(20971521, 'a'));
  EXPECT_EQ(ErrorText(import_evidence({over}, 0, 0)),
            "Evidence file exceeds 20 MiB: " + over.string());
  // Four 20 MiB files exceed the 64 MiB read for one import.
  fs::path big = write("big.bin", "hello" + std::string(20971515, '\0'));
  // The repeated path counts each time: three reads make 62914560 bytes, within 67108864, and the
  // fourth makes 83886080.
  EXPECT_EQ(ErrorText(import_evidence({big, big, big, big}, 0, 0)),
            "Evidence exceeds the remaining input byte limit");
}

TEST_F(EvidenceImportIntegrationTest, DirectoryEntryBudget) {
  // The folder takes one entry and each of its files one more: 3,199 files fit exactly.
  std::string empty_zip = tallyport::testing::build_zip({});
  fs::create_directories(root() / "many");
  // Archives without members use up entries but give no sources, which keeps the 200-source limit
  // out of the way. "No importable" here means the walk got through all 3200 entries.
  for (int i = 0; i < 3199; ++i) write(fs::path("many") / (std::to_string(i) + ".zip"), empty_zip);
  EXPECT_EQ(ErrorText(import_evidence({root() / "many"}, 0, 0)),
            "No importable evidence files found");
  write("many/one-more.zip", empty_zip);
  EXPECT_EQ(ErrorText(import_evidence({root() / "many"}, 0, 0)),
            "Directory exceeds the remaining entry budget");
}

TEST_F(EvidenceImportIntegrationTest, OneFailureDropsEverything) {
  write("five/1.txt", "one");
  write("five/2.txt", "two");
  write("five/3.txt", "");
  write("five/4.txt", "four");
  write("five/5.txt", "five");
  EXPECT_EQ(ErrorText(import_evidence({root() / "five"}, 0, 0)),
            "No extractable evidence in five/3.txt; remove the file from the folder, or name "
            "the folder's other files one by one.");
}

// One file of a folder that ends its import is named among the others, and one without text
// says how to import the rest; a file named itself, or an archive's member, needs no way round.
TEST_F(EvidenceImportIntegrationTest, AFolderImportRefusedForOneFileNamesIt) {
  const std::string way_on =
      "; remove the file from the folder, or name the folder's other files one by one.";
  // Offsets count from zero: the header line takes bytes 0 to 14, "caf" 15 to 17, and the bad byte
  // is 18. Code unit 0 is counted after the byte order mark, where 00 DC is the lone low surrogate
  // U+DC00. Strings with NUL bytes pass their length, or they would end at the first NUL.
  const struct {
    std::string name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"b.csv", "type,indicator\ncaf\xE9\n",
       "Structured evidence must be UTF-8 or BOM-marked UTF-16 in logs/b.csv: invalid UTF-8 "
       "sequence at byte 18"},
      {"b.json", std::string("{\"a\":\0}", 7),
       "Structured evidence contains NUL bytes in logs/b.json"},
      {"b.txt", "\xFF\xFE\x61", "Truncated UTF-16 evidence in logs/b.txt"},
      {"b.txt", std::string("\xFF\xFE\x00\xDC\x61\x00", 6),
       "Invalid UTF-16 evidence in logs/b.txt: unpaired surrogate at code unit 0"},
      {"b.txt", "", "No extractable evidence in logs/b.txt" + way_on},
      {"b.log", "\xEF\xBB\xBF", "No extractable evidence in logs/b.log" + way_on},
      {"b.zip", tallyport::testing::build_zip({{.name = "inner/empty.txt", .data = ""}}),
       "No extractable evidence in logs/b.zip!inner/empty.txt"},
  };
  for (const auto& c : cases) {
    // The bad file's name changes from case to case, so a leftover b.csv would sort first and fail
    // the later cases with its own error.
    fs::remove_all(root() / "logs");
    write("logs/a.txt", "198.51.100.7");
    write("logs/" + c.name, c.bytes);
    write("logs/c.txt", "203.0.113.9");
    EXPECT_EQ(ErrorText(import_evidence({root() / "logs"}, 0, 0)), c.error) << c.name;
  }
  write("alone.txt", "");
  EXPECT_EQ(ErrorText(import_evidence({root() / "alone.txt"}, 0, 0)),
            "No extractable evidence in alone.txt");
}

TEST_F(EvidenceImportIntegrationTest, InvalidUtf8InPathsIsReplaced) {
  // 0xE9 by itself is not valid UTF-8, though a file name may hold it. The file still opens; the
  // name it is reported under gets U+FFFD, written EF BF BD.
  write("caf\xE9.txt", "latin-1 name");
  auto sources = import_evidence({root() / "caf\xE9.txt"}, 0, 0);
  ASSERT_OK(sources);
  EXPECT_EQ(names(*sources)[0], "caf\xEF\xBF\xBD.txt");
}

}  // namespace
}  // namespace tallyport::evidence
