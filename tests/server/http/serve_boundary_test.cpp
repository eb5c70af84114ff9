// The real `tallyport serve` at its HTTP boundary: chunked bodies whose trailer section or
// chunk extensions never end, or whose lines end without CRLF, are refused while they arrive,
// without the server growing or stopping, and the four permits of an account's share stay with
// the account when its token is rotated.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "main/binary_runner.h"
#include "server/http/loopback_socket.h"
#include "server/http/server_process.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::server::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using base::json::Value;
using testing::Reply;

// The peak resident size of a process, in KiB, from its status file; 0 when unreadable.
long peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

class ServeBoundaryIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the program run by this test is built without ThreadSanitizer's tree";
#endif
#endif
    server_.emplace(main::testing::tallyport_binary(), std::vector<std::string>{},
                    dir_.path() / "data");
    ASSERT_TRUE(server_->started());
    admin_ = server_->admin_token();
    ASSERT_FALSE(admin_.empty()) << "the server did not start";
  }

  void TearDown() override {
    if (!server_ || !server_->started()) return;
    ::kill(server_->pid(), SIGTERM);
    (void)server_->child().wait(base::WaitLimits{std::chrono::seconds(60)});
  }

  tcp::socket connect() { return testing::loopback_connect(io_, server_->port()); }

  std::string head(const std::string& method, const std::string& target, const std::string& token,
                   const std::string& extra) const {
    return method + " " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
           "\r\nAuthorization: Bearer " + token + "\r\n" + extra + "\r\n";
  }

  // Sends `start`, then `filler` bytes made by repeating `unit`, then `end`, from a thread of
  // its own that stops when the server closes; the reply is read meanwhile.
  Reply flood(const std::string& start, const std::string& unit, std::size_t filler,
              const std::string& end) {
    auto socket = connect();
    const int fd = socket.native_handle();
    std::thread sender([fd, &start, &unit, filler, &end] {
      auto put = [fd](const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
          const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) return false;
          sent += static_cast<std::size_t>(n);
        }
        return true;
      };
      std::string block;
      while (block.size() < 64 * 1024) block += unit;
      if (!put(start)) return;
      for (std::size_t sent = 0; sent < filler; sent += block.size()) {
        if (!put(block.substr(0, std::min(block.size(), filler - sent)))) return;
      }
      (void)put(end);
    });
    boost::beast::flat_buffer buffer;
    Reply reply = testing::read_reply(socket, buffer);
    sender.join();
    return reply;
  }

  Reply me(const std::string& token) {
    auto socket = connect();
    asio::write(socket, asio::buffer(head("GET", "/api/me", token, "Connection: close\r\n")));
    boost::beast::flat_buffer buffer;
    return testing::read_reply(socket, buffer);
  }

  tallyport::testing::ScratchDir dir_{"serve-boundary-"};
  std::optional<testing::ServerProcess> server_;
  std::string admin_;
  asio::io_context io_;
};

TEST_F(ServeBoundaryIntegrationTest, EndlessTrailersAndChunkExtensionsAreRefusedAsTheyArrive) {
  const std::string chunked =
      head("POST", "/api/chat/read", admin_,
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n");
  const std::string body = "{}";
  const std::string first_chunk = "2\r\n" + body + "\r\n";
  const std::string unreadable = testing::error_body(
      "invalid_request",
      "The request could not be parsed. Check the endpoint, path, and parameter types.");
  const std::string broken_body = testing::error_body(
      "invalid_json",
      "The request must contain a valid JSON object matching this endpoint's schema.");
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    const char* name;
    std::string start;
    std::string unit;
    std::size_t filler;
    std::string end;
    std::string answer;
  };
  const Case cases[] = {
      // One trailer field of 65,535 bytes, more than the parser's field storage takes.
      {"trailer field of 65,535 bytes", chunked + first_chunk + "0\r\nX-T: ", "a", 65'535,
       "\r\n\r\n", unreadable},
      {"trailer field of 1 MiB", chunked + first_chunk + "0\r\nX-T: ", "a", kMiB, "\r\n\r\n",
       unreadable},
      {"64 MiB of small trailer fields", chunked + first_chunk + "0\r\n", "X-F: a\r\n", 64 * kMiB,
       "\r\n", unreadable},
      {"chunk extension of 64 MiB", chunked + "2;e=", "e", 64 * kMiB,
       "\r\n" + body + "\r\n0\r\n\r\n", broken_body},
      // A chunk line that ends, but whose extension is longer than a chunk's may be.
      {"chunk extension of 5,000 bytes", chunked + "2;e=", "e", 5'000,
       "\r\n" + body + "\r\n0\r\n\r\n", broken_body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply refused = flood(c.start, c.unit, c.filler, c.end);
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body, c.answer);
    EXPECT_EQ(refused.header("Connection"), "close");
    const Reply next = me(admin_);
    EXPECT_EQ(next.status, 200u) << next.body;
    const long peak = peak_resident_kib(server_->pid());
    RecordProperty(std::string("peak_kib ") + c.name, std::to_string(peak));
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 150 * 1024);
  }
  // A trailer within the limit is read with its body.
  auto socket = connect();
  asio::write(socket, asio::buffer(chunked + first_chunk +
                                   "0;last\r\nX-T: " + std::string(4000, 'a') + "\r\n\r\n"));
  boost::beast::flat_buffer buffer;
  const Reply read = testing::read_reply(socket, buffer);
  EXPECT_EQ(read.status, 200u) << read.body;
}

