/*
 * Turns indicator texts between their plain form and a defanged form that no longer reads as a
 * live link or address. refang_value and defang_value choose by indicator kind, and the URL and
 * e-mail helpers split a text so that only its scheme, separator and host part are rewritten. Both
 * directions build on two plain replacement functions and share defang_host_dots for URL
 * authorities. Nothing here validates: a text without the expected separator comes back unrefused,
 * and canonicalise_candidate judges the refanged text afterwards.
 */
#include "engine/defang.h"

#include "base/text.h"

namespace tallyport::engine {

namespace {

using model::IndicatorKind;

// The end of a URL authority that starts at `start`: its first "/", "?" or "#", or the end.
std::size_t authority_end(std::string_view text, std::size_t start) {
  std::size_t end = text.find_first_of("/?#", start);
  return end == std::string_view::npos ? text.size() : end;
}

std::string refang_url(std::string_view text) {
  std::string step;
  std::size_t slashes = text.find("//");
  if (slashes == std::string_view::npos) {
    step.assign(text);
  } else {
    std::string_view written = text.substr(0, slashes);
    std::string_view rest = text.substr(slashes);
    // The whole separator may be written in brackets, "[://]": its "[" and "]" go.
    const bool bracketed = written.ends_with("[:") && rest.starts_with("//]");
    // "hxxps[://]a[.]b" splits into "hxxps[:" and "//]a[.]b"; trimming leaves "hxxps" and "a[.]b",
    // so the colon and the slashes must both be put back below.
    if (bracketed) {
      written.remove_suffix(2);
      rest.remove_prefix(3);
    }
    std::string prefix = replace_text_with_char(written, "[:]", ':');
    if (bracketed) prefix += ':';
    // Lowered only for the comparison: "HXXP:" becomes "http:", while "HTTP:" or "ftp:" keeps its
    // spelling.
    std::string lowered = base::ascii_lower(prefix);
    if (lowered == "hxxps:") {
      prefix = "https:";
    } else if (lowered == "hxxp:") {
      prefix = "http:";
    }
    step = prefix;
    if (bracketed) step += "//";
    step.append(rest);
  }
  std::size_t separator = step.find("://");
  if (separator == std::string::npos) return step;
  std::size_t start = separator + 3;
  std::size_t end = authority_end(step, start);
  std::string out = step.substr(0, start);
  // Only the authority is refanged, so a "[.]" in a path, query or fragment stays as evidence
  // wrote it.
  out +=
      defang_host_dots(std::string_view(step).substr(start, end - start), DefangDirection::refang);
  out.append(step, end);
  return out;
}

std::string refang_email(std::string_view text) {
  std::string joined =
      replace_text_with_char(replace_text_with_char(text, "[@]", '@'), "(at)", '@');
  std::size_t at = joined.rfind('@');
  if (at == std::string::npos) return joined;
  return joined.substr(0, at + 1) + refang_dots(std::string_view(joined).substr(at + 1));
}

std::string defang_url(std::string_view text) {
  std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::string(text);
  std::string_view scheme = text.substr(0, separator);
  std::string lowered = base::ascii_lower(scheme);
  std::string out;
  if (lowered == "http") {
    out = "hxxp";
  } else if (lowered == "https") {
    out = "hxxps";
  } else {
    out.assign(scheme);
  }
  out += "[:]//";
  std::size_t start = separator + 3;
  std::size_t end = authority_end(text, start);
  out += defang_host_dots(text.substr(start, end - start), DefangDirection::defang);
  out.append(text.substr(end));
  return out;
}

std::string defang_email(std::string_view text) {
  std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, at)) + "[@]" +
         replace_char_with_text(text.substr(at + 1), '.', "[.]");
}

}  // namespace

std::string replace_text_with_char(std::string_view text, std::string_view pattern,
                                   char replacement) {
  // An empty pattern is found at each position without advancing `pos`, so the loop would never
  // end.
  if (pattern.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t found = text.find(pattern, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos));
    out += replacement;
    pos = found + pattern.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string replace_char_with_text(std::string_view text, char ch, std::string_view replacement) {
  std::string out;
  // A lower bound when the replacement is longer: "a.b" grows from 3 bytes to 5.
  out.reserve(text.size());
  for (char c : text) {
    if (c == ch) {
      out.append(replacement);
    } else {
      out += c;
    }
  }
  return out;
}

std::string refang_dots(std::string_view text) {
  // Each pass reads the one before it, so "([.])" becomes "(.)" and then ".", but "[(.)]" stops at
  // "[.]".
  return replace_text_with_char(
      replace_text_with_char(replace_text_with_char(text, "[.]", '.'), "(.)", '.'), "{.}", '.');
}

std::string defang_host_dots(std::string_view authority, DefangDirection direction) {
  std::size_t at = authority.rfind('@');
  // User info up to the last "@" is copied unchanged; without one, the host starts at 0.
  std::size_t host_start = at == std::string_view::npos ? 0 : at + 1;
  std::string out(authority.substr(0, host_start));
  std::string_view host = authority.substr(host_start);
  if (direction == DefangDirection::defang) {
    out += replace_char_with_text(host, '.', "[.]");
  } else {
    out += refang_dots(host);
  }
  return out;
}

std::string refang_value(std::string_view text, IndicatorKind kind) {
  switch (kind) {
    case IndicatorKind::ipv4:
    case IndicatorKind::domain:
      return refang_dots(text);
    case IndicatorKind::ipv6:
      return replace_text_with_char(text, "[:]", ':');
    case IndicatorKind::url:
      return refang_url(text);
    case IndicatorKind::email:
      return refang_email(text);
    case IndicatorKind::md5:
    case IndicatorKind::sha1:
    case IndicatorKind::sha256:
    case IndicatorKind::sha512:
      break;
  }
  return std::string(text);
}

// Expects plain text: defanging "a[.]b" again gives "a[[.]]b", which one refang only takes back to
// "a[.]b".
std::string defang_value(std::string_view text, IndicatorKind kind) {
  switch (kind) {
    case IndicatorKind::ipv4:
    case IndicatorKind::domain:
      return replace_char_with_text(text, '.', "[.]");
    case IndicatorKind::ipv6:
      return replace_char_with_text(text, ':', "[:]");
    case IndicatorKind::url:
      return defang_url(text);
    case IndicatorKind::email:
      return defang_email(text);
    case IndicatorKind::md5:
    case IndicatorKind::sha1:
    case IndicatorKind::sha256:
    case IndicatorKind::sha512:
      break;
  }
  return std::string(text);
}

}  // namespace tallyport::engine
