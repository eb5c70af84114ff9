#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallyport::model {

// The four closed enumerations of a review. A member's text is its only form outside
// memory; the position in declaration order is used in memory only.

enum class IndicatorKind : std::uint8_t {
  ipv4,
  ipv6,
  domain,
  url,
  email,
  md5,
  sha1,
  sha256,
  sha512
};
enum class InputFormat : std::uint8_t { text, csv, json };
enum class Severity : std::uint8_t { info, warning, error };
enum class DecisionState : std::uint8_t { needs_review, keep, exclude };

template <typename E>
struct EnumTexts;

template <>
struct EnumTexts<IndicatorKind> {
  static constexpr std::array<std::string_view, 9> texts = {
      "ipv4", "ipv6", "domain", "url", "email", "md5", "sha1", "sha256", "sha512"};
};
template <>
struct EnumTexts<InputFormat> {
  static constexpr std::array<std::string_view, 3> texts = {"text", "csv", "json"};
};
template <>
struct EnumTexts<Severity> {
  static constexpr std::array<std::string_view, 3> texts = {"info", "warning", "error"};
};
template <>
struct EnumTexts<DecisionState> {
  static constexpr std::array<std::string_view, 3> texts = {"needs_review", "keep", "exclude"};
};

template <typename E>
constexpr std::string_view as_text(E member) {
  return EnumTexts<E>::texts[static_cast<std::size_t>(member)];
}

// The member whose text equals `text` byte for byte, or none.
template <typename E>
constexpr std::optional<E> from_text(std::string_view text) {
  const auto& texts = EnumTexts<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <typename E>
constexpr std::size_t enum_size() {
  return EnumTexts<E>::texts.size();
}

}  // namespace tallyport::model

namespace tallyport::model {

// How a warning list's entries are matched.
enum class ListKind : std::uint8_t { String, Hostname, Cidr, Substring };

template <>
struct EnumTexts<ListKind> {
  static constexpr std::array<std::string_view, 4> texts = {"string", "hostname", "cidr",
                                                            "substring"};
};

// The enumerator name that messages print ("Hostname"), unlike the JSON text.
constexpr std::string_view list_kind_name(ListKind kind) {
  constexpr std::array<std::string_view, 4> names = {"String", "Hostname", "Cidr", "Substring"};
  return names[static_cast<std::size_t>(kind)];
}

}  // namespace tallyport::model
