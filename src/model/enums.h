#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/enum_members.h"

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

// Each kind of indicator as the program knows it, in declaration order: its text (the only form
// a kind has outside memory: JSON, the command line, profiles, the API), its label (how the
// desktop shows it) and, for a hash, the length of its digest in hexadecimal digits (how the
// engine finds and checks it). Every list of the kinds is made from this one or checked
// against it.
struct IndicatorKindInfo {
  IndicatorKind kind;
  std::string_view text;
  std::string_view label;
  std::size_t hex_digits = 0;
};

inline constexpr std::array<IndicatorKindInfo, 9> kIndicatorKinds = {{
    {IndicatorKind::ipv4, "ipv4", "IPv4"},
    {IndicatorKind::ipv6, "ipv6", "IPv6"},
    {IndicatorKind::domain, "domain", "Domain"},
    {IndicatorKind::url, "url", "URL"},
    {IndicatorKind::email, "email", "Email"},
    {IndicatorKind::md5, "md5", "MD5", 32},
    {IndicatorKind::sha1, "sha1", "SHA-1", 40},
    {IndicatorKind::sha256, "sha256", "SHA-256", 64},
    {IndicatorKind::sha512, "sha512", "SHA-512", 128},
}};

constexpr bool indicator_kinds_in_order() {
  for (std::size_t i = 0; i < kIndicatorKinds.size(); ++i) {
    if (static_cast<std::size_t>(kIndicatorKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(kIndicatorKinds.size() == base::enum_member_count<IndicatorKind>(),
              "every indicator kind needs its entry in kIndicatorKinds");
static_assert(indicator_kinds_in_order(), "kIndicatorKinds lists the kinds in declaration order");

constexpr const IndicatorKindInfo& indicator_kind_info(IndicatorKind kind) {
  return kIndicatorKinds[static_cast<std::size_t>(kind)];
}

// The text of each member of an enumeration, in declaration order.
template <typename E>
struct EnumTexts;

// Whether an enumeration's text table has one text for each member.
template <typename E>
constexpr bool texts_cover_members() {
  return EnumTexts<E>::texts.size() == base::enum_member_count<E>();
}

template <>
struct EnumTexts<IndicatorKind> {
  static constexpr std::array<std::string_view, kIndicatorKinds.size()> texts = [] {
    std::array<std::string_view, kIndicatorKinds.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = kIndicatorKinds[i].text;
    return out;
  }();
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

static_assert(
    texts_cover_members<InputFormat>(),
    "every InputFormat member needs its text in EnumTexts<InputFormat>, in declaration order");
static_assert(texts_cover_members<Severity>(),
              "every Severity member needs its text in EnumTexts<Severity>, in declaration order");
static_assert(
    texts_cover_members<DecisionState>(),
    "every DecisionState member needs its text in EnumTexts<DecisionState>, in declaration order");

template <typename E>
constexpr std::string_view as_text(E member) {
  static_assert(texts_cover_members<E>(), "the enumeration's text table misses a member");
  return EnumTexts<E>::texts[static_cast<std::size_t>(member)];
}

// The member whose text equals `text` byte for byte, or none.
template <typename E>
constexpr std::optional<E> from_text(std::string_view text) {
  static_assert(texts_cover_members<E>(), "the enumeration's text table misses a member");
  const auto& texts = EnumTexts<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <typename E>
constexpr std::size_t enum_size() {
  static_assert(texts_cover_members<E>(), "the enumeration's text table misses a member");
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
static_assert(texts_cover_members<ListKind>(),
              "every ListKind member needs its text in EnumTexts<ListKind>, in declaration order");

}  // namespace tallyport::model
