#include "engine/substring_matcher.h"

#include <algorithm>
#include <bit>
#include <string>

namespace tallyport::engine {

namespace {

constexpr char kTooLarge[] = "pattern set exceeds the matcher's size limit";

// Failure links mostly lead to shallow nodes; keeping those breadth first keeps them together
// in memory, so chains start no higher than this depth.
constexpr std::size_t kMinChainDepth = 8;

// Room for the full transition tables of the shallowest nodes; small enough to stay in cache.
constexpr std::size_t kDenseBytes = std::size_t{2} << 20;

// A breadth-first node still to be expanded, with the run of sorted patterns below it.
struct Pending {
  std::uint32_t node;
  std::uint32_t lo;
  std::uint32_t hi;
};

}  // namespace

// Build state: the patterns in one arena and, per chain, how far its failure links are known.
// Failure links of chain nodes are computed chain by chain, reading each pattern once in order;
// a link that needs a node of another chain not yet reached computes that chain up to it first
// (its depth is smaller, so this nests at most once per depth level).
class SubstringMatcher::Builder {
 public:
  explicit Builder(SubstringMatcher& m) : m_(m) {}

  base::Status run(const std::vector<std::string_view>& patterns);

 private:
  std::size_t length_of(std::uint32_t i) const { return offset_[i + 1] - offset_[i]; }
  unsigned char byte_at(std::uint32_t i, std::size_t depth) const {
    return static_cast<unsigned char>(arena_[offset_[i] + depth]);
  }

  base::Status expand(std::uint32_t u, const Pending& pending, std::size_t depth,
                      std::vector<Pending>& next);
  base::Status add_chain(std::uint32_t head, std::uint32_t pattern, std::size_t depth);
  std::uint32_t link_of(std::uint32_t node);
  bool terminal_of(std::uint32_t node) {
    if (node >= kChainBase) link_of(node);
    return m_.is_terminal(node);
  }
  // The transition from `state` on `byte`, failure links applied, with kTerminal set when the
  // node reached completes a pattern.
  std::uint32_t delta(std::uint32_t state, unsigned char byte);
  void compute_chain(std::size_t chain, std::uint32_t last);
  void compute_all_chains();

  SubstringMatcher& m_;
  std::string arena_;
  std::vector<std::size_t> offset_;
  std::vector<std::uint32_t> chain_head_;  // per chain: its breadth-first node
  std::vector<std::uint32_t> chain_next_;  // per chain: first chain index without a link
  std::vector<std::uint32_t> chain_end_;   // per chain: one past its last chain index
};

base::Status SubstringMatcher::Builder::run(const std::vector<std::string_view>& patterns) {
  std::vector<std::string_view> sorted(patterns);
  std::ranges::sort(sorted);
  // A pattern that extends a shorter one can never be the first to match; sorting puts the
  // shorter one just before all patterns that extend it.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (kept > 0 && sorted[i].starts_with(sorted[kept - 1])) continue;
    sorted[kept++] = sorted[i];
  }
  sorted.resize(kept);
  if (sorted.size() >= kMaxNodes) return base::Error(kTooLarge);

  std::size_t total_bytes = 0;
  for (auto p : sorted) total_bytes += p.size();
  arena_.reserve(total_bytes);
  offset_.resize(sorted.size() + 1);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    offset_[i] = arena_.size();
    arena_.append(sorted[i]);
  }
  offset_[sorted.size()] = arena_.size();
  sorted = {};
  // Chains hold nearly every byte; untouched capacity costs address space only.
  m_.chain_label_.reserve(std::min(total_bytes, kMaxNodes));
  m_.chain_fail_.reserve(std::min(total_bytes, kMaxNodes));

  m_.label_.push_back(0);
  // Sorting puts an empty pattern first; it occurs in every text.
  m_.fail_.push_back(length_of(0) == 0 ? kTerminal : 0);
  m_.chain_bits_.push_back(0);
  m_.chain_rank_.push_back(0);
  std::vector<Pending> level;
  std::vector<Pending> next;
  if (!m_.is_terminal(0)) level.push_back({0, 0, static_cast<std::uint32_t>(offset_.size() - 1)});

  std::uint32_t expanded = 0;  // breadth-first nodes whose child ranges are final, in id order
  for (std::size_t depth = 0; !level.empty(); ++depth) {
    next.clear();
    for (const Pending& pending : level) {
      // Nodes without children of their own between expanded ones get empty ranges.
      while (expanded <= pending.node) {
        m_.first_child_.push_back(static_cast<std::uint32_t>(m_.label_.size()));
        ++expanded;
      }
      TP_TRY_STATUS(expand(pending.node, pending, depth, next));
    }
    level.swap(next);
  }
  while (m_.first_child_.size() <= m_.label_.size()) {
    m_.first_child_.push_back(static_cast<std::uint32_t>(m_.label_.size()));
  }
  // Breadth-first ids grow with depth, so a failure link leads to a row already filled, or to a
  // chain node (below the table) for which the transition is worked out the long way.
  std::array<bool, 256> used{};
  for (char c : arena_) used[static_cast<unsigned char>(c)] = true;
  std::array<unsigned char, 257> representative{};  // a byte of each class
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (!used[byte]) continue;
    representative[m_.classes_] = static_cast<unsigned char>(byte);
    m_.byte_class_[byte] = static_cast<std::uint16_t>(m_.classes_++);
  }
  const std::uint32_t classes = m_.classes_;
  const auto dense = static_cast<std::uint32_t>(
      std::min(m_.label_.size(), kDenseBytes / (sizeof(std::uint32_t) * classes)));
  std::vector<std::uint32_t> table(std::size_t{dense} * classes);
  for (std::uint32_t node = 0; node < dense; ++node) {
    const std::uint32_t link = node == 0 ? 0 : link_of(node);
    for (std::uint32_t k = 1; k < classes; ++k) {
      const unsigned char byte = representative[k];
      std::uint32_t word = m_.child(node, byte);
      if (word != 0) {
        word |= terminal_of(word) ? kTerminal : 0;
      } else if (node != 0) {
        word = link < node ? table[link * classes + k] : delta(link, byte);
      }
      table[node * classes + k] = word;
    }
  }
  m_.dense_ = std::move(table);
  m_.dense_nodes_ = dense;
  compute_all_chains();
  return base::Ok{};
}

