#include "engine/extraction.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "engine/canonical.h"
#include "engine/internal/token_runs.h"

namespace tallyport::engine {
namespace {

using model::IndicatorKind;

// RE2's \s is ASCII only; this is the Unicode White_Space property spelled out, so that a
// no-break space or an ideographic space ends a URL as it does in prose.
#define TP_UNICODE_WHITE_SPACE \
  "\\t-\\r "                   \
  "\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"

// The scheme's separator is "://", "[:]//" or "[://]".
constexpr const char* kUrlPattern =
    "(?i)(?:https?|hxxps?|ftp)(?:(?::|\\[:\\])//|\\[://\\])[^" TP_UNICODE_WHITE_SPACE "<>\\\"'`]+";
// The URL pattern's start alone: the pass looks for another URL inside a match that the
// document's syntax cut short.
constexpr const char* kUrlStartPattern = "(?i)(?:https?|hxxps?|ftp)(?:(?::|\\[:\\])//|\\[://\\])";
constexpr const char* kEmailPattern =
    "(?i)[a-z0-9.!#$%&'*+/=?^_`{|}~-]+(?:@|\\[@\\]|\\(at\\))[\\p{L}\\p{N}][\\p{L}\\p{N}-]*"
    "(?:(?:\\.|\\[\\.\\]|\\(\\.\\)|\\{\\.\\})[\\p{L}\\p{N}][\\p{L}\\p{N}-]*)+";
constexpr const char* kIpv6Pattern = "(?i)(?:[0-9a-f:.]|\\[:\\])+";
constexpr const char* kIpv4Pattern = "[0-9]+(?:(?:\\.|\\[\\.\\]|\\(\\.\\)|\\{\\.\\})[0-9]+){3}";
constexpr const char* kDomainPattern =
    "(?i)[\\p{L}\\p{N}][\\p{L}\\p{N}-]*(?:(?:\\.|\\[\\.\\]|\\(\\.\\)|\\{\\.\\})"
    "[\\p{L}\\p{N}][\\p{L}\\p{N}-]*)+\\.?";
constexpr const char* kHashPattern = "(?i)[0-9a-f]{32,}";

#undef TP_UNICODE_WHITE_SPACE

re2::RE2::Options pattern_options() {
  re2::RE2::Options o;
  o.set_log_errors(false);
  // The hash pattern's counted repetition and the Unicode classes make large automata;
  // room enough that a 20 MiB line never falls back from the DFA.
  o.set_max_mem(64 << 20);
  return o;
}

// A pattern compiled with the options above; a pattern that does not compile is a
// programming error.
struct CompiledPattern {
  re2::RE2 re;
  explicit CompiledPattern(const char* pattern) : re(pattern, pattern_options()) {
    if (!re.ok()) throw std::logic_error("extraction pattern does not compile: " + re.error());
  }
};

// The patterns the passes run, built once under the language's thread-safe initialisation of
// a local static. The IPv6, IPv4 and hash passes use the scanners of token_runs.h instead,
// which find what their patterns match; those three are compiled only when asked for.
struct Patterns {
  CompiledPattern url{kUrlPattern}, url_start{kUrlStartPattern}, email{kEmailPattern},
      domain{kDomainPattern};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point that starts at byte `i` of valid UTF-8 text.
char32_t decode_at(std::string_view s, std::size_t i) { return base::utf8_next(s, i); }

// Start of the character that ends just before byte `i` (i > 0).
std::size_t previous_start(std::string_view s, std::size_t i) {
  std::size_t j = i - 1;
  for (int k = 0; k < 3 && j > 0 && is_continuation(static_cast<unsigned char>(s[j])); ++k) --j;
  return j;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_word_char(char32_t c) { return c == '_' || c == '-' || is_alphanumeric(c); }

char32_t char_before(std::string_view s, std::size_t i) {
  return decode_at(s, previous_start(s, i));
}

// The document's own syntax around a value (docs/EXTRACTION.md): a value ends where the syntax
// begins, and the marks written around it are not part of it.

// Marks that wrap a value, written just before it and closed just after it in the reverse
// order: emphasis ("*", "_"), AsciiDoc's passthrough ("+"), inline code's backtick, quotes, and
// the brackets of a link ("[t](url)", "[url]").
bool is_wrapping_mark(char c) {
  switch (c) {
    case '*':
    case '_':
    case '+':
    case '`':
    case '\'':
    case '"':
    case '(':
    case '[':
    case '{':
      return true;
    default:
      return false;
  }
}

bool is_bracket(char c) { return c == '(' || c == '[' || c == '{'; }

char closing_bracket(char c) {
  if (c == '(') return ')';
  return c == '[' ? ']' : '}';
}

// Emphasis and passthrough marks are runs of one to three characters ("*", "**", "***", "+",
// "++", "+++"); a longer run is text ("++++" before a URL stays).
constexpr std::size_t kLongestMarkRun = 3;
// How many characters of marks are read before a value or at the start of an e-mail match.
constexpr std::size_t kMostMarkCharacters = 8;

bool is_counted_mark(char c) { return c == '*' || c == '_' || c == '+'; }

// One mark: a run of `n` copies of `c` (a bracket is a run of one).
struct MarkRun {
  char c = 0;
  std::size_t n = 0;
};

// Whether `text` holds the mark `m` at byte `i`.
bool mark_at(std::string_view text, std::size_t i, MarkRun m) {
  if (i + m.n > text.size()) return false;
  for (std::size_t k = 0; k < m.n; ++k) {
    if (text[i + k] != m.c) return false;
  }
  return true;
}

// The marks written just before a URL at `start`, innermost first, up to the first character
// that is no mark or a run too long to be one.
struct OpeningMarks {
  std::array<MarkRun, kMostMarkCharacters> runs{};
  std::size_t count = 0;
  // The innermost bracket among them, or 0: the URL ends at the bracket that closes it.
  char bracket = 0;
  // How many of the marks lie inside that bracket (all of them without one): only those can
  // close within the URL.
  std::size_t inside = 0;
};

OpeningMarks opening_marks_before(std::string_view text, std::size_t start) {
  OpeningMarks out;
  std::size_t i = start;
  std::size_t used = 0;
  while (i > 0 && out.count < out.runs.size()) {
    const char c = text[i - 1];
    if (!is_wrapping_mark(c)) break;
    std::size_t n = 1;
    if (!is_bracket(c)) {
      while (n < i && n <= kMostMarkCharacters && text[i - 1 - n] == c) ++n;
    }
    if ((is_counted_mark(c) && n > kLongestMarkRun) || used + n > kMostMarkCharacters) break;
    if (is_bracket(c) && out.bracket == 0) {
      out.bracket = c;
      out.inside = out.count;
    }
    out.runs[out.count++] = {c, n};
    used += n;
    i -= n;
  }
  if (out.bracket == 0) out.inside = out.count;
  return out;
}

// Whether the URL at `start` begins inside emphasis written with underscores ("_URL_",
// "__URL__"): "_" is a word character, so only such a run, itself at a word's start, lets a URL
// begin after it.
bool opens_with_underscores(std::string_view text, std::size_t start, const OpeningMarks& opening) {
  if (opening.inside == 0 || opening.runs[0].c != '_') return false;
  return is_left_boundary(text, start - opening.runs[0].n);
}

// Whether the value [start, end) stands inside emphasis written with underscores: one to three
// "_" before it, at a word's start, and as many after it, at a word's end.
bool underscores_wrap(std::string_view text, std::size_t start, std::size_t end) {
  std::size_t n = 0;
  while (n < start && n <= kLongestMarkRun && text[start - 1 - n] == '_') ++n;
  if (n == 0 || n > kLongestMarkRun || !is_left_boundary(text, start - n)) return false;
  return mark_at(text, end, MarkRun{'_', n}) && is_right_boundary(text, end + n);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_emphasis_mark(char c) { return c == '*' || c == '_'; }

// Emphasis ("*" to "***", "_" to "___") open at a place of a text, its runs read left to right:
// a value that such a run closes right after is read without it, also where the emphasis
// opened before other words ("**See https://a.example/x.**", "_mail bob@a.example_"). A run
// opens before a character that is no white space, after one that is no letter or digit; it
// closes what is open after a character that is no white space, before one that is no letter
// or digit.
class OpenEmphasis {
 public:
  // Whether emphasis of `n` copies of `c` is open at `at`. Asked at places left to right, the
  // text is read once; a place before the last one asked reads it again from the start.
  bool open_at(std::string_view text, std::size_t at, char c, std::size_t n) {
    if (at < read_) *this = OpenEmphasis{};
    while (read_ < at) {
      const std::size_t run = text.find_first_of("*_", read_);
      if (run == std::string_view::npos || run >= at) {
        read_ = at;
        break;
      }
      std::size_t end = run + 1;
      while (end < text.size() && text[end] == text[run]) ++end;
      // A run that reaches `at` is read when it is wholly before a place asked about.
      if (end > at) {
        read_ = run;
        break;
      }
      read_ = end;
      if (end - run > kLongestMarkRun) continue;
      const bool space_after = end >= text.size() || is_white_space(decode_at(text, end));
      const bool word_after = end < text.size() && is_alphanumeric(decode_at(text, end));
      const bool space_before = run == 0 || is_white_space(char_before(text, run));
      const bool word_before = run > 0 && is_alphanumeric(char_before(text, run));
      bool& open = open_[slot(text[run], end - run)];
      if (open && !space_before && !word_after) {
        open = false;
      } else if (!space_after && !word_before) {
        open = true;
      }
    }
    return n >= 1 && n <= kLongestMarkRun && open_[slot(c, n)];
  }

 private:
  static std::size_t slot(char c, std::size_t n) {
    return (c == '_' ? kLongestMarkRun : 0) + n - 1;
  }

  std::size_t read_ = 0;
  std::array<bool, 2 * kLongestMarkRun> open_{};
};

// Han, Hiragana, Katakana and Hangul: prose in these scripts puts no space before a URL, and no
// scheme begins with one of their letters.
bool is_cjk_letter(char32_t c) {
  if (c < 0x1100) return false;
  return (c <= 0x11FF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9D) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}

// Characters that end a URL wherever they stand: typographic quotes and closing marks, the
// ellipsis, CJK and full-width punctuation, and the invisible separators. None is written
// unencoded in a real URL, while prose puts them right after one.
bool ends_url(char32_t c) {
  switch (c) {
    case 0x00AB:  // « »
    case 0x00BB:
    case 0x200B:  // zero-width space, word joiner, byte order mark
    case 0x2060:
    case 0xFEFF:
    case 0x2026:  // …
    case 0x2039:  // ‹ ›
    case 0x203A:
    case 0x3001:  // 、 。
    case 0x3002:
    case 0xFF01:  // ！ （ ） ， ． ： ； ？ ［ ］ ｛ ｝
    case 0xFF08:
    case 0xFF09:
    case 0xFF0C:
    case 0xFF0E:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F:
    case 0xFF3B:
    case 0xFF3D:
    case 0xFF5B:
    case 0xFF5D:
      return true;
    default:
      break;
  }
  return (c >= 0x2018 && c <= 0x201F) ||  // ‘ ’ ‚ ‛ “ ” „ ‟
         (c >= 0x3008 && c <= 0x3011) ||  // 〈 〉 《 》 「 」 『 』 【 】
         (c >= 0x3014 && c <= 0x301F) ||  // 〔 〕 〖 〗 〘 〙 〚 〛 〜 〝 〞 〟
         (c >= 0xFF5F && c <= 0xFF64);    // ｟ ｠ ｡ ｢ ｣ ､
}

// Whether the character at byte `i` ends a URL (see ends_url); only these lead bytes begin one.
bool ends_url_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead != 0xC2 && lead != 0xE2 && lead != 0xE3 && lead != 0xEF) return false;
  return ends_url(decode_at(text, i));
}

// What may follow the "]" of an AsciiDoc link macro's text up to the URL's end: prose
// punctuation and closing marks.
bool may_follow_link_text(char c) {
  switch (c) {
    case '.':
    case ',':
    case ';':
    case ':':
    case '!':
    case '?':
    case ')':
    case ']':
    case '}':
    case '*':
    case '_':
    case '+':
      return true;
    default:
      return false;
  }
}

// Whether `candidate` ends with the closings of the innermost `count` marks of `opening`, in
// their order (the innermost first, the outermost last), with prose punctuation between them;
// `candidate` loses them and `marks` counts their bytes.
bool strip_closing_marks(std::string_view& candidate, const OpeningMarks& opening,
                         std::size_t count, std::size_t& marks) {
  const auto ends_with_mark = [](std::string_view t, MarkRun m) {
    return t.size() > m.n && mark_at(t, t.size() - m.n, m);
  };
  std::string_view rest = candidate;
  std::size_t stripped = 0;
  for (std::size_t k = count; k > 0; --k) {
    const MarkRun m = opening.runs[k - 1];
    if (!ends_with_mark(rest, m)) {
      rest = trim_prose_punctuation(rest);
      if (!ends_with_mark(rest, m)) return false;
    }
    rest.remove_suffix(m.n);
    stripped += m.n;
  }
  candidate = rest;
  marks = stripped;
  return true;
}

// `region` (a URL up to where the syntax ends it) without the closing marks of the most of the
// marks that `opening` opened inside its bracket, and without the prose punctuation after and
// between them (`**URL**.`, `++URL.++`). `closed` is how many marks closed; `trimming` says
// what was removed.
std::string_view unwrap_url(std::string_view region, const OpeningMarks& opening,
                            Trimming& trimming, std::size_t& closed) {
  std::string_view candidate = region;
  std::size_t marks = 0;
  for (closed = opening.inside; closed > 0; --closed) {
    if (strip_closing_marks(candidate, opening, closed, marks)) break;
  }
  candidate = trim_prose_punctuation(candidate);
  trimming.marks = marks > 0;
  trimming.punctuation = candidate.size() + marks < region.size();
  return candidate;
}

// The marks at the start of an e-mail match [start, end) that close right after it (the
// domain's pattern stops before them): `opening` bytes of the match are marks, and `closing`
// bytes after it close them.
struct EmailMarks {
  std::size_t opening = 0;
  std::size_t closing = 0;
  // The bytes of `opening` up to and with the last "{" among them, which a "}" closes.
  std::size_t braced = 0;
};

// Whether an e-mail address begins after `c` where its match holds one (the local part's class
// does): a table's cell bar, "=", "/", or a URL's "#", "?" or "&".
bool address_starts_after(char c) {
  switch (c) {
    case '|':
    case '=':
    case '/':
    case '#':
    case '?':
    case '&':
      return true;
    default:
      return false;
  }
}

// The mark that closes `m`: the same run, or "}" for "{".
MarkRun closing_mark(MarkRun m) { return m.c == '{' ? MarkRun{'}', 1} : m; }

// The local part's class holds emphasis, passthrough, backtick and "'" marks and "{", outermost
// first; the most of them that close in the reverse order go. A backtick goes whether it closes
// or not: inline code never holds a real address's first character.
EmailMarks email_marks(std::string_view text, std::size_t start, std::size_t end) {
  std::array<MarkRun, kMostMarkCharacters> runs{};
  std::size_t count = 0;
  std::size_t used = 0;
  for (std::size_t i = start; i < end && count < runs.size();) {
    const char c = text[i];
    if (c != '`' && c != '\'' && c != '{' && !is_counted_mark(c)) break;
    std::size_t n = 1;
    while (c != '{' && i + n < end && n <= kMostMarkCharacters && text[i + n] == c) ++n;
    if ((is_counted_mark(c) && n > kLongestMarkRun) || used + n > kMostMarkCharacters) break;
    runs[count++] = {c, n};
    used += n;
    i += n;
  }
  for (std::size_t outer = count; outer > 0; --outer) {
    std::size_t after = end;
    bool closes = true;
    for (std::size_t k = outer; k > 0 && closes; --k) {
      if (mark_at(text, after, closing_mark(runs[k - 1]))) {
        after += runs[k - 1].n;
      } else {
        closes = runs[k - 1].c == '`';
      }
    }
    if (!closes) continue;
    EmailMarks out;
    for (std::size_t k = 0; k < outer; ++k) {
      out.opening += runs[k].n;
      if (runs[k].c == '{') out.braced = out.opening;
    }
    out.closing = after - end;
    return out;
  }
  return {};
}

template <typename Visit>
base::Status for_each_match(const re2::RE2& pattern, std::string_view text, Visit&& visit) {
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  std::size_t pos = 0;
  while (pos <= text.size() &&
         pattern.Match(input, pos, text.size(), re2::RE2::UNANCHORED, &match, 1)) {
    const auto start = static_cast<std::size_t>(match.data() - text.data());
    const std::size_t end = start + match.size();
    TP_TRY_STATUS(visit(start, end));
    // None of the patterns matches the empty text; the guard keeps the loop finite anyway.
    pos = end > start ? end : end + 1;
  }
  return base::Ok{};
}

// Whether `text` holds "@" (also the heart of "[@]") or "(at)" in any case, one of which
// every e-mail match holds.
bool may_hold_email(std::string_view text) {
  if (text.find('@') != std::string_view::npos) return true;
  for (std::size_t i = text.find('('); i != std::string_view::npos; i = text.find('(', i + 1)) {
    if (i + 3 < text.size() && (text[i + 1] | 0x20) == 'a' && (text[i + 2] | 0x20) == 't' &&
        text[i + 3] == ')') {
      return true;
    }
  }
  return false;
}

}  // namespace

const re2::RE2& ipv6_pattern() {
  static const CompiledPattern compiled(kIpv6Pattern);
  return compiled.re;
}
const re2::RE2& ipv4_pattern() {
  static const CompiledPattern compiled(kIpv4Pattern);
  return compiled.re;
}
const re2::RE2& domain_pattern() { return patterns().domain.re; }
const re2::RE2& hash_pattern() {
  static const CompiledPattern compiled(kHashPattern);
  return compiled.re;
}

void prepare_patterns() {
  const Patterns& compiled = patterns();
  constexpr std::string_view kSample = "seen at hxxp://a.example/x, by a@b.example and a.example";
  const re2::StringPiece input(kSample.data(), kSample.size());
  re2::StringPiece match;
  for (const re2::RE2* pattern :
       {&compiled.url.re, &compiled.url_start.re, &compiled.email.re, &compiled.domain.re}) {
    (void)pattern->Match(input, 0, input.size(), re2::RE2::UNANCHORED, &match, 1);
  }
}

std::string match_location(LocationCursor& cursor, std::string_view prefix, std::string_view text,
                           std::size_t offset) {
  if (offset < cursor.byte) cursor = LocationCursor{};
  // Counted in a local over plain bytes, so that the loop runs many bytes a step.
  const std::size_t stop = std::min(offset, text.size());
  std::size_t chars = 0;
  for (std::size_t i = cursor.byte; i < stop; ++i) {
    chars += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 ? 1 : 0;
  }
  cursor.chars += chars;
  cursor.byte = offset;
  constexpr std::string_view kCharacter = ", character ";
  char number[std::numeric_limits<std::size_t>::digits10 + 1];
  const char* number_end = std::to_chars(number, number + sizeof number, cursor.chars + 1).ptr;
  std::string out;
  out.reserve(prefix.size() + kCharacter.size() + static_cast<std::size_t>(number_end - number));
  out.append(prefix);
  out.append(kCharacter);
  out.append(number, static_cast<std::size_t>(number_end - number));
  return out;
}

bool is_left_boundary(std::string_view text, std::size_t start) {
  return start == 0 || !is_word_char(char_before(text, start));
}

bool is_right_boundary(std::string_view text, std::size_t end) {
  return end >= text.size() || !is_word_char(decode_at(text, end));
}

bool is_token_boundary(std::string_view text, std::size_t start, std::size_t end) {
  return is_left_boundary(text, start) && is_right_boundary(text, end);
}

namespace {

// The domain pass's rules about ".": none just before the value, and none after it that goes on
// with a label.
bool dots_bound(std::string_view text, std::size_t start, std::size_t end) {
  if (start > 0 && text[start - 1] == '.') return false;
  if (end < text.size() && text[end] == '.' && end + 1 < text.size()) {
    const char32_t next = decode_at(text, end + 1);
    if (next == '-' || is_alphanumeric(next)) return false;
  }
  return true;
}

}  // namespace

bool is_domain_boundary(std::string_view text, std::size_t start, std::size_t end) {
  return is_token_boundary(text, start, end) && dots_bound(text, start, end);
}

std::string observation_context(std::string_view evidence, std::size_t start, bool windowing) {
  constexpr std::size_t kWholeUpTo = 640;  // bytes
  constexpr int kBefore = 160;             // characters
  constexpr int kFrom = 478;               // characters, the match's first included
  if (!windowing || evidence.size() <= kWholeUpTo) return std::string(evidence);
  std::size_t begin = start;
  for (int k = 0; k < kBefore && begin > 0; ++k) begin = previous_start(evidence, begin);
  std::size_t end = start;
  for (int k = 0; k < kFrom && end < evidence.size(); ++k) {
    base::utf8_next(evidence, end);
  }
  std::string out;
  out.reserve(end - begin + 2 * kEllipsis.size());
  if (begin > 0) out.append(kEllipsis);
  out.append(evidence.substr(begin, end - begin));
  if (end < evidence.size()) out.append(kEllipsis);
  return out;
}

std::string_view trim_prose_punctuation(std::string_view match) {
  std::size_t open_round = 0, open_square = 0, open_curly = 0;
  std::size_t close_round = 0, close_square = 0, close_curly = 0;
  for (char c : match) {
    switch (c) {
      case '(':
        ++open_round;
        break;
      case '[':
        ++open_square;
        break;
      case '{':
        ++open_curly;
        break;
      case ')':
        ++close_round;
        break;
      case ']':
        ++close_square;
        break;
      case '}':
        ++close_curly;
        break;
      default:
        break;
    }
  }
  std::string_view out = match;
  while (!out.empty()) {
    const char last = out.back();
    std::size_t* closing = nullptr;
    std::size_t opening = 0;
    if (last == '!' || last == '?' || last == ',' || last == '.' || last == ';' || last == ':') {
      out.remove_suffix(1);
      continue;
    }
    if (last == ')') {
      closing = &close_round;
      opening = open_round;
    } else if (last == ']') {
      closing = &close_square;
      opening = open_square;
    } else if (last == '}') {
      closing = &close_curly;
      opening = open_curly;
    }
    if (closing == nullptr || *closing <= opening) break;
    --*closing;
    out.remove_suffix(1);
  }
  return out;
}

namespace {

constexpr std::size_t kLongestHexDigest = [] {
  std::size_t longest = 0;
  for (const model::IndicatorKindInfo& info : model::kIndicatorKinds) {
    longest = std::max(longest, info.hex_digits);
  }
  return longest;
}();

// "MD5 (32), SHA-1 (40), SHA-256 (64), and SHA-512 (128)": every hash kind with its length.
const std::string& supported_hashes_text() {
  static const std::string text = [] {
    std::vector<std::string> hashes;
    for (const model::IndicatorKindInfo& info : model::kIndicatorKinds) {
      if (info.hex_digits != 0)
        hashes.push_back(fmt::format("{} ({})", info.label, info.hex_digits));
    }
    std::string out;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      if (i > 0) out += i + 1 == hashes.size() ? ", and " : ", ";
      out += hashes[i];
    }
    return out;
  }();
  return text;
}

}  // namespace

std::optional<IndicatorKind> hash_kind_for_length(std::size_t length) {
  if (length == 0) return std::nullopt;
  for (const model::IndicatorKindInfo& info : model::kIndicatorKinds) {
    if (info.hex_digits == length) return info.kind;
  }
  return std::nullopt;
}

bool looks_like_ipv6(std::string_view candidate) {
  // Counted on the text with "[:]" read as ":", without building that text.
  std::size_t colons = 0;
  bool previous_colon = false;
  for (std::size_t i = 0; i < candidate.size();) {
    bool colon = false;
    if (candidate[i] == ':') {
      colon = true;
      i += 1;
    } else if (candidate[i] == '[' && candidate.substr(i, 3) == "[:]") {
      colon = true;
      i += 3;
    } else {
      i += 1;
    }
    if (colon) {
      if (previous_colon) return true;
      ++colons;
    }
    previous_colon = colon;
  }
  return colons >= 7;
}

namespace {

// Half-open spans taken by the passes so far. They never overlap, and each pass asks about
// and takes spans left to right, so a pass's questions need only a cursor into the spans of
// the passes before it; its own spans join those when the next pass starts.
class TakenSpans {
 public:
  // Keeps its spans in `scratch`, emptied first.
  explicit TakenSpans(ScanScratch& scratch)
      : earlier_(scratch.earlier), current_(scratch.current), merged_(scratch.merged) {
    earlier_.clear();
    current_.clear();
  }

