/*
 * Renders a run as JSON in two forms, compact and value, each a list of text pieces whose plain
 * concatenation is the whole document. A `RunTextDraft` is rendered first, may have its times
 * found and overwritten in place, and is then published as a `RunTextPieces`, whose texts are
 * shared and no longer written. `patched` derives the next state from a published one by making
 * new blocks for the changed indicators and sharing the rest. Each published form has a hash slot,
 * guarded by a mutex, that lets `sha256_hex` resume at the first differing piece. `JoinedRunText`
 * keeps the compact form as one contiguous string and edits that buffer in place when nobody else
 * holds it.
 */
#include "server/workflows/run_text_pieces.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/digest.h"
#include "base/parallel.h"
#include "model/json_codec.h"

namespace tallyport::server {

namespace json = base::json;
using workflow::Lifecycle;
using workflow::WorkflowRun;
using LifecycleMap = std::map<std::string, Lifecycle>;

namespace {

// The members of `rec` in the form's order: declaration order, or byte order of their keys.
template <typename T, typename Visit>
void for_each_member(const T& rec, RunTextForm form, Visit&& visit) {
  if (form == RunTextForm::compact) {
    T::fields(rec, [&](model::Field f, const auto& member) { visit(f.key, member); });
    return;
  }
  // Each wanted position takes its own pass over the members, and `i` counts declaration positions
  // until it meets `want`. The passes grow with the square of the member count, which stays small
  // because it is the number of declared fields, not of stored records.
  for (const std::size_t want : model::value_form_order<T>()) {
    std::size_t i = 0;
    T::fields(rec, [&](model::Field f, const auto& member) {
      if (i++ == want) visit(f.key, member);
    });
  }
}

// One member's value as the record's writer writes it in that form.
template <typename T>
void write_value(std::string& out, const T& member, RunTextForm form, base::Executor* executor) {
  json::JsonWriter w(out, json::JsonWriter::Style::compact);
  // The block functions pass no executor, since they already run as parallel jobs; the builder
  // passes one for the members it writes itself.
  if (executor != nullptr) w.write_long_arrays_in_parallel(*executor);
  if (form == RunTextForm::compact) {
    model::write_member(w, member);
  } else {
    model::write_value_member(w, member);
  }
}

// Rounds up, so a partly filled last block counts: with 4 per block, 9 items give (9 + 3) / 4 = 3
// blocks, 8 give 2 and none give 0.
std::size_t blocks_of(std::size_t count, std::size_t per_block) {
  return (count + per_block - 1) / per_block;
}

// A draft's piece, which its owner may still write in place (`RunTextDraft::rewrite`).
std::shared_ptr<std::string> writable(std::string text) {
  return std::make_shared<std::string>(std::move(text));
}
// A piece for a published state, which other states may come to share; being const, it cannot be
// written through any of them.
SharedString constant(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

template <typename Text>
void append_pieces(const std::vector<std::shared_ptr<Text>>& pieces, std::size_t size,
                   std::string& out) {
  // `size` has to be the sum of the pieces' lengths; it only makes room, so that appending a large
  // run does not regrow the buffer repeatedly.
  out.reserve(out.size() + size);
  for (const auto& piece : pieces) out += *piece;
}

// The offsets of `needle` in `text`.
void find_all(std::string_view text, std::string_view needle, std::size_t piece,
              std::vector<std::pair<std::size_t, std::size_t>>& out) {
  // The search goes on behind each hit, so hits never overlap. The needle must not be empty: the
  // search would then stay at one offset for ever, which is why `RunTextDraft::find` turns empty
  // texts away first.
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    out.emplace_back(piece, at);
  }
}

std::string indicator_block(const std::vector<model::Indicator>& indicators, std::size_t block,
                            RunTextForm form) {
  const std::size_t begin = block * RunTextPieces::kIndicatorsPerBlock;
  const std::size_t end = std::min(indicators.size(), begin + RunTextPieces::kIndicatorsPerBlock);
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    // The comma goes before an element and is left out only for the array's very first one. A
    // later block therefore starts with its own comma, and blocks join without any separator
    // between the pieces.
    if (i > 0) out += ',';
    write_value(out, indicators[i], form, nullptr);
  }
  return out;
}

// The block of the lifecycles from `first` on, the map's `index`-th entry.
std::string lifecycle_block(LifecycleMap::const_iterator first, LifecycleMap::const_iterator end,
                            std::size_t index, RunTextForm form) {
  std::string out;
  // `index` counts from the start of the whole map, not of the block, so that only the map's first
  // entry goes without a comma. The caller must pass the position that really belongs to `first`.
  for (std::size_t n = 0; n < RunTextPieces::kLifecyclesPerBlock && first != end;
       ++n, ++first, ++index) {
    if (index > 0) out += ',';
    json::append_quoted(out, first->first);
    out += ':';
    write_value(out, first->second, form, nullptr);
  }
  return out;
}

}  // namespace

