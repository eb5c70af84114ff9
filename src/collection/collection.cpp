/*
 * Downloads a configured list of HTTPS threat feeds into a folder and records in a state file what
 * was fetched. run_collection validates the configuration, makes sure its paths do not collide,
 * loads the state, and then handles the sources one by one in configured order. For each,
 * Collector::fetch resolves the credential, pins the host's address, sends the request and checks
 * the body; the result is compared by digest with the file in place and written if it differs. The
 * state is saved after each source, and the first failure ends the run while keeping what earlier
 * sources produced.
 */
#include "collection/collection.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/digest.h"
#include "base/file_identity.h"
#include "base/fs.h"
#include "base/json/value.h"
#include "base/limits.h"
#include "base/os_error.h"
#include "base/range_text.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "collection/public_host.h"
#include "collection/taxii_bundle.h"
#include "model/document_kind.h"
#include "model/json_record.h"
#include "service/document_files.h"
#include "workflow/records/documents.h"

namespace tallyport::collection {
namespace {

using workflow::CollectionConfig;
using workflow::CollectionEntry;
using workflow::CollectionSource;
using workflow::CollectionSourceKind;
using workflow::CollectionState;

constexpr std::size_t kMaxSources = 20;
constexpr std::size_t kMaxSourceIdBytes = 80;
constexpr std::size_t kMaxAuthEnvBytes = 100;
constexpr std::string_view kAuthEnvPrefix = "TALLYPORT_";
// The figure is plain text while the checks use base::kMaxTextBytes, so the two have to be changed
// together.
constexpr std::string_view kTooLargeMessage = "Remote collection exceeds 20 MiB";
constexpr std::string_view kUnsafeDestinationMessage =
    "Collection destination is unsafe or too large";

base::Error error(std::string_view message) { return base::Error(std::string(message)); }

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The id becomes a file name in output_file_name. Leaving out '.' and '/' keeps an id such as
// "../x" from naming a file outside the output folder.
bool is_valid_source_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxSourceIdBytes) return false;
  for (char c : id) {
    if (!is_id_byte(c)) return false;
  }
  return true;
}

// The prefix keeps a configuration from naming unrelated variables of the process and having their
// values sent to a remote host. A name shorter than the prefix simply compares unequal.
bool is_valid_auth_env(std::string_view name) {
  if (name.size() > kMaxAuthEnvBytes || name.substr(0, kAuthEnvPrefix.size()) != kAuthEnvPrefix) {
    return false;
  }
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Judges the URL by its text alone, without looking anything up; the address behind the name is
// dealt with in Collector::fetch just before the connection.
base::Status validate_source_url(const std::string& text) {
  auto url = base::parse_url(text);
  if (!url) return error("Invalid collection URL").caused_by(url.error());
  // The parser drops a port equal to the scheme's default, so 443 reads as no port.
  if (url->scheme != "https" || url->port || !url->username.empty() || !url->password.empty() ||
      url->fragment) {
    return error(
        "Collection sources require standard-port HTTPS without URL credentials or fragments");
  }
  // One trailing dot names the same host ("intranet.local." is "intranet.local").
  std::string_view name = url->host->text;
  if (name.ends_with('.')) name.remove_suffix(1);
  // Requires a dotted domain name, so IP literals and single labels such as "intranet" are
  // refused. The suffixes include their dot: "db.internal" is refused, "internal.example" is not.
  if (url->host->kind != base::HostKind::domain || name == "localhost" ||
      name.find('.') == std::string_view::npos || ends_with(name, ".local") ||
      ends_with(name, ".internal")) {
    return error(kNonPublicHostMessage);
  }
  return {};
}

// A path as the file it names: the parent folder with every link resolved, and the last
// component as written, so "./state.json" and "state.json" compare equal while a link in the
// last place stays a file of its own.
std::filesystem::path file_identity(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  std::filesystem::path name = absolute.filename();
  // A path ending in a slash, "." or ".." has no plain last component to keep, so the whole path
  // is resolved instead.
  if (name.empty() || name == "." || name == "..") {
    std::filesystem::path whole = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : whole;
  }
  // weakly_canonical accepts components that do not exist yet, so a state file in a folder still
  // to be created can be compared too. If resolving fails, the path is normalised as text.
  std::filesystem::path parent = std::filesystem::weakly_canonical(absolute.parent_path(), ec);
  if (ec) parent = absolute.parent_path().lexically_normal();
  return parent / name;
}

// Together with the unique ids that validate_collection_config demands, this gives each source a
// file of its own: "feed" becomes "feed.csv" for a CSV source and "feed.json" for the other kinds.
std::string output_file_name(const CollectionSource& source) {
  return source.id + (source.kind == CollectionSourceKind::csv ? ".csv" : ".json");
}

std::string_view accept_header(CollectionSourceKind kind) {
  switch (kind) {
    case CollectionSourceKind::csv:
      return "text/csv";
    case CollectionSourceKind::stix_taxii21:
      return "application/taxii+json;version=2.1";
    case CollectionSourceKind::json:
    case CollectionSourceKind::misp_rest_search:
      // The switch lists every kind and has no default, so a compiler can warn when a new kind is
      // added without a choice of header.
      break;
  }
  return "application/json";
}

std::optional<std::string> process_environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied at once, because the pointer from getenv may become invalid when the environment
  // changes.
  return std::string(value);
}