  bool overlaps(std::size_t start, std::size_t end) {
    while (cursor_ < earlier_.size() && earlier_[cursor_].second <= start) ++cursor_;
    return cursor_ < earlier_.size() && earlier_[cursor_].first < end;
  }
  // Whether one span of the passes before holds all of [start, end).
  bool covers(std::size_t start, std::size_t end) {
    while (cursor_ < earlier_.size() && earlier_[cursor_].second <= start) ++cursor_;
    return cursor_ < earlier_.size() && earlier_[cursor_].first <= start &&
           earlier_[cursor_].second >= end;
  }
  void take(std::size_t start, std::size_t end) { current_.emplace_back(start, end); }
  void next_pass() {
    if (!current_.empty()) {
      merged_.clear();
      std::ranges::merge(earlier_, current_, std::back_inserter(merged_));
      earlier_.swap(merged_);
      current_.clear();
    }
    cursor_ = 0;
  }

 private:
  std::vector<ScanScratch::Span>& earlier_;
  std::vector<ScanScratch::Span>& current_;
  std::vector<ScanScratch::Span>& merged_;
  std::size_t cursor_ = 0;
};

// A candidate as the passes find it; `value` is valid only while it is visited.
struct FoundCandidate {
  Candidate::Outcome outcome = Candidate::Outcome::observation;
  IndicatorKind kind = IndicatorKind::url;
  std::string_view value;
  // SharedTextTable::hash_of of `value` and of `raw`, where the canonicalisation gave them.
  std::optional<std::size_t> value_hash;
  std::optional<std::size_t> raw_hash;
  std::string_view raw;
  std::size_t start = 0;
  std::string location;
  Trimming trimmed;
  std::string message;
};

// The six passes of scan_candidates over one text, in their order: URLs, e-mail addresses,
// IPv6, IPv4, domains and hashes; a span one pass takes is skipped by the later ones.
// `canonicalise(text, kind, hashes)` gives a reference to a Result<std::string> that stays valid
// until its next call, and may set `hashes` (a std::optional<CanonicalHashes>); `visit` takes a
// FoundCandidate.
template <typename Canonicalise, typename Visit>
class ExtractionPasses {
 public:
  ExtractionPasses(std::string_view text, std::string_view prefix, char cell_separator,
                   ScanScratch& scratch, Canonicalise& canonicalise, Visit& visit)
      : text_(text),
        prefix_(prefix),
        canonicalise_(canonicalise),
        visit_(visit),
        taken_(scratch),
        cell_separator_(cell_separator) {}

