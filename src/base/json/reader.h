#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/error.h"
#include "base/json/value.h"
#include "base/text.h"

namespace tallyport::base {
class Executor;
}  // namespace tallyport::base

namespace tallyport::base::json {

// A forward-only pull reader of JSON text. Every error carries the line and column of
// the byte it names: "the offending byte" (the byte at the current offset), "the last
// byte read" (the byte before it) or the end of the input.
class JsonReader {
 public:
  // Bytes must have every string checked as UTF-8; text is known to be valid already.
  enum class Holding : unsigned char { bytes, text };

  static constexpr int kMaxDepth = 128;

  explicit JsonReader(std::string_view input, Holding holding = Holding::bytes)
      : input_(input), holding_(holding), limit_(input.size()) {}

  std::string_view input() const { return input_; }
  std::size_t offset() const { return pos_; }

  // What the caller keeps for its own member readers while one document is read (a table of
  // the texts read so far, so that repeats are held once); the reader only carries it.
  class Context {
   public:
    virtual ~Context() = default;
  };
  void set_context(Context* context) { context_ = context; }
  Context* context() const { return context_; }

  // Lets the owner of a large input give back the part already read: between the elements of
  // a list, once `step` more bytes have been read, `release` is told the offset before which
  // no byte is looked at again. The reader keeps the line count of what lies before it, so
  // later errors are placed as before.
  class Releaser {
   public:
    virtual ~Releaser() = default;
    virtual void release_before(std::size_t offset) = 0;
  };
  void set_releaser(Releaser* releaser, std::size_t step) {
    releaser_ = releaser;
    release_step_ = step;
    next_release_ = pos_ + step;
  }

  // Lets an input be read while it is still arriving: only the first `available` bytes are
  // looked at until `more` is asked for the rest, which it gives as it comes.
  class Supply {
   public:
    virtual ~Supply() = default;
    // Waits until more than `have` bytes of the input are in, or no more will come, and gives
    // how many are in.
    virtual std::size_t more(std::size_t have) = 0;
  };
  void set_supply(Supply* supply, std::size_t available) {
    supply_ = supply;
    limit_ = available < input_.size() ? available : input_.size();
  }

