/*
 * Fetches a workflow's published JSON feed and turns it into a candidate snapshot on disk.
 * pull_feed checks the options and reads the local inputs before it sends the request. It then
 * reconciles the answer, or the previous snapshot's cached copy on a 304, with what was active
 * before, and writes the output as its last step. The first step to fail ends the pull with its
 * error, so a refused feed or input never reaches the write. The rules for indicators, times and
 * ETags come from feed_validation; the code here handles the paths, credentials and HTTP exchange
 * around them.
 */
#include "deployment/feed_pull.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/digest.h"
#include "base/file_identity.h"
#include "base/fs.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/time.h"
#include "base/utf8.h"
#include "deployment/feed_validation.h"
#include "model/document_kind.h"
#include "model/json_codec.h"
#include "service/document_files.h"
#include "workflow/feed_identity.h"
#include "workflow/records/documents.h"

namespace tallyport::deployment {
namespace {

namespace fs = std::filesystem;
using workflow::AppliedSnapshot;
using workflow::ReleasedIndicator;

// Twice the token limit, because the file may also hold JSON members or surrounding whitespace
// that do not count towards the token.
constexpr std::uint64_t kMaxTokenFileBytes = 16384;
constexpr std::uint64_t kMaxCaCertificateBytes = 1048576;
constexpr std::size_t kMaxTokenBytes = 8192;
constexpr std::string_view kFeedTooLarge = "Published feed exceeds the 256 MiB limit";

base::Error error(std::string_view message) { return base::Error(std::string(message)); }

// The token member of a token file; other members are skipped.
struct TokenJson {
  std::string token;
  static constexpr std::string_view kRecordName = "TokenFile";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("token"), s.token);
  }
};

// The path without its trailing "/" and "." components, split into what comes before its last
// component and that component; none when nothing names a component ("", "/", ".").
std::optional<std::pair<std::string, std::string>> split_last(const std::string& text) {
  std::string rest = text;
  for (;;) {
    while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
    if (rest == ".") rest.clear();
    if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "/.") == 0) {
      // Only the dot goes, and the next round strips the slash it leaves: "/a/b/./" becomes
      // "/a/b/.", then "/a/b/", then "/a/b", which splits into "/a" and "b".
      rest.pop_back();
      continue;
    }
    break;
  }
  if (rest.empty() || rest == "/") return std::nullopt;
  std::size_t slash = rest.rfind('/');
  if (slash == std::string::npos) return std::make_pair(std::string(), rest);
  // For "/x" the slash is at 0, so one character is kept and the parent is "/" rather than an
  // empty string, which would read as having no parent.
  return std::make_pair(rest.substr(0, slash == 0 ? 1 : slash), rest.substr(slash + 1));
}

// The error_code overload turns a failure, such as a deleted working directory, into an error
// result instead of an exception.
base::Result<fs::path> working_directory() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) {
    return error("Could not determine the working directory").caused_by(base::os_error(ec.value()));
  }
  return cwd;
}

// Accepts two layouts: the bare token, or a JSON object with a token member. Text whose first
// character after trimming is "{" is always taken as JSON, so a bare token cannot begin with a
// brace.
base::Result<std::string> read_token(const fs::path& path) {
  TP_TRY_ASSIGN(std::string bytes, read_small_file(path, kMaxTokenFileBytes, "Bearer token file"));
  if (!base::is_valid_utf8(bytes)) return error("Bearer token file must be UTF-8");
  std::string token(base::trim(bytes));
  if (!token.empty() && token.front() == '{') {
    auto parsed = model::from_json_bytes<TokenJson>(token);
    if (!parsed) {
      return model::refuse_document("Bearer token JSON must contain a string token field", token,
                                    model::DocumentKind::token_file, std::nullopt);
    }
    token = std::string(base::trim(parsed->token));
  }
  // Checked after trimming and JSON extraction, so both layouts meet the same limits.
  bool ok = !token.empty() && token.size() <= kMaxTokenBytes;
  for (char c : token) {
    // Printable ASCII without the space. This keeps CR and LF out of the Authorization header the
    // token is later joined into. Bytes from 0x80 up fail whether char is signed (negative, so
    // below 0x21) or unsigned (above 0x7e).
    if (c < 0x21 || c > 0x7e) ok = false;
  }
  if (!ok) return error("Bearer token must be nonempty ASCII text without whitespace");
  return token;
}

// Judges the answer by its status and declared length alone. A 304 passes here; whether there is a
// cached copy to use for it is decided in published_feed_state.
base::Status check_feed_head(const base::http::ResponseHead& head) {
  if (head.status != 200 && head.status != 304) {
    return base::Error(
        fmt::format("Feed request returned HTTP {}; redirects are never followed", head.status));
  }
  // An answer without a declared length passes, and is then held to the same limit by the
  // request's max_body_bytes.
  if (head.status == 200 && head.content_length &&
      *head.content_length > service::MAX_DOCUMENT_BYTES) {
    return error(kFeedTooLarge);
  }
  return {};
}

