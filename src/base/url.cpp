/*
 * Parses absolute URLs by the WHATWG rules, writes them back, and encodes and decodes percent
 * escapes. parse_url scrubs the raw text and hands it to UrlParser, a state machine that reads one
 * byte at a time, collects the current part in a buffer and moves each finished part into a Url.
 * Hosts go through parse_host, which settles whether the text is an IPv6 address, an opaque host,
 * an IPv4 address or a domain. The parts are stored already encoded, so href() and the other
 * writers only join them. Which rules apply depends mostly on whether the scheme is special, so
 * the scheme must be known before the rest is read.
 */
#include "base/url.h"

#include <cstddef>

#include "base/idna.h"
#include "base/text.h"
#include "base/utf8.h"

namespace tallyport::base {

namespace {

constexpr char kRelativeWithoutBase[] = "relative URL without a base";
constexpr char kEmptyHost[] = "empty host";
constexpr char kInvalidPort[] = "invalid port number";
constexpr char kInvalidIpv4[] = "invalid IPv4 address";
constexpr char kInvalidIpv6[] = "invalid IPv6 address";
constexpr char kInvalidDomainCharacter[] = "invalid domain character";

// Outside the range of a byte, so the end of the input cannot be mistaken for a character.
constexpr int kEof = -1;

// These take an int so that they can be asked about kEof, for which they answer false.
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// `c` must be a hexadecimal digit; anything else is taken for an upper-case letter and gives a
// meaningless number.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Percent-encode sets. Every byte above 0x7e is in all of them, which percent-encodes each
// byte of a non-ASCII character's UTF-8 form.
bool in_c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7e; }
bool in_fragment_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
bool in_query_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
bool in_special_query_set(unsigned char b) { return in_query_set(b) || b == '\''; }
bool in_path_set(unsigned char b) {
  return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}
// The sets grow from query to path to userinfo. This one adds the characters that separate the
// parts of an authority, so a name or password holding ":" or "@" reads back as the same part. "%"
// is in none of them, which leaves escapes already in the input as they are.
bool in_userinfo_set(unsigned char b) {
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
         (b >= '[' && b <= '^') || b == '|';
}

void append_percent_encoded(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xf];
}

template <typename Set>
void append_encoded(std::string& out, int c, Set in_set) {
  auto b = static_cast<unsigned char>(c);
  if (in_set(b)) {
    append_percent_encoded(out, b);
  } else {
    out += static_cast<char>(b);
  }
}

template <typename Set>
std::string encode(std::string_view input, Set in_set) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) append_encoded(out, static_cast<unsigned char>(c), in_set);
  return out;
}