// Writes one form: the fixed parts as they come, a piece of their own for the `as_of` value
// and, left empty for the blocks, the places of the indicator and lifecycle blocks.
struct RunTextBuilder {
  RunTextPieces::FormOf<std::string>& form;
  RunTextForm which;
  base::Executor& executor;
  std::size_t indicator_blocks;
  std::size_t lifecycle_blocks;
  // The text written since the last cut, not yet a piece.
  std::string current;

  // Ends the current piece. Cuts fall between JSON tokens, never inside a quoted string, which
  // lets `RunTextDraft::find` search each piece by itself.
  void cut() {
    form.pieces.push_back(writable(std::move(current)));
    current.clear();
  }
  // Adds null pointers, which `RunTextDraft::render` must fill before anything reads the pieces.
  // Making all the places now also means that the parallel jobs assign to existing elements and
  // never resize the vector.
  void places(std::size_t count) { form.pieces.resize(form.pieces.size() + count); }

  void key(bool& first, std::string_view name) {
    if (!first) current += ',';
    first = false;
    json::append_quoted(current, name);
    current += ':';
  }

  void review(const model::Review& review) {
    current += '{';
    bool first = true;
    for_each_member(review, which, [&](std::string_view name, const auto& member) {
      using M = std::decay_t<decltype(member)>;
      key(first, name);
      // The indicators are recognised by their type, so the review may have just one member of
      // this type; a second would overwrite `first_indicators`. With no indicators no place is
      // made, and the pieces around still join to `[]`.
      if constexpr (std::is_same_v<M, std::vector<model::Indicator>>) {
        current += '[';
        cut();
        form.first_indicators = form.pieces.size();
        places(indicator_blocks);
        current += ']';
      } else {
        write_value(current, member, which, &executor);
      }
    });
    current += '}';
  }

  void run(const WorkflowRun& run) {
    current += '{';
    bool first = true;
    for_each_member(run, which, [&](std::string_view name, const auto& member) {
      using M = std::decay_t<decltype(member)>;
      key(first, name);
      if constexpr (std::is_same_v<M, model::Review>) {
        review(member);
      } else if constexpr (std::is_same_v<M, LifecycleMap>) {
        current += '{';
        cut();
        form.first_lifecycles = form.pieces.size();
        places(lifecycle_blocks);
        current += '}';
      } else if constexpr (std::is_same_v<M, std::string>) {
        // Chosen by name, as other members may be strings too. With the value in a piece of its
        // own, `patched` can change the time by replacing that piece without rendering the fixed
        // text around it.
        if (name == "as_of") {
          cut();
          form.as_of = form.pieces.size();
          form.pieces.push_back(writable(json::quote(member)));
        } else {
          write_value(current, member, which, &executor);
        }
      } else {
        write_value(current, member, which, &executor);
      }
    });
    current += '}';
    cut();
  }
};

std::shared_ptr<const RunTextPieces> RunTextPieces::render(const WorkflowRun& run,
                                                           base::Executor& executor) {
  return RunTextDraft::render(run, executor).publish();
}

