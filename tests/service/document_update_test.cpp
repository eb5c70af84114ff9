/*
 * Runs the read-then-change update of a document while a simulated other program replaces,
 * rewrites or removes the file in between. The fixture's helper supplies both steps: the first
 * reads the text, the second stages a changed version, and the function under test decides whether
 * that version is committed. An update onto the same file must end in a conflict if the file
 * changed at either moment, while an update into a copy only needs the read to have been
 * undisturbed. Failures of either step must come back as they are.
 */
#include "service/document_update.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "support/file_bytes.h"
#include "support/file_writer_fakes.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::service {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::ErrorText;
using tallyport::testing::leftovers;
using tallyport::testing::read_file;
using tallyport::testing::write_file;

class DocumentUpdateIntegrationTest : public ::testing::Test {
 protected:
  fs::path at(const char* name) const { return dir_ / name; }

  // Updates "doc" into `target`: reads it, then stages its text with " changed" appended.
  // `after_read` and `while_changing` act as another program would at those moments.
  base::Status update(const fs::path& target, const std::function<void()>& after_read,
                      const std::function<void()>& while_changing) {
    // Both callbacks share this string by reference: the first fills it and the second appends to
    // it, so the result is only right if reading runs before staging.
    std::string text;
    return update_document_file(
        at("doc"), target,
        [&]() -> base::Status {
          TP_TRY_ASSIGN(text, read_document_text(at("doc")));
          if (after_read) after_read();
          return base::Ok{};
        },
        [&]() -> base::Result<StagedDocument> {
          if (while_changing) while_changing();
          // The text is only staged here and not committed, which leaves room for a last look at
          // the original before the target is replaced.
          return stage_document_text(
              target, [&](base::json::Sink& sink) { return sink.write(text + " changed"); });
        });
  }

  tallyport::testing::ScratchDir dir_{"tallyport-update-test-"};
};

TEST_F(DocumentUpdateIntegrationTest, AnotherProgramsChangeIsNeverLost) {
  const std::string changed = "The review " + at("doc").native() +
                              " was changed by another program while this command ran; run the "
                              "command again";
  // Another program replaces the file, as this program's writers do, or rewrites it in place.
  const auto replace = [&] { ASSERT_OK(base::write_file_replacing(at("doc"), "theirs")); };
  const auto rewrite = [&] { write_file(at("doc"), "theirs, in place"); };
  const auto remove = [&] { fs::remove(at("doc")); };
  const struct {
    const char* name;
    const char* target;
    std::function<void()> after_read;
    std::function<void()> while_changing;
    std::string error;  // empty for success
    std::string doc;    // "doc" afterwards; empty when absent
    std::string copy;   // "copy" afterwards; empty when absent
  } cases[] = {
      {"in place", "doc", {}, {}, "", "mine changed\n", ""},
      {"in place, replaced after the read", "doc", replace, {}, changed, "theirs", ""},
      {"in place, rewritten after the read", "doc", rewrite, {}, changed, "theirs, in place", ""},
      {"in place, replaced while changing", "doc", {}, replace, changed, "theirs", ""},
      {"in place, removed while changing", "doc", {}, remove, changed, "", ""},
      {"through a link, replaced while changing", "link", {}, replace, changed, "theirs", ""},
      {"into a copy", "copy", {}, {}, "", "mine", "mine changed\n"},
      {"into a copy, replaced after the read", "copy", replace, {}, changed, "theirs", ""},
      // What was read was whole and unchanged; the copy is of that.
      {"into a copy, replaced while changing", "copy", {}, replace, "", "theirs", "mine changed\n"},
  };
  // The link's target is relative to the folder the link is in, so it means the scratch "doc". An
  // update through it changes the original, and must therefore be treated like one in place.
  fs::create_symlink("doc", at("link"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a fresh original and no copy, whatever the case before left behind.
    // Removing an absent copy is not an error.
    write_file(at("doc"), "mine");
    fs::remove(at("copy"));
    const base::Status updated = update(at(c.target), c.after_read, c.while_changing);
    EXPECT_EQ(ErrorText(updated), c.error.empty() ? "<no error>" : c.error);
    if (!updated) {
      // Callers can tell a conflict from other failures by its kind, without comparing the text.
      EXPECT_EQ(updated.error().kind(), base::ErrorKind::conflict);
    }
    // In the case where the original was removed, this also checks that the update does not bring
    // it back.
    EXPECT_EQ(fs::exists(at("doc")) ? read_file(at("doc")) : "", c.doc);
    EXPECT_EQ(fs::exists(at("copy")) ? read_file(at("copy")) : "", c.copy);
    EXPECT_TRUE(leftovers(dir_.path()).empty());
  }
}

TEST_F(DocumentUpdateIntegrationTest, FailuresOfReadingAndChangingAreTheResult) {
  // Nothing has been written yet, so the reading step fails first, and its message comes back
  // without added context.
  EXPECT_EQ(ErrorText(update(at("doc"), {}, {})),
            "Open " + at("doc").native() + ": No such file or directory (os error 2)");
  write_file(at("doc"), "mine");
  bool changed = false;
  base::Status read_failed = update_document_file(
      at("doc"), at("doc"), [] { return base::Status(base::Error("unreadable")); },
      [&]() -> base::Result<StagedDocument> {
        changed = true;
        return base::Error("not reached");
      });
  EXPECT_EQ(ErrorText(read_failed), "unreadable");
  // After a failed read the second step must not run, since it would work on text that was never
  // loaded.
  EXPECT_FALSE(changed);
  base::Status change_failed = update_document_file(
      at("doc"), at("doc"), [] { return base::Status(base::Ok{}); },
      []() -> base::Result<StagedDocument> { return base::Error("refused"); });
  EXPECT_EQ(ErrorText(change_failed), "refused");
  // Neither failure may touch the document, so it still holds the text from before both attempts.
  EXPECT_EQ(read_file(at("doc")), "mine");
}

}  // namespace
}  // namespace tallyport::service
