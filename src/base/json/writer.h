#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/digest.h"
#include "base/result.h"

namespace tallyport::base {
class Executor;
}  // namespace tallyport::base

namespace tallyport::base::json {

class Value;

// Where written bytes go when they are not simply kept in memory.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Status write(std::string_view bytes) = 0;
  // Writes the pieces one after another, as `write` of each in turn would; a sink that can take
  // them in one go (a file's gathering write) does.
  virtual Status write_pieces(std::span<const std::string_view> pieces);
};

// Feeds everything written into a SHA-256 digest.
class Sha256Sink final : public Sink {
 public:
  Status write(std::string_view bytes) override {
    digest_.update(bytes);
    return {};
  }
  std::string finish_hex() { return digest_.finish_hex(); }
  std::array<unsigned char, 32> finish() { return digest_.finish(); }

 private:
  Sha256 digest_;
};

// Writes to a file descriptor the caller owns.
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Status write(std::string_view bytes) override;

 private:
  int fd_;
};

// The keys of an object whose members are all texts, looked at once for
// `JsonWriter::text_object`. The texts must outlive it (literals, as a record's keys are), and
// it must outlive the writers that write it, which know it by its address.
class TextKeys {
 public:
  explicit TextKeys(std::vector<std::string_view> keys);
  std::span<const std::string_view> keys() const { return keys_; }

 private:
  friend class JsonWriter;
  std::vector<std::string_view> keys_;
  bool short_plain_ = true;  // every key short enough for one piece, with nothing to escape
};

// A JSON writer in compact form (no white space) or pretty form (two-space indentation,
// line feeds, ": " after keys). Inside strings only the quotation mark, the backslash and
// bytes 0x00-0x1F are escaped. Output accumulates in a buffer; with a sink the buffer is
// flushed to it in blocks, so memory use does not grow with the document.
class JsonWriter {
 public:
  enum class Style : unsigned char { compact, pretty };

  // Appends to `out`.
  JsonWriter(std::string& out, Style style);
  // Streams to `sink`; call `flush` (or `finish`) at the end.
  JsonWriter(Sink& sink, Style style);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void string(std::string_view s);
  // key(k) followed by string(s), in fewer pieces where both are short. With `s_plain`, the
  // caller knows that `s` holds nothing to escape (needs_no_escape), and it is not looked at.
  void member_string(std::string_view k, std::string_view s, bool s_plain = false) {
    // Inline, so that a key written as a literal is known plain where it is written.
    member_string(k, is_short_plain_key(k), s, s_plain);
  }
  // An object of the members `keys` with the texts `texts`, as begin_object, key and string of
  // each and end_object write it; `plain[i]` tells whether texts[i] holds nothing to escape
  // (needs_no_escape). Where all are plain and short, the object goes out in one piece.
  void text_object(const TextKeys& keys, std::span<const std::string_view> texts,
                   std::span<const bool> plain);
  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void value(const Value& v);

  // Writes `count` values as the next elements of the array being written, the i-th by
  // `write(writer, i)`, which must only read what it writes. The bytes are those of writing
  // them one after another here; see `write_long_arrays_in_parallel`.
  template <typename F>
  void elements(std::size_t count, F&& write) {
    if (executor_ == nullptr || count < kParallelElements) {
      for (std::size_t i = 0; i < count; ++i) write(*this, i);
      return;
    }
    write_in_blocks(count, ElementWriter{&write, [](void* f, JsonWriter& to, std::size_t i) {
                                           (*static_cast<std::remove_reference_t<F>*>(f))(to, i);
                                         }});
  }

  // Lets the long arrays written through `elements` be written in blocks on `executor`'s
  // workers and put out in order. Meant for large documents streamed to a sink, where writing
  // the text is most of the work.
  void write_long_arrays_in_parallel(Executor& executor) { executor_ = &executor; }

  // Pushes buffered bytes to the sink and returns the first sink failure, if any.
  Status flush();

 private:
  friend class TextKeys;
  struct Frame;
  void before_value();
  // What goes before a member of `f`, the innermost frame: a comma after its first member, and
  // in pretty text a line feed and the indentation.
  void separate(Frame& f);
  // The same for a member of the object `f` whose key goes out with it, as a text (pretty
  // text deeper than the ready-made indentation takes separate() instead).
  std::string_view member_separator(Frame& f);
  void newline_indent();
  static constexpr bool is_short_plain_key(std::string_view k) {
    if (k.size() > kShortKey) return false;
    for (const char c : k) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
  }
  void member_string(std::string_view k, bool k_short_plain, std::string_view s, bool s_plain);
  void put(char c) { buf_->push_back(c); }
  void put(std::string_view s) {
    buf_->append(s);
    if (sink_ && buf_->size() >= kFlushAt) flush_buffer();
  }
  void flush_buffer();
  void write_escaped(std::string_view s);

  struct Frame {
    bool array;
    bool has_members;
  };
  struct ElementWriter {
    void* f;
    void (*call)(void* f, JsonWriter& to, std::size_t i);
  };
  class BlockWriters;
  // A writer of some elements of the array that `frames` ends in, appending to `out`.
  JsonWriter(std::string& out, Style style, const std::vector<Frame>& frames, bool has_members);
  void write_in_blocks(std::size_t count, ElementWriter write);
  // Puts out texts of whole elements, in order and straight to the sink where there is one.
  void put_texts(std::span<const std::string_view> texts);

  static constexpr std::size_t kFlushAt = 1 << 16;
  // Keys up to this long, with nothing to escape, go out with their separators in one piece.
  static constexpr std::size_t kShortKey = 64;
  static constexpr std::size_t kFirstBuffer = 1 << 10;
  // Arrays shorter than this are written where they stand.
  static constexpr std::size_t kParallelElements = 256;

  std::string own_;
  std::string* buf_;
  Sink* sink_ = nullptr;
  Status sink_status_;
  Style style_;
  std::vector<Frame> frames_;
  bool after_key_ = false;
  Executor* executor_ = nullptr;  // where long arrays are written in parallel
  std::unique_ptr<BlockWriters> block_writers_;
  std::vector<std::string_view> pieces_;  // what put_texts hands the sink, kept for its room
  // What stands around the texts of the last text object written in one piece, for its keys at
  // its depth: the opening brace and the first key, each later key with the closing quote of
  // the text before it, and the closing quote with the closing brace; `piece_ends_` ends each.
  const TextKeys* pieces_keys_ = nullptr;
  std::size_t pieces_width_ = 0;
  std::string piece_text_;
  std::vector<std::size_t> piece_ends_;
};

// Whether `s` holds nothing that a JSON string escapes: no quote, backslash or control below
// 0x20.
bool needs_no_escape(std::string_view s);

// A JSON string literal as written by the writer.
std::string quote(std::string_view s);
void append_quoted(std::string& out, std::string_view s);
// A compact JSON array of `texts` as strings: append_quoted of each between "[", "," and "]",
// in one piece where they are short and hold nothing to escape.
void append_quoted_array(std::string& out, std::initializer_list<std::string_view> texts);

// Compact and pretty text of a value (objects in key order). Pretty text has no final
// line feed.
std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

// Shortest text that reads back as the same double, with ".0" added when integral.
std::string format_double(double d);

}  // namespace tallyport::base::json
