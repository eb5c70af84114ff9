#pragma once

// A run's two texts held in pieces: its compact text (members in declaration order), which the
// workflow row stores and whose SHA-256 is the run's digest, and its value text (keys of every
// object in byte order), which the content hash of a save covers and the workflow detail sends.
// Each text is its fixed parts, its `as_of` and blocks of consecutive indicators and of
// consecutive lifecycles, so that a review that changes the time and a few indicators writes
// those pieces again and shares the rest with the run's state before it. Joined, the pieces are
// byte for byte the texts the record's writers give.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "base/executor.h"
#include "base/mutex.h"
#include "workflow/records/workflow_run.h"

namespace tallyport::server {

// A text held by several states, answers and tasks at once without a copy: a string no one
// changes once it is shared (not model::SharedText, the records' own interned text).
using SharedString = std::shared_ptr<const std::string>;

enum class RunTextForm { compact, value };

class RunTextDraft;

class RunTextPieces {
 public:
  // Indicators and lifecycles a block holds: a block is a few tens of kilobytes.
  static constexpr std::size_t kIndicatorsPerBlock = 64;
  static constexpr std::size_t kLifecyclesPerBlock = 256;

  // Both texts of `run`, the blocks written on `executor`'s workers.
  static std::shared_ptr<const RunTextPieces> render(const workflow::WorkflowRun& run,
                                                     base::Executor& executor);

  // Where the texts hold two quoted texts, piece by piece (RunTextDraft::find).
  struct Places {
    // (piece, offset) pairs, per form, compact first.
    std::vector<std::pair<std::size_t, std::size_t>> first[2];
    std::vector<std::pair<std::size_t, std::size_t>> second[2];
  };

  // The pieces of `run`, which differs from the run these pieces were made of in its `as_of`
  // and in the decisions and lifecycles of the indicators at `changed` (indices into its
  // indicators) alone. None when `run` holds another number of indicators or lifecycles, or
  // lifecycles other than those the blocks begin with: it is then written whole. The pieces
  // left as they were are the same texts.
  std::shared_ptr<const RunTextPieces> patched(const workflow::WorkflowRun& run,
                                               const std::vector<std::size_t>& changed,
                                               base::Executor& executor) const;

  const std::vector<SharedString>& pieces(RunTextForm form) const { return of(form).pieces; }
  std::size_t size(RunTextForm form) const { return of(form).size; }
  // Lower-case hex SHA-256 of `before`, the joined text and `after`. The digest's states at the
  // boundaries of the pieces are kept: taken again after the same `before`, the digest goes on
  // from the state after the last piece, and for the pieces `patched` made of these, from the
  // state before their first piece that differs.
  std::string sha256_hex(RunTextForm form, std::string_view before = {},
                         std::string_view after = {}) const;
  // How many pieces the form's last digest fed in; those before came from the states kept.
  std::size_t hashed_pieces(RunTextForm form) const;
  // The joined text appended to `out`.
  void append(RunTextForm form, std::string& out) const;

 private:
  // One form's pieces, constant once published, writable in a draft.
  template <typename Text>
  struct FormOf {
    std::vector<std::shared_ptr<Text>> pieces;
    std::size_t size = 0;
    std::size_t as_of = 0;             // the piece of the `as_of` value
    std::size_t first_indicators = 0;  // the first indicator block
    std::size_t first_lifecycles = 0;  // the first lifecycle block
  };
  using Form = FormOf<const std::string>;
  friend struct RunTextBuilder;
  friend class RunTextDraft;
  const Form& of(RunTextForm form) const {
    return form == RunTextForm::compact ? compact_ : value_;
  }