RunTextDraft RunTextDraft::render(const WorkflowRun& run, base::Executor& executor) {
  RunTextDraft draft;
  const auto& indicators = run.review.indicators;
  draft.indicators_ = indicators.size();
  draft.lifecycles_ = run.lifecycle.size();
  constexpr std::size_t kIndicatorsPerBlock = RunTextPieces::kIndicatorsPerBlock;
  constexpr std::size_t kLifecyclesPerBlock = RunTextPieces::kLifecyclesPerBlock;
  const std::size_t indicator_blocks = blocks_of(indicators.size(), kIndicatorsPerBlock);
  const std::size_t lifecycle_blocks = blocks_of(run.lifecycle.size(), kLifecyclesPerBlock);
  std::vector<LifecycleMap::const_iterator> lifecycle_starts;
  lifecycle_starts.reserve(lifecycle_blocks);
  std::size_t n = 0;
  // Walks the map once to note where each block starts, because map iterators cannot jump and
  // every job needs its own start. The first keys stay with the pieces, where `patched` uses them
  // to find the block of an id.
  for (auto it = run.lifecycle.begin(); it != run.lifecycle.end(); ++it, ++n) {
    if (n % kLifecyclesPerBlock == 0) {
      lifecycle_starts.push_back(it);
      draft.lifecycle_first_.push_back(it->first);
    }
  }
  for (RunTextForm which : {RunTextForm::compact, RunTextForm::value}) {
    Form& form = which == RunTextForm::compact ? draft.compact_ : draft.value_;
    RunTextBuilder{form, which, executor, indicator_blocks, lifecycle_blocks, {}}.run(run);
    // One job per block, indicators first and then lifecycles: with 3 indicator blocks, job 4
    // makes lifecycle block 1. Each job assigns a different element, so the jobs need no lock.
    base::for_each_index(executor, indicator_blocks + lifecycle_blocks, 1, [&](std::size_t b) {
      if (b < indicator_blocks) {
        form.pieces[form.first_indicators + b] = writable(indicator_block(indicators, b, which));
      } else {
        const std::size_t l = b - indicator_blocks;
        form.pieces[form.first_lifecycles + l] = writable(lifecycle_block(
            lifecycle_starts[l], run.lifecycle.end(), l * kLifecyclesPerBlock, which));
      }
    });
    // Summed only here, once the jobs have filled the places that were null until now.
    for (const auto& piece : form.pieces) form.size += piece->size();
  }
  return draft;
}

// Hands the same text buffers over as const pieces without copying them. It takes the draft as an
// rvalue because the draft's pieces are moved out, so it can neither be rewritten nor rendered
// from afterwards.
std::shared_ptr<const RunTextPieces> RunTextDraft::publish() && {
  auto made = std::make_shared<RunTextPieces>();
  for (RunTextForm which : {RunTextForm::compact, RunTextForm::value}) {
    Form& from = which == RunTextForm::compact ? compact_ : value_;
    RunTextPieces::Form& to = which == RunTextForm::compact ? made->compact_ : made->value_;
    to.pieces.reserve(from.pieces.size());
    for (auto& piece : from.pieces) to.pieces.push_back(std::move(piece));
    to.size = from.size;
    to.as_of = from.as_of;
    to.first_indicators = from.first_indicators;
    to.first_lifecycles = from.first_lifecycles;
  }
  made->indicators_ = indicators_;
  made->lifecycles_ = lifecycles_;
  made->lifecycle_first_ = std::move(lifecycle_first_);
  return made;
}