Instant now_instant(const base::Clock& clock) {
  base::Timestamp now = clock.now();
  return Instant{now.seconds, now.nanos};
}

}  // namespace

base::Result<std::string> read_small_file(const fs::path& path, std::uint64_t limit,
                                          std::string_view label) {
  // Non-blocking, so a FIFO is refused as what it is rather than waited on.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    return base::Error(fmt::format("Could not open {}", label)).caused_by(base::os_error(errno));
  }
  // The type and size are taken from the open descriptor, not the path, so they describe the very
  // file that is read even if the path is replaced meanwhile.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return base::Error(fmt::format("Could not inspect {}", label)).caused_by(base::os_error(errno));
  }
  if (!S_ISREG(info.st_mode)) return base::Error(fmt::format("{} must be a regular file", label));
  const base::Error too_large(fmt::format("{} exceeds its supported size limit", label),
                              base::ErrorKind::too_large);
  if (static_cast<std::uint64_t>(info.st_size) > limit) return too_large;
  // The size above can be out of date if the file grows, so one byte more than the limit is asked
  // for. With a limit of 16384, reading 16385 bytes proves the file is too large, while exactly
  // 16384 is accepted.
  auto bytes = base::read_up_to(fd.get(), limit + 1);
  if (!bytes) {
    return base::Error(fmt::format("Could not read {}", label)).caused_by(bytes.error());
  }
  if (bytes->size() > limit) return too_large;
  return std::move(bytes).value();
}

// Works upwards: an existing path is canonicalized whole, otherwise its parent is resolved and the
// last name appended. If "/data/in" links to "/srv", a missing "/data/in/new.json" resolves to
// "/srv/new.json".
base::Result<fs::path> resolve_output_path(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    fs::path canonical = fs::canonical(path, ec);
    if (!ec) return canonical;
  }
  if (path.empty()) return working_directory();
  if (path.is_absolute()) {
    auto last = split_last(path.native());
    // A ".." below something that does not exist cannot be resolved, and dropping it textually
    // could name the wrong directory when links are involved, so it is refused.
    if (!last || last->second == "..") return error("Output path must name a file");
    if (last->first.empty()) return error("Output parent cannot be resolved");
    // Each call passes a shorter path, so the recursion ends at the nearest existing ancestor, at
    // the latest "/".
    TP_TRY_ASSIGN(fs::path parent, resolve_output_path(last->first));
    return parent / last->second;
  }
  TP_TRY_ASSIGN(fs::path cwd, working_directory());
  return resolve_output_path(cwd / path);
}