  base::Status run() {
    TP_TRY_STATUS(url_pass());
    taken_.next_pass();
    TP_TRY_STATUS(email_pass());
    taken_.next_pass();
    TP_TRY_STATUS(ipv6_pass());
    taken_.next_pass();
    TP_TRY_STATUS(ipv4_pass());
    taken_.next_pass();
    TP_TRY_STATUS(domain_pass());
    taken_.next_pass();
    return hash_pass();
  }

 private:
  bool overlaps(std::size_t start, std::size_t end) { return taken_.overlaps(start, end); }
  void take(std::size_t start, std::size_t end) { taken_.take(start, end); }
  std::string locate(std::size_t start) { return match_location(cursor_, prefix_, text_, start); }
  std::string_view slice(std::size_t start, std::size_t end) const {
    return text_.substr(start, end - start);
  }
  // Whether byte `i` stands inside double quotes opened on this line. Asked at places left to
  // right, the text is read once; a place before the last one asked reads it from the start.
  bool quoted_at(std::size_t i) {
    if (i < quotes_read_) {
      quotes_read_ = 0;
      quoted_ = false;
    }
    for (; quotes_read_ < i; ++quotes_read_) {
      if (text_[quotes_read_] == '"') quoted_ = !quoted_;
    }
    return quoted_;
  }
  // Whether `c` ends a table's cell: a "|", or the separator of a table written as text.
  bool is_cell_bar(char c) const {
    return c == '|' || (cell_separator_ != 0 && c == cell_separator_);
  }
  // Whether the text ends at `i`, or white space or a table's cell boundary is there (in a
  // table written as text, a cell's closing double quote too).
  bool ends_cell(std::size_t i) const {
    return i >= text_.size() || is_cell_bar(text_[i]) ||
           (cell_separator_ != 0 && text_[i] == '"') || is_white_space(decode_at(text_, i));
  }
  // Whether the text starts at `i`, or white space or a table's cell boundary is before it.
  bool starts_cell(std::size_t i) const {
    return i == 0 || is_cell_bar(text_[i - 1]) || is_white_space(char_before(text_, i));
  }
  // Whether prose punctuation that ends a sentence or a clause is at `i`.
  bool ends_sentence(std::size_t i) const {
    return i < text_.size() && std::string_view(".,;!?").find(text_[i]) != std::string_view::npos;
  }

