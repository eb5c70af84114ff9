#pragma once

// What a server writes to its error stream, readable while the server runs: a stream buffer
// that keeps every character, for tests and fuzz targets that check the server's log.

#include <mutex>
#include <streambuf>
#include <string>
#include <utility>

namespace tallyport::testing {

class CapturedText final : public std::streambuf {
 public:
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  // What was written since the last call, which starts the text afresh.
  std::string take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(text_, {});
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> lock(mutex_);
    text_.push_back(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

}  // namespace tallyport::testing
