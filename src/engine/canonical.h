#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/result.h"
#include "engine/internal/huge_page_allocator.h"
#include "model/enums.h"

namespace tallyport::engine {

// The one canonical text of an indicator of `kind` (its identity, as stored and compared), or
// an error whose message says why `text` is not such an indicator. Defanged input is refanged
// first, so defanged and plain forms of one indicator come out the same. Pure.
base::Result<std::string> canonicalise_candidate(std::string_view text, model::IndicatorKind kind);

// The SharedTextTable::hash_of of a candidate's text and of its canonical value (zero for a
// text that is no indicator), kept with a cached result so that neither is hashed again.
struct CanonicalHashes {
  std::size_t text = 0;
  std::size_t value = 0;
};

// Remembers what canonicalise_candidate made of each candidate text, since evidence repeats
// the same indicators many times. Holds at most kMaxEntries texts of at most kMaxBytes in
// all; texts met after that are canonicalised each time. One cache serves every thread of an
// analysis, so that an indicator met in several stretches of a text is canonicalised once: it is
// read without a lock, and only a text it lacks takes one to be added.
class CanonicalCache {
 public:
  static constexpr std::size_t kMaxEntries = 65536;
  static constexpr std::size_t kMaxBytes = std::size_t{8} << 20;

  CanonicalCache();
  ~CanonicalCache();
  CanonicalCache(const CanonicalCache&) = delete;
  CanonicalCache& operator=(const CanonicalCache&) = delete;

  // As canonicalise_candidate(text, kind); a result the cache does not keep goes into `spare`.
  // The result stays valid until `spare` is next used. Safe on several threads at once, each
  // with a spare of its own.
  const base::Result<std::string>& canonicalise(std::string_view text, model::IndicatorKind kind,
                                                std::optional<base::Result<std::string>>& spare) {
    CanonicalHashes hashes;
    return canonicalise(text, kind, spare, hashes);
  }
  // The same, giving the hashes of the text and of its value too.
  const base::Result<std::string>& canonicalise(std::string_view text, model::IndicatorKind kind,
                                                std::optional<base::Result<std::string>>& spare,
                                                CanonicalHashes& hashes);
  // The same on one thread, with the cache's own spare.
  const base::Result<std::string>& canonicalise(std::string_view text, model::IndicatorKind kind) {
    return canonicalise(text, kind, uncached_);
  }

  std::size_t size() const { return entries_.load(std::memory_order_relaxed); }

 private:
  struct Entry;
  // Open addressing, a power of two in size, at most half full.
  struct Table;
  Table* new_table(std::size_t size, Table* older) REQUIRES(insert_mutex_);
  void grow() REQUIRES(insert_mutex_);

  // Taken to add an entry; a look-up takes no lock. The slots of the tables are written only
  // under it too, each with a release store that the look-ups' acquire loads meet.
  base::Mutex insert_mutex_;
  internal::MappedResource blocks_ GUARDED_BY(insert_mutex_);
  std::pmr::monotonic_buffer_resource arena_ GUARDED_BY(insert_mutex_);
  internal::MappedResource slot_blocks_ GUARDED_BY(insert_mutex_);
  std::atomic<Table*> table_{nullptr};
  Entry* newest_ GUARDED_BY(insert_mutex_) = nullptr;
  std::optional<base::Result<std::string>> uncached_;
  std::atomic<std::size_t> entries_{0};
  std::atomic<std::size_t> bytes_{0};
};

// The canonical (lower-case ASCII, punycode) form of a domain name; `require_two_labels` refuses
// single-label names. Defanged dots and trailing dots are accepted. Shared by indicators, the
// domain part of e-mail addresses (both with two labels) and host-name warning lists.
base::Result<std::string> validate_domain(std::string_view text, bool require_two_labels);

}  // namespace tallyport::engine