  // The boundary tests, where emphasis written with underscores also stands for a space: around
  // the value, or after it where it closes emphasis opened before.
  bool token_boundary(std::size_t start, std::size_t end) {
    return is_token_boundary(text_, start, end) || underscores_wrap(text_, start, end) ||
           (closes_underscores(start, end) && is_left_boundary(text_, start));
  }
  bool domain_boundary(std::size_t start, std::size_t end) {
    if (is_domain_boundary(text_, start, end) || underscores_wrap(text_, start, end)) return true;
    return closes_underscores(start, end) && is_left_boundary(text_, start) &&
           (start == 0 || text_[start - 1] != '.');
  }
  // Whether the value [start, end) is followed by a run of "_" at a word's end that closes
  // emphasis open at `start`.
  bool closes_underscores(std::size_t start, std::size_t end) {
    if (end >= text_.size() || text_[end] != '_') return false;
    std::size_t n = 0;
    while (end + n < text_.size() && n <= kLongestMarkRun && text_[end + n] == '_') ++n;
    return n > 0 && is_right_boundary(text_, end + n) && emphasis_.open_at(text_, start, '_', n);
  }
  // The boundary tests of an address or a hash, which a CJK letter also bounds: such prose puts
  // no space around one. `dotted` asks for the domain pass's rules about "." as well.
  bool address_boundary(std::size_t start, std::size_t end, bool dotted) {
    if (dotted ? domain_boundary(start, end) : token_boundary(start, end)) return true;
    // Only a character beyond ASCII is a CJK letter.
    const bool cjk_before = start > 0 && static_cast<unsigned char>(text_[start - 1]) >= 0x80 &&
                            is_cjk_letter(char_before(text_, start));
    const bool cjk_after = end < text_.size() && static_cast<unsigned char>(text_[end]) >= 0x80 &&
                           is_cjk_letter(decode_at(text_, end));
    if (!cjk_before && !cjk_after) return false;
    const bool left = cjk_before || is_left_boundary(text_, start);
    const bool right = cjk_after || is_right_boundary(text_, end);
    return left && right && (!dotted || dots_bound(text_, start, end));
  }

