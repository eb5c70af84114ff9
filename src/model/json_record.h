#pragma once

// What a record's header needs: the member declarations its `fields` list is made of, and
// the entry points of the one generic reader and writer. A record lists its members once,
// in declaration order, with `fields`; the four roads (JSON text, JSON value, compact or
// pretty text, value form) are derived from that list, so they cannot drift apart.
//
//   struct Finding {
//     static constexpr std::string_view kRecordName = "Finding";
//     template <typename Self, typename V> static void fields(Self& s, V&& v) {
//       v(required("code"), s.code); ...
//     }
//   };
//   extern template struct JsonCodec<Finding>;  // after the records of the header
//
// Optional and defaulted members keep the value the record was default-constructed
// with when absent, so member initialisers are the defaults.
//
// The codec itself (model/json_codec.h) is compiled once per record: the `_json.cpp` of
// the record's header instantiates `JsonCodec<T>` explicitly and the header declares that
// instantiation `extern`, so including a record compiles none of it. A record declared
// inside a `.cpp` includes model/json_codec.h there instead.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "base/json/reader.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/text.h"
#include "model/enums.h"
#include "model/shared_text.h"
#include "model/shared_text_pool.h"

namespace tallyport::model {

namespace json = base::json;
using json::JsonReader;
using json::JsonResult;
using json::JsonStatus;
using json::JsonWriter;

struct Field {
  std::string_view key;
  json::Presence presence;
  // What a wrong value is said to miss, where the member's type alone does not tell it
  // ("usize" for a count, "path string" for a path); empty for the type's own text.
  std::string_view expected = {};
};
constexpr Field required(std::string_view key) { return {key, json::Presence::required}; }
constexpr Field optional(std::string_view key) { return {key, json::Presence::optional}; }
constexpr Field defaulted(std::string_view key) { return {key, json::Presence::defaulted}; }
constexpr Field nullable(std::string_view key) { return {key, json::Presence::nullable}; }
constexpr Field expecting(Field f, std::string_view expected) {
  f.expected = expected;
  return f;
}

// The reader's pool, or null where its context is none or another: the pool's class is final,
// so its type is told by comparing the context's type with it instead of by a search of the
// context's bases, which was made for every string read.
inline SharedTextPool* pool_of(const JsonReader& r) {
  JsonReader::Context* context = r.context();
  if (context == nullptr || typeid(*context) != typeid(SharedTextPool)) return nullptr;
  return static_cast<SharedTextPool*>(context);
}

// Told of each member of a record of type T as soon as it has been read, while the rest of the
// document is still being read, so that work needing only some members can start early. Only
// records that declare `kWatchedWhileRead` tell. The record is still being filled: only members
// already told of may be looked at, and they do not change again.
template <typename T>
class MemberWatch : public JsonReader::Context {
 public:
  virtual void member_read(const T& record, std::size_t index) = 0;
};

template <typename T>
concept JsonRecord = requires {
  T::kRecordName;
};

template <typename E>
concept JsonEnum = requires {
  EnumTexts<E>::texts;
};

// The reader and writer of one record; defined in model/json_codec.h.
template <JsonRecord T>
struct JsonCodec {
  // Reads the record at the reader's position into `rec`, in object or array form.
  static JsonStatus read(JsonReader& r, T& rec);
  // Reads the record out of a generic value into `rec`; errors carry no position.
  static JsonStatus read_value(json::Value&& v, T& rec);
  static void write(JsonWriter& w, const T& rec);
  static json::Value to_value(const T& rec);
  // Writes what `to_value` holds, keys of every object in byte order, without building it.
  static void write_value_form(JsonWriter& w, const T& rec);
};

// ---- reading ---------------------------------------------------------------------

template <JsonRecord T>
JsonResult<T> read_json(JsonReader& r) {
  T rec{};
  if (auto s = JsonCodec<T>::read(r, rec); !s) return std::move(s).error();
  return rec;
}

// One record that is the whole document: nothing but white space may follow it.
// What reading a whole document may be given besides its text: a watch told of the members of
// the document's record as they are read, and a releaser of the text already read.
template <JsonRecord T>
struct DocumentReading {
  MemberWatch<T>* watch = nullptr;
  JsonReader::Releaser* releaser = nullptr;
  // Where the text is still arriving: what gives the rest of it.
  JsonReader::Supply* supply = nullptr;
  // Where a large document's long lists may be read on several threads.
  base::Executor* executor = nullptr;
};

// How many bytes of a document are read between two releases of what lies before.
inline constexpr std::size_t kDocumentReleaseStep = std::size_t{4} << 20;

// Documents from this size on read their long lists on several threads.
inline constexpr std::size_t kParallelDocumentBytes = std::size_t{1} << 20;

template <JsonRecord T>
JsonResult<T> read_whole_document(std::string_view document, JsonReader::Holding holding,
                                  DocumentReading<T> reading = {}) {
  JsonReader r(document, holding);
  std::optional<ConcurrentSharedTextTable> shared;
  if (reading.executor != nullptr && document.size() >= kParallelDocumentBytes) shared.emplace();
  SharedTextPool pool(reading.watch, shared ? &*shared : nullptr,
                      shared ? reading.executor : nullptr);
  r.set_context(&pool);
  if (reading.releaser != nullptr) r.set_releaser(reading.releaser, kDocumentReleaseStep);
  if (reading.supply != nullptr) r.set_supply(reading.supply, 0);
  auto rec = read_json<T>(r);
  if (!rec) return rec;
  if (auto s = r.finish(); !s) return std::move(s).error();
  return rec;
}

// A whole document held as bytes (strings checked as UTF-8).
template <JsonRecord T>
JsonResult<T> from_json_bytes(std::string_view bytes, DocumentReading<T> reading = {}) {
  return read_whole_document<T>(bytes, JsonReader::Holding::bytes, reading);
}

// A whole document known to be valid UTF-8.
template <JsonRecord T>
JsonResult<T> from_json_text(std::string_view text) {
  return read_whole_document<T>(text, JsonReader::Holding::text);
}

template <JsonRecord T>
JsonResult<T> read_json_value(json::Value&& v) {
  T rec{};
  if (auto s = JsonCodec<T>::read_value(std::move(v), rec); !s) return std::move(s).error();
  return rec;
}

// ---- writing ---------------------------------------------------------------------

template <JsonRecord T>
void write_json(JsonWriter& w, const T& rec) {
  JsonCodec<T>::write(w, rec);
}

template <JsonRecord T>
json::Value to_json_value(const T& rec) {
  return JsonCodec<T>::to_value(rec);
}

// The text of `to_json_value(rec)`: keys of every object in byte order, as every value the
// team server builds is written, streamed without building the value.
template <JsonRecord T>
void write_value_form(JsonWriter& w, const T& rec) {
  JsonCodec<T>::write_value_form(w, rec);
}

// `reserve`: the size expected, for large records (the value form is as long as the compact
// form, whose members it only reorders). With an executor, the long arrays are written on its
// workers (the same bytes).
template <JsonRecord T>
std::string to_value_compact(const T& rec, std::size_t reserve = 0,
                             base::Executor* executor = nullptr) {
  std::string out;
  out.reserve(reserve);
  JsonWriter w(out, JsonWriter::Style::compact);
  if (executor != nullptr) w.write_long_arrays_in_parallel(*executor);
  JsonCodec<T>::write_value_form(w, rec);
  return out;
}

// Whole texts of a record.
template <JsonRecord T>
std::string to_compact(const T& rec, std::size_t reserve = 0, base::Executor* executor = nullptr) {
  std::string out;
  out.reserve(reserve);
  JsonWriter w(out, JsonWriter::Style::compact);
  if (executor != nullptr) w.write_long_arrays_in_parallel(*executor);
  JsonCodec<T>::write(w, rec);
  return out;
}

// The pretty form, without a final line feed.
template <JsonRecord T>
std::string to_pretty(const T& rec) {
  std::string out;
  JsonWriter w(out, JsonWriter::Style::pretty);
  JsonCodec<T>::write(w, rec);
  return out;
}

// SHA-256 of the compact form, streamed without building the text; with an executor, the long
// arrays are written on its workers (`JsonWriter::write_long_arrays_in_parallel`, the same bytes).
template <JsonRecord T>
std::string compact_sha256(const T& rec, base::Executor* executor = nullptr) {
  json::Sha256Sink sink;
  JsonWriter w(sink, JsonWriter::Style::compact);
  if (executor != nullptr) w.write_long_arrays_in_parallel(*executor);
  JsonCodec<T>::write(w, rec);
  (void)w.flush();
  return sink.finish_hex();
}

}  // namespace tallyport::model