  // Skips the four JSON white-space bytes and returns the next byte, or -1 at the end.
  int peek_ws() {
    for (;;) {
      while (pos_ < limit_) {
        const char c = input_[pos_];
        if (c == ' ') {
          skip_spaces();
          continue;
        }
        if (c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++pos_;
      }
      if (!more()) return -1;
    }
  }
  void eat() { ++pos_; }

  // Errors placed at the offending byte (offset + 1, at most the input length) or at the
  // current offset (after the last byte read).
  JsonReadError error_peek(std::string message, FailureClass failure = FailureClass::text) const;
  JsonReadError error_here(std::string message, FailureClass failure = FailureClass::text) const;
  // Gives a position to an error that has none yet, at the current offset.
  JsonReadError place(JsonReadError e) const;

  // Takes one nesting level before an opening bracket or brace (not yet eaten).
  JsonStatus enter();
  void leave() { ++depth_; }

  // Reads a string whose opening quote has been eaten. The view stays valid until the
  // next string is read.
  JsonResult<std::string_view> parse_string();
  JsonStatus parse_ident(std::string_view rest);

  // Member values. Each skips white space first; the end of the input there fails with
  // "EOF while parsing a value"; a value of another type fails with "invalid type".
  JsonResult<std::string> read_string(std::string_view expected = "a string");
  // The same, assigned to `out` (which keeps its old value on failure).
  JsonStatus read_string_into(std::string& out, std::string_view expected = "a string");
  // The same as a view that stays valid until the next string is read.
  JsonStatus read_string_view(std::string_view& out, std::string_view expected = "a string");
  JsonResult<std::optional<std::string>> read_optional_string(
      std::string_view expected = "a string");
  JsonResult<std::uint64_t> read_unsigned(std::string_view expected, std::uint64_t max);
  JsonResult<std::int64_t> read_signed(std::string_view expected, std::int64_t min,
                                       std::int64_t max);
  JsonResult<double> read_double(std::string_view expected = "f64");
  JsonResult<bool> read_bool(std::string_view expected = "a boolean");
  // One of `texts`, as a string or as a single-key object whose value is null.
  JsonResult<std::size_t> read_enum(const std::string_view* texts, std::size_t n);
  template <typename Texts>
  JsonResult<std::size_t> read_enum(const Texts& texts) {
    return read_enum(texts.data(), texts.size());
  }

  // Any JSON value into a tree.
  JsonResult<Value> read_value();

  // Reads the value at the current position to describe it, and returns the invalid-type
  // error for it (or the value's own syntax error).
  JsonReadError invalid_type(std::string_view expected);

  // Skips one well-formed value without storing it; no depth limit, no UTF-8 or range
  // checks, no recursion.
  JsonStatus skip_value();

  // Containers. `next_key` and `next_element` handle the separators; `first` starts true.
  // The key is only valid until the next string is read.
  JsonResult<bool> next_key(bool& first, std::string_view& key) {
    int c = peek_ws();
    if (c == '"' && first) {
      first = false;
    } else if (c == ',' && !first) {
      eat();
      c = peek_ws();
    } else {
      return next_key_slow(first, key);
    }
    return key_string(c, key);
  }
  // Where the next member's key is written exactly as `key` (without escapes), takes the
  // separator and the key and gives true, as next_key would have given them; otherwise gives
  // false, having taken at most white space.
  bool next_key_is(bool& first, std::string_view key) {
    int c = peek_ws();
    const std::size_t at = pos_;
    if (c == ',' && !first) {
      eat();
      c = peek_ws();
    } else if (!first) {
      return false;
    }
    const std::size_t end = pos_ + key.size() + 2;
    if (c != '"' || end > limit_ || input_[end - 1] != '"' ||
        !same_short_text(std::string_view(input_.data() + pos_ + 1, key.size()), key)) {
      pos_ = at;
      return false;
    }
    pos_ = end;
    first = false;
    return true;
  }
  JsonStatus colon() {
    if (peek_ws() == ':') {
      eat();
      return {};
    }
    return colon_error();
  }
  JsonStatus end_object();
  JsonResult<bool> next_element(bool& first);
  JsonStatus end_array();

  // Anything but white space after a document fails with "trailing characters".
  JsonStatus finish();

  // Lists: `read_element` is called once per element at the element's position.
  template <typename F>
  JsonStatus read_list(F&& read_element, std::string_view expected = "a sequence") {
    return read_list_from(expected, [&] { return read_list_elements(read_element, 0, true); });
  }

  // Objects: `read_member(key)` is called once per member, a repeated key again, at the
  // member's value, which it reads or skips. The key (a `const std::string&`) stays valid until
  // it returns. Its errors are placed as read_list's are; naming the key is left to it.
  template <typename F>
  JsonStatus read_object(F&& read_member, std::string_view expected = "a map") {
    const int c = peek_ws();
    if (c < 0) return error_peek("EOF while parsing a value");
    if (c != '{') return invalid_type(expected);
    if (auto s = enter(); !s) return s;
    eat();
    JsonStatus inner;
    bool first = true;
    std::string key;
    for (;;) {
      std::string_view read_key;
      auto more = next_key(first, read_key);
      if (!more) {
        inner = std::move(more).error();
        break;
      }
      if (!*more) break;
      key.assign(read_key);
      if (auto s = colon(); !s) {
        inner = std::move(s).error();
        break;
      }
      if (JsonStatus s = read_member(std::as_const(key)); !s) {
        inner = std::move(s).error();
        break;
      }
    }
    leave();
    JsonStatus end = end_object();
    if (!inner) return place(std::move(inner).error());
    return end;
  }

  // What reads the elements of a long list on several threads: each thread reads whole
  // elements, in runs ("batches") of consecutive ones, with a reader of its own.
  class ElementReader {
   public:
    virtual ~ElementReader() = default;
    // Where the helpers run.
    virtual Executor& executor() = 0;
    // How many helpers may read besides the thread reading the document, and the context each
    // reader carries: `thread` below threads() for a helper, threads() itself for the document's
    // thread, which reads the batches no helper has taken when it would otherwise wait.
    virtual std::size_t threads() const = 0;
    virtual Context* context(std::size_t thread) = 0;
    // The next batch, of `count` elements (0 where that is not known before it is read), is
    // about to be read: where its elements go, handed back to `read` (one batch is read on one
    // thread at a time).
    virtual void* begin_batch(std::size_t count) = 0;
    // Reads the next element of `batch` at `part`'s position.
    virtual JsonStatus read(void* batch, JsonReader& part) = 0;
    // Called once, on the document's thread, when the list's first `complete` elements (every
    // one of them, unless one failed) have been read and nothing more will be.
    virtual void finish(std::size_t complete) = 0;
  };

  // As read_list, the elements read by `elements` on several threads. This thread only finds
  // where batches of elements end and hands them out: in a pretty form at the separators
  // between elements, elsewhere where each element ends (as `skip_value`). Where an element
  // fails there, or a batch does not end where it was found to end, this reader goes back
  // before it and `read_element` reads it and the rest as read_list would, so that the result,
  // and any error with its place, are those of read_list.
  template <typename F>
  JsonStatus read_list_in_parallel(ElementReader& elements, F&& read_element,
                                   std::string_view expected = "a sequence") {
    return read_list_from(expected, [&]() -> JsonStatus {
      if (!has_helpers(elements)) {
        return read_list_elements(read_element, 0, true);
      }
      const ParallelEnd end = read_elements_in_parallel(elements);
      if (!end.rewound) return {};
      return read_list_elements(read_element, end.complete, end.first);
    });
  }

 private:
  template <typename Inner>
  JsonStatus read_list_from(std::string_view expected, Inner&& read_elements) {
    const int c = peek_ws();
    if (c < 0) return error_peek("EOF while parsing a value");
    if (c != '[') return invalid_type(expected);
    if (auto s = enter(); !s) return std::move(s).error();
    eat();
    JsonStatus inner = read_elements();
    leave();
    JsonStatus end = end_array();
    if (!inner) return place(std::move(inner).error());
    if (!end) return std::move(end).error();
    return {};
  }

  // Reads the elements from the one numbered `index` on; `first` as for next_element.
  template <typename F>
  JsonStatus read_list_elements(F& read_element, std::size_t index, bool first) {
    for (;; ++index) {
      if (pos_ >= next_release_) release_read();
      auto more = next_element(first);
      if (!more) return std::move(more).error();
      if (!*more) return {};
      JsonStatus s = read_element(*this);
      if (!s) {
        JsonReadError e = std::move(s).error();
        e.prepend_index(index);
        return e;
      }
    }
  }

  // Passes the run of spaces at the current offset, eight bytes at a time where they are
  // there: a pretty form's indents.
  void skip_spaces() {
    constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
    if constexpr (std::endian::native == std::endian::little) {
      while (pos_ + 8 <= limit_) {
        std::uint64_t x;
        std::memcpy(&x, input_.data() + pos_, 8);
        x ^= kSpaces;
        if (x != 0) {
          pos_ += static_cast<std::size_t>(__builtin_ctzll(x)) / 8;
          return;
        }
        pos_ += 8;
      }
    }
    while (pos_ < limit_ && input_[pos_] == ' ') ++pos_;
  }

  struct Number {
    enum Kind : unsigned char { u64, i64, f64 } kind = u64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
  };
  // Scans a number starting at the current offset (sign included). With `skipping`, the
  // end of the input inside the number is "invalid number" and the value is not computed.
  JsonResult<Number> parse_number(bool skipping);
  // Reads a string whose opening quote has been eaten into `out` (valid until the next
  // string is read).
  JsonStatus scan_string(std::string_view& out);
  JsonResult<bool> next_key_slow(bool& first, std::string_view& key);
  // After the separator: the key's opening quote at `c`, or the error for what stands there.
  JsonResult<bool> key_string(int c, std::string_view& key);
  JsonStatus colon_error() const;
  JsonStatus scan_number(bool skipping);
  JsonStatus unicode_escape(std::string& out);
  JsonResult<std::uint16_t> hex_escape();
  JsonStatus skip_string();
  JsonReadError position_error(std::string message, std::size_t p, FailureClass failure) const;
  void release_read() { release_read_before(pos_); }
  // Counts the lines before `offset` and gives back what lies before it.
  void release_read_before(std::size_t offset);

  struct ParallelEnd {
    std::size_t complete = 0;  // elements read
    bool rewound = false;      // whether the reader went back before the next element
    bool first = false;        // then: whether that element is the list's first
  };
  // After the list's opening bracket: the separator a pretty form puts between two elements
  // (the comma, the white space before the first element, and the element's first byte), or
  // empty where the white space holds no line feed.
  std::string pretty_separator();
  // The offset of the first `separator` whose element starts at `from` or later, or npos
  // where the input ends first.
  std::size_t find_pretty_separator(std::string_view separator, std::size_t from);
  // After the list's opening bracket: reads the elements until the closing one, leaving the
  // reader before it, or goes back before the first element that failed.
  ParallelEnd read_elements_in_parallel(ElementReader& elements);
  // The batches of one list read on several threads and the helpers that read them
  // (reader.cpp).
  class ParallelList;
  // Where finding the elements of a list failed: before that element, and whether it is the
  // list's first.
  struct ParallelStop {
    std::size_t before;
    bool first;
  };
  // Hands out batches that end at the separators a pretty form puts between the elements, for
  // as long as such a separator is found a batch's length on; whether the next element is the
  // list's first.
  bool publish_pretty_batches(ParallelList& list);
  // Hands out the rest of the list in batches of the elements found one by one (as skip_value
  // finds them), from the next element (the list's first when `first`) to the closing
  // bracket; where finding an element failed, if it did.
  std::optional<ParallelStop> publish_found_batches(ParallelList& list, bool first);
  // Gives back what lies before `before` and before the first batch not yet read.
  void release_batches_read(ParallelList& list, std::size_t before);
  // Whether any thread can read beside this one.
  static bool has_helpers(ElementReader& elements);
  // Whether the byte at `pos_` is there to be read, asking the supply for it if need be.
  bool avail() { return pos_ < limit_ || more(); }
  // Asks the supply for bytes past `limit_`; false once the input holds no more.
  bool more();

  std::string_view input_;
  Holding holding_;
  // The bytes before `limit_` are there to be read: all of them unless a supply gives them.
  std::size_t limit_;
  Supply* supply_ = nullptr;
  std::size_t pos_ = 0;
  int depth_ = kMaxDepth;
  std::string scratch_;
  std::vector<char> frames_;
  Context* context_ = nullptr;
  Releaser* releaser_ = nullptr;
  std::size_t release_step_ = 0;
  std::size_t next_release_ = SIZE_MAX;
  // The bytes before `counted_` hold `lines_before_` line feeds, the last one ending before
  // `line_start_before_`; errors count lines from there.
  std::size_t counted_ = 0;
  std::size_t lines_before_ = 0;
  std::size_t line_start_before_ = 0;
};

// The expectation texts of records: "struct Review" and "struct Review with 10 elements"
// ("with 1 element" for a record of one member).
std::string struct_expected(std::string_view name);
std::string struct_length_expected(std::string_view name, std::size_t members);

// A whole text holding one JSON value with only white space around it.
JsonResult<Value> parse_json_value(std::string_view bytes);

}  // namespace tallyport::base::json