  base::Status observe(IndicatorKind kind, std::string_view value, std::string_view raw,
                       std::size_t start, std::string location, Trimming trimmed,
                       std::optional<std::size_t> value_hash = std::nullopt,
                       std::optional<std::size_t> raw_hash = std::nullopt) {
    FoundCandidate c;
    c.outcome = Candidate::Outcome::observation;
    c.kind = kind;
    c.value = value;
    c.value_hash = value_hash;
    c.raw = raw;
    c.raw_hash = raw_hash;
    c.start = start;
    c.location = std::move(location);
    c.trimmed = trimmed;
    return visit_(std::move(c));
  }

  base::Status issue(std::string_view raw, std::size_t start, std::string location,
                     std::string message) {
    FoundCandidate c;
    c.outcome = Candidate::Outcome::import_issue;
    c.raw = raw;
    c.start = start;
    c.location = std::move(location);
    c.message = std::move(message);
    return visit_(std::move(c));
  }

  // Canonicalises `candidate`; an observation with `raw` on success, else an import issue
  // with `issue_raw` and the pass's prefix before the error's own message (not its causes).
  base::Status settle(IndicatorKind kind, std::string_view candidate, std::string_view raw,
                      std::string_view issue_raw, std::string_view issue_prefix, std::size_t start,
                      std::string location, Trimming trimmed) {
    std::optional<CanonicalHashes> hashes;
    const base::Result<std::string>& canonical = canonicalise_(candidate, kind, hashes);
    if (!canonical) {
      return issue(issue_raw, start, std::move(location),
                   std::string(issue_prefix) + canonical.error().message());
    }
    if (!hashes) return observe(kind, *canonical, raw, start, std::move(location), trimmed);
    // The raw text is most often the candidate itself (not trimmed, nothing dropped).
    const bool raw_is_candidate = raw.data() == candidate.data() && raw.size() == candidate.size();
    return observe(kind, *canonical, raw, start, std::move(location), trimmed, hashes->value,
                   raw_is_candidate ? std::optional<std::size_t>(hashes->text) : std::nullopt);
  }

