/*
 * Turns records into JSON and back by walking the members that each record lists in its `fields`.
 * Reading takes two roads: `read` works on text through a JsonReader, `read_value` on a parsed
 * Value that it consumes. Writing has three forms: `write` keeps declaration order,
 * `write_value_form` sorts the keys, and `to_value` builds a Value. Each picks a branch by the
 * member's static type and recurses through optionals, lists, maps and nested records. A member is
 * known by its position in `fields`, so `fields` must visit the same members in the same order on
 * each call.
 */
#pragma once

// The one generic reader and writer of records (see model/json_record.h for how a record
// declares itself). Included by the `_json.cpp` files that instantiate `JsonCodec` for the
// records of one header, and by a `.cpp` that declares a record of its own.

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/executor.h"
#include "base/json/reader.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "model/enums.h"
#include "model/json_record.h"
#include "model/shared_text.h"

namespace tallyport::model {

// These traits sort member types at compile time. read_member and write_member test the plain
// types first, then these, and take whatever is left for a record.
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
// Maps keyed by text: JSON objects whose members are kept in byte order of their keys;
// a key given twice keeps its last value.
template <typename T>
struct IsTextMap : std::false_type {};
// Matches only maps with std::string keys in the default order; a map of another key type is not
// taken for a JSON object.
template <typename V>
struct IsTextMap<std::map<std::string, V>> : std::true_type {};

// A record opts in by declaring kRefuseUnknown; one without it does not have its unknown keys
// refused.
template <JsonRecord T>
constexpr bool refuses_unknown() {
  if constexpr (requires { T::kRefuseUnknown; }) {
    return T::kRefuseUnknown;
  } else {
    return false;
  }
}

// Built once per record type, on first use, from a default-made probe whose values do not matter.
// The place of a member in `specs` is the index that the read callbacks below receive. `shape` is
// made from `name` and `specs`, so it has to stay after them.
template <JsonRecord T>
const json::RecordShape& record_shape() {
  static const std::vector<json::MemberSpec> specs = [] {
    std::vector<json::MemberSpec> out;
    const T probe{};
    T::fields(probe, [&](Field f, const auto&) { out.push_back({f.key, f.presence}); });
    return out;
  }();
  static const std::string name(T::kRecordName);
  static const json::RecordShape shape{name, specs, refuses_unknown<T>()};
  return shape;
}

// ---- text road -------------------------------------------------------------------

template <typename T>
JsonStatus read_member(JsonReader& r, T& out);

// A member whose field names its own expectation; other members read by their type.
template <typename T>
JsonStatus read_field(JsonReader& r, T& out, const Field& f) {
  if (f.expected.empty()) return read_member(r, out);
  if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string_into(out, f.expected);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    auto v = r.read_optional_string(f.expected);
    if (!v) return std::move(v).error();
    out = std::move(*v);
    return {};
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    auto v = r.read_unsigned(f.expected, UINT64_MAX);
    if (!v) return std::move(v).error();
    out = *v;
    return {};
  } else {
    // An expectation on a member of any other type has no effect; it is read as if none were
    // given.
    return read_member(r, out);
  }
}

// Gives null unless three things hold: the record declares kWatchedWhileRead, the reader carries a
// pool, and the pool's watch is one for this very record type. The dynamic_cast turns a watch for
// another type into null.
template <JsonRecord T>
MemberWatch<T>* member_watch(const JsonReader& r) {
  if constexpr (requires { T::kWatchedWhileRead; }) {
    if (const auto* pool = pool_of(r)) {
      return dynamic_cast<MemberWatch<T>*>(pool->watch());
    }
  }
  return nullptr;
}

template <JsonRecord T>
JsonStatus JsonCodec<T>::read(JsonReader& r, T& rec) {
  MemberWatch<T>* const watch = member_watch<T>(r);
  return json::read_record(r, record_shape<T>(), [&](std::size_t index, JsonReader& rd) {
    JsonStatus status;
    std::size_t i = 0;
    // Members differ in type and cannot be reached by a number at run time, so all are visited and
    // the counter picks one: for index 2 it passes 0 and 1 and reads the third.
    T::fields(rec, [&](Field f, auto& member) {
      if (i++ == index) status = read_field(rd, member, f);
    });
    // Told only after the member was read without error, so the watch sees its new value; members
    // that come later in the JSON may not be filled yet.
    if (watch != nullptr && status) watch->member_read(rec, index);
    return status;
  });
}

template <typename Map>
JsonStatus read_text_map(JsonReader& r, Map& out) {
  return r.read_object([&](const std::string& key) {
    auto& slot = out[key];
    // For a repeated key the slot still holds the earlier value. It is reset so that the last
    // value replaces it and nothing of the first remains.
    slot = typename Map::mapped_type{};
    return read_member(r, slot);
  });
}

