/*
 * Shows the desktop's file choosers by running `gdbus` as a child process and reading what it
 * prints, so D-Bus is reached only through command arguments and text files in a temporary
 * directory. A dialog call first checks that the portal's name is owned on the session bus, then
 * starts a signal monitor, sends the request and polls the monitor's output until the answer
 * bearing its token appears. The monitor has to start before the request, since the answer arrives
 * as a signal and not as the call's result. If a step fails the same dialog is opened through
 * zenity instead, while a chooser the user dismissed counts as an answer and ends there.
 */
#include "gui/portal_chooser.h"

#include <sys/random.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "base/temp_file.h"
#include "base/url.h"

namespace tallyport::gui {

namespace {

constexpr std::string_view kPortal = "org.freedesktop.portal.Desktop";
constexpr std::string_view kResponse = ": org.freedesktop.portal.Request.Response (uint32 ";

// A GVariant text string: single quotes, with quotes and backslashes escaped.
std::string variant_string(std::string_view text) {
  // Escaping keeps a quote in a file name from ending the string early: it's becomes 'it\'s',
  // which `string_array` undoes in the other direction.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// For the name Credential files with extension json and the further extension txt this yields
// 'filters': <[('Credential files', [(uint32 0, '*.json'), (uint32 0, '*.txt')])]>. The 0 marks
// each pattern as a glob and not a MIME type.
std::string filters_option(const FileFilter& filter) {
  std::string patterns = "(uint32 0, " + variant_string("*." + filter.extension) + ")";
  for (const std::string& more : filter.more_extensions) {
    patterns += ", (uint32 0, " + variant_string("*." + more) + ")";
  }
  return "'filters': <[(" + variant_string(filter.name) + ", [" + patterns + "])]>";
}

// The token is the prefix and 16 hex digits, two for each of 8 bytes. Letters, digits and
// underscores are the characters that a D-Bus object path element allows, and the token becomes
// the last element of the request's path.
std::string new_token() {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // A clash needs another chooser of ours open at the same instant; the pid and the time
    // make one unlikely enough.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
      // Byte i takes bits 8i to 8i+7 of the clock; the cast keeps only the low eight bits, so each
      // byte is mixed with the same low byte of the pid.
      bytes[i] = static_cast<unsigned char>((now >> (i * 8)) ^ getpid());
    }
  }
  std::string token = "tallyport_";
  for (unsigned char b : bytes) {
    constexpr char kHex[] = "0123456789abcdef";
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// A file that can't be opened reads as an empty string, so the polling callers treat output that
// does not exist yet like output that is still empty.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

base::Error chooser_failed() { return base::Error("The desktop file chooser failed"); }

// The quoted texts of a GVariant array of strings starting at `at` ("['a', 'b']").
base::Result<std::vector<std::string>> string_array(std::string_view text) {
  std::vector<std::string> items;
  std::size_t at = 0;
  if (text.substr(0, 1) != "[") return chooser_failed();
  ++at;
  while (at < text.size() && text[at] != ']') {
    if (text[at] == ',' || text[at] == ' ') {
      ++at;
      continue;
    }
    if (text[at] != '\'') return chooser_failed();
    std::string item;
    for (++at; at < text.size() && text[at] != '\''; ++at) {
      // A backslash is skipped and the character after it is taken as it stands, so an escaped
      // quote does not end the item.
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      item += text[at];
    }
    // The text ran out before the closing quote, so the last item is incomplete and the whole
    // answer is refused.
    if (at == text.size()) return chooser_failed();
    ++at;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

// `gdbus` parses the method's arguments as GVariant text, so the strings need their GVariant
// quotes, but no shell quoting since they go out as an argument vector. Opening one file, several
// files or a folder is the same OpenFile method with different options; only saving has its own.
std::vector<std::string> portal_call_args(const PortalRequest& request, std::string_view token) {
  const bool save = request.kind == PortalRequest::Kind::save_file;
  std::string options = "{'handle_token': <" + variant_string(token) + ">, 'modal': <true>";
  if (request.kind == PortalRequest::Kind::open_files) options += ", 'multiple': <true>";
  if (request.kind == PortalRequest::Kind::open_folder) options += ", 'directory': <true>";
  if (save) options += ", 'current_name': <" + variant_string(request.current_name) + ">";
  if (request.filter) options += ", " + filters_option(*request.filter);
  options += "}";
  return {"call",
          "--session",
          "--dest",
          std::string(kPortal),
          "--object-path",
          "/org/freedesktop/portal/desktop",
          "--method",
          save ? "org.freedesktop.portal.FileChooser.SaveFile"
               : "org.freedesktop.portal.FileChooser.OpenFile",
          "''",
          "''",
          options};
}

base::Result<PortalAnswer> parse_portal_response(std::string_view output, std::string_view token) {
  // For the token tallyport_00ff the marker is "/tallyport_00ff:
  // org.freedesktop.portal.Request.Response (uint32 ". The leading slash and the colon right after
  // the token make it match a whole path element, so signals for other requests are passed over.
  const std::string marker = "/" + std::string(token) + std::string(kResponse);
  const std::size_t found = output.find(marker);
  if (found == std::string_view::npos) return PortalAnswer(PortalPending{});
  // What follows the marker begins with the response code: 0 for a choice, 1 for a dismissal. Any
  // other code is a failure.
  std::string_view line = output.substr(found + marker.size());
  line = line.substr(0, line.find('\n'));
  if (line.starts_with("1,"))
    return PortalAnswer(std::optional<std::vector<std::filesystem::path>>());
  if (!line.starts_with("0,")) return chooser_failed();
  constexpr std::string_view kUris = "'uris': <";
  const std::size_t uris = line.find(kUris);
  if (uris == std::string_view::npos) return chooser_failed();
  std::string_view rest = line.substr(uris + kUris.size());
  // GVariant text may put the type before an array, as in "@as []" for an empty one, and
  // `string_array` expects the bracket first.
  if (rest.starts_with("@as ")) rest.remove_prefix(4);
  TP_TRY_ASSIGN(std::vector<std::string> items, string_array(rest));
  std::vector<std::filesystem::path> paths;
  for (const std::string& uri : items) {
    constexpr std::string_view kFile = "file://";
    if (!std::string_view(uri).starts_with(kFile)) return chooser_failed();
    paths.emplace_back(base::percent_decode(std::string_view(uri).substr(kFile.size())));
  }
  return PortalAnswer(std::optional<std::vector<std::filesystem::path>>(std::move(paths)));
}

namespace {

// Asks the bus itself whether the portal's name has an owner. Failing to run `gdbus`, or getting
// no answer within five seconds, counts as no portal.
bool portal_present() {
  base::Result<base::TempDir> dir = base::TempDir::create(base::system_temp_directory(), "portal");
  if (!dir) return false;
  base::SpawnOptions options;
  options.stdout_path = dir->path() / "owner";
  base::WaitLimits limits;
  limits.deadline = std::chrono::seconds(5);
  base::Result<base::ProcessOutcome> outcome =
      base::run_process("gdbus",
                        {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                         std::string(kPortal)},
                        options, limits);
  return outcome && outcome->succeeded() && read_all(*options.stdout_path).starts_with("(true,)");
}

// Blocks the calling thread until the user answers the chooser. The temporary directory is
// declared before the monitor that writes into it, so it is destroyed after the monitor.
base::Result<std::optional<std::vector<std::filesystem::path>>> ask_portal(
    const PortalRequest& request) {
  TP_TRY_ASSIGN(base::TempDir dir, base::TempDir::create(base::system_temp_directory(), "portal"));
  const std::string token = new_token();
  base::SpawnOptions watch;
  watch.stdout_path = dir.path() / "signals";
  TP_TRY_ASSIGN(base::ChildProcess monitor,
                base::ChildProcess::spawn(
                    "gdbus", {"monitor", "--session", "--dest", std::string(kPortal)}, watch));
  // The monitor announces itself once it listens; the request goes out only then, so its
  // answer cannot pass unseen.
  for (int i = 0; i < 100 && read_all(*watch.stdout_path).empty(); ++i) {
    // At most 100 rounds of 20 ms, about two seconds; after that the request is sent even if the
    // monitor has printed nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  base::SpawnOptions call;
  call.stdout_path = dir.path() / "handle";
  base::WaitLimits limits;
  limits.deadline = std::chrono::seconds(30);
  base::Result<base::ProcessOutcome> sent =
      base::run_process("gdbus", portal_call_args(request, token), call, limits);
  // Success here means only that the portal accepted the request; the choice itself comes later,
  // in the monitor's file.
  if (!sent || !sent->succeeded()) return chooser_failed();
  // The analyst chooses at their own pace.
  for (;;) {
    TP_TRY_ASSIGN(PortalAnswer answer, parse_portal_response(read_all(*watch.stdout_path), token));
    // Both a choice and a dismissal hold this alternative, the dismissal with an empty optional.
    // Only `PortalPending` falls through to another round, which reads the file again from its
    // start.
    if (auto* chosen = std::get_if<std::optional<std::vector<std::filesystem::path>>>(&answer)) {
      return std::move(*chosen);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The portal when it runs and answers; zenity otherwise.
class DesktopFileDialogs final : public FileDialogs {
 public:
  base::Result<std::optional<std::filesystem::path>> open_file(const FileFilter& filter) override {
    // The outer optional says whether the portal answered, the inner one whether anything was
    // chosen. A dismissal is therefore returned as no path and does not open zenity as a second
    // chooser.
    if (auto chosen = ask({PortalRequest::Kind::open_file, filter, {}})) return first_path(*chosen);
    return zenity_->open_file(filter);
  }
  base::Result<std::optional<std::vector<std::filesystem::path>>> open_files() override {
    if (auto chosen = ask({PortalRequest::Kind::open_files, std::nullopt, {}})) return *chosen;
    return zenity_->open_files();
  }
  base::Result<std::optional<std::filesystem::path>> open_folder() override {
    if (auto chosen = ask({PortalRequest::Kind::open_folder, std::nullopt, {}})) {
      return first_path(*chosen);
    }
    return zenity_->open_folder();
  }
  base::Result<std::optional<std::filesystem::path>> save_file(std::string_view default_name,
                                                               const FileFilter& filter) override {
    if (auto chosen = ask({PortalRequest::Kind::save_file, filter, std::string(default_name)})) {
      return first_path(*chosen);
    }
    return zenity_->save_file(default_name, filter);
  }
  // The portal's chooser has no way to be told not to offer replacing; zenity does.
  base::Result<std::optional<std::filesystem::path>> save_new_file(
      std::string_view default_name, const FileFilter& filter) override {
    if (auto chosen = ask({PortalRequest::Kind::save_file, filter, std::string(default_name)})) {
      return first_path(*chosen);
    }
    return zenity_->save_new_file(default_name, filter);
  }

 private:
  using Choice = std::optional<std::vector<std::filesystem::path>>;
  // The portal's answer; none when no portal runs or it failed to show a chooser.
  static std::optional<Choice> ask(const PortalRequest& request) {
    if (!portal_present()) return std::nullopt;
    base::Result<Choice> chosen = ask_portal(request);
    // The error is dropped here, so the caller sees whatever the zenity fallback returns instead.
    if (!chosen) return std::nullopt;
    return std::move(*chosen);
  }
  static base::Result<std::optional<std::filesystem::path>> first_path(const Choice& chosen) {
    // A dismissal and an empty list of paths both come out as no choice, without an error.
    if (!chosen || chosen->empty()) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(chosen->front());
  }

  std::shared_ptr<FileDialogs> zenity_ = zenity_file_dialogs();
};

}  // namespace

std::shared_ptr<FileDialogs> desktop_file_dialogs() {
  return std::make_shared<DesktopFileDialogs>();
}

}  // namespace tallyport::gui
