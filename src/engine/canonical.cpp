#include "engine/canonical.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory_resource>
#include <optional>
#include <tuple>
#include <vector>

#include "base/ip.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "engine/defang.h"
#include "engine/internal/huge_page_allocator.h"
#include "model/shared_text.h"

namespace tallyport::engine {

namespace {

using base::Error;
using model::IndicatorKind;

constexpr std::size_t kMaxCandidateBytes = 8192;
constexpr std::size_t kMaxIpv4Bytes = 15;
constexpr std::size_t kMaxDomainBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;
constexpr std::size_t kMaxLocalPartBytes = 64;

constexpr char kHostnameShape[] = "Expected a hostname without protocol, path, port, or spaces";
constexpr char kIpv4Shape[] =
    "Expected four decimal octets, each 0–255; ambiguous leading-zero forms are not accepted";
constexpr char kIpv6Shape[] = "Expected an IPv6 address without a zone ID or port";
constexpr char kUrlNeedsHost[] = "URL requires a host";
constexpr char kInvalidPort[] = "Invalid URL port";

bool is_control(char32_t cp) { return cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f); }

template <typename Predicate>
bool contains_code_point(std::string_view text, Predicate predicate) {
  // Candidates come from decoded text; anything else is read as U+FFFD where it is ill-formed.
  if (!base::is_valid_utf8(text)) return contains_code_point(base::utf8_lossy(text), predicate);
  for (std::size_t i = 0; i < text.size();) {
    if (predicate(base::utf8_next(text, i))) return true;
  }
  return false;
}

bool is_valid_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!base::is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

base::Result<std::string> canonical_ipv4(std::string_view text) {
  std::optional<base::Ipv4Address> address;
  if (text.size() <= kMaxIpv4Bytes) address = base::parse_ipv4(text);
  if (!address) return Error(kIpv4Shape);
  return base::format_ipv4(*address);
}

base::Result<std::string> canonical_ipv6(std::string_view text) {
  while (!text.empty() && text.front() == '[') text.remove_prefix(1);
  while (!text.empty() && text.back() == ']') text.remove_suffix(1);
  auto address = base::parse_ipv6(text);
  if (!address) return Error(kIpv6Shape);
  return base::format_ipv6(*address);
}

// An optional "+" and decimal digits, at most 65,535, as an integer parser reads a port.
base::Result<std::uint16_t> parse_port_text(std::string_view text) {
  if (text.empty()) return Error(kInvalidPort).caused_by("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return Error(kInvalidPort).caused_by("invalid digit found in string");
  std::uint32_t value = 0;
  bool too_large = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return Error(kInvalidPort).caused_by("invalid digit found in string");
    if (!too_large) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      too_large = value > 65535;
    }
  }
  if (too_large) return Error(kInvalidPort).caused_by("number too large to fit in target type");
  return static_cast<std::uint16_t>(value);
}