// Reads the elements of a list of T on several threads, each into a batch of its own, and
// puts the batches together in order once read.
template <typename T>
class ParallelElements final : public JsonReader::ElementReader {
 public:
  ParallelElements(std::vector<T>& out, ConcurrentSharedTextTable& shared, base::Executor& executor)
      : out_(out), executor_(executor) {
    // With 3 workers this makes 4 pools and threads() gives 3; with 12 workers the cap of 7
    // applies and 8 pools are made. Index threads() is thus valid in context() and is the extra
    // pool.
    const std::size_t threads = std::min<std::size_t>(kMostThreads, executor.workers());
    // The threads' pools share one table, so a text repeated across batches is still held once;
    // lists inside the elements are read where they stand. The last pool is the document
    // thread's.
    for (std::size_t t = 0; t <= threads; ++t) {
      pools_.emplace_back(std::make_unique<SharedTextPool>(nullptr, &shared, nullptr));
    }
  }

  base::Executor& executor() override { return executor_; }
  std::size_t threads() const override { return pools_.size() - 1; }
  JsonReader::Context* context(std::size_t thread) override { return pools_[thread].get(); }
  // Batches are put together in the order in which they were begun here. Nothing locks `batches_`,
  // so calls must not overlap. Reserving `count` keeps elements from being moved while the batch
  // fills.
  void* begin_batch(std::size_t count) override {
    std::vector<T>& batch = batches_.emplace_back();
    batch.reserve(count);
    return &batch;
  }
  JsonStatus read(void* batch, JsonReader& part) override {
    // The element is added before it is read, so a failed read leaves a half-filled one at the end
    // of its batch; `finish` drops it by the count it is given.
    return read_member(part, static_cast<std::vector<T>*>(batch)->emplace_back());
  }
  // Keeps the first `complete` elements over all batches: with two batches of 4 and `complete` 6,
  // four come from the first and two from the second. The count is taken from the size of `out_`,
  // so the list must be empty beforehand, as read_member leaves it.
  void finish(std::size_t complete) override {
    out_.reserve(complete);
    for (std::vector<T>& batch : batches_) {
      for (T& element : batch) {
        if (out_.size() == complete) break;
        out_.push_back(std::move(element));
      }
      // Swapping with an empty vector frees the batch's storage at once, where clear() would keep
      // it, so memory shrinks as the batches are moved over.
      std::vector<T>().swap(batch);
    }
  }

 private:
  static constexpr std::size_t kMostThreads = 7;
  std::vector<T>& out_;
  base::Executor& executor_;
  std::vector<std::unique_ptr<SharedTextPool>> pools_;
  // A deque because begin_batch hands out pointers to its elements: appending to a deque leaves
  // them valid, while a growing vector would move them.
  std::deque<std::vector<T>> batches_;
};

