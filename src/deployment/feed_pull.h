#pragma once

// `feed pull`: the latest published release of one workflow fetched from a team server,
// checked, reconciled against the last applied snapshot and written as a new candidate
// snapshot. The previous snapshot, the token file and the CA certificate are only read.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/http.h"
#include "base/result.h"
#include "base/time.h"

namespace tallyport::deployment {

struct FeedPullOptions {
  std::string server;
  std::string workflow;
  std::filesystem::path token_file;
  std::filesystem::path output;
  std::optional<std::filesystem::path> previous;
  std::optional<std::string> as_of;
  std::optional<std::filesystem::path> ca_certificate;
};

// Printed with its members in declaration order.
struct FeedPullResult {
  std::string release_id;
  std::filesystem::path output;
  std::string digest;
  bool cached = false;
  std::uint64_t active = 0;
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  bool operator==(const FeedPullResult&) const = default;
};

// What a test replaces: pins and extra roots of the client (production has none), and the
// time a request may take, to connect and in all.
struct FeedPullSettings {
  base::http::ClientOptions client;
  std::chrono::milliseconds timeout{20'000};
};

// Without `as_of` the evaluation time is read from `clock`.
base::Result<FeedPullResult> pull_feed(const FeedPullOptions& options, const base::Clock& clock,
                                       const FeedPullSettings& settings = {});

// The output must name a regular file or nothing, and none of the inputs may be that file.
base::Status check_output_file(const FeedPullOptions& options);

// An absolute form of `path` with every link resolved; the path need not exist yet.
base::Result<std::filesystem::path> resolve_output_path(const std::filesystem::path& path);

// A whole regular file of at most `limit` bytes; errors name it by `label`.
base::Result<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t limit,
                                          std::string_view label);

}  // namespace tallyport::deployment