// Makes the pieces of `run` from these, given the positions of the changed indicators. Besides
// those and their lifecycles only `as_of` is renewed; every other member is carried over as text,
// so `changed` must be complete and the rest of the run must be as it was. Null means that these
// pieces do not fit the run: another number of indicators or lifecycles, a position out of range,
// or a block whose first key is gone.
std::shared_ptr<const RunTextPieces> RunTextPieces::patched(const WorkflowRun& run,
                                                            const std::vector<std::size_t>& changed,
                                                            base::Executor& executor) const {
  const auto& indicators = run.review.indicators;
  if (indicators.size() != indicators_ || run.lifecycle.size() != lifecycles_) return nullptr;
  // The blocks that hold a changed indicator or its lifecycle.
  std::vector<std::size_t> indicator_blocks;
  std::vector<std::size_t> lifecycle_blocks;
  for (const std::size_t i : changed) {
    if (i >= indicators.size()) return nullptr;
    indicator_blocks.push_back(i / kIndicatorsPerBlock);
    const std::string& id = indicators[i].id;
    // The block holding `id` is the one before the first block that starts after it. With blocks
    // starting at "a", "f" and "m", the id "g" finds "m" at 2 and so takes block 1. An id before
    // the first start belongs to no block.
    auto after = std::upper_bound(lifecycle_first_.begin(), lifecycle_first_.end(), id);
    if (after != lifecycle_first_.begin()) {
      lifecycle_blocks.push_back(static_cast<std::size_t>(after - lifecycle_first_.begin()) - 1);
    }
  }
  // Two changed indicators often share a block. Without removing duplicates, two jobs would assign
  // the same piece at the same time.
  for (auto* blocks : {&indicator_blocks, &lifecycle_blocks}) {
    std::sort(blocks->begin(), blocks->end());
    blocks->erase(std::unique(blocks->begin(), blocks->end()), blocks->end());
  }
  // Each lifecycle block begins where it began: the same keys, so the same entries.
  std::vector<LifecycleMap::const_iterator> starts;
  starts.reserve(lifecycle_blocks.size());
  for (const std::size_t l : lifecycle_blocks) {
    auto start = run.lifecycle.find(lifecycle_first_[l]);
    if (start == run.lifecycle.end()) return nullptr;
    starts.push_back(start);
  }
  // Copies the pointers, not the texts. The copy also starts out with this state's hash slots,
  // which are replaced further down for each form.
  auto made = std::make_shared<RunTextPieces>(*this);
  const std::size_t jobs = indicator_blocks.size() + lifecycle_blocks.size();
  for (RunTextForm which : {RunTextForm::compact, RunTextForm::value}) {
    Form& form = which == RunTextForm::compact ? made->compact_ : made->value_;
    const Form& old = of(which);
    form.pieces[form.as_of] = constant(json::quote(run.as_of));
    base::for_each_index(executor, jobs, 4, [&](std::size_t job) {
      if (job < indicator_blocks.size()) {
        const std::size_t b = indicator_blocks[job];
        form.pieces[form.first_indicators + b] = constant(indicator_block(indicators, b, which));
      } else {
        const std::size_t j = job - indicator_blocks.size();
        const std::size_t l = lifecycle_blocks[j];
        form.pieces[form.first_lifecycles + l] = constant(
            lifecycle_block(starts[j], run.lifecycle.end(), l * kLifecyclesPerBlock, which));
      }
    });
    form.size = 0;
    for (const auto& piece : form.pieces) form.size += piece->size();
    // The digest of the new pieces restarts where they first differ from these, from the states
    // of these or, while these have none, from those these would have restarted from.
    std::size_t first = form.pieces.size();
    // Compares the texts rather than the pointers, so a block rendered again to the same bytes
    // does not move the restart forward. `first` stays at the piece count when nothing differs.
    const auto differs = [&](std::size_t i) {
      if (*form.pieces[i] != *old.pieces[i]) first = std::min(first, i);
    };
    differs(form.as_of);
    for (const std::size_t b : indicator_blocks) differs(form.first_indicators + b);
    for (const std::size_t l : lifecycle_blocks) differs(form.first_lifecycles + l);
    HashSlot& mine = slot(which);
    std::shared_ptr<HashSlot> next;
    {
      base::MutexLock lock(mine.mutex);
      // Without states of its own but with a base, this state is skipped and the new one points
      // straight at that base, so unhashed states do not build up a chain. The smaller position is
      // then the right one: if these pieces differ from the base from 7 on and the new ones from
      // these from 9 on, only pieces 0 to 6 are common to all.
      if (mine.states || !mine.base) {
        next = std::make_shared<HashSlot>(which == RunTextForm::compact ? hashes_[0] : hashes_[1],
                                          first);
      } else {
        next = std::make_shared<HashSlot>(mine.base, std::min(first, mine.first_changed));
      }
    }
    made->hashes_[which == RunTextForm::compact ? 0 : 1] = std::move(next);
  }
  return made;
}

std::optional<RunTextPieces::Places> RunTextDraft::find(std::string_view first,
                                                        std::string_view second,
                                                        std::size_t first_count,
                                                        std::size_t second_count,
                                                        base::Executor& executor) const {
  // Beyond making no sense as a time, an empty text would keep `find_all` from ending.
  if (first.empty() || second.empty()) return std::nullopt;
  RunTextPieces::Places places;
  for (const int f : {0, 1}) {
    const Form& form = f == 0 ? compact_ : value_;
    const std::size_t count = form.pieces.size();
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> firsts(count);
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> seconds(count);
    // Each job fills its own lists, which are then joined in piece order, so the places come out
    // the same however the jobs were scheduled.
    base::for_each_index(executor, count, 8, [&](std::size_t i) {
      find_all(*form.pieces[i], first, i, firsts[i]);
      find_all(*form.pieces[i], second, i, seconds[i]);
    });
    for (std::size_t i = 0; i < count; ++i) {
      places.first[f].insert(places.first[f].end(), firsts[i].begin(), firsts[i].end());
      places.second[f].insert(places.second[f].end(), seconds[i].begin(), seconds[i].end());
    }
    // Both forms must hold exactly the expected number. With 12 expected, a 13th hit means some
    // other text equals the time, and rewriting would change it too; fewer hits mean a time was
    // written differently.
    if (places.first[f].size() != first_count || places.second[f].size() != second_count) {
      return std::nullopt;
    }
  }
  return places;
}