template <typename T>
JsonStatus read_member(JsonReader& r, T& out) {
  // Moves a good result into `out`, or passes its error on and leaves `out` as it was.
  auto take = [&](auto result) -> JsonStatus {
    if (!result) return std::move(result).error();
    out = std::move(*result);
    return {};
  };
  if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string_into(out);
  } else if constexpr (std::is_same_v<T, SharedText>) {
    std::string_view text;
    if (auto s = r.read_string_view(text); !s) return s;
    auto* pool = pool_of(r);
    out = pool ? pool->share(text) : SharedText(text);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    return take(r.read_bool());
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    // The bound given to the reader is what makes the narrowing cast below lossless: 255 fits, 256
    // is beyond it.
    auto v = r.read_unsigned("u8", 0xFFu);
    if (!v) return std::move(v).error();
    out = static_cast<std::uint8_t>(*v);
    return {};
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    auto v = r.read_unsigned("u32", 0xFFFFFFFFu);
    if (!v) return std::move(v).error();
    out = static_cast<std::uint32_t>(*v);
    return {};
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return take(r.read_unsigned("u64", UINT64_MAX));
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return take(r.read_signed("i64", INT64_MIN, INT64_MAX));
  } else if constexpr (std::is_same_v<T, double>) {
    return take(r.read_double("f64"));
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return take(r.read_value());
  } else if constexpr (JsonEnum<T>) {
    auto v = r.read_enum(EnumTexts<T>::texts);
    if (!v) return std::move(v).error();
    // The reader gives a position in the text table, which is also the member's value because the
    // table follows declaration order: "csv" is at 1, which is InputFormat::csv.
    out = static_cast<T>(*v);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    const int c = r.peek_ws();
    if (c < 0) return r.error_peek("EOF while parsing a value");
    // Among JSON values only null begins with n, so one byte decides. That byte is eaten and the
    // other three letters are then required, so "nul" is an error.
    if (c == 'n') {
      r.eat();
      if (auto s = r.parse_ident("ull"); !s) return s;
      out.reset();
      return {};
    }
    // Read in place: on failure the whole document fails, so a half-read value is never seen.
    out.emplace();
    return read_member(r, *out);
  } else if constexpr (IsVector<T>::value) {
    // Emptied first, since both ways of reading below add to the list; a list read in place must
    // not keep elements from before.
    out.clear();
    auto read_element = [&](JsonReader& rd) -> JsonStatus {
      return read_member(rd, out.emplace_back());
    };
    if constexpr (requires { T::value_type::kReadInParallel; }) {
      // Elements are read in parallel only if their type declares kReadInParallel and the reader's
      // pool offers a shared table for it; otherwise the list is read one element after another.
      if (const auto* pool = pool_of(r)) {
        if (ConcurrentSharedTextTable* shared = pool->parallel_lists()) {
          ParallelElements<typename T::value_type> elements(out, *shared, *pool->executor());
          return r.read_list_in_parallel(elements, read_element);
        }
      }
    }
    return r.read_list(read_element);
  } else if constexpr (IsTextMap<T>::value) {
    out.clear();
    return read_text_map(r, out);
  } else {
    static_assert(JsonRecord<T>, "no JSON form for this member type");
    // Reset so that members absent from the JSON hold their defaults and not what an earlier read
    // left.
    out = T{};
    return JsonCodec<T>::read(r, out);
  }
}

// ---- value road ------------------------------------------------------------------

template <typename T>
JsonStatus read_member_value(json::Value&& v, T& out);

// The counterpart of read_field, for the same three types, so that a field's own expectation is
// passed on by both roads.
template <typename T>
JsonStatus read_field_value(json::Value&& v, T& out, const Field& f) {
  if (f.expected.empty()) return read_member_value(std::move(v), out);
  if constexpr (std::is_same_v<T, std::string>) {
    auto r = json::value_read_string(std::move(v), f.expected);
    if (!r) return std::move(r).error();
    out = std::move(*r);
    return {};
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    auto r = json::value_read_optional_string(std::move(v), f.expected);
    if (!r) return std::move(r).error();
    out = std::move(*r);
    return {};
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    auto r = json::value_read_unsigned(std::move(v), f.expected, UINT64_MAX);
    if (!r) return std::move(r).error();
    out = *r;
    return {};
  } else {
    return read_member_value(std::move(v), out);
  }
}

template <JsonRecord T>
JsonStatus JsonCodec<T>::read_value(json::Value&& v, T& rec) {
  return json::read_record_value(
      std::move(v), record_shape<T>(), [&](std::size_t index, json::Value&& member_value) {
        JsonStatus status;
        std::size_t i = 0;
        T::fields(rec, [&](Field f, auto& member) {
          // At most one position matches, so `member_value` is moved from no more than once.
          if (i++ == index) {
            status = read_field_value(std::move(member_value), member, f);
          }
        });
        return status;
      });
}