  // The digest's states after a text `before` (known by its own digest) and then before each
  // piece, the last one after all of them.
  struct HashStates {
    std::array<unsigned char, 32> before{};
    std::vector<std::shared_ptr<const base::Sha256>> states;
  };
  // The states of one form, made by the first digest; until then those of the pieces these were
  // patched from, with the first piece that differs from them.
  struct HashSlot {
    HashSlot() = default;
    HashSlot(std::shared_ptr<HashSlot> older, std::size_t changed)
        : base(std::move(older)), first_changed(changed) {}
    base::Mutex mutex;
    std::shared_ptr<const HashStates> states GUARDED_BY(mutex);
    std::shared_ptr<HashSlot> base GUARDED_BY(mutex);
    std::size_t first_changed GUARDED_BY(mutex) = 0;
    std::size_t hashed GUARDED_BY(mutex) = 0;
  };
  static std::shared_ptr<HashSlot> new_slot() { return std::make_shared<HashSlot>(); }
  HashSlot& slot(RunTextForm form) const { return *hashes_[form == RunTextForm::compact ? 0 : 1]; }

  Form compact_;
  Form value_;
  std::shared_ptr<HashSlot> hashes_[2] = {new_slot(), new_slot()};
  std::size_t indicators_ = 0;
  std::size_t lifecycles_ = 0;
  // The key of the first lifecycle of each lifecycle block.
  std::vector<std::string> lifecycle_first_;
};

// Both texts of a run in pieces that one owner holds before anyone else is given them, so that
// it may still change their bytes in place; published, they are RunTextPieces and constant.
class RunTextDraft {
 public:
  // Both texts of `run`, the blocks written on `executor`'s workers.
  static RunTextDraft render(const workflow::WorkflowRun& run, base::Executor& executor);

  // The places of `first` and those of `second` in each form, found on `executor`'s workers.
  // None unless each form holds exactly `first_count` of the one and `second_count` of the
  // other.
  std::optional<RunTextPieces::Places> find(std::string_view first, std::string_view second,
                                            std::size_t first_count, std::size_t second_count,
                                            base::Executor& executor) const;
  // Writes `first` and `second`, each of the length of the text found there, at their places,
  // and where given at the same places of `joined`, the compact text joined.
  void rewrite(const RunTextPieces::Places& places, std::string_view first, std::string_view second,
               std::string* joined);

  std::size_t size(RunTextForm form) const { return of(form).size; }
  // The joined text appended to `out`.
  void append(RunTextForm form, std::string& out) const;

  // The pieces as they stand, constant from now on; the draft is used up.
  std::shared_ptr<const RunTextPieces> publish() &&;

 private:
  friend class RunTextPieces;
  using Form = RunTextPieces::FormOf<std::string>;
  const Form& of(RunTextForm form) const {
    return form == RunTextForm::compact ? compact_ : value_;
  }

  Form compact_;
  Form value_;
  std::size_t indicators_ = 0;
  std::size_t lifecycles_ = 0;
  std::vector<std::string> lifecycle_first_;
};

// The compact text of one state of a run in one buffer, as the row's UPDATE binds it: made again
// in place from the pieces of the next state, moving the bytes the pieces share, while no one
// else holds the buffer.
class JoinedRunText {
 public:
  // The compact text of `pieces`. Where the buffer holds the text of pieces of the same layout
  // and nothing else holds it, the pieces the two share stay and only the others are written.
  SharedString of(const std::shared_ptr<const RunTextPieces>& pieces);
  // The joined compact text of `pieces` made elsewhere, held from now on as if `of` had made it.
  void adopt(std::shared_ptr<std::string> text, std::shared_ptr<const RunTextPieces> pieces);
  // The buffer's size in memory.
  std::size_t bytes() const { return text_ ? text_->capacity() : 0; }
  void clear() {
    text_.reset();
    holds_.reset();
    offsets_.clear();
  }

 private:
  std::shared_ptr<std::string> text_;
  // The pieces whose compact text the buffer holds, and where each piece begins in it.
  std::shared_ptr<const RunTextPieces> holds_;
  std::vector<std::size_t> offsets_;
};

}  // namespace tallyport::server