base::Status SubstringMatcher::Builder::expand(std::uint32_t u, const Pending& pending,
                                               std::size_t depth, std::vector<Pending>& next) {
  std::uint32_t i = pending.lo;
  while (i < pending.hi) {
    const unsigned char byte = byte_at(i, depth);
    std::uint32_t j = i + 1;
    while (j < pending.hi && byte_at(j, depth) == byte) ++j;

    if (m_.label_.size() >= kMaxNodes) return base::Error(kTooLarge);
    const auto c = static_cast<std::uint32_t>(m_.label_.size());
    const std::uint32_t word = u == 0 ? 0 : delta(link_of(u), byte);
    const std::uint32_t link = word & ~kTerminal;
    // The shortest pattern of the run sorts first; it ends here when it has no more bytes.
    const bool terminal = length_of(i) == depth + 1 || (word & kTerminal) != 0;
    m_.label_.push_back(byte);
    m_.fail_.push_back(link | (terminal ? kTerminal : 0));
    if (c % 64 == 0) {
      m_.chain_bits_.push_back(0);
      m_.chain_rank_.push_back(static_cast<std::uint32_t>(m_.chain_start_.size()));
    }
    if (u == 0) m_.root_next_[byte] = c;
    if (!terminal) {
      if (j - i == 1 && depth + 1 >= kMinChainDepth) {
        TP_TRY_STATUS(add_chain(c, i, depth + 1));
      } else {
        next.push_back({c, i, j});
      }
    }
    i = j;
  }
  return base::Ok{};
}

base::Status SubstringMatcher::Builder::add_chain(std::uint32_t head, std::uint32_t pattern,
                                                  std::size_t depth) {
  const std::size_t length = length_of(pattern) - depth;
  if (m_.chain_label_.size() + length > kMaxNodes) return base::Error(kTooLarge);
  const auto start = static_cast<std::uint32_t>(m_.chain_label_.size());
  m_.chain_bits_[head / 64] |= std::uint64_t{1} << (head % 64);
  m_.chain_start_.push_back(kChainBase + start);
  chain_head_.push_back(head);
  chain_next_.push_back(start);
  chain_end_.push_back(static_cast<std::uint32_t>(start + length));
  const char* bytes = arena_.data() + offset_[pattern] + depth;
  m_.chain_label_.insert(m_.chain_label_.end(), bytes, bytes + length);
  m_.chain_fail_.insert(m_.chain_fail_.end(), length, kPending);
  return base::Ok{};
}

std::uint32_t SubstringMatcher::Builder::link_of(std::uint32_t node) {
  if (node >= kChainBase && m_.chain_fail_[node - kChainBase] == kPending) {
    const std::uint32_t index = node - kChainBase;
    // Chains are numbered in the order of their first nodes.
    auto it = std::upper_bound(m_.chain_start_.begin(), m_.chain_start_.end(), node);
    compute_chain(static_cast<std::size_t>(it - m_.chain_start_.begin()) - 1, index);
  }
  return m_.fail(node);
}

std::uint32_t SubstringMatcher::Builder::delta(std::uint32_t state, unsigned char byte) {
  while (true) {
    if (state < m_.dense_nodes()) return m_.dense_next(state, byte);
    const std::uint32_t next = m_.child(state, byte);
    if (next != 0 || state == 0) return next | (terminal_of(next) ? kTerminal : 0);
    state = link_of(state);
  }
}