// pull_feed calls this twice, before reading any input and again just before the write, so it must
// stay free of side effects.
base::Status check_output_file(const FeedPullOptions& options) {
  auto last = split_last(options.output.native());
  if (!last || last->second == "..") return error("Output must name a file");
  struct stat info {};
  // stat follows links, so a link to a directory or device is refused as well. A name with nothing
  // behind it yet passes.
  if (::stat(options.output.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return error("Output must be a regular file");
  }
  TP_TRY_ASSIGN(fs::path output, resolve_output_path(options.output));
  std::vector<const fs::path*> inputs = {&options.token_file};
  if (options.previous) inputs.push_back(&*options.previous);
  if (options.ca_certificate) inputs.push_back(&*options.ca_certificate);
  for (const fs::path* input : inputs) {
    TP_TRY_ASSIGN(fs::path resolved, resolve_output_path(*input));
    // A hard link to an input is the input under another name.
    TP_TRY_ASSIGN(std::optional<base::FileIdentity> read, base::find_file_identity(*input));
    TP_TRY_ASSIGN(std::optional<base::FileIdentity> written,
                  base::find_file_identity(options.output));
    // The two tests complement each other: resolved paths can match even when the file does not
    // exist yet and so has no identity, while identities match across different names.
    if (resolved == output || (read && written && read->same_file(*written))) {
      return error(
          "Candidate output must not replace the previous applied snapshot or an input "
          "credential/certificate file");
    }
  }
  return {};
}

namespace {

// The previous applied snapshot, when one is given: read, and checked against the feed asked
// for and the evaluation time.
base::Result<std::optional<AppliedSnapshot>> read_previous_snapshot(const FeedPullOptions& options,
                                                                    const std::string& origin,
                                                                    Instant start) {
  if (!options.previous) return std::optional<AppliedSnapshot>();
  TP_TRY_ASSIGN(std::string bytes, read_small_file(*options.previous, service::MAX_DOCUMENT_BYTES,
                                                   "Previous applied snapshot"));
  auto parsed = workflow::parse_applied_snapshot(bytes);
  // The reader's words are not passed on; a file of another kind is named.
  if (!parsed) {
    return model::refuse_document("Previous applied snapshot is not valid supported JSON", bytes,
                                  model::DocumentKind::feed_snapshot, std::nullopt);
  }
  // Everything later relies on this check: the cached indicators may stand in for a feed, and the
  // active ones are the base for the differences.
  TP_TRY_STATUS(check_previous_snapshot(*parsed, origin, options.workflow, start));
  return std::optional<AppliedSnapshot>(std::move(*parsed));
}

// The TLS client of the feed, trusting the given CA certificate besides the system's.
base::Result<base::http::Client> feed_client(const FeedPullOptions& options,
                                             const FeedPullSettings& settings) {
  base::http::ClientOptions client_options = settings.client;
  if (options.ca_certificate) {
    TP_TRY_ASSIGN(std::string pem, read_small_file(*options.ca_certificate, kMaxCaCertificateBytes,
                                                   "CA certificate"));
    // A trial client built from this certificate alone, so that a bad PEM is reported as such and
    // not as the general client failure below.
    if (!base::http::Client::create(base::http::ClientOptions{pem, {}})) {
      return error("CA certificate must be a valid PEM certificate");
    }
    // Appended, so roots already present in the settings stay in use.
    client_options.extra_ca_pem += pem;
  }
  auto client = base::http::Client::create(std::move(client_options));
  if (!client) return error("Could not initialize the TLS feed client");
  return client;
}

// GET of the published JSON feed, conditional on the previous snapshot's ETag.
base::Result<base::http::Response> fetch_published_feed(
    base::http::Client& client, const std::string& url, const std::string& token,
    const std::optional<AppliedSnapshot>& previous, const FeedPullSettings& settings) {
  base::http::Request request;
  request.url = url;
  request.headers.push_back({"Authorization", "Bearer " + token});
  request.headers.push_back({"Accept", "application/json"});
  // Without a stored ETag the request is unconditional, and a full 200 answer is expected.
  if (previous && previous->source_etag) {
    request.headers.push_back({"If-None-Match", *previous->source_etag});
  }
  // Both limits take the same value, so a slow connection uses up time from the total rather than
  // extending it.
  request.connect_timeout = settings.timeout;
  request.total_timeout = settings.timeout;
  request.max_body_bytes = service::MAX_DOCUMENT_BYTES;
  request.check_head = &check_feed_head;
  auto response = client.send(request);
  if (!response) {
    base::http::Failure& failure = response.error();
    // Only the refusal from check_feed_head passes through with its own wording. The other
    // failures get fixed messages, and the oversized case reads the same whether the length was
    // declared or found while reading.
    switch (failure.kind) {
      case base::http::FailureKind::refused_head:
        return std::move(failure.error);
      case base::http::FailureKind::too_large:
        return error(kFeedTooLarge);
      case base::http::FailureKind::transfer:
        return error("Could not completely read the published feed");
      default:
        return error("Feed request failed due to a connection, TLS, or timeout error");
    }
  }
  return std::move(*response);
}

// The answer's ETag, when it has one that may be kept.
base::Result<std::optional<std::string>> feed_etag(const base::http::Response& response) {
  const std::string* tag = base::http::find_header(response.headers, "ETag");
  // A missing ETag is no error; the new snapshot then stores none, and the next pull based on it
  // is unconditional.
  if (tag == nullptr) return std::optional<std::string>();
  for (char c : *tag) {
    const auto byte = static_cast<unsigned char>(c);
    // Wider than validate_etag, which runs next: a tag with a space inside its quotes passes here
    // but is refused there.
    if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7e))) return error("Feed ETag is invalid");
  }
  TP_TRY_STATUS(validate_etag(*tag));
  return std::optional<std::string>(*tag);
}

// What the feed publishes: the answer's, or on a 304 the previous snapshot's cached copy.
struct PublishedFeedState {
  std::string release_id;
  std::vector<ReleasedIndicator> published;
  bool cached = false;
};

base::Result<PublishedFeedState> published_feed_state(
    const base::http::Response& response, const std::optional<std::string>& etag,
    const std::optional<AppliedSnapshot>& previous) {
  PublishedFeedState state;
  if (response.status == 304) {
    if (!previous) {
      return error(
          "HTTP 304 requires a previous applied snapshot with cached published indicators");
    }
    // The 304 must repeat the stored ETag exactly, including any "W/" prefix. Otherwise nothing
    // shows that the cached copy is the release the server means.
    if (!etag || !previous->source_etag || *etag != *previous->source_etag) {
      return error("HTTP 304 did not match the previous snapshot's cached ETag");
    }
    // The cached copy needs no second validation, since check_previous_snapshot has already
    // applied the same indicator checks to it.
    state.release_id = previous->release_id;
    state.published = previous->published_indicators;
    state.cached = true;
    return state;
  }
  auto feed = workflow::parse_published_feed(response.body);
  if (!feed) return error("Response is not a valid supported Tallyport published JSON feed");
  TP_TRY_STATUS(check_published_feed_schema(*feed));
  state.release_id = std::move(feed->release_id);
  state.published = std::move(feed->indicators);
  return state;
}

}  // namespace

