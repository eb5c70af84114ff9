/*
 * Turns a UTF-8 domain name into lower-case ASCII. domain_to_ascii only lowers the case of an
 * ASCII name without punycode labels; other names go through ICU, using one shared UTS #46 object
 * opened on first need. ICU's error bits are filtered by kIgnoredErrors, and describe puts a
 * remaining one into words. Failures share one message and differ in their cause.
 */
#include "base/idna.h"

#include <unicode/uidna.h>

#include <climits>
#include <memory>

#include "base/text.h"

namespace tallyport::base {

namespace {

constexpr char kFailure[] = "invalid international domain name";

// Length and hyphen checks belong to the callers' own label rules.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The UTS #46 object is immutable once opened and safe to share between threads.
const UIDNA* uts46() {
  // Initialised by the first call, while other threads arriving then wait. A failed open is kept
  // as null and not tried again, so callers must test the result.
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna =
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                        &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? idna : nullptr);
  }();
  return instance.get();
}

// Names only the first match in table order: with both the disallowed and the bidi bit set, the
// answer is "disallowed code point". A bit missing from the table gets the general text.
const char* describe(std::uint32_t errors) {
  struct Name {
    std::uint32_t bit;
    const char* text;
  };
  static constexpr Name kNames[] = {
      {UIDNA_ERROR_DISALLOWED, "disallowed code point"},
      {UIDNA_ERROR_PUNYCODE, "invalid punycode"},
      {UIDNA_ERROR_INVALID_ACE_LABEL, "invalid ACE label"},
      {UIDNA_ERROR_LEADING_COMBINING_MARK, "label begins with a combining mark"},
      {UIDNA_ERROR_BIDI, "bidirectional text rule violated"},
      {UIDNA_ERROR_CONTEXTJ, "joiner rule violated"},
      {UIDNA_ERROR_LABEL_HAS_DOT, "label contains a dot"},
      {UIDNA_ERROR_CONTEXTO_PUNCTUATION, "contextual punctuation rule violated"},
      {UIDNA_ERROR_CONTEXTO_DIGITS, "contextual digit rule violated"},
  };
  for (const auto& name : kNames) {
    if (errors & name.bit) return name.text;
  }
  return "UTS #46 processing failed";
}

bool is_ascii(std::string_view text) {
  // Read as unsigned, since a signed char would make bytes from 0x80 up negative and let them pass
  // as ASCII.
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Finds "xn--" in either case at the start of a label: "a.XN--b" matches, "axn--b" does not. Such
// a name is ASCII already, but its punycode still has to be validated by ICU.
bool has_ace_label(std::string_view text) {
  std::size_t start = 0;
  // After a trailing dot `start` equals the size; the remaining length is then 0 and the search
  // for another dot ends the loop.
  while (start <= text.size()) {
    if (text.size() - start >= 4) {
      auto label = text.substr(start, 4);
      if ((label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
          label[2] == '-' && label[3] == '-') {
        return true;
      }
    }
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  if (is_ascii(domain) && !has_ace_label(domain)) {
    // UTS #46 maps ASCII to its lower case and changes nothing else here.
    out = ascii_lower(domain);
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return Error(kFailure).caused_by("UTS #46 data is unavailable");
    // ICU takes lengths as int32_t. A quarter of INT_MAX also keeps the first buffer size below
    // within that range.
    if (domain.size() > static_cast<std::size_t>(INT_MAX / 4)) {
      return Error(kFailure).caused_by("domain is too long");
    }
    // Punycode grows a label by a bounded factor; retry once with the size ICU asks for.
    out.resize(domain.size() * 2 + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Reset for each attempt, because ICU functions do nothing when handed a status that already
      // holds a failure.
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      int32_t length =
          uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                 out.data(), static_cast<int32_t>(out.size()), &info, &status);
      // On overflow ICU returns the length it needs. A second overflow is not caught here and so
      // ends as a failure just below.
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        out.resize(static_cast<std::size_t>(length));
        continue;
      }
      if (U_FAILURE(status)) return Error(kFailure).caused_by(u_errorName(status));
      // Faults in the name itself show up here and not in `status`, which can report success for
      // an invalid name.
      std::uint32_t errors = info.errors & ~kIgnoredErrors;
      if (errors != 0) return Error(kFailure).caused_by(describe(errors));
      // Cuts off the unused buffer: "bücher" is 7 bytes, gets 78, and ends as the 13 characters of
      // "xn--bcher-kva".
      out.resize(static_cast<std::size_t>(length));
      break;
    }
  }
  // Needed for both paths, since ICU's empty-label error is among those ignored.
  if (out.empty()) return Error(kFailure).caused_by("the domain is empty");
  return out;
}

}  // namespace tallyport::base