// The Authorization value of a source, or none without an `auth_env`. The credential itself
// never enters an error.
base::Result<std::optional<std::string>> source_authorization(const CollectionSource& source,
                                                              const CollectionSettings& settings) {
  if (!source.auth_env) return std::optional<std::string>();
  const std::string& name = *source.auth_env;
  // A lookup supplied in the settings replaces the process environment completely; there is no
  // fallback from one to the other.
  std::optional<std::string> value =
      settings.environment ? settings.environment(name) : process_environment(name);
  const std::string missing =
      fmt::format("Missing collection credential environment variable {}", base::echoed_text(name));
  if (!value) return base::Error(missing).caused_by("environment variable not found");
  if (!base::is_valid_utf8(*value)) {
    return base::Error(missing).caused_by("environment variable was not valid Unicode");
  }
  // A line break in the value would end the header and start another one, so it is refused, as is
  // an empty value.
  if (value->empty() || value->find_first_of("\r\n") != std::string::npos) {
    return error("Invalid collection credential");
  }
  // Only TAXII sources get the scheme added: "abc" is sent as "Bearer abc". For the other kinds
  // the variable must hold the complete header value, scheme included if the server wants one.
  if (source.kind == CollectionSourceKind::stix_taxii21) return "Bearer " + *value;
  return value;
}

// Serves as the request's check_head hook. A redirect status is outside 200 to 299 and so is an
// error too. A response without a Content-Length passes here and is held to the limit by
// max_body_bytes.
base::Status check_response_head(const base::http::ResponseHead& head) {
  if (head.status < 200 || head.status > 299) {
    return base::Error(fmt::format("Collection source returned HTTP {}", head.status));
  }
  if (head.content_length && *head.content_length > base::kMaxTextBytes) {
    return error(kTooLargeMessage);
  }
  return {};
}

// Fetches sources through one shared HTTP client and returns the text to store, without touching
// any file. It keeps a reference to the settings, which must outlive it.
class Collector {
 public:
  Collector(const CollectionSettings& settings, base::http::Client client)
      : settings_(settings), client_(std::move(client)) {}

  // The content to write for one source.
  base::Result<std::string> fetch(const CollectionSource& source) {
    base::http::Request request;
    request.url = source.url;
    request.connect_timeout = std::chrono::seconds(8);
    // Applies to each source separately. As sources are fetched one after another, a full list of
    // 20 may spend up to 20 * 25 = 500 seconds in requests.
    request.total_timeout = std::chrono::seconds(25);
    request.max_body_bytes = base::kMaxTextBytes;
    request.check_head = &check_response_head;
    request.headers.push_back({"Accept", std::string(accept_header(source.kind))});
    // The MISP search endpoint takes its query as a JSON body, so this kind needs POST and a
    // content type; the others keep the request's default method.
    if (source.kind == CollectionSourceKind::misp_rest_search) {
      request.method = "POST";
      request.body = R"({"returnFormat":"json"})";
      request.headers.push_back({"Content-Type", "application/json"});
    }
    // Resolved before the host lookup, so a missing or malformed credential ends the fetch without
    // any network traffic.
    TP_TRY_ASSIGN(std::optional<std::string> authorization,
                  source_authorization(source, settings_));
    if (authorization) request.headers.push_back({"Authorization", std::move(*authorization)});

    // The configuration check has parsed the URL already; the address is chosen here, once,
    // so the connection cannot go to a different one than was checked.
    auto url = base::parse_url(source.url);
    if (!url || !url->host) return error("Invalid collection URL");
    const std::string host = url->host->text;
    // Port 443 can be fixed here because validate_source_url refuses a URL with any other port. A
    // pin_host function in the settings replaces the lookup.
    auto pin = settings_.pin_host ? settings_.pin_host(host)
                                  : pin_public_host(host, 443, system_resolver());
    if (!pin) return std::move(pin).error();
    request.pins.push_back(std::move(*pin));

    auto response = client_.send(request);
    if (!response) {
      base::http::Failure& failure = response.error();
      switch (failure.kind) {
        // check_response_head has already worded this error for the user, so it is passed on as it
        // is. Failures of the default case get a general message with the detail kept as the
        // cause.
        case base::http::FailureKind::refused_head:
          return std::move(failure.error);
        case base::http::FailureKind::too_large:
          return error(kTooLargeMessage);
        default:
          return error("Unable to contact configured HTTPS collection source")
              .caused_by(failure.error.to_string());
      }
    }
    std::string body = std::move(response->body);
    if (!base::is_valid_utf8(body)) {
      return error("Collected evidence must be UTF-8")
          .caused_by(
              fmt::format("invalid UTF-8 sequence at byte {}", base::utf8_valid_up_to(body)));
    }
    // NUL is valid UTF-8 and would get past the check above, so it needs a test of its own.
    if (body.find('\0') != std::string::npos) return error("Remote evidence contains NUL bytes");
    switch (source.kind) {
      case CollectionSourceKind::csv:
        return body;
      case CollectionSourceKind::stix_taxii21:
        // The stored text is the bundle made from the response, so the digest of a TAXII source
        // covers that bundle and not the bytes the server sent.
        return taxii_bundle(body);
      case CollectionSourceKind::json:
      case CollectionSourceKind::misp_rest_search:
        break;
    }
    // Parsed only to prove that it is JSON. The body is returned as received, so formatting and
    // key order stay as the source sent them and count towards the digest.
    auto parsed = base::json::parse_json_value(body);
    if (!parsed) return error("Source is not valid JSON").caused_by(parsed.error().to_string());
    return body;
  }