bool is_forbidden_host_code_point(unsigned char b) {
  switch (b) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than for an opaque host: a domain has been percent-decoded by then, so a "%" still in
// it is refused.
bool is_forbidden_domain_code_point(unsigned char b) {
  return is_forbidden_host_code_point(b) || b <= 0x1f || b == '%' || b == 0x7f;
}

// The IPv4 number parser; a value beyond 32 bits is reported as 2^32 (always too large).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    // "0x" alone leaves no digits and counts as 0. "0x7f" is 127, "010" is octal 8, and "09" is no
    // number since 9 is not an octal digit.
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 32;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_digit(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Held at 2^32 so that a long run of digits cannot wrap around to a small value; a further
    // digit only multiplies it up and it is cut back again.
    if (value > kTooLarge) value = kTooLarge;
  }
  return value;
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

// The path buffer keeps escapes as written, so a dot spelled "%2e" or "%2E" has to be recognised
// here.
bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_iequal(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequal(s, ".%2e") || ascii_iequal(s, "%2e.") ||
         ascii_iequal(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// Strips leading and trailing C0 controls and spaces and removes tabs and newlines.
std::string preprocess(std::string_view raw) {
  // Works on a scrubbed copy. The ends are stripped first; tabs and newlines are then dropped
  // anywhere inside, so "ht\ntp:" reads as "http:".
  std::string scrubbed = utf8_lossy(raw);
  std::size_t begin = 0;
  std::size_t end = scrubbed.size();
  while (begin < end && static_cast<unsigned char>(scrubbed[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(scrubbed[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    char c = scrubbed[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

std::string Host::serialize() const {
  switch (kind) {
    case HostKind::ipv4:
      return format_ipv4(ipv4);
    case HostKind::ipv6:
      // Brackets keep the colons of the address apart from the one before a port.
      return "[" + format_ipv6_hex(ipv6) + "]";
    case HostKind::domain:
    case HostKind::opaque:
      return text;
    case HostKind::empty:
      break;
  }
  return {};
}

bool ends_in_a_number(std::string_view domain) {
  if (domain.empty()) return false;
  // One trailing dot is allowed, so "1.2.3.4." still ends in a number.
  if (domain.back() == '.') domain.remove_suffix(1);
  std::size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    // Decimal digits suffice even where they make no valid number: "a.09" counts as ending in one,
    // and parse_host then fails on it as an IPv4 address instead of accepting a domain.
    // Hexadecimal endings such as "0x1f" are found by the call below.
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<Ipv4Address> parse_url_ipv4(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      break;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
    // Stops early on a long list of parts. Five are still possible here, as a trailing dot adds an
    // empty one that is removed below.
    if (parts.size() > 5) return Error(kInvalidIpv4);
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Error(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  numbers.reserve(parts.size());
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return Error(kInvalidIpv4);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Error(kInvalidIpv4);
  }
  // The last number fills all the bytes that the others leave: with one part it may reach 2^32 -
  // 1, with two 2^24 - 1, with four 255.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Error(kInvalidIpv4);
  std::uint64_t value = numbers.back();
  // Puts the leading numbers into the top bytes: "127.1" gives 1 + (127 << 24), which is
  // 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return Ipv4Address{static_cast<std::uint32_t>(value)};
}

// `is_opaque` is set for schemes that are not special. Their hosts are checked and encoded but
// neither percent-decoded nor read as a domain or IPv4 address; brackets mean IPv6 for both kinds.
Result<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return Error(kInvalidIpv6);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Error(kInvalidIpv6);
    Host host;
    host.kind = HostKind::ipv6;
    host.ipv6 = *address;
    return host;
  }
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
        return Error(kInvalidDomainCharacter);
      }
    }
    Host host;
    host.text = encode(input, in_c0_control_set);
    host.kind = host.text.empty() ? HostKind::empty : HostKind::opaque;
    return host;
  }
  std::string domain = utf8_lossy(percent_decode(input));
  TP_TRY_ASSIGN(std::string ascii, domain_to_ascii(domain));
  // Checked after decoding and conversion, so that a forbidden character is seen even when the
  // input wrote it as an escape such as "%2F".
  for (char c : ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return Error(kInvalidDomainCharacter);
    }
  }
  Host host;
  // A domain that ends in a number must be a valid IPv4 address or the host fails; it does not
  // fall back to a domain.
  if (ends_in_a_number(ascii)) {
    TP_TRY_ASSIGN(host.ipv4, parse_url_ipv4(ascii));
    host.kind = HostKind::ipv4;
    return host;
  }
  host.kind = HostKind::domain;
  host.text = std::move(ascii);
  return host;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
  // An opaque path is one string without segments, as in "mailto:a@b", and gets no slash in front.
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::host_text() const { return host ? host->serialize() : std::string(); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host->serialize();
    if (port) out += ":" + std::to_string(*port);
  }
  if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) out += "/.";
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (!host || scheme == "file" || !is_special()) return "null";
  std::string out = scheme + "://" + host->serialize();
  // The parser drops a port equal to the scheme's default, so equal origins give equal text
  // whether or not the input spelled that port out.
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  return port ? port : default_port(scheme);
}

namespace {

// The WHATWG basic URL parser without a base, one character at a time: the URL built so far,
// the state, the buffer of the part being read and the authority's flags. A step may move the
// position back so that the next state reads the same character again.
class UrlParser {
 public:
  explicit UrlParser(std::string input)
      : input_(std::move(input)), n_(static_cast<std::ptrdiff_t>(input_.size())) {}

  Result<Url> run() {
    for (p_ = 0;; ++p_) {
      // The end of the input is a step of its own, in which the last part is stored. When that
      // step moves the position back, the loop goes round again and the next state sees the end as
      // well.
      TP_TRY_STATUS(step(at(p_)));
      if (p_ >= n_) break;
    }
    return std::move(url_);
  }

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < n_ ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                            : kEof;
  }

  Status step(int c) {
    // Taken before the step. The states that use it come after the scheme has been stored, so it
    // holds for the whole of the step.
    const bool special = url_.is_special();
    switch (state_) {
      case State::scheme_start:
      case State::scheme:
        return scheme(c);
      case State::special_authority_slashes:
      case State::special_authority_ignore_slashes:
      case State::path_or_authority:
        slashes(c);
        return Ok{};
      case State::authority:
        return authority(c, special);
      case State::host:
        return host(c, special);
      case State::port:
        return port(c, special);
      case State::file:
      case State::file_slash:
      case State::file_host:
        return file(c);
      case State::path_start:
        path_start(c, special);
        return Ok{};
      case State::path:
        path(c, special);
        return Ok{};
      case State::opaque_path:
      case State::query:
      case State::fragment:
        after_path(c, special);
        return Ok{};
    }
    return Ok{};
  }

  static bool ends_authority(int c, bool special) {
    // A backslash counts as a slash for special schemes alone; elsewhere it stays part of the
    // text.
    return c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');
  }

  Status scheme(int c) {
    if (state_ == State::scheme_start) {
      // No base URL exists to resolve against, so text that does not begin with a scheme fails,
      // the empty text included.
      if (!is_ascii_alpha(c)) return Error(kRelativeWithoutBase);
      buffer_ += ascii_lower(static_cast<char>(c));
      state_ = State::scheme;
      return Ok{};
    }
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += ascii_lower(static_cast<char>(c));
      return Ok{};
    }
    if (c != ':') return Error(kRelativeWithoutBase);
    url_.scheme = std::move(buffer_);
    // A moved-from string has an unspecified value, and the next state expects an empty buffer.
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::file;
    } else if (url_.is_special()) {
      state_ = State::special_authority_slashes;
    } else if (at(p_ + 1) == '/') {
      state_ = State::path_or_authority;
      // Skips the slash just looked at; the next state then decides by the character after it, a
      // second slash meaning an authority.
      ++p_;
    } else {
      url_.has_opaque_path = true;
      state_ = State::opaque_path;
    }
    return Ok{};
  }

  // The slashes between a scheme and its authority.
  void slashes(int c) {
    switch (state_) {
      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && at(p_ + 1) == '/') {
          ++p_;
        } else {
          --p_;
        }
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --p_;
        }
        break;
      default:  // path_or_authority
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          // The character after "a:/" already belongs to the first path segment and is read again
          // there.
          --p_;
        }
        break;
    }
  }

  Status authority(int c, bool special) {
    if (c == '@') {
      // An earlier "@" turned out to be part of the user information, as the last one ends it. For
      // "u:p@q@h" the first "@" stores "u" and "p", the second adds "%40q" to the password, and
      // "h" is left as the host.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char b : buffer_) {
        // The first ":" separates name from password and is dropped; later ones belong to the
        // password and are encoded.
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username,
                       static_cast<unsigned char>(b), in_userinfo_set);
      }
      buffer_.clear();
    } else if (ends_authority(c, special)) {
      if (at_sign_seen_ && buffer_.empty()) return Error(kEmptyHost);
      // Goes back to the start of the buffered text, which was the host and port after all. The
      // extra 1 makes up for the increment in run(): with "h" buffered and "/" current, the
      // position drops by two and the next step reads "h".
      p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return Ok{};
  }

  Status host(int c, bool special) {
    // A colon inside brackets belongs to an IPv6 address and does not begin a port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return Error(kEmptyHost);
      TP_TRY_ASSIGN(url_.host, parse_host(buffer_, !special));
      buffer_.clear();
      state_ = State::port;
    } else if (ends_authority(c, special)) {
      --p_;
      if (special && buffer_.empty()) return Error(kEmptyHost);
      TP_TRY_ASSIGN(url_.host, parse_host(buffer_, !special));
      buffer_.clear();
      state_ = State::path_start;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return Ok{};
  }

  Status port(int c, bool special) {
    if (is_ascii_digit(c)) {
      buffer_ += static_cast<char>(c);
      return Ok{};
    }
    if (!ends_authority(c, special)) return Error(kInvalidPort);
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char d : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(d - '0');
        // Tested after each digit, so the value cannot overflow however many digits there are.
        // Leading zeros do no harm: "00080" is 80.
        if (value > 65535) return Error(kInvalidPort);
      }
      auto port = static_cast<std::uint16_t>(value);
      if (default_port(url_.scheme) == port) {
        url_.port.reset();
      } else {
        url_.port = port;
      }
      buffer_.clear();
    }
    state_ = State::path_start;
    --p_;
    return Ok{};
  }

  // A file URL's slashes and host.
  Status file(int c) {
    switch (state_) {
      case State::file:
        url_.scheme = "file";
        // A host that is present though empty makes href() write "//" after "file:".
        url_.host = Host{};
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else {
          state_ = State::path;
          --p_;
        }
        return Ok{};
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          state_ = State::path;
          --p_;
        }
        return Ok{};
      default:  // file_host
        break;
    }
    // Colons are collected too: a file URL has no port state, and "C:" must reach the drive letter
    // test whole.
    if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_ += static_cast<char>(c);
      return Ok{};
    }
    --p_;
    if (is_windows_drive_letter(buffer_)) {
      // The drive letter stays in the buffer and becomes the first path segment.
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host = Host{};
      state_ = State::path_start;
    } else {
      TP_TRY_ASSIGN(Host host, parse_host(buffer_, false));
      if (host.kind == HostKind::domain && host.text == "localhost") host = Host{};
      url_.host = std::move(host);
      buffer_.clear();
      state_ = State::path_start;
    }
    return Ok{};
  }

  void path_start(int c, bool special) {
    if (special) {
      state_ = State::path;
      if (c != '/' && c != '\\') --p_;
    } else if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != kEof) {
      state_ = State::path;
      if (c != '/') --p_;
    }
  }

  void path(int c, bool special) {
    if (!(c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#')) {
      // Encoded as it is collected, so the segment comparisons below see the encoded form. "|" is
      // not in the set, which lets "C|" still be recognised as a drive letter.
      append_encoded(buffer_, c, in_path_set);
      return;
    }
    const bool slash = c == '/' || (special && c == '\\');
    if (is_double_dot_segment(buffer_)) {
      shorten_path(url_);
      // A dot segment that ends the path leaves an empty segment, which keeps the closing slash:
      // "/a/b/.." gives "/a/", while in "/a/b/../c" the slash after the dots adds nothing and the
      // result is "/a/c".
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!slash) url_.path.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      // The query and fragment states dereference these optionals, so each switch into them sets
      // the value first.
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    }
  }

  // An opaque path, the query and the fragment.
  void after_path(int c, bool special) {
    switch (state_) {
      case State::opaque_path:
        if (c == '?') {
          url_.query = "";
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::fragment;
        } else if (c != kEof) {
          append_encoded(url_.opaque_path, c, in_c0_control_set);
        }
        break;
      case State::query:
        // The query is collected raw and encoded in one go at its end; the set depends on the
        // scheme, a single quote being encoded for special ones.
        if (c == '#' || c == kEof) {
          *url_.query +=
              special ? encode(buffer_, in_special_query_set) : encode(buffer_, in_query_set);
          buffer_.clear();
          if (c == '#') {
            url_.fragment = "";
            state_ = State::fragment;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;
      default:  // fragment
        if (c != kEof) append_encoded(*url_.fragment, c, in_fragment_set);
        break;
    }
  }

  const std::string input_;
  const std::ptrdiff_t n_;
  // Signed, because a state that gives a character back may move it below zero before run() adds
  // one.
  std::ptrdiff_t p_ = 0;
  Url url_;
  State state_ = State::scheme_start;
  // Handed over empty between states, with one exception: file_host leaves a drive letter in it
  // for the path state.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Kept across several "@" signs, so text after the first colon goes on to the password and not
  // back to the username.
  bool password_token_seen_ = false;
};

}  // namespace

Result<Url> parse_url(std::string_view raw) { return UrlParser(preprocess(raw)).run(); }

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both digits must be there; a "%" without them, as in "%4" or "%zz", is copied unchanged.
    // "%41" gives 4 * 16 + 1 = 65, the letter A. The result may be any bytes, not necessarily
    // UTF-8.
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      out += static_cast<char>(hex_digit(input[i + 1]) * 16 + hex_digit(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

std::string form_urlencode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char ch : input) {
    auto b = static_cast<unsigned char>(ch);
    // The form encoding differs from the URL sets above: a space becomes "+", so a real "+" has to
    // be escaped, and "a b&c" gives "a+b%26c".
    if (is_ascii_alpha(b) || is_ascii_digit(b) || b == '*' || b == '-' || b == '.' || b == '_') {
      out += ch;
    } else if (b == ' ') {
      out += '+';
    } else {
      append_percent_encoded(out, b);
    }
  }
  return out;
}

}  // namespace tallyport::base
