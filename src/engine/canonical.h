#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/internal/huge_page_allocator.h"
#include "model/enums.h"

namespace tallyport::engine {

// The one canonical text of an indicator of `kind` (its identity, as stored and compared), or
// an error whose message says why `text` is not such an indicator. Defanged input is refanged
// first, so defanged and plain forms of one indicator come out the same. Pure.
base::Result<std::string> canonicalise_candidate(std::string_view text, model::IndicatorKind kind);

// Remembers what canonicalise_candidate made of each candidate text, since evidence repeats
// the same indicators many times. Holds at most kMaxEntries texts of at most kMaxBytes in
// all; texts met after that are canonicalised each time.
class CanonicalCache {
 public:
  static constexpr std::size_t kMaxEntries = 65536;
  static constexpr std::size_t kMaxBytes = std::size_t{8} << 20;

  CanonicalCache();
  CanonicalCache(const CanonicalCache&) = delete;
  CanonicalCache& operator=(const CanonicalCache&) = delete;

  // As canonicalise_candidate(text, kind); the result stays valid until the next call.
  const base::Result<std::string>& canonicalise(std::string_view text, model::IndicatorKind kind);

  std::size_t size() const { return entries_; }
  // Forgets every text, giving the arena's memory back.
  void clear();

 private:
  // Ordered, so that crafted candidates cannot pile up in one hash bucket: a look-up
  // stays logarithmic whatever the evidence holds.
  using Table = std::pmr::map<std::pmr::string, base::Result<std::string>, std::less<>>;
  static constexpr std::size_t kKinds = static_cast<std::size_t>(model::IndicatorKind::sha512) + 1;

  // The tables' nodes and texts live in an arena of their own, given back whole with the
  // cache instead of left as holes among what the analysis keeps.
  internal::MappedResource blocks_;
  std::pmr::monotonic_buffer_resource arena_;
  std::vector<Table> tables_;
  std::optional<base::Result<std::string>> uncached_;
  std::size_t entries_ = 0;
  std::size_t bytes_ = 0;
};

// The canonical (lower-case ASCII, punycode) form of a domain name; `require_two_labels` refuses
// single-label names. Defanged dots and trailing dots are accepted. Shared by indicators, the
// domain part of e-mail addresses (both with two labels) and host-name warning lists.
base::Result<std::string> validate_domain(std::string_view text, bool require_two_labels);

}  // namespace tallyport::engine