 private:
  const CollectionSettings& settings_;
  base::http::Client client_;
};

// The digest of what is already at `path`, or none when nothing is there.
base::Result<std::optional<std::string>> existing_output_digest(const std::filesystem::path& path) {
  struct stat followed {};
  // This call follows links and settles whether anything is there; the lstat below looks at the
  // entry itself. A link to an existing file therefore passes here but fails the regular-file test
  // and is refused.
  if (::stat(path.c_str(), &followed) != 0) {
    // A dangling link counts as absent: the rename of the new file replaces the link itself.
    if (errno == ENOENT) return std::optional<std::string>();
    return base::os_error(errno);
  }
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return base::os_error(errno);
  if (!S_ISREG(own.st_mode) || static_cast<std::uint64_t>(own.st_size) > base::kMaxTextBytes) {
    return error(kUnsafeDestinationMessage);
  }
  // The entry may change between lstat and open, so links are refused again at this point. Reading
  // one byte past the limit likewise notices a file that has grown since its size was taken.
  TP_TRY_ASSIGN(base::UniqueFd fd, base::open_regular_file(path, base::Links::refuse));
  TP_TRY_ASSIGN(std::string bytes, base::read_up_to(fd.get(), base::kMaxTextBytes + 1));
  if (bytes.size() > base::kMaxTextBytes) return error(kUnsafeDestinationMessage);
  return std::optional<std::string>(base::sha256_hex(bytes));
}

template <typename T, typename Parse>
base::Result<T> read_document(const std::filesystem::path& path, model::DocumentKind kind,
                              Parse parse) {
  return service::read_json_document(path, kind, [&](std::string_view text) -> base::Result<T> {
    auto value = parse(text);
    if (!value) return value.error().to_error();
    return std::move(value).value();
  });
}

// Only a state that does not exist starts empty; any other failure to look at it ends the
// run, so an unreadable state is never replaced by an empty one.
base::Result<CollectionState> load_state(const std::filesystem::path& path) {
  struct stat info {};
  // Because stat follows links, a state path that is a dangling link also counts as not existing
  // and starts empty.
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return CollectionState{};
    return base::os_error(errno);
  }
  TP_TRY_ASSIGN(CollectionState state,
                read_document<CollectionState>(path, model::DocumentKind::collection_state,
                                               workflow::parse_collection_state));
  if (state.schema_version != 1) return error("Unsupported collection state schema");
  return state;
}

}  // namespace