// Consumes `v`. Unlike the text road, optionals and records are read into a local first, so a
// failure leaves `out` unchanged for them. Lists and maps are emptied first and may be left partly
// filled.
template <typename T>
JsonStatus read_member_value(json::Value&& v, T& out) {
  auto take = [&](auto result) -> JsonStatus {
    if (!result) return std::move(result).error();
    out = std::move(*result);
    return {};
  };
  if constexpr (std::is_same_v<T, std::string>) {
    return take(json::value_read_string(std::move(v)));
  } else if constexpr (std::is_same_v<T, SharedText>) {
    auto text = json::value_read_string(std::move(v));
    if (!text) return std::move(text).error();
    // This road carries no pool, so each shared text is made on its own.
    out = SharedText(*text);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    return take(json::value_read_bool(std::move(v)));
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    auto r = json::value_read_unsigned(std::move(v), "u8", 0xFFu);
    if (!r) return std::move(r).error();
    out = static_cast<std::uint8_t>(*r);
    return {};
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    auto r = json::value_read_unsigned(std::move(v), "u32", 0xFFFFFFFFu);
    if (!r) return std::move(r).error();
    out = static_cast<std::uint32_t>(*r);
    return {};
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return take(json::value_read_unsigned(std::move(v), "u64", UINT64_MAX));
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return take(json::value_read_signed(std::move(v), "i64", INT64_MIN, INT64_MAX));
  } else if constexpr (std::is_same_v<T, double>) {
    return take(json::value_read_double(std::move(v), "f64"));
  } else if constexpr (std::is_same_v<T, json::Value>) {
    out = std::move(v);
    return {};
  } else if constexpr (JsonEnum<T>) {
    auto r = json::value_read_enum(std::move(v), EnumTexts<T>::texts);
    if (!r) return std::move(r).error();
    out = static_cast<T>(*r);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto s = read_member_value(std::move(v), inner); !s) return s;
    out = std::move(inner);
    return {};
  } else if constexpr (IsVector<T>::value) {
    out.clear();
    return json::value_read_list(std::move(v), [&](json::Value&& item_value) -> JsonStatus {
      typename T::value_type item{};
      if (auto s = read_member_value(std::move(item_value), item); !s) return s;
      out.push_back(std::move(item));
      return {};
    });
  } else if constexpr (IsTextMap<T>::value) {
    if (!v.is_object()) return json::value_invalid_type(v, "a map");
    out.clear();
    for (auto& [key, member] : v.as_object()) {
      typename T::mapped_type item{};
      if (auto s = read_member_value(std::move(member), item); !s) return s;
      out.emplace(key, std::move(item));
    }
    return {};
  } else {
    static_assert(JsonRecord<T>, "no JSON form for this member type");
    T rec{};
    if (auto s = JsonCodec<T>::read_value(std::move(v), rec); !s) return s;
    out = std::move(rec);
    return {};
  }
}

// ---- writing ---------------------------------------------------------------------

template <typename T>
void write_member(JsonWriter& w, const T& v);

// How many elements ahead of the one written a list asks for the texts of its elements, where
// its records say how (a `prefetch_texts` beside them).
inline constexpr std::size_t kPrefetchAhead = 4;

// Records of up to this many members, all of them texts, are written as text objects.
inline constexpr std::size_t kMostTextMembers = 16;

// The keys of a record whose members are all texts (strings or shared texts), or null.
template <JsonRecord T>
const json::TextKeys* text_record_keys() {
  // Worked out once per record type from the types of its members, not their values. One member
  // that is no text, an empty record or a 17th member gives null, and `write` then goes member by
  // member. The limit also protects the fixed arrays in `write`.
  static const std::optional<json::TextKeys> keys = []() -> std::optional<json::TextKeys> {
    std::vector<std::string_view> found;
    bool texts = true;
    const T probe{};
    T::fields(probe, [&](Field f, const auto& member) {
      using M = std::decay_t<decltype(member)>;
      texts = texts && (std::is_same_v<M, SharedText> || std::is_same_v<M, std::string>);
      found.push_back(f.key);
    });
    if (!texts || found.empty() || found.size() > kMostTextMembers) return std::nullopt;
    return json::TextKeys(std::move(found));
  }();
  return keys ? &*keys : nullptr;
}

template <JsonRecord T>
void JsonCodec<T>::write(JsonWriter& w, const T& rec) {
  if (const json::TextKeys* keys = text_record_keys<T>()) {
    // All texts: written in one piece where none needs escaping. A shared text knows that of
    // itself.
    std::array<std::string_view, kMostTextMembers> texts;
    std::array<bool, kMostTextMembers> plain{};
    std::size_t count = 0;
    // Fills `texts` and `plain` in step, in the order in which the keys were collected. `count`
    // cannot pass the arrays' end, since keys exist only for up to kMostTextMembers members.
    T::fields(rec, [&](Field, const auto& member) {
      using M = std::decay_t<decltype(member)>;
      if constexpr (std::is_same_v<M, SharedText>) {
        texts[count] = member;
        plain[count++] = member.json_plain();
      } else if constexpr (std::is_same_v<M, std::string>) {
        texts[count] = member;
        plain[count++] = json::needs_no_escape(member);
      }
    });
    w.text_object(*keys, std::span(texts.data(), count), std::span(plain.data(), count));
    return;
  }
  w.begin_object();
  T::fields(rec, [&](Field f, const auto& member) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<M, SharedText>) {
      w.member_string(f.key, member, member.json_plain());
    } else if constexpr (std::is_same_v<M, std::string>) {
      w.member_string(f.key, member);
    } else {
      w.key(f.key);
      write_member(w, member);
    }
  });
  w.end_object();
}

