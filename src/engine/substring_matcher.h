#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/internal/huge_page_allocator.h"

namespace tallyport::engine {

// Answers whether any of a set of byte patterns occurs anywhere in a text (case-sensitive,
// unanchored): an Aho-Corasick automaton with sparse transitions, one pass over the text.
//
// Layout, chosen so that tens of MiB of patterns build in about a second with about five bytes
// a pattern byte: trie nodes that two or more patterns share, and all nodes of the first few
// levels, are numbered breadth first, so the children of each are one contiguous, label-sorted
// range (nine bytes a node). Below them every pattern continues alone; that remainder is a
// chain of nodes numbered consecutively, whose only child is the next node (five bytes a node:
// label and failure link). The shallowest nodes, where nearly every failure ends, also get full
// transition tables. Branches below a node that completes a pattern are never built, since a
// text that reaches them has matched already. Immutable once built; safe to share.
class SubstringMatcher {
 public:
  // Beyond this many trie nodes the build is refused.
  static constexpr std::size_t kMaxNodes = std::size_t{1} << 27;  // of each kind

  // An empty pattern set gives a matcher that matches nothing; an empty pattern matches every
  // text. Fails with "pattern set exceeds the matcher's size limit".
  static base::Result<SubstringMatcher> build(const std::vector<std::string_view>& patterns);

  bool matches(std::string_view text) const;

  std::size_t node_count() const { return label_.size() + chain_label_.size(); }

 private:
  class Builder;

  static constexpr std::uint32_t kTerminal = 0x80000000u;
  static constexpr std::uint32_t kPending = 0x7fffffffu;  // failure link not yet computed
  // Chain nodes are numbered from here, apart from the breadth-first nodes below it.
  static constexpr std::uint32_t kChainBase = std::uint32_t{1} << 28;

  std::uint32_t child(std::uint32_t node, unsigned char byte) const;
  std::size_t dense_nodes() const { return dense_nodes_; }
  std::uint32_t dense_next(std::uint32_t node, unsigned char byte) const {
    return dense_[node * classes_ + byte_class_[byte]];
  }
  std::uint32_t link_word(std::uint32_t node) const {
    return node < kChainBase ? fail_[node] : chain_fail_[node - kChainBase];
  }
  bool is_terminal(std::uint32_t node) const { return (link_word(node) & kTerminal) != 0; }
  std::uint32_t fail(std::uint32_t node) const { return link_word(node) & ~kTerminal; }

  bool empty_ = true;
  // Breadth-first nodes.
  std::vector<std::uint8_t> label_;         // the byte on the edge into each node
  std::vector<std::uint32_t> fail_;         // failure link; kTerminal when a pattern ends here
  std::vector<std::uint32_t> first_child_;  // child ranges, with an end marker
  std::vector<std::uint64_t> chain_bits_;   // nodes continued by a chain
  std::vector<std::uint32_t> chain_rank_;   // set bits before each word of chain_bits_
  std::vector<std::uint32_t> chain_start_;  // first chain node of each such node, in id order
  std::array<std::uint32_t, 256> root_next_{};
  // Full transitions (failure links applied, kTerminal set where a match is reached) of the
  // shallowest breadth-first nodes, one per byte class: each byte found in a pattern is a class,
  // all other bytes share class 0, which always leads back to the root.
  std::array<std::uint16_t, 256> byte_class_{};
  std::uint32_t classes_ = 1;
  std::uint32_t dense_nodes_ = 0;
  std::vector<std::uint32_t> dense_;
  // Chain nodes, kChainBase onwards; the only child of a non-terminal one is the next.
  template <typename T>
  using LargeArray = std::vector<T, internal::HugePageAllocator<T>>;
  LargeArray<std::uint8_t> chain_label_;
  LargeArray<std::uint32_t> chain_fail_;
};

}  // namespace tallyport::engine