// Stops at the first problem, in configured order. The URL and source id rules are relied on later
// by fetch and output_file_name, so this has to run before either is used.
base::Status validate_collection_config(const CollectionConfig& config) {
  if (config.schema_version != 1) return error("Unsupported collection configuration");
  if (config.sources.empty() || config.sources.size() > kMaxSources) {
    return error(
        base::out_of_range_text("The number of sources of a collection job", 1, kMaxSources));
  }
  for (std::size_t i = 0; i < config.sources.size(); ++i) {
    const CollectionSource& source = config.sources[i];
    if (!is_valid_source_id(source.id)) {
      return error(
          "Collection source ID must contain only letters, digits, hyphens or underscores");
    }
    TP_TRY_STATUS(validate_source_url(source.url));
    if (source.auth_env && !is_valid_auth_env(*source.auth_env)) {
      return error("Only explicitly named TALLYPORT_* environment credentials are accepted");
    }
    // Comparing with the earlier sources is enough to find every pair, at most 190 comparisons for
    // 20 sources. A repeated id would make two sources share one output file and one state entry.
    // Case counts: "Feed" and "feed" are different ids.
    for (std::size_t j = 0; j < i; ++j) {
      if (config.sources[j].id == source.id) return error("Duplicate collection source ID");
    }
  }
  return {};
}

// Returns one change per source in configured order, or an error and no list at all. After a
// failure, files and state entries of the sources already finished stay on disk, so a later run
// finds their content in place and reports them unchanged if the feed is the same.
base::Result<std::vector<model::SourceChange>> run_collection(
    const std::filesystem::path& config_path, const std::filesystem::path& output_dir,
    const std::filesystem::path& state_path, const CollectionSettings& settings) {
  TP_TRY_ASSIGN(CollectionConfig config,
                read_document<CollectionConfig>(config_path, model::DocumentKind::collection_config,
                                                workflow::parse_collection_config));
  TP_TRY_STATUS(validate_collection_config(config));
  const std::filesystem::path config_identity = file_identity(config_path);
  const std::filesystem::path state_identity = file_identity(state_path);
  // By name, and by device and inode once links are followed: a state that is a link to the
  // configuration, or a hard link of it, would be written over it.
  TP_TRY_ASSIGN(const std::optional<base::FileIdentity> config_file,
                base::find_file_identity(config_path));
  TP_TRY_ASSIGN(const std::optional<base::FileIdentity> state_file,
                base::find_file_identity(state_path));
  // When either optional is empty, no inode comparison is possible and the resolved names alone
  // decide.
  if (config_identity == state_identity ||
      (config_file && state_file && config_file->same_file(*state_file))) {
    return error("Configuration and state paths must differ");
  }

  std::error_code ec;
  std::filesystem::create_directories(output_dir, ec);
  if (ec) return base::os_error(ec.value());

  // Loaded before the first request, so an unreadable or unsupported state ends the run before
  // anything is downloaded or overwritten.
  TP_TRY_ASSIGN(CollectionState state, load_state(state_path));
  TP_TRY_ASSIGN(base::http::Client client,
                base::http::Client::create(base::http::ClientOptions{settings.extra_ca_pem, {}}));
  Collector collector(settings, std::move(client));
  const base::Clock& clock = settings.clock;

  std::vector<model::SourceChange> changes;
  changes.reserve(config.sources.size());
  for (const CollectionSource& source : config.sources) {
    auto content = collector.fetch(source);
    if (!content) {
      return std::move(content).error().context(
          fmt::format("Collection failed for source {}", base::echoed_text(source.id)));
    }
    const std::filesystem::path output = output_dir / output_file_name(source);
    const std::filesystem::path output_identity = file_identity(output);
    // Source ids choose the file names, so a collision can come from the configuration itself: a
    // JSON source with id "state" and a state path of state.json in the output folder name the
    // same file. Checked before the write, which would destroy that file.
    if (output_identity == config_identity || output_identity == state_identity) {
      return error("Collection output overlaps a configuration or state file");
    }
    const std::string digest = base::sha256_hex(*content);
    TP_TRY_ASSIGN(std::optional<std::string> existing, existing_output_digest(output));
    // An absent file gives an empty optional, which never equals a digest, so a first download
    // counts as changed. Equal content is not rewritten, which leaves the existing file untouched.
    const bool changed = existing != digest;
    if (changed) TP_TRY_STATUS(base::write_file_replacing(output, *content));

    // Adds or replaces this source's entry, also when the content is unchanged, so the recorded
    // time is that of the latest successful fetch. Entries of sources no longer configured are
    // kept.
    state.entries[source.id] =
        CollectionEntry{source.url, digest, output.string(), base::now_rfc3339(clock)};
    // Saved inside the loop and after the output file: an interrupted run keeps the sources it
    // finished, and no digest is recorded before its content is in place.
    TP_TRY_STATUS(service::write_document_text(state_path, model::to_pretty(state)));
    changes.push_back(model::SourceChange{source.id, changed, digest, output.string()});
  }
  return changes;
}

}  // namespace tallyport::collection
