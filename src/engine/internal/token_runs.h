#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace tallyport::engine::internal {

// Hand-written scanners that find, left to right, exactly the spans the IPv6, IPv4 and hash
// patterns match. The patterns are made of a few ASCII tokens that never overlap, so a match
// can be read off greedily; a scan that jumps to where a match can be is much cheaper than
// asking the regular-expression engine, above all for the many short runs in prose.

inline bool is_hex_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Length of the IPv6-pattern token at `i`: one of [0-9A-Fa-f:.], or "[:]"; 0 where none starts.
inline std::size_t ipv6_token_at(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (is_hex_byte(c) || c == ':' || c == '.') return 1;
  if (c == '[' && i + 2 < text.size() && text[i + 1] == ':' && text[i + 2] == ']') return 3;
  return 0;
}

// Calls `visit(start, end)` for each match of the IPv6 pattern that holds a ":" (the others can
// never look like an address). Stops at the first error `visit` returns.
template <typename Visit>
base::Status for_each_ipv6_run(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t colon = text.find(':', pos);
    if (colon == std::string_view::npos) break;
    // Runs between `pos` and the colon hold only one-byte tokens ("[:]" holds a colon), so
    // walking back over them finds the start the pattern would.
    std::size_t start = colon;
    if (start > pos && text[start - 1] == '[' && ipv6_token_at(text, start - 1) == 3) --start;
    while (start > pos && ipv6_token_at(text, start - 1) == 1) --start;
    std::size_t end = start;
    while (end < text.size()) {
      const std::size_t length = ipv6_token_at(text, end);
      if (length == 0) break;
      end += length;
    }
    TP_TRY_STATUS(visit(start, end));
    pos = end;
  }
  return base::Ok{};
}

inline bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

// End of the IPv4 pattern's match at `start`: digits, then three times a separator (".",
// "[.]", "(.)" or "{.}") and digits; 0 where none starts there. Each digit run is taken whole,
// as no separator starts with a digit.
inline std::size_t ipv4_match_end(std::string_view text, std::size_t start) {
  std::size_t i = start;
  for (int group = 0; group < 4; ++group) {
    if (group > 0) {
      if (i < text.size() && text[i] == '.') {
        i += 1;
      } else if (i + 2 < text.size() && text[i + 1] == '.' &&
                 ((text[i] == '[' && text[i + 2] == ']') ||
                  (text[i] == '(' && text[i + 2] == ')') ||
                  (text[i] == '{' && text[i + 2] == '}'))) {
        i += 3;
      } else {
        return 0;
      }
    }
    if (i >= text.size() || !is_digit_byte(text[i])) return 0;
    while (i < text.size() && is_digit_byte(text[i])) ++i;
  }
  return i;
}

// Calls `visit(start, end)` for each match of the IPv4 pattern. Every separator holds a dot, and
// a match starts where a digit run does (a digit before it would start an earlier one) that
// ends at a separator; so only the digit run before each dot (or before the bracket that opens
// a separator with it) is tried, and the text between the dots is passed over at once. Stops at
// the first error `visit` returns.
template <typename Visit>
base::Status for_each_ipv4_match(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t dot = text.find('.', pos);
    if (dot == std::string_view::npos) break;
    std::size_t run_end = dot;
    if (run_end > pos &&
        (text[run_end - 1] == '[' || text[run_end - 1] == '(' || text[run_end - 1] == '{')) {
      --run_end;
    }
    // No digit run ends at `pos`: it follows a match's last digits or a dot.
    std::size_t start = run_end;
    while (start > pos && is_digit_byte(text[start - 1])) --start;
    if (start < run_end) {
      if (const std::size_t end = ipv4_match_end(text, start); end != 0) {
        TP_TRY_STATUS(visit(start, end));
        pos = end;
        continue;
      }
    }
    pos = dot + 1;
  }
  return base::Ok{};
}

