#include "server/workflows/run_text_pieces.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "model/json_record.h"
#include "server/workflows/team_workflow_fixture.h"

namespace tallyport::server {
namespace {

using testing::indicator_ids;
using testing::prepared_run;

std::string joined(const RunTextPieces& pieces, RunTextForm form) {
  std::string out;
  pieces.append(form, out);
  return out;
}

// The pieces joined are the texts the record's own writers give, in both forms.
void expect_texts_of(const RunTextPieces& pieces, const workflow::WorkflowRun& run) {
  const std::string compact = model::to_compact(run);
  EXPECT_EQ(joined(pieces, RunTextForm::compact), compact);
  EXPECT_EQ(joined(pieces, RunTextForm::value), model::to_value_compact(run));
  EXPECT_EQ(pieces.size(RunTextForm::compact), compact.size());
  EXPECT_EQ(pieces.sha256_hex(RunTextForm::compact), base::sha256_hex(compact));
}

// A run of `rows` addresses decided in part, then prepared again over a baseline-less previous
// run, so that it carries prior decisions, changes of every kind and inherited decisions.
workflow::WorkflowRun refreshed_run(int rows) {
  workflow::WorkflowRun first = prepared_run(workflow::testing::two_source_config(),
                                             workflow::testing::address_snapshots(rows));
  const auto ids = indicator_ids(first);
  std::vector<std::string> kept(ids.begin(), ids.begin() + ids.size() / 2);
  auto decided = workflow::apply_workflow_decisions(first, kept, model::DecisionState::keep, "seen",
                                                    tallyport::testing::test_executor());
  if (!decided) throw std::runtime_error(decided.error().to_string());
  auto next = workflow::prepare_workflow_run(
      workflow::testing::two_source_config(), workflow::testing::address_snapshots(rows / 2),
      &first, nullptr, "2025-03-02T08:00:00Z", tallyport::testing::test_executor());
  if (!next) throw std::runtime_error(next.error().to_string());
  return std::move(*next);
}

TEST(RunTextPiecesTest, JoinedPiecesAreTheRecordsTexts) {
  workflow::WorkflowRun empty = prepared_run(workflow::testing::two_source_config(),
                                             workflow::testing::snapshots("", "ioc,type\n"));
  ASSERT_TRUE(empty.review.indicators.empty());
  const workflow::WorkflowRun runs[] = {prepared_run(), empty, refreshed_run(1000)};
  for (const auto& run : runs) {
    expect_texts_of(*RunTextPieces::render(run, tallyport::testing::test_executor()), run);
  }
}

// A review writes again only the blocks it touched, at a block's first and last indicator and
// in the run's last, short block, and the texts are still the record's; the compact buffer is
// made again in place from the text of the state before, unless something else holds it.
TEST(RunTextPiecesTest, AReviewWritesTheChangedPiecesAgain) {
  base::Executor& executor = tallyport::testing::test_executor();
  workflow::WorkflowRun run = refreshed_run(1000);
  const auto ids = indicator_ids(run);
  ASSERT_GT(ids.size(), 3 * RunTextPieces::kIndicatorsPerBlock);
  const auto before = RunTextPieces::render(run, executor);
  JoinedRunText buffer;
  const SharedString first = buffer.of(before);
  const std::string text_before = *first;

  const std::vector<std::size_t> changed = {0, RunTextPieces::kIndicatorsPerBlock - 1,
                                            RunTextPieces::kIndicatorsPerBlock, ids.size() - 1};
  std::vector<std::string> named;
  for (const std::size_t i : changed) named.push_back(ids[i]);
  run.as_of = "2025-03-03T10:00:00.000Z";
  ASSERT_OK(workflow::apply_workflow_decisions(run, named, model::DecisionState::exclude,
                                               "a longer reason than before", executor));
  ASSERT_OK(workflow::renew_validity(run, {ids[1], ids.back()}, "still active", executor));
  std::vector<std::size_t> touched = changed;
  touched.push_back(1);
  const auto after = before->patched(run, touched, executor);
  ASSERT_NE(after, nullptr);
  expect_texts_of(*after, run);
  std::size_t shared = 0;
  for (std::size_t i = 0; i < after->pieces(RunTextForm::value).size(); ++i) {
    shared += after->pieces(RunTextForm::value)[i] == before->pieces(RunTextForm::value)[i];
  }
  EXPECT_GT(shared, after->pieces(RunTextForm::value).size() / 2);

  // `first` still holds the buffer: the new text is made in a buffer of its own.
  SharedString second = buffer.of(after);
  EXPECT_EQ(*first, text_before);
  EXPECT_EQ(*second, model::to_compact(run));
  // Once nothing else holds it, the next state's text is made in that same buffer.
  const std::string* place = second.get();
  second.reset();
  run.as_of = "2025-03-03T11:00:00.000Z";
  ASSERT_OK(
      workflow::apply_workflow_decisions(run, {ids[2]}, model::DecisionState::keep, "x", executor));
  const auto third = after->patched(run, {2}, executor);
  ASSERT_NE(third, nullptr);
  const SharedString again = buffer.of(third);
  EXPECT_EQ(again.get(), place);
  EXPECT_EQ(*again, model::to_compact(run));
}

// The digests after decisions at the first, a middle and the last indicator, after several
// patches between two digests and after a changed beginning are those of the whole texts; each
// restarts at its first changed piece, so the later the change, the fewer pieces are fed in.
TEST(RunTextPiecesTest, TheDigestRestartsAtTheFirstChangedPiece) {
  base::Executor& executor = tallyport::testing::test_executor();
  workflow::WorkflowRun run = refreshed_run(1000);
  const auto ids = indicator_ids(run);
  ASSERT_GT(ids.size(), 6 * RunTextPieces::kIndicatorsPerBlock);
  constexpr std::string_view kBefore = "{\"config\":{},\"run\":";
  const auto expect_digests = [&](const RunTextPieces& pieces) {
    EXPECT_EQ(pieces.sha256_hex(RunTextForm::compact), base::sha256_hex(model::to_compact(run)));
    EXPECT_EQ(pieces.sha256_hex(RunTextForm::value, kBefore, "}"),
              base::sha256_hex(std::string(kBefore) + model::to_value_compact(run) + "}"));
  };
  auto pieces = RunTextPieces::render(run, executor);
  const std::size_t count = pieces->pieces(RunTextForm::compact).size();
  expect_digests(*pieces);
  EXPECT_EQ(pieces->hashed_pieces(RunTextForm::compact), count);
  // Taken again, nothing is fed in again.
  expect_digests(*pieces);
  EXPECT_EQ(pieces->hashed_pieces(RunTextForm::compact), 0u);

  // Decisions at the run's same time: the first changed piece is the indicator's block.
  std::vector<std::size_t> hashed;
  for (const std::size_t i : {std::size_t{0}, ids.size() / 2, ids.size() - 1}) {
    ASSERT_OK(workflow::apply_workflow_decisions(run, {ids[i]}, model::DecisionState::exclude,
                                                 "checked " + std::to_string(i), executor));
    pieces = pieces->patched(run, {i}, executor);
    ASSERT_NE(pieces, nullptr);
    expect_digests(*pieces);
    hashed.push_back(pieces->hashed_pieces(RunTextForm::compact));
  }
  EXPECT_LT(hashed[0], count);
  EXPECT_GT(hashed[0], hashed[1]);
  EXPECT_GT(hashed[1], hashed[2]);
  EXPECT_GT(hashed[2], 0u);

  // Several patches, one at a new time, before the next digest.
  run.as_of = "2025-03-04T10:00:00.000Z";
  ASSERT_OK(workflow::apply_workflow_decisions(run, {ids[3], ids[200]}, model::DecisionState::keep,
                                               "seen twice", executor));
  pieces = pieces->patched(run, {3, 200}, executor);
  ASSERT_OK(workflow::renew_validity(run, {ids[3], ids.back()}, "still active", executor));
  pieces = pieces->patched(run, {3, ids.size() - 1}, executor);
  ASSERT_OK(workflow::apply_workflow_decisions(run, {ids[100]}, model::DecisionState::needs_review,
                                               "", executor));
  pieces = pieces->patched(run, {100}, executor);
  ASSERT_NE(pieces, nullptr);
  expect_digests(*pieces);

  // Another beginning feeds every piece in.
  EXPECT_EQ(pieces->sha256_hex(RunTextForm::value, "[", "]"),
            base::sha256_hex("[" + model::to_value_compact(run) + "]"));
  EXPECT_EQ(pieces->hashed_pieces(RunTextForm::value), pieces->pieces(RunTextForm::value).size());
}

TEST(RunTextPiecesTest, ARunOfAnotherShapeIsWrittenWhole) {
  base::Executor& executor = tallyport::testing::test_executor();
  workflow::WorkflowRun run = refreshed_run(200);
  const auto pieces = RunTextPieces::render(run, executor);
  run.review.indicators.pop_back();
  EXPECT_EQ(pieces->patched(run, {0}, executor), nullptr);
}

}  // namespace
}  // namespace tallyport::server