  // Each pattern pass is skipped where a text lacks what every match of it holds.
  base::Status url_pass() {
    // Asked before the patterns are looked up: most texts are skipped.
    if (text_.find("//") == std::string_view::npos) return base::Ok{};
    return for_each_match(patterns().url.re, text_,
                          [this](std::size_t s, std::size_t e) { return url_run(s, e); });
  }

  // A match of the URL pattern [s, e) may hold several URLs where the document's syntax ends
  // one inside it ("|", a link's ")"): after each, the next one is looked for from where the
  // syntax ended it. Every URL of the match ends at `e` at the latest, so only the pattern's
  // start is searched for.
  base::Status url_run(std::size_t s, std::size_t e) {
    const re2::RE2& start_pattern = patterns().url_start.re;
    const re2::StringPiece input(text_.data(), text_.size());
    for (std::size_t u = s;;) {
      std::size_t cut = e;
      TP_TRY_STATUS(url_match(u, e, cut));
      re2::StringPiece next;
      if (cut >= e || !start_pattern.Match(input, cut, e, re2::RE2::UNANCHORED, &next, 1)) break;
      u = static_cast<std::size_t>(next.data() - text_.data());
      // The pattern wants at least one character after "//".
      if (u + next.size() >= e) break;
    }
    return base::Ok{};
  }

  // Where the document's syntax ends the URL at `s` within its pattern match, which ends at
  // `e`: at a table's cell bar, at a character that ends_url, at the bracket that closes
  // `bracket` (the one just before the URL, with the URL's own pairs balanced), or at the "["
  // of an AsciiDoc link macro's text (`url[text]`).
  std::size_t url_syntax_end(std::size_t s, std::size_t e, char bracket) {
    std::size_t authority = text_.find("//", s) + 2;
    // After "[://]", its "]".
    if (text_[authority - 4] == '[' && text_[authority - 3] == ':' && text_[authority] == ']') {
      ++authority;
    }
    const char closing = bracket != 0 ? closing_bracket(bracket) : 0;
    // A table's separator inside double quotes is the cell's own text.
    const char separator = cell_separator_ != 0 && !quoted_at(s) ? cell_separator_ : '|';
    std::size_t depth = 0;
    for (std::size_t i = authority; i < e; ++i) {
      const char c = text_[i];
      if (c == '|' || c == separator) return i;
      if (static_cast<unsigned char>(c) >= 0x80) {
        if (ends_url_at(text_, i)) return i;
        continue;
      }
      if (bracket != 0 && c == bracket) {
        ++depth;
        continue;
      }
      if (bracket != 0 && c == closing) {
        if (depth == 0) return i;
        --depth;
        continue;
      }
      if (c == '[' && i != authority && opens_link_text(i, e)) return i;
    }
    return e;
  }

  // Whether the "[" at `i` opens an AsciiDoc link macro's text: not a defanged separator, and
  // its "]" is not within the URL (the text holds a space) or ends it, with only punctuation or
  // closing marks after it. A "[" whose "]" the URL goes on after (`?a[]=1`) is the URL's own.
  bool opens_link_text(std::size_t i, std::size_t e) {
    if (i + 2 < text_.size() && text_[i + 2] == ']' &&
        (text_[i + 1] == '.' || text_[i + 1] == ':' || text_[i + 1] == '@')) {
      return false;
    }
    // The next "]" is looked up once for every stretch of text the pass walks through (a "["
    // of a URL never stands at byte 0, so the first question always looks it up).
    if (next_square_close_ <= i) {
      next_square_close_ = std::min(text_.find(']', i + 1), text_.size());
    }
    if (next_square_close_ >= e) return true;
    std::size_t r = next_square_close_ + 1;
    while (r < e && !is_cell_bar(text_[r]) && may_follow_link_text(text_[r])) ++r;
    return r == e || is_cell_bar(text_[r]) || ends_url_at(text_, r);
  }