base::Result<FeedPullResult> pull_feed(const FeedPullOptions& options, const base::Clock& clock,
                                       const FeedPullSettings& settings) {
  TP_TRY_ASSIGN(std::string origin, workflow::check_feed_origin(options.server));
  TP_TRY_STATUS(check_feed_identifier("Workflow ID", options.workflow));
  // The workflow ID goes into the URL unescaped. That works because check_feed_identifier allows
  // only letters, digits, "-", "_" and ".", and refuses "." and "..", which would change the path.
  const std::string url = origin + "/api/workflows/" + options.workflow + "/feed/json";
  std::optional<Instant> as_of;
  if (options.as_of) {
    TP_TRY_ASSIGN(as_of, parse_feed_time(*options.as_of));
  }
  // A given as_of serves as both the start and the evaluation time, which makes the run
  // independent of the clock.
  const Instant start = as_of ? *as_of : now_instant(clock);
  TP_TRY_STATUS(check_output_file(options));
  TP_TRY_ASSIGN(std::optional<AppliedSnapshot> previous,
                read_previous_snapshot(options, origin, start));
  TP_TRY_ASSIGN(std::string token, read_token(options.token_file));
  TP_TRY_ASSIGN(base::http::Client client, feed_client(options, settings));
  TP_TRY_ASSIGN(base::http::Response response,
                fetch_published_feed(client, url, token, previous, settings));
  TP_TRY_ASSIGN(const std::optional<std::string> etag, feed_etag(response));
  TP_TRY_ASSIGN(PublishedFeedState feed, published_feed_state(response, etag, previous));
  // The body can be as large as 256 MiB. clear alone would keep its capacity, so shrink_to_fit
  // asks for the memory back before the snapshot is built.
  response.body.clear();
  response.body.shrink_to_fit();

  // Read the clock again: the request may have taken a while.
  const Instant evaluated = as_of ? *as_of : now_instant(clock);
  // read_previous_snapshot compared only the start time, and the clock may have been set back
  // since. An equal time is accepted.
  if (previous) {
    TP_TRY_ASSIGN(Instant before, parse_feed_time(previous->evaluated_at));
    if (evaluated < before) {
      return error("Evaluation time precedes the previous successfully applied snapshot");
    }
  }
  TP_TRY_ASSIGN(Reconciliation reconciled,
                reconcile_snapshot(feed.published, evaluated, previous ? &*previous : nullptr));

  AppliedSnapshot snapshot;
  snapshot.identity = workflow::feed_identity(origin, options.workflow);
  snapshot.origin = origin;
  snapshot.workflow_id = options.workflow;
  snapshot.source_etag = etag;
  snapshot.release_id = feed.release_id;
  // Moved only now, because reconcile_snapshot reads the published list. The release ID above is
  // copied instead, as the result still needs it.
  snapshot.published_indicators = std::move(feed.published);
  snapshot.evaluated_at = std::move(reconciled.evaluated_at);
  snapshot.active_indicators = std::move(reconciled.active_indicators);
  snapshot.added = std::move(reconciled.added);
  snapshot.updated = std::move(reconciled.updated);
  snapshot.removed = std::move(reconciled.removed);
  std::string bytes = workflow::document_text(snapshot);
  // The same limit applies when a previous snapshot is read, so a file written here is never too
  // large to serve as the next pull's base.
  if (bytes.size() > service::MAX_DOCUMENT_BYTES) {
    return error("Reconciliation output exceeds the 256 MiB limit; no files have been changed");
  }
  // The digest covers exactly the bytes written below. The counts come from the snapshot because
  // the reconciled lists have been moved into it.
  FeedPullResult result{feed.release_id,
                        options.output,
                        base::sha256_hex(bytes),
                        feed.cached,
                        snapshot.active_indicators.size(),
                        snapshot.added.size(),
                        snapshot.updated.size(),
                        snapshot.removed.size()};
  // Repeated because the file system may have changed during the request, for instance by the
  // output becoming a link to the token file.
  TP_TRY_STATUS(check_output_file(options));
  TP_TRY_STATUS(base::write_file_replacing(options.output, bytes));
  return result;
}

}  // namespace tallyport::deployment