// Overwrites bytes without changing any length, so sizes and offsets stay valid. `first` and
// `second` must therefore be exactly as long as the texts `find` was given, and `joined`, where
// given, must be the compact form as `append` wrote it.
void RunTextDraft::rewrite(const RunTextPieces::Places& places, std::string_view first,
                           std::string_view second, std::string* joined) {
  // No digest is taken of a draft, so no digest's states are of the texts as they were.
  std::vector<std::size_t> starts;
  if (joined != nullptr) {
    starts.reserve(compact_.pieces.size());
    std::size_t at = 0;
    for (const auto& piece : compact_.pieces) {
      // Where each compact piece begins in `joined`: with pieces starting at 0, 40 and 100, a
      // place at offset 7 of piece 2 is byte 107.
      starts.push_back(at);
      at += piece->size();
    }
  }
  for (const int f : {0, 1}) {
    Form& form = f == 0 ? compact_ : value_;
    for (const auto* found : {&places.first[f], &places.second[f]}) {
      const std::string_view text = found == &places.first[f] ? first : second;
      for (const auto& [piece, offset] : *found) {
        std::string& bytes = *form.pieces[piece];
        std::memcpy(bytes.data() + offset, text.data(), text.size());
        if (f == 0 && joined != nullptr) {
          std::memcpy(joined->data() + starts[piece] + offset, text.data(), text.size());
        }
      }
    }
  }
}

// Hashes `before`, the pieces and `after`, reusing saved states where it can. The slot's lock is
// held throughout, so a second caller for the same form waits and then finds the states ready.
std::string RunTextPieces::sha256_hex(RunTextForm form, std::string_view before,
                                      std::string_view after) const {
  const std::vector<SharedString>& pieces = of(form).pieces;
  const std::size_t count = pieces.size();
  HashSlot& mine = slot(form);
  base::MutexLock lock(mine.mutex);
  base::Sha256 digest;
  digest.update(before);
  // Saved states are of use only after the same beginning, and this digest identifies it.
  // Finishing a copy leaves `digest` itself open for the pieces.
  const std::array<unsigned char, 32> before_digest = digest.copy().finish();
  const auto usable = [&](const std::shared_ptr<const HashStates>& states) {
    // There is one state more than there are pieces: state 0 follows `before` alone and state i
    // the first i pieces.
    return states && states->before == before_digest && states->states.size() == count + 1;
  };
  std::shared_ptr<const HashStates> from;
  std::size_t start = 0;
  if (usable(mine.states)) {
    from = mine.states;
    // All pieces are hashed already, so only `after`, which no state includes, remains to be
    // added.
    start = count;
  } else if (mine.base) {
    std::shared_ptr<const HashStates> theirs;
    {
      // Always taken after the newer pieces' own: the older ones never take a newer one's.
      base::MutexLock base_lock(mine.base->mutex);
      theirs = mine.base->states;
    }
    // The shared pointer keeps the older states alive after their lock is released, even if that
    // slot replaces them meanwhile.
    if (usable(theirs)) {
      from = std::move(theirs);
      start = std::min(mine.first_changed, count);
    }
  }
  auto made = std::make_shared<HashStates>();
  made->before = before_digest;
  made->states.reserve(count + 1);
  if (from) {
    // Takes the states up to and including `start`. With 10 pieces and the first change at 7,
    // states 0 to 7 are taken over, hashing goes on from state 7 with pieces 7, 8 and 9, and
    // `hashed` becomes 3.
    made->states.assign(from->states.begin(),
                        from->states.begin() + static_cast<std::ptrdiff_t>(start) + 1);
    digest = from->states[start]->copy();
  } else {
    made->states.push_back(std::make_shared<const base::Sha256>(digest.copy()));
  }
  for (std::size_t i = start; i < count; ++i) {
    digest.update(*pieces[i]);
    made->states.push_back(std::make_shared<const base::Sha256>(digest.copy()));
  }
  mine.states = std::move(made);
  // With complete states of its own the slot no longer needs the older one, and letting go of it
  // allows those states to be freed.
  mine.base.reset();
  mine.hashed = count - start;
  digest.update(after);
  return digest.finish_hex();
}

// How many pieces the latest digest of this form had to hash; 0 when all its states were already
// there.
std::size_t RunTextPieces::hashed_pieces(RunTextForm form) const {
  HashSlot& mine = slot(form);
  base::MutexLock lock(mine.mutex);
  return mine.hashed;
}