  // The URL at `s` within the pattern match that ends at `e`; `cut` becomes where the syntax
  // ended it, from where the next one is looked for.
  base::Status url_match(std::size_t s, std::size_t e, std::size_t& cut) {
    const OpeningMarks opening = opening_marks_before(text_, s);
    cut = url_syntax_end(s, e, opening.bracket);
    const bool at_boundary = is_left_boundary(text_, s);
    const bool underscored = !at_boundary && opens_with_underscores(text_, s, opening);
    if (!at_boundary && !underscored && !is_cjk_letter(char_before(text_, s))) {
      return base::Ok{};
    }
    const std::string_view match = slice(s, cut);
    Trimming trimming;
    std::size_t closed = 0;
    std::string_view candidate = unwrap_url(match, opening, trimming, closed);
    // Underscores that close nothing are the text before the URL, which is glued to them; they
    // may also close after the text of a link macro that ended the URL (`_url[Site]_`).
    if (underscored && closed == 0 && !link_text_closes(cut, opening.runs[0])) {
      return base::Ok{};
    }
    candidate = strip_open_emphasis(s, candidate, opening, closed, trimming);
    std::string location = locate(s);
    take(s, cut);
    if (match.size() > 8192) {
      return issue(match, s, std::move(location),
                   "URL candidate exceeds the 8,192-byte limit; its complete original remains in "
                   "the source");
    }
    return settle(IndicatorKind::url, candidate, match, match, "Invalid URL candidate: ", s,
                  std::move(location), trimming);
  }

  // Whether a link macro's text opens at `cut` and the mark `m` closes right after it, at a
  // word's end. The text is one line's.
  bool link_text_closes(std::size_t cut, MarkRun m) const {
    if (cut >= text_.size() || text_[cut] != '[') return false;
    const std::size_t close = text_.find_first_of("]\n", cut + 1);
    if (close == std::string_view::npos || text_[close] != ']') return false;
    return mark_at(text_, close + 1, m) && is_right_boundary(text_, close + 1 + m.n);
  }

  // `candidate`, a URL at `s`, without the emphasis runs at its end that close emphasis opened
  // before it and not just before it (`**See https://a.example/x.**`), innermost first, and
  // without the prose punctuation between them.
  // The `closed` marks of `opening` that closed already are not asked about again.
  std::string_view strip_open_emphasis(std::size_t s, std::string_view candidate,
                                       const OpeningMarks& opening, std::size_t closed,
                                       Trimming& trimming) {
    for (int k = 0; k < 3 && !candidate.empty() && is_emphasis_mark(candidate.back()); ++k) {
      const char c = candidate.back();
      std::size_t n = 1;
      while (n < candidate.size() && candidate[candidate.size() - 1 - n] == c) ++n;
      const auto closed_before = std::any_of(opening.runs.begin(), opening.runs.begin() + closed,
                                             [&](MarkRun m) { return m.c == c && m.n == n; });
      if (n == candidate.size() || closed_before || !emphasis_.open_at(text_, s, c, n)) break;
      candidate.remove_suffix(n);
      trimming.marks = true;
      const std::string_view trimmed = trim_prose_punctuation(candidate);
      if (trimmed.size() < candidate.size()) trimming.punctuation = true;
      candidate = trimmed;
    }
    return candidate;
  }

  base::Status email_pass() {
    if (!may_hold_email(text_)) return base::Ok{};
    return for_each_match(patterns().email.re, text_,
                          [this](std::size_t s, std::size_t e) { return email_match(s, e); });
  }
  base::Status email_match(std::size_t s, std::size_t e) {
    // An address does not begin across a table's cell bar, "=", "/", or a URL's "#", "?" or
    // "&": it begins after the last of them (`|10|admin@…`, `CN=a/emailAddress=b@…`,
    // `page.htm#REDACTED@…`). The domain's pattern holds none.
    std::size_t across = e;
    while (across > s && !address_starts_after(text_[across - 1])) --across;
    if (across > s) {
      s = across;
      // Nothing of a local part is left before the separator.
      if (text_[s] == '@' || text_[s] == '[' || text_[s] == '(') return base::Ok{};
    }
    if (overlaps(s, e)) return base::Ok{};
    EmailMarks marks = email_marks(text_, s, e);
    const bool ends_word = is_right_boundary(text_, e) ||
                           (marks.closing > 0 && is_right_boundary(text_, e + marks.closing)) ||
                           closes_underscores(s, e);
    if (!is_left_boundary(text_, s) || !ends_word) return base::Ok{};
    // Braces around the address are no part of it, nor what they hold before it.
    s += marks.braced;
    marks.opening -= marks.braced;
    const std::string_view match = slice(s, e);
    take(s, e);
    const std::string_view candidate = match.substr(marks.opening);
    return settle(IndicatorKind::email, candidate, match, match, "Invalid email candidate: ", s,
                  locate(s), Trimming{false, marks.opening > 0});
  }

  base::Status ipv6_pass() {
    return internal::for_each_ipv6_run(
        text_, [this](std::size_t s, std::size_t e) { return ipv6_match(s, e); });
  }
  base::Status ipv6_match(std::size_t s, std::size_t e) {
    if (overlaps(s, e)) return base::Ok{};
    const std::string_view match = slice(s, e);
    std::string_view candidate = match;
    while (!candidate.empty() && candidate.back() == '.') candidate.remove_suffix(1);
    // A ":" after the address, before white space, a cell's end or the line's end, is prose
    // punctuation ("see 2001:db8::2fa: it"); the "::" that ends an address is its own.
    if (candidate.size() == match.size() && candidate.ends_with(':') &&
        (!candidate.ends_with("::") || candidate.ends_with(":::")) && ends_cell(e)) {
      candidate.remove_suffix(1);
    }
    // Most runs are no address at all (a clock time, a scheme's ":"): asked first, as it is the
    // cheaper question.
    if (!looks_like_ipv6(candidate) || !address_boundary(s, e, false)) return base::Ok{};
    // "::" alone is the unspecified address only where it stands apart: glued to a word, a
    // bracket or a mark, or before a brace, it is syntax (an AsciiDoc description list's
    // "Term::", a scope in code, "::{…}").
    if (candidate == "::" && !(starts_cell(s) && (ends_cell(s + 2) || ends_sentence(s + 2)))) {
      return base::Ok{};
    }
    take(s, e);
    return settle(IndicatorKind::ipv6, candidate, candidate, match, "Invalid IPv6 candidate: ", s,
                  locate(s), Trimming{});
  }

  base::Status ipv4_pass() {
    return internal::for_each_ipv4_match(
        text_, [this](std::size_t s, std::size_t e) { return ipv4_match(s, e); });
  }
  base::Status ipv4_match(std::size_t s, std::size_t e) {
    if (overlaps(s, e) || !address_boundary(s, e, true)) return base::Ok{};
    const std::string_view match = slice(s, e);
    take(s, e);
    return settle(IndicatorKind::ipv4, match, match, match, "Invalid IPv4 candidate: ", s,
                  locate(s), Trimming{});
  }

