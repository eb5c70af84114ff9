/*
 * Checks how extract_pdf_text, ocr_image and run_extractor_text start outside programs and treat
 * their output, first with shell scripts in place of the tools, then with the installed ones. A
 * PDF goes to pdftotext; when the text that comes back is blank, pdftoppm renders pages and
 * tesseract reads them one by one. Both fixtures pass options_ to the calls and check after each
 * test that the temporary directory is empty, whether the call succeeded or not.
 */
#include "evidence/external_tools.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::evidence {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tallyport::testing::ErrorText;

// A file that cannot be opened reads as an empty string, so args_of() gives "" for a tool that
// never ran.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fake tools on a test PATH; every call's temporary files go into `temp_`, which each test
// checks is empty afterwards.
class ExternalToolsIntegrationTest : public ::testing::Test {
 protected:
  // Tools are looked up only in tools_, so one a test did not write counts as missing even where
  // it is installed.
  void SetUp() override {
    options_.temp_directory = temp_.path();
    options_.search_path = tools_.path().string();
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(temp_.path())) << "temporary files left behind";
  }
  // Each fake tool also records its arguments, one per line, in <name>.args.
  void tool(const std::string& name, const std::string& script) {
    // The ">" in the script empties the .args file on every run, so it holds the last call only.
    // Writing a tool again under the same name replaces its script.
    fs::path path = tools_.path() / name;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/" << name
                        << ".args\"\n"
                        << script << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string args_of(const std::string& name) {
    return read_file(tools_.path() / (name + ".args"));
  }

  tallyport::testing::ScratchDir tools_{"tallyport-tools-"};
  tallyport::testing::ScratchDir temp_{"tallyport-temp-"};
  ExtractorOptions options_;
};

TEST_F(ExternalToolsIntegrationTest, PdfTextLayerIsReturnedAsItCame) {
  tool("pdftotext", "cat \"$2\" > /dev/null; printf '  evil.example\\n\\n'");
  auto text = extract_pdf_text("%PDF-1.4 body", options_);
  ASSERT_OK(text);
  EXPECT_EQ(*text, "  evil.example\n\n");
  std::string args = args_of("pdftotext");
  EXPECT_TRUE(args.starts_with("-layout\n" + temp_.path().string() + "/tallyport-"));
  EXPECT_TRUE(args.ends_with(".pdf\n-\n"));
}

TEST_F(ExternalToolsIntegrationTest, BlankTextLayerIsRecognisedPageByPage) {
  tool("pdftotext", "printf ' \\n\\f'");
  // Twelve pages, written with the prefix that is the last argument.
  tool("pdftoppm", "for i in 12 11 10 09 08 07 06 05 04 03 02 01; do : > \"$9-$i.png\"; done");
  tool("tesseract", "name=${1##*/}; printf 'text of %s\\n' \"$name\"");
  auto text = extract_pdf_text("%PDF-1.7", options_);
  ASSERT_OK(text);
  std::string expected;
  // The script makes the files in descending order and two more than asked for, so the expected
  // text shows pages sorted and cut at ten. File names are padded (01), page labels are not.
  for (int page = 1; page <= 10; ++page) {
    expected += fmt::format("Page {}:\ntext of tallyport-page-{:02}.png\n", page, page);
  }
  EXPECT_EQ(*text, expected);
  std::string args = args_of("pdftoppm");
  EXPECT_TRUE(args.starts_with("-f\n1\n-l\n10\n-scale-to\n1400\n-png\n")) << args;
  EXPECT_TRUE(args.ends_with("/tallyport-page\n")) << args;
  EXPECT_TRUE(args_of("tesseract").ends_with("-10.png\nstdout\n"));
}

TEST_F(ExternalToolsIntegrationTest, ImageSuffixFollowsTypeName) {
  // Prints the extension of the file it is handed, which is how the loop sees the suffix chosen.
  tool("tesseract", "printf '%s' \"${1##*.}\"");
  struct Case {
    const char* type_name;
    const char* suffix;
  };
  for (Case c : {Case{"scan.jpeg", "jpg"}, Case{"a.tif", "tiff"}, Case{"a.tiff", "tiff"},
                 Case{"x.png", "png"}, Case{"y.bmp", "bmp"}, Case{"z.jpg", "jpg"}}) {
    auto text = ocr_image("image bytes", c.type_name, options_);
    ASSERT_OK(text);
    EXPECT_EQ(*text, c.suffix) << c.type_name;
  }
}