// Lines of a chunked body that end with a line feed alone are a broken body, answered as soon
// as they arrive: the sender keeps its connection open, and nothing waits for the body's
// deadline holding one of the account's permits.
TEST_F(ServeBoundaryIntegrationTest, ChunkLinesEndedByALineFeedAloneAreRefusedAtOnce) {
  const std::string chunked =
      head("POST", "/api/chat/read", admin_,
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n");
  const std::string broken_body = testing::error_body(
      "invalid_json",
      "The request must contain a valid JSON object matching this endpoint's schema.");
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"every line", "2\n{}\n0\n\n"},
      {"the first chunk's line", "2\n{}\r\n0\r\n\r\n"},
      {"the last chunk's line", "2\r\n{}\r\n0\n\n"},
      {"the last chunk's line alone", "0\n"},
      {"after a chunk's data", "2\r\n{}\n0\r\n\r\n"},
      {"a trailer field", "2\r\n{}\r\n0\r\nX-T: a\n\r\n"},
      {"the trailer section's end", "2\r\n{}\r\n0\r\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = connect();
    const auto sent = std::chrono::steady_clock::now();
    asio::write(socket, asio::buffer(chunked + c.body));
    boost::beast::flat_buffer buffer;
    const Reply refused = testing::read_reply(socket, buffer);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body, broken_body);
    EXPECT_EQ(refused.header("Connection"), "close");
    const Reply next = me(admin_);
    EXPECT_EQ(next.status, 200u) << next.body;
  }
}

TEST_F(ServeBoundaryIntegrationTest, ARotatedTokenSharesItsAccountsFourPermits) {
  const base::http::Response created =
      server_->call("POST", "/api/users", admin_, R"({"name":"Mira","role":"reviewer"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const Value credential = tallyport::testing::parse_json_text(created.body);
  const std::string id = credential.find("user")->find("id")->as_string();
  const std::string token = credential.find("token")->as_string();

  // Four uploads that never finish hold the account's whole share.
  std::vector<tcp::socket> uploads;
  for (int i = 0; i < 4; ++i) {
    uploads.push_back(connect());
    asio::write(uploads.back(),
                asio::buffer(head("POST", "/api/chat/read", token,
                                  "Content-Type: application/json\r\nContent-Length: 40\r\n") +
                             "{"));
  }
  Reply fifth;
  for (int i = 0; i < 200 && fifth.status != 503; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fifth = me(token);
  }
  ASSERT_EQ(fifth.status, 503u) << "the four uploads never held the share";

  const base::http::Response rotated =
      server_->call("POST", "/api/users/" + id + "/rotate", admin_);
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  const std::string new_token =
      tallyport::testing::parse_json_text(rotated.body).find("token")->as_string();
  ASSERT_NE(new_token, token);
  const Reply busy = me(new_token);
  EXPECT_EQ(busy.status, 503u);
  EXPECT_EQ(busy.header("retry-after"), "1");
  EXPECT_EQ(busy.body,
            testing::error_body(
                "server_busy",
                "The team server is processing its current request limit. Retry shortly."));
  // Other accounts keep their own shares.
  EXPECT_EQ(me(admin_).status, 200u);

  uploads.clear();
  Reply freed;
  for (int i = 0; i < 200 && freed.status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    freed = me(new_token);
  }
  EXPECT_EQ(freed.status, 200u) << freed.body;
  EXPECT_EQ(me(token).status, 401u);
}

}  // namespace
}  // namespace tallyport::server::http