base::Result<std::string> canonical_url(std::string_view text) {
  if (contains_code_point(text, base::is_unicode_white_space)) {
    return Error("Whitespace is not allowed in a URL");
  }
  std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return Error("Expected scheme://host");
  std::string scheme = base::ascii_lower(text.substr(0, separator));
  if (scheme != "http" && scheme != "https" && scheme != "ftp") {
    return Error("Supported URL schemes are http, https, and ftp");
  }
  std::string_view rest = text.substr(separator + 3);
  std::size_t authority_end = rest.find_first_of("/?#");
  if (authority_end == std::string_view::npos) authority_end = rest.size();
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after_authority = rest.substr(authority_end);
  if (authority.empty() || authority.find('\\') != std::string_view::npos) {
    return Error("Missing or invalid URL authority");
  }
  if (text.find('\\') != std::string_view::npos) {
    return Error("Backslashes in a URL are ambiguous; encode them explicitly");
  }
  auto parsed = base::parse_url(text);
  if (!parsed) return std::move(parsed).error().context("Invalid URL");
  if (!parsed->host) return Error(kUrlNeedsHost);

  std::string host;
  const base::Host& parsed_host = *parsed->host;
  switch (parsed_host.kind) {
    case base::HostKind::domain: {
      std::string_view name = parsed_host.text;
      while (!name.empty() && name.back() == '.') name.remove_suffix(1);
      if (name.empty()) return Error(kUrlNeedsHost);
      // "1.." is a domain only while its dots stand; without them the parser reads the name
      // as an IPv4 address, so that address is the canonical host.
      if (base::ends_in_a_number(name)) {
        auto address = base::parse_url_ipv4(name);
        if (!address) return std::move(address).error().context("Invalid URL");
        host = base::format_ipv4(*address);
        break;
      }
      host = base::ascii_lower(name);
      break;
    }
    case base::HostKind::ipv4:
      host = base::format_ipv4(parsed_host.ipv4);
      break;
    case base::HostKind::ipv6:
      host = "[" + base::format_ipv6(parsed_host.ipv6) + "]";
      break;
    case base::HostKind::opaque:
    case base::HostKind::empty:
      return Error(kUrlNeedsHost);
  }

  std::string_view user_info;
  std::string_view host_and_port = authority;
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    user_info = authority.substr(0, at + 1);
    host_and_port = authority.substr(at + 1);
  }
  std::optional<std::string_view> port_text;
  if (!host_and_port.empty() && host_and_port.front() == '[') {
    std::size_t close = host_and_port.find(']');
    if (close != std::string_view::npos && close + 1 < host_and_port.size() &&
        host_and_port[close + 1] == ':') {
      port_text = host_and_port.substr(close + 2);
    }
  } else if (std::size_t colon = host_and_port.rfind(':'); colon != std::string_view::npos) {
    port_text = host_and_port.substr(colon + 1);
  }

  std::string out = scheme;
  out += "://";
  out.append(user_info);
  out += host;
  if (port_text) {
    TP_TRY_ASSIGN(std::uint16_t port, parse_port_text(*port_text));
    out += fmt::format(":{}", port);
  }
  out.append(after_authority);
  return out;
}

base::Result<std::string> canonical_email(std::string_view text) {
  std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return Error("Missing @ separator");
  std::string_view local = text.substr(0, at);
  if (local.empty() || local.size() > kMaxLocalPartBytes || local.front() == '.' ||
      local.back() == '.' || local.find("..") != std::string_view::npos) {
    return Error("Invalid email local part");
  }
  static constexpr std::string_view kLocalSymbols = ".!#$%&'*+/=?^_`{|}~-";
  for (char c : local) {
    if (!base::is_ascii_alnum(c) && kLocalSymbols.find(c) == std::string_view::npos) {
      return Error("Only unquoted ASCII email local parts are supported");
    }
  }
  TP_TRY_ASSIGN(std::string domain, validate_domain(text.substr(at + 1), true));
  std::string out(local);
  out += '@';
  out += domain;
  return out;
}

base::Result<std::string> canonical_hash(std::string_view text, std::size_t length) {
  if (text.size() != length || !std::ranges::all_of(text, base::is_ascii_hex_digit)) {
    return Error(fmt::format("Expected exactly {} hexadecimal characters", length));
  }
  return base::ascii_lower(text);
}

}  // namespace

base::Result<std::string> validate_domain(std::string_view text, bool require_two_labels) {
  std::string name = refang_dots(text);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.find_first_of("\t\n\r /:@") != std::string::npos) {
    return Error(kHostnameShape);
  }
  auto host = base::parse_host(name, false);
  if (!host) return std::move(host).error().context("Invalid hostname");
  if (host->kind != base::HostKind::domain) return Error("An IP address is not a domain name");
  const std::string& ascii = host->text;
  if (ascii.size() > kMaxDomainBytes)
    return Error("Domain exceeds 253 bytes", base::ErrorKind::too_large);

  std::size_t label_count = 1;
  for (char c : ascii) label_count += c == '.' ? 1 : 0;
  if (require_two_labels && label_count < 2) {
    return Error("A domain must contain at least two labels");
  }
  std::string_view last_label;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = ascii.find('.', start);
    std::string_view label = std::string_view(ascii).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!is_valid_label(label)) return Error("Invalid domain label");
    last_label = label;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  bool has_letter = std::ranges::any_of(last_label, base::is_ascii_alpha);
  if (!has_letter) return Error("Numeric top-level labels are not domains");
  return base::ascii_lower(ascii);
}