TEST_F(ExternalToolsIntegrationTest, FailuresOfTheTools) {
  // What a failing tool printed is dropped. In latin1, octal 351 is the byte 0xE9 at offset 3.
  // "exec" puts sleep in place of the shell, so stopping the tool's process leaves no sleep
  // behind. flood writes 20 MiB and one byte and then stays alive, so it does not end by itself in
  // time.
  tool("fails", "echo 'evil.example'; exit 1");
  tool("latin1", "printf 'caf\\351'");
  tool("slow", "exec sleep 30");
  tool("flood", "head -c 20971521 /dev/zero | tr '\\0' a; exec sleep 30");
  EXPECT_EQ(ErrorText(run_extractor_text("fails", {}, options_)),
            "fails could not extract this file");
  EXPECT_EQ(ErrorText(run_extractor_text("latin1", {}, options_)),
            "Extractor returned non-UTF-8 text: invalid UTF-8 sequence at byte 3");
  // Only the tools that never finish meet the short deadline: on a loaded machine a quick
  // tool's shell alone can take longer than it.
  options_.deadline = 300ms;
  auto start = std::chrono::steady_clock::now();
  // The message is fixed text: it says 20 seconds even with the 300 ms deadline. Returning within
  // 3 seconds, when the script sleeps for 30, shows that the tool was not waited for.
  EXPECT_EQ(ErrorText(run_extractor_text("slow", {}, options_)),
            "slow exceeded its 20 MiB output or 20-second time limit");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(ErrorText(run_extractor_text("flood", {}, options_)),
            "flood exceeded its 20 MiB output or 20-second time limit");
}

TEST_F(ExternalToolsIntegrationTest, MissingToolsAndBadSignatures) {
  EXPECT_EQ(ErrorText(extract_pdf_text("%PDF-1.4", options_)),
            "pdftotext is required for this evidence type: No such file or directory (os error 2)");
  EXPECT_EQ(ErrorText(ocr_image("png", "a.png", options_)),
            "tesseract is required for this evidence type: No such file or directory (os error 2)");
  // The signature must be at byte 0 and include the hyphen. No tool exists yet at this point, so
  // getting this error shows the check comes before pdftotext is started.
  EXPECT_EQ(ErrorText(extract_pdf_text("%PDF", options_)), "Invalid PDF signature");
  EXPECT_EQ(ErrorText(extract_pdf_text("<html>%PDF-1.4", options_)), "Invalid PDF signature");
  // A failing text layer is not replaced by recognition.
  tool("pdftotext", "exit 2");
  tool("pdftoppm", "exit 0");
  EXPECT_EQ(ErrorText(extract_pdf_text("%PDF-1.4", options_)),
            "pdftotext could not extract this file");
  tool("pdftotext", "printf ' '");
  tool("pdftoppm", "exit 1");
  EXPECT_EQ(ErrorText(extract_pdf_text("%PDF-1.4", options_)),
            "pdftoppm could not extract this file");
}

class RealToolsIntegrationTest : public ::testing::Test {
 protected:
  // tesseract's OpenMP threads spin for seconds on a loaded machine; one thread keeps
  // each run well inside its deadline.
  static void SetUpTestSuite() { ::setenv("OMP_THREAD_LIMIT", "1", 0); }
  void SetUp() override { options_.temp_directory = temp_.path(); }
  void TearDown() override { EXPECT_TRUE(fs::is_empty(temp_.path())); }
  static std::string fixture(const char* name) {
    // A missing fixture gives an empty string, which extract_pdf_text then refuses as an invalid
    // signature.
    return read_file(fs::path(TALLYPORT_SOURCE_DIR) / "tests/fixtures/evidence" / name);
  }
  tallyport::testing::ScratchDir temp_{"tallyport-real-"};
  ExtractorOptions options_;
};

TEST_F(RealToolsIntegrationTest, PdftotextReadsTheTextLayer) {
  auto text = extract_pdf_text(fixture("text-layer.pdf"), options_);
  ASSERT_OK(text);
  EXPECT_NE(text->find("Beacon to evil.example at 203.0.113.9"), std::string::npos) << *text;
}

TEST_F(RealToolsIntegrationTest, TesseractReadsAnImage) {
  auto text = ocr_image(fixture("scan.png"), "scan.png", options_);
  ASSERT_OK(text);
  EXPECT_NE(text->find("evil.example"), std::string::npos) << *text;
}

TEST_F(RealToolsIntegrationTest, ScannedPdfIsRenderedAndRecognised) {
  auto text = extract_pdf_text(fixture("scan.pdf"), options_);
  ASSERT_OK(text);
  // The "Page 1:" label is added on the recognition path, so it shows that the text did not come
  // from pdftotext.
  EXPECT_TRUE(text->starts_with("Page 1:\n")) << *text;
  EXPECT_NE(text->find("203.0.113.9"), std::string::npos) << *text;
}

}  // namespace
}  // namespace tallyport::evidence