  // The pattern is searched only where its next match can be, and not at all where earlier
  // passes took the whole span: every match there would be set aside.
  base::Status domain_pass() {
    const re2::StringPiece input(text_.data(), text_.size());
    return internal::for_each_domain_match(
        text_,
        [&](std::size_t start, std::size_t end, std::pair<std::size_t, std::size_t>& found) {
          // Looked up only where a match can be: most texts hold no place for one.
          const re2::RE2& pattern = patterns().domain.re;
          re2::StringPiece match;
          if (!pattern.Match(input, start, end, re2::RE2::UNANCHORED, &match, 1)) return false;
          found.first = static_cast<std::size_t>(match.data() - text_.data());
          found.second = found.first + match.size();
          return true;
        },
        [this](std::size_t start, std::size_t end) { return taken_.covers(start, end); },
        [this](std::size_t s, std::size_t e) { return domain_match(s, e); });
  }
  base::Status domain_match(std::size_t s, std::size_t e) {
    if (overlaps(s, e) || !domain_boundary(s, e)) return base::Ok{};
    const std::string_view match = slice(s, e);
    std::optional<CanonicalHashes> hashes;
    const base::Result<std::string>& canonical =
        canonicalise_(match, IndicatorKind::domain, hashes);
    if (!canonical) return base::Ok{};
    std::string location = locate(s);
    take(s, e);
    if (!hashes) {
      return observe(IndicatorKind::domain, *canonical, match, s, std::move(location), Trimming{});
    }
    return observe(IndicatorKind::domain, *canonical, match, s, std::move(location), Trimming{},
                   hashes->value, hashes->text);
  }

  base::Status hash_pass() {
    return internal::for_each_hex_run(
        text_, [this](std::size_t s, std::size_t e) { return hash_match(s, e); });
  }
  base::Status hash_match(std::size_t s, std::size_t e) {
    if (overlaps(s, e) || !address_boundary(s, e, false)) return base::Ok{};
    std::string location = locate(s);
    const std::string_view match = slice(s, e);
    if (const auto kind = hash_kind_for_length(match.size())) {
      // Every supported length fits on the stack.
      char lowered[kLongestHexDigest];
      std::transform(match.begin(), match.end(), lowered,
                     [](char c) { return base::ascii_lower(c); });
      return observe(*kind, std::string_view(lowered, match.size()), match, s, std::move(location),
                     Trimming{});
    }
    return issue(match, s, std::move(location),
                 fmt::format("Hexadecimal candidate has {} characters; supported hashes are {}",
                             match.size(), supported_hashes_text()));
  }

  std::string_view text_;
  std::string_view prefix_;
  Canonicalise& canonicalise_;
  Visit& visit_;
  TakenSpans taken_;
  LocationCursor cursor_;
  OpenEmphasis emphasis_;
  // The character that separates the cells of a table written as text (',' or ';'), or 0.
  char cell_separator_ = 0;
  // quoted_at's place and what it found there.
  std::size_t quotes_read_ = 0;
  bool quoted_ = false;
  // Where the next "]" is from the last place the URL pass asked about (the text's size where
  // there is none).
  std::size_t next_square_close_ = 0;
};

template <typename Canonicalise, typename Visit>
base::Status scan_passes(std::string_view text, std::string_view prefix, char cell_separator,
                         ScanScratch& scratch, Canonicalise&& canonicalise, Visit&& visit) {
  ExtractionPasses<std::remove_reference_t<Canonicalise>, std::remove_reference_t<Visit>> passes(
      text, prefix, cell_separator, scratch, canonicalise, visit);
  return passes.run();
}

}  // namespace

base::Status scan_candidates(std::string_view text, std::string_view prefix,
                             const Canonicaliser& canonicalise, const CandidateVisitor& visit,
                             char cell_separator) {
  std::optional<base::Result<std::string>> canonical;
  ScanScratch scratch;
  return scan_passes(
      text, prefix, cell_separator, scratch,
      [&](std::string_view candidate, IndicatorKind kind,
          std::optional<CanonicalHashes>&) -> const base::Result<std::string>& {
        canonical.emplace(canonicalise(candidate, kind));
        return *canonical;
      },
      [&](FoundCandidate&& found) {
        Candidate c;
        c.outcome = found.outcome;
        c.kind = found.kind;
        c.value = std::string(found.value);
        c.raw = found.raw;
        c.start = found.start;
        c.location = std::move(found.location);
        c.trimmed = found.trimmed;
        c.message = std::move(found.message);
        return visit(std::move(c));
      });
}

base::Status extract_candidates(ExtractionState& state, const model::SourceInput& source,
                                std::string_view scan_text, std::string_view location_prefix,
                                const EvidenceText& evidence, char cell_separator) {
  // Digested only once a candidate is found: most texts hold none.
  bool digested = false;
  const std::string_view whole = evidence.text();
  // The same text, not an equal copy: a CSV cell's row or a JSON string's object is never
  // windowed.
  const bool windowing =
      state.context_windows && whole.data() == scan_text.data() && whole.size() == scan_text.size();
  return scan_passes(
      scan_text, location_prefix, cell_separator, state.scan_scratch,
      [&state](std::string_view text, IndicatorKind kind,
               std::optional<CanonicalHashes>& hashes) -> const base::Result<std::string>& {
        return state.canonical_cache->canonicalise(text, kind, state.uncached_canonical,
                                                   hashes.emplace());
      },
      [&](FoundCandidate&& c) -> base::Status {
        if (c.outcome == Candidate::Outcome::import_issue) {
          return record_import_issue(state, source.name, std::move(c.location), c.raw,
                                     std::move(c.message));
        }
        if (!digested) {
          if (state.evidence_digests) state.evidence_sha256 = evidence.sha256();
          digested = true;
        }
        // An unwindowed context is the whole evidence, clipped once and shared by all its
        // observations; only a window is built for each.
        if (windowing && whole.size() > 640) {
          const std::string window = observation_context(whole, c.start, true);
          return record_observation(state, source, c.kind, c.value, c.raw, std::move(c.location),
                                    std::string_view(window), c.trimmed, c.value_hash, c.raw_hash);
        }
        return record_shared_observation(state, source, c.kind, c.value, c.raw,
                                         std::move(c.location), evidence.clipped_context(),
                                         c.trimmed, c.value_hash, c.raw_hash);
      });
}

}  // namespace tallyport::engine
