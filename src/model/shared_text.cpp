/*
 * Finds a text's shared buffer by open addressing with linear probing. The concurrent table hashes
 * the text once, picks a shard by that hash and runs the plain table's share under the shard's
 * lock. Empty texts are turned away before the probe, because an empty text is what marks a free
 * slot.
 */
#include "model/shared_text.h"

#include <functional>
#include <utility>

#include "base/json/writer.h"

namespace tallyport::model {

bool SharedText::look_json_plain() const noexcept {
  const bool plain = base::json::needs_no_escape(view());
  // Every copy that looks finds the same, so a race only repeats the look.
  rep_->refs.fetch_or(kLooked | (plain ? kPlain : 0), std::memory_order_relaxed);
  return plain;
}

std::size_t SharedTextTable::hash_of(std::string_view text) noexcept {
  return std::hash<std::string_view>{}(text);
}

SharedText SharedTextTable::share(std::string_view text, std::size_t hash) {
  return share(text, hash, SharedText());
}

SharedText SharedTextTable::share(std::string_view text, std::size_t hash,
                                  const SharedText& holder) {
  if (text.empty()) return {};
  // Growing before the probe keeps free slots in the table, without which the loop below might not
  // end. With 1024 slots and 768 used, 4 * 769 = 3076 exceeds 3072, so the table doubles.
  if (4 * (used_ + 1) > 3 * slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.text.empty()) {
      slot.hash = hash;
      slot.text = holder.empty() ? SharedText(text) : holder;
      ++used_;
      return slot.text;
    }
    if (slot.hash == hash && slot.text.view() == text) return slot.text;
  }
}

SharedText ConcurrentSharedTextTable::share(std::string_view text) {
  if (text.empty()) return {};
  const std::size_t hash = SharedTextTable::hash_of(text);
  // The shard from the top bits, the slot within it from the bottom ones.
  Shard& shard = shards_[hash >> (8 * sizeof(std::size_t) - kShardBits)];
  base::MutexLock lock(shard.mutex);
  return shard.table.share(text, hash);
}

void SharedTextTable::grow() {
  std::vector<Slot> old =
      std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 1024 : 2 * slots_.size()));
  const std::size_t mask = slots_.size() - 1;
  for (Slot& slot : old) {
    if (slot.text.empty()) continue;
    // The kept hash saves hashing again: 1500 sat from slot 476 of 1024 and now starts at 1500 of
    // 2048. The texts are distinct, so only a free slot is sought.
    std::size_t i = slot.hash & mask;
    while (!slots_[i].text.empty()) i = (i + 1) & mask;
    slots_[i] = std::move(slot);
  }
}

}  // namespace tallyport::model