// Calls `visit(start, end)` for each maximal run of at least 32 hexadecimal digits, as the hash
// pattern matches them. Stops at the first error `visit` returns.
template <typename Visit>
base::Status for_each_hex_run(std::string_view text, Visit&& visit) {
  constexpr std::size_t kShortest = 32;
  std::size_t pos = 0;
  // A run of 32 that starts in [pos, pos + 32) covers byte pos + 31, so where that byte is no
  // digit the whole window is skipped.
  while (pos + kShortest <= text.size()) {
    const std::size_t probe = pos + kShortest - 1;
    if (!is_hex_byte(text[probe])) {
      pos = probe + 1;
      continue;
    }
    std::size_t start = probe;
    while (start > pos && is_hex_byte(text[start - 1])) --start;
    std::size_t end = probe + 1;
    while (end < text.size() && is_hex_byte(text[end])) ++end;
    if (end - start >= kShortest) TP_TRY_STATUS(visit(start, end));
    pos = end;
  }
  return base::Ok{};
}

// A byte that may be part of a letter or digit of a domain label: an ASCII letter or digit, or
// any byte of a character beyond ASCII (the domain pattern's classes are Unicode ones).
inline bool may_be_label_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
}

// A byte that may be part of a domain-pattern match: those, "-", and the separators' bytes.
inline bool may_be_domain_byte(char c) {
  switch (c) {
    case '-':
    case '.':
    case '[':
    case ']':
    case '(':
    case ')':
    case '{':
    case '}':
      return true;
    default:
      return may_be_label_byte(c);
  }
}

// The span of `text` from `pos` on where the domain pattern's first match from `pos` must lie,
// if there is one: npos as start where there is none. Every match holds a separator, whose dot
// is followed by a label (or by the separator's closing bracket and a label) and preceded by
// the labels the match starts with, and no match holds a byte outside may_be_domain_byte. So
// the first dot that can be a separator bounds where the first match can start, and the first
// byte after it that no match holds bounds where it ends: the pattern searched in this span
// finds exactly the match it finds from `pos` in the whole text, or none where that one starts
// beyond the span.
inline std::pair<std::size_t, std::size_t> domain_window(std::string_view text, std::size_t pos) {
  std::size_t dot = pos;
  for (;; ++dot) {
    dot = text.find('.', dot);
    if (dot == std::string_view::npos) return {std::string_view::npos, std::string_view::npos};
    if (dot + 1 >= text.size()) continue;
    const char next = text[dot + 1];
    if (may_be_label_byte(next)) break;
    if ((next == ']' || next == ')' || next == '}') && dot + 2 < text.size() &&
        may_be_label_byte(text[dot + 2])) {
      break;
    }
  }
  std::size_t start = dot;
  if (start > pos && (text[start - 1] == '[' || text[start - 1] == '(' || text[start - 1] == '{')) {
    --start;
  }
  while (start > pos && (may_be_label_byte(text[start - 1]) || text[start - 1] == '-')) --start;
  std::size_t end = dot + 1;
  while (end < text.size() && may_be_domain_byte(text[end])) ++end;
  return {start, end};
}

// Calls `visit(start, end)` for each match of the domain pattern, left to right, as the pattern
// searched from the end of the last match finds them. `search(start, end, found)` searches the
// pattern in that span of `text`, setting the match and telling whether there is one; it is
// asked only within domain windows, and not in those for which `set_aside(start, end)` says
// that every match there would be set aside unvisited. Stops at the first error `visit` returns.
template <typename Search, typename SetAside, typename Visit>
base::Status for_each_domain_match(std::string_view text, Search&& search, SetAside&& set_aside,
                                   Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto [start, end] = domain_window(text, pos);
    if (start == std::string_view::npos) break;
    std::pair<std::size_t, std::size_t> found;
    if (set_aside(start, end) || !search(start, end, found)) {
      pos = end;
      continue;
    }
    TP_TRY_STATUS(visit(found.first, found.second));
    pos = found.second > found.first ? found.second : found.second + 1;
  }
  return base::Ok{};
}

}  // namespace tallyport::engine::internal
