#pragma once

// How many members an enumeration has, known to the compiler, so that a table indexed by the
// members can be held to cover every one of them:
//
//   static_assert(kLabels.size() == base::enum_member_count<Colour>());
//
// Counts the members 0, 1, 2, ... up to the first value that names none. It serves the
// enumerations whose members are numbered from 0 without gaps (those that index a table).

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tallyport::base {

namespace enum_members_detail {

// The compilers write a template argument that names a member by its name ("E::red") in the
// function's signature text, and any other value as a cast ("(E)3").
template <auto V>
constexpr bool names_member() {
  constexpr std::string_view signature = __PRETTY_FUNCTION__;
  constexpr std::size_t at = signature.rfind("V = ");
  static_assert(at != std::string_view::npos, "unknown form of the function signature text");
  return signature[at + 4] != '(';
}

inline constexpr std::size_t kLimit = 128;

template <typename E, std::size_t... I>
constexpr std::size_t leading_members(std::index_sequence<I...>) {
  constexpr bool named[] = {names_member<static_cast<E>(I)>()...};
  std::size_t count = 0;
  while (count < sizeof...(I) && named[count]) ++count;
  return count;
}

}  // namespace enum_members_detail

template <typename E>
requires std::is_enum_v<E>
constexpr std::size_t enum_member_count() {
  constexpr std::size_t count = enum_members_detail::leading_members<E>(
      std::make_index_sequence<enum_members_detail::kLimit>());
  static_assert(count > 0 && count < enum_members_detail::kLimit,
                "the enumeration has no member 0 or more members than are counted");
  return count;
}

namespace enum_members_detail {
// Holds the count to the compilers' way of writing the names: were that to change, every
// table's check would fail here first, with the reason.
enum class Probe : unsigned char { first, second, third };
enum class Gapped : unsigned char { first, second, fourth = 3 };
static_assert(enum_member_count<Probe>() == 3 && enum_member_count<Gapped>() == 2,
              "the compiler does not name enumeration members as expected");
}  // namespace enum_members_detail

}  // namespace tallyport::base