base::Result<std::string> canonicalise_candidate(std::string_view text, IndicatorKind kind) {
  if (text.size() > kMaxCandidateBytes) {
    return Error(
        "Candidate exceeds the 8,192-byte limit; its complete original remains in the source");
  }
  std::string refanged = refang_value(text, kind);
  if (contains_code_point(refanged, is_control)) return Error("Control characters are not allowed");
  switch (kind) {
    case IndicatorKind::ipv4:
      return canonical_ipv4(refanged);
    case IndicatorKind::ipv6:
      return canonical_ipv6(refanged);
    case IndicatorKind::domain:
      return validate_domain(refanged, true);
    case IndicatorKind::url:
      return canonical_url(refanged);
    case IndicatorKind::email:
      return canonical_email(refanged);
    case IndicatorKind::md5:
    case IndicatorKind::sha1:
    case IndicatorKind::sha256:
    case IndicatorKind::sha512:
      return canonical_hash(refanged, model::indicator_kind_info(kind).hex_digits);
  }
  return Error("Unknown indicator kind");
}

// An entry never moves or changes once a slot points to it, so that threads read the table
// without a lock: a slot is filled under the lock with a release store, and readers load it with
// acquire. The table grows under the lock into a new one that readers then find, the old one
// kept for those still reading it. Texts and entries live in an arena given back whole with the
// cache, instead of left as holes among what the analysis keeps.
// The text's size sits beside the kind, where a whole view would take a word more: no kept text
// reaches 4 GiB, the cache's bytes being bounded.
struct CanonicalCache::Entry {
  std::size_t hash;
  std::size_t value_hash;  // SharedTextTable::hash_of(*result), or zero
  const char* text;        // in the arena
  std::uint32_t text_size;
  IndicatorKind kind;
  bool holds(std::size_t h, IndicatorKind k, std::string_view t) const {
    return hash == h && kind == k && std::string_view(text, text_size) == t;
  }
  base::Result<std::string> result;
  Entry* older;  // the entry added before this one
};

struct CanonicalCache::Table {
  std::size_t size;  // a power of two
  Entry** slots;     // mapped: pages read as zero, and only those written take memory
  Table* older;      // the table this one replaced
};

namespace {

// A look-up reads at most this many slots, so that crafted candidates whose hashes collide cost
// a bounded search each (and are then canonicalised without the cache) instead of piling up.
// A table is at most half full: ordinary texts never meet the bound.
constexpr std::size_t kProbes = 64;
constexpr std::size_t kFirstSlots = 8192;

std::size_t entry_hash(std::size_t text_hash, IndicatorKind kind) {
  return text_hash ^ ((static_cast<std::size_t>(kind) + 1) * 0x9e3779b97f4a7c15ULL);
}

std::size_t value_hash(const base::Result<std::string>& result) {
  return result ? model::SharedTextTable::hash_of(*result) : 0;
}

}  // namespace

// Most analyses keep a few thousand texts: a small first block, each next one larger.
CanonicalCache::CanonicalCache() : arena_(64 * 1024, &blocks_) {
  table_.store(new_table(kFirstSlots, nullptr), std::memory_order_relaxed);
}

CanonicalCache::~CanonicalCache() {
  // Walked through the entries themselves: the slots' untouched pages are never read.
  for (Entry* entry = newest_; entry != nullptr;) {
    Entry* older = entry->older;
    entry->~Entry();
    entry = older;
  }
  for (Table* table = table_.load(std::memory_order_relaxed); table != nullptr;) {
    Table* older = table->older;
    slot_blocks_.deallocate(table->slots, table->size * sizeof(Entry*));
    table = older;
  }
}

