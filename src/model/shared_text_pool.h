#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "base/json/reader.h"
#include "base/text.h"
#include "model/shared_text.h"

namespace tallyport::base {
class Executor;
}

namespace tallyport::model {

// Whether pools made now find every text through their table alone, without looking at their
// recent texts first or keeping buffers of their own: set only by tests, to hold the quick way
// to the plain one.
bool shared_text_pools_skip_recent_for_testing();
void shared_text_pools_skip_recent_for_testing(bool skip);

// Shares what one document's strings repeat: a string read into a shared text that equals one
// read before is given that one's buffer. The observations of a review repeat their source's
// identifier, name and digest from one to the next, and an indicator seen many times on one
// line repeats that line's context and its digest across indicators, so a review read from its
// file holds each such text once, as the analysis that made it did, instead of once per
// observation (read on several threads, the few that nearly every observation repeats once per
// thread). The last few texts are looked at first; the rest are found by hash.
class SharedTextPool final : public base::json::JsonReader::Context {
 public:
  SharedTextPool() = default;
  explicit SharedTextPool(base::json::JsonReader::Context* watch) : watch_(watch) {}
  // A pool whose texts go to `shared`, which other threads' pools share too. With an executor,
  // the long lists of records that allow it are read on its workers besides this thread.
  SharedTextPool(base::json::JsonReader::Context* watch, ConcurrentSharedTextTable* shared,
                 base::Executor* executor)
      : watch_(watch), shared_(shared), executor_(executor) {}

  // What is told of members as they are read (a `MemberWatch`), or null.
  base::json::JsonReader::Context* watch() const { return watch_; }
  // The table to share with the pools of other threads, when lists are read on several.
  ConcurrentSharedTextTable* parallel_lists() const {
    return executor_ != nullptr ? shared_ : nullptr;
  }
  base::Executor* executor() const { return executor_; }

  SharedText share(std::string_view text) {
    if (text.empty()) return {};
    // A source's content and the like are not looked for again.
    if (text.size() > kLongestLookedFor) return SharedText(text);
    if (!look_at_recent_) return shared_ != nullptr ? shared_->share(text) : table_.share(text);
    for (std::size_t i = 0; i < recent_.size(); ++i) {
      // The lengths are kept here: a text's own memory, whose count the other reading threads
      // change as they copy it, is looked at only for a text of the same length.
      if (recent_sizes_[i] != text.size()) continue;
      const SharedText& seen = recent_[i];
      if (base::same_short_text(seen.view(), text)) {
        found_again_ |= 1u << i;
        if (shared_ != nullptr && (own_in_recent_ & (1u << i)) == 0 && own_count_ < own_.size() &&
            seen.copies() >= kWidelyShared) {
          own_[own_count_] = SharedText(text);
          own_sizes_[own_count_] = text.size();
          recent_[i] = own_[own_count_++];
          own_in_recent_ |= 1u << i;
        }
        return recent_[i];
      }
    }
    SharedText made;
    bool own = false;
    for (std::size_t k = 0; k < own_count_ && !own; ++k) {
      if (own_sizes_[k] == text.size() && base::same_short_text(own_[k].view(), text)) {
        made = own_[k];
        own = true;
      }
    }
    if (!own) made = shared_ != nullptr ? shared_->share(text) : table_.share(text);
    // A text found again since the hand last passed it keeps its place, so those that every
    // observation repeats (its source's id, name and digest) stay while its own texts come and
    // go; the next place is that of the first text not found again.
    while ((found_again_ & (1u << next_)) != 0) {
      found_again_ &= ~(1u << next_);
      next_ = (next_ + 1) % recent_.size();
    }
    recent_[next_] = made;
    recent_sizes_[next_] = text.size();
    if (own) {
      own_in_recent_ |= 1u << next_;
    } else {
      own_in_recent_ &= ~(1u << next_);
    }
    next_ = (next_ + 1) % recent_.size();
    return made;
  }

 private:
  static constexpr std::size_t kLongestLookedFor = 4096;
  // An observation's seven members and a little more.
  std::array<SharedText, 8> recent_;
  std::array<std::size_t, 8> recent_sizes_{};
  std::size_t next_ = 0;
  // Bit i: recent_[i] was found again since the hand last passed it.
  unsigned found_again_ = 0;
  // Where other threads' pools share the table, a text that nearly every observation repeats
  // (its source's id, name and digest) is given a buffer of this pool's own once it has many
  // copies: each copy changes the count beside the text, and a count that every reading thread
  // changes moves between their caches for each observation. A few such texts per pool.
  static constexpr std::size_t kWidelyShared = 1024;
  std::array<SharedText, 16> own_;
  std::array<std::size_t, 16> own_sizes_{};
  std::size_t own_count_ = 0;
  // Bit i: recent_[i] is one of own_.
  unsigned own_in_recent_ = 0;
  SharedTextTable table_;
  // Off only where a test holds the recent texts to the table alone.
  bool look_at_recent_ = !shared_text_pools_skip_recent_for_testing();
  base::json::JsonReader::Context* watch_ = nullptr;
  ConcurrentSharedTextTable* shared_ = nullptr;
  base::Executor* executor_ = nullptr;
};

}  // namespace tallyport::model