void RunTextPieces::append(RunTextForm form, std::string& out) const {
  append_pieces(of(form).pieces, of(form).size, out);
}

void RunTextDraft::append(RunTextForm form, std::string& out) const {
  append_pieces(of(form).pieces, of(form).size, out);
}

// Takes over a text that was joined elsewhere, without copying it. `text` must be the compact form
// of `pieces` byte for byte: this is not checked, and `of` later moves parts of it by the offsets
// worked out here.
void JoinedRunText::adopt(std::shared_ptr<std::string> text,
                          std::shared_ptr<const RunTextPieces> pieces) {
  const auto& next = pieces->pieces(RunTextForm::compact);
  offsets_.resize(next.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < next.size(); ++i) {
    offsets_[i] = at;
    at += next[i]->size();
  }
  text_ = std::move(text);
  holds_ = std::move(pieces);
}

SharedString JoinedRunText::of(const std::shared_ptr<const RunTextPieces>& pieces) {
  const auto& next = pieces->pieces(RunTextForm::compact);
  if (holds_ == pieces && text_) return text_;
  // The buffer may be edited only while this object is its sole owner, since every text returned
  // by `of` shares it. The piece counts must agree because old and new pieces are matched by
  // position.
  const bool in_place = text_ && text_.use_count() == 1 && holds_ &&
                        holds_->pieces(RunTextForm::compact).size() == next.size() &&
                        offsets_.size() == next.size();
  if (!in_place) {
    // Held elsewhere still (a release being made ahead reads it): a buffer of its own.
    text_ = std::make_shared<std::string>();
    // Room for the next states, whose texts grow by their decisions' reasons: growing a buffer
    // of hundreds of megabytes past its room copies it whole.
    const std::size_t size = pieces->size(RunTextForm::compact);
    text_->reserve(size + size / 16);
    pieces->append(RunTextForm::compact, *text_);
  } else {
    // The unchanged pieces move to their new places, those moving right from the last one
    // back and those moving left from the first one on, so that none is overwritten before it
    // has moved; then the changed pieces are written.
    std::string& text = *text_;
    // Pieces the two states share are the same texts.
    const auto& old = holds_->pieces(RunTextForm::compact);
    // Where each piece has to go. With old lengths 3, 2 and 4 at offsets 0, 3 and 5, a middle
    // piece grown to 5 gives 0, 3 and 8: the last piece moves from 5 to 8, then the new middle one
    // is written at 3.
    std::vector<std::size_t> to(next.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < next.size(); ++i) {
      to[i] = at;
      at += next[i]->size();
    }
    const std::size_t size = at;
    std::vector<char> is_changed(next.size(), 0);
    // Compares pointers, which is cheap. A block rendered anew to equal text counts as changed and
    // is merely written again.
    for (std::size_t i = 0; i < next.size(); ++i) is_changed[i] = old[i] != next[i] ? 1 : 0;
    if (size > text.capacity()) text.reserve(size + size / 16);
    // Only grows here. Where the text gets shorter, pieces that move left may still lie beyond the
    // new end, so cutting waits until all moves and writes are done.
    if (size > text.size()) text.resize(size);
    // Taken after the buffer has its room, as growing it may move it.
    char* const bytes = text.data();
    for (std::size_t i = next.size(); i-- > 0;) {
      // Changed pieces are not moved, as their old bytes are no longer needed. `memmove` is
      // required because a piece's old and new places may overlap.
      if (!is_changed[i] && to[i] > offsets_[i]) {
        std::memmove(bytes + to[i], bytes + offsets_[i], old[i]->size());
      }
    }
    for (std::size_t i = 0; i < next.size(); ++i) {
      if (!is_changed[i] && to[i] < offsets_[i]) {
        std::memmove(bytes + to[i], bytes + offsets_[i], old[i]->size());
      }
    }
    for (std::size_t i = 0; i < next.size(); ++i) {
      if (is_changed[i]) std::memcpy(bytes + to[i], next[i]->data(), next[i]->size());
    }
    text.resize(size);
    offsets_ = std::move(to);
    holds_ = pieces;
    return text_;
  }
  // The new buffer needs its own offsets, or the next call would move pieces from where they lay
  // in the former one.
  offsets_.resize(next.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < next.size(); ++i) {
    offsets_[i] = at;
    at += next[i]->size();
  }
  holds_ = pieces;
  return text_;
}

}  // namespace tallyport::server