template <typename T>
void write_member(JsonWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, SharedText>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint32_t> ||
                       std::is_same_v<T, std::uint64_t>) {
    w.u64(v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    w.i64(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.f64(v);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    w.value(v);
  } else if constexpr (JsonEnum<T>) {
    w.string(as_text(v));
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      // An optional without a value is written as null under its key, not left out; read_member
      // turns that null back into no value.
      write_member(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.begin_array();
    // Elements must go to the writer handed in as `to`, which need not be `w`.
    w.elements(v.size(), [&](JsonWriter& to, std::size_t i) {
      if constexpr (requires { prefetch_texts(v[i]); }) {
        // In a list of 6, element 0 asks for the texts of element 4 and element 1 for those of 5;
        // the last four ask for nothing, as the index would pass the end.
        if (i + kPrefetchAhead < v.size()) prefetch_texts(v[i + kPrefetchAhead]);
      }
      write_member(to, v[i]);
    });
    w.end_array();
  } else if constexpr (IsTextMap<T>::value) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key(key);
      write_member(w, item);
    }
    w.end_object();
  } else {
    JsonCodec<T>::write(w, v);
  }
}

// ---- value form ------------------------------------------------------------------

// The declaration indices of a record's members in byte order of their keys.
template <JsonRecord T>
const std::vector<std::size_t>& value_form_order() {
  // Sorted once per record type. FieldMapping declares value_field, type_field and fixed_kind,
  // which gives the order 2, 1, 0.
  static const std::vector<std::size_t> order = [] {
    std::vector<std::string_view> keys;
    const T probe{};
    T::fields(probe, [&](Field f, const auto&) { keys.push_back(f.key); });
    std::vector<std::size_t> out(keys.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    std::sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
      return std::string_view(keys[a]).compare(keys[b]) < 0;
    });
    return out;
  }();
  return order;
}

template <typename T>
void write_value_member(JsonWriter& w, const T& v);

template <JsonRecord T>
void JsonCodec<T>::write_value_form(JsonWriter& w, const T& rec) {
  w.begin_object();
  // `fields` visits members only in declaration order, so it is walked once for each key written
  // and all but the wanted member are skipped: a record of 3 members takes 9 visits.
  for (const std::size_t want : value_form_order<T>()) {
    std::size_t i = 0;
    T::fields(rec, [&](Field f, const auto& member) {
      if (i++ != want) return;
      w.key(f.key);
      write_value_member(w, member);
    });
  }
  w.end_object();
}

// Handles the containers itself instead of leaving them to write_member, which would write the
// records inside them in declaration order. Only plain members are passed on.
template <typename T>
void write_value_member(JsonWriter& w, const T& v) {
  if constexpr (IsOptional<T>::value) {
    if (v) {
      write_value_member(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.begin_array();
    w.elements(v.size(), [&](JsonWriter& to, std::size_t i) { write_value_member(to, v[i]); });
    w.end_array();
  } else if constexpr (IsTextMap<T>::value) {
    w.begin_object();
    // The map already iterates in byte order of its keys, so no sorting is needed here.
    for (const auto& [key, item] : v) {
      w.key(key);
      write_value_member(w, item);
    }
    w.end_object();
  } else if constexpr (JsonRecord<T>) {
    JsonCodec<T>::write_value_form(w, v);
  } else {
    write_member(w, v);
  }
}

template <typename T>
json::Value member_to_value(const T& v);

// Sets each member, those without a value included, and leaves the record untouched, since texts
// and nested values are copied.
template <JsonRecord T>
json::Value JsonCodec<T>::to_value(const T& rec) {
  json::Value out{json::Value::Object{}};
  T::fields(rec, [&](Field f, const auto& member) { out.set(f.key, member_to_value(member)); });
  return out;
}

template <typename T>
json::Value member_to_value(const T& v) {
  if constexpr (std::is_same_v<T, SharedText>) {
    return json::Value(v.str());
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                       std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
                       std::is_same_v<T, double>) {
    return json::Value(v);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    // Widened by hand to the 64-bit unsigned type, so that the choice of Value constructor does
    // not rest on a conversion from a character-sized type.
    return json::Value(std::uint64_t{v});
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return json::Value::integer(v);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return v;
  } else if constexpr (JsonEnum<T>) {
    return json::Value(as_text(v));
  } else if constexpr (IsOptional<T>::value) {
    return v ? member_to_value(*v) : json::Value();
  } else if constexpr (IsVector<T>::value) {
    json::Value::Array items;
    items.reserve(v.size());
    for (const auto& item : v) items.push_back(member_to_value(item));
    return json::Value(std::move(items));
  } else if constexpr (IsTextMap<T>::value) {
    json::Value::Object members;
    for (const auto& [key, item] : v) members.emplace(key, member_to_value(item));
    return json::Value(std::move(members));
  } else {
    return JsonCodec<T>::to_value(v);
  }
}

}  // namespace tallyport::model