void SubstringMatcher::Builder::compute_chain(std::size_t chain, std::uint32_t last) {
  std::uint32_t index = chain_next_[chain];
  if (index > last) return;
  const std::uint32_t start = m_.chain_start_[chain] - kChainBase;
  const std::uint32_t end = chain_end_[chain];
  // Links nested below only reach shallower nodes, never this chain's pending ones, so the
  // previous node's word can be carried along.
  std::uint32_t previous =
      index == start ? m_.fail_[chain_head_[chain]] : m_.chain_fail_[index - 1];
  for (; index <= last; ++index) {
    std::uint32_t word = kTerminal;  // below a match nothing more is looked at
    if ((previous & kTerminal) == 0) {
      word = delta(previous, m_.chain_label_[index]);
      if (index + 1 == end) word |= kTerminal;
    }
    m_.chain_fail_[index] = word;
    previous = word;
  }
  chain_next_[chain] = index;
}

// Each link depends on the one before it in its chain, so one chain at a time waits on every
// table lookup in turn; several chains side by side keep several lookups in flight.
void SubstringMatcher::Builder::compute_all_chains() {
  constexpr std::size_t kLanes = 8;
  struct Lane {
    std::size_t chain;
    std::uint32_t index;
    std::uint32_t previous;
  };
  std::array<Lane, kLanes> lanes{};
  std::size_t active = 0;
  std::size_t next_chain = 0;
  const std::size_t chains = chain_head_.size();
  auto start_lane = [&](Lane& lane) -> bool {
    while (next_chain < chains) {
      const std::size_t chain = next_chain++;
      const std::uint32_t index = chain_next_[chain];
      if (index >= chain_end_[chain]) continue;  // done already, as another chain needed it
      const std::uint32_t start = m_.chain_start_[chain] - kChainBase;
      lane = {chain, index,
              index == start ? m_.fail_[chain_head_[chain]] : m_.chain_fail_[index - 1]};
      return true;
    }
    return false;
  };
  while (active < kLanes && start_lane(lanes[active])) ++active;
  while (active > 0) {
    for (std::size_t l = 0; l < active;) {
      Lane& lane = lanes[l];
      const std::uint32_t end = chain_end_[lane.chain];
      if (chain_next_[lane.chain] > lane.index) {
        // Another chain's link computed part of this one meanwhile.
        lane.index = chain_next_[lane.chain];
        if (lane.index < end) lane.previous = m_.chain_fail_[lane.index - 1];
      }
      if (lane.index < end) {
        std::uint32_t word = kTerminal;  // below a match nothing more is looked at
        if ((lane.previous & kTerminal) == 0) {
          word = delta(lane.previous, m_.chain_label_[lane.index]);
          if (lane.index + 1 == end) word |= kTerminal;
        }
        m_.chain_fail_[lane.index] = word;
        lane.previous = word;
        chain_next_[lane.chain] = ++lane.index;
      }
      if (lane.index >= end && !start_lane(lane)) {
        lane = lanes[--active];
        continue;
      }
      ++l;
    }
  }
}

std::uint32_t SubstringMatcher::child(std::uint32_t node, unsigned char byte) const {
  if (node >= kChainBase) {
    // Only terminal chain nodes end a chain, and nothing is looked up below those.
    const std::uint32_t index = node - kChainBase + 1;
    return chain_label_[index] == byte ? node + 1 : 0;
  }
  if (node == 0) return root_next_[byte];
  const std::uint8_t* labels = label_.data();
  const std::uint8_t* begin = labels + first_child_[node];
  const std::uint8_t* end = labels + first_child_[node + 1];
  if (begin != end) {
    const std::uint8_t* found = std::lower_bound(begin, end, byte);
    return found != end && *found == byte ? static_cast<std::uint32_t>(found - labels) : 0;
  }
  const std::uint64_t word = chain_bits_[node / 64];
  const std::uint64_t bit = std::uint64_t{1} << (node % 64);
  if ((word & bit) == 0) return 0;
  const std::uint32_t rank =
      chain_rank_[node / 64] + static_cast<std::uint32_t>(std::popcount(word & (bit - 1)));
  const std::uint32_t first = chain_start_[rank];
  return chain_label_[first - kChainBase] == byte ? first : 0;
}

base::Result<SubstringMatcher> SubstringMatcher::build(
    const std::vector<std::string_view>& patterns) {
  SubstringMatcher m;
  if (patterns.empty()) return m;
  m.empty_ = false;
  Builder builder(m);
  TP_TRY_STATUS(builder.run(patterns));
  return m;
}

bool SubstringMatcher::matches(std::string_view text) const {
  if (empty_) return false;
  if (is_terminal(0)) return true;
  std::uint32_t state = 0;
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    while (true) {
      if (state < dense_nodes_) {
        const std::uint32_t word = dense_next(state, byte);
        if ((word & kTerminal) != 0) return true;
        state = word;
        break;
      }
      const std::uint32_t next = child(state, byte);
      if (next != 0 || state == 0) {
        if (is_terminal(next)) return true;
        state = next;
        break;
      }
      state = fail(state);
    }
  }
  return false;
}

}  // namespace tallyport::engine