CanonicalCache::Table* CanonicalCache::new_table(std::size_t size, Table* older) {
  auto* slots = static_cast<Entry**>(slot_blocks_.allocate(size * sizeof(Entry*)));
  return new (arena_.allocate(sizeof(Table), alignof(Table))) Table{size, slots, older};
}

// Entries that a crafted collision keeps beyond the bound stay alive, unlisted.
void CanonicalCache::grow() {
  Table* old = table_.load(std::memory_order_relaxed);
  Table* table = new_table(2 * old->size, old);
  const std::size_t mask = table->size - 1;
  for (Entry* entry = newest_; entry != nullptr; entry = entry->older) {
    for (std::size_t probe = 0, i = entry->hash & mask; probe < kProbes;
         ++probe, i = (i + 1) & mask) {
      if (table->slots[i] == nullptr) {
        table->slots[i] = entry;
        break;
      }
    }
  }
  table_.store(table, std::memory_order_release);
}

const base::Result<std::string>& CanonicalCache::canonicalise(
    std::string_view text, IndicatorKind kind, std::optional<base::Result<std::string>>& spare,
    CanonicalHashes& hashes) {
  hashes.text = model::SharedTextTable::hash_of(text);
  const std::size_t hash = entry_hash(hashes.text, kind);
  {
    const Table* table = table_.load(std::memory_order_acquire);
    const std::size_t mask = table->size - 1;
    for (std::size_t probe = 0, i = hash & mask; probe < kProbes; ++probe, i = (i + 1) & mask) {
      const Entry* entry = std::atomic_ref<Entry*>(table->slots[i]).load(std::memory_order_acquire);
      if (entry == nullptr) break;
      if (entry->holds(hash, kind, text)) {
        hashes.value = entry->value_hash;
        return entry->result;
      }
    }
  }
  // Worked out outside the lock; where two threads meet a text at once, the first entry stays
  // and the second result (the same) is not kept.
  auto result = canonicalise_candidate(text, kind);
  hashes.value = value_hash(result);
  const std::size_t bytes =
      text.size() + (result ? result->size() : result.error().to_string().size());
  // A full cache is only read: its lock is not taken by every thread for every text.
  if (entries_.load(std::memory_order_relaxed) < kMaxEntries &&
      bytes_.load(std::memory_order_relaxed) + bytes <= kMaxBytes) {
    base::MutexLock lock(insert_mutex_);
    if (2 * (entries_.load(std::memory_order_relaxed) + 1) >
        table_.load(std::memory_order_relaxed)->size) {
      grow();
    }
    Table* table = table_.load(std::memory_order_relaxed);
    const std::size_t mask = table->size - 1;
    for (std::size_t probe = 0, i = hash & mask; probe < kProbes; ++probe, i = (i + 1) & mask) {
      Entry* entry = table->slots[i];  // slots are written only under the lock
      if (entry != nullptr) {
        if (entry->holds(hash, kind, text)) {
          hashes.value = entry->value_hash;
          return entry->result;
        }
        continue;
      }
      if (entries_.load(std::memory_order_relaxed) >= kMaxEntries ||
          bytes_.load(std::memory_order_relaxed) + bytes > kMaxBytes) {
        break;
      }
      char* kept = static_cast<char*>(arena_.allocate(std::max<std::size_t>(text.size(), 1), 1));
      std::copy(text.begin(), text.end(), kept);
      entry = new (arena_.allocate(sizeof(Entry), alignof(Entry)))
          Entry{.hash = hash,
                .value_hash = hashes.value,
                .text = kept,
                .text_size = static_cast<std::uint32_t>(text.size()),
                .kind = kind,
                .result = std::move(result),
                .older = newest_};
      newest_ = entry;
      entries_.fetch_add(1, std::memory_order_relaxed);
      bytes_.fetch_add(bytes, std::memory_order_relaxed);
      std::atomic_ref<Entry*>(table->slots[i]).store(entry, std::memory_order_release);
      return entry->result;
    }
  }
  spare.emplace(std::move(result));
  return *spare;
}

}  // namespace tallyport::engine
