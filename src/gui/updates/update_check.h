#pragma once

// The update check: a background thread fetches the signed feed over HTTPS and reports one
// result over a channel that the frame loop polls. The thread owns its client, its settings
// and the sending end; it touches nothing of the App, so it may outlive the window.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/http.h"
#include "base/result.h"
#include "gui/background_threads.h"
#include "gui/channel.h"
#include "gui/frame.h"
#include "gui/updates/update_feed.h"

namespace tallyport::gui::updates {

// The publisher's feed and key. A deployment that publishes its own feed replaces both; the
// matching private key stays with the publisher. The built-in address is a placeholder on a
// reserved name: while it stands, no request or name lookup is made (`feed_configured`).
inline constexpr std::string_view kDefaultFeedUrl =
    "https://downloads.tallyport.example/downloads/latest.json";
inline constexpr std::string_view kDefaultPublicKey =
    "7729127b4c6dfd144dfc15ea6cdf4b940176a5645652dc98eb53dd5738281413";
inline constexpr std::chrono::seconds kRequestLimit{10};
inline constexpr std::chrono::seconds kRecheckAfter{21600};

struct UpdateSettings {
  std::string feed_url{kDefaultFeedUrl};
  std::string public_key_hex{kDefaultPublicKey};  // Ed25519, 32 bytes
  // Extra trust roots and address pins for the client (private mirrors, tests).
  base::http::ClientOptions client;
};

// The settings with TALLYPORT_UPDATE_FEED_URL and TALLYPORT_UPDATE_PUBLIC_KEY (hex) in place of
// the defaults where set and not empty, so a deployment that signs its own releases needs no
// rebuild. `lookup` reads one variable; the default reads the process environment.
UpdateSettings update_settings_from_environment(
    const std::function<std::optional<std::string>(const char*)>& lookup = {});

// False while the feed address is the built-in placeholder.
inline bool feed_configured(const UpdateSettings& settings) {
  return settings.feed_url != kDefaultFeedUrl;
}

using UpdateResult = base::Result<std::optional<UpdateOffer>>;

// Blocking; on the update thread only.
UpdateResult check_for_update(const UpdateSettings& settings);

struct UpdateStatus {
  // not_configured: no feed address is set, so no check is made.
  enum class Kind { idle, checking, up_to_date, available, failed, not_configured };
  Kind kind = Kind::idle;
  std::optional<UpdateOffer> offer;  // while available
  bool operator==(const UpdateStatus&) const = default;
};

using UpdateChannel = Channel<UpdateResult>;

// Runs one check for the worker; tests put a slow or counting one in its place.
using UpdateChecker = std::function<UpdateResult()>;

struct UpdateState {
  bool configured = true;  // false: checks only report that no feed is configured
  UpdateStatus status;
  std::optional<UpdateChannel::Receiver> receiver;  // present while a check runs
  std::optional<Clock::time_point> last_start;
  bool window_open = false;
};

// Thread body: one check, one message (dropped when the window has gone), one repaint.
void update_check_worker(const UpdateChecker& checker, UpdateChannel::Sender sender);

// Starts a check unless one runs; without a configured feed only sets the status to say so.
void start_update_check(UpdateState& state, const UpdateChecker& checker,
                        BackgroundThreads& threads, const std::shared_ptr<Waker>& waker,
                        Clock::time_point now);

// Every frame: takes a finished check's result, and starts the next one six hours after the
// last start.
void poll_update_check(UpdateState& state, const UpdateChecker& checker, BackgroundThreads& threads,
                       const std::shared_ptr<Waker>& waker, Clock::time_point now);

// The window's content for a status; every failure reads the same.
inline constexpr std::string_view kUpdateFailedNotice =
    "The signed update feed could not be verified. Try again later.";
inline constexpr std::string_view kNoUpdateFeedNotice =
    "No update feed is configured. Set TALLYPORT_UPDATE_FEED_URL and TALLYPORT_UPDATE_PUBLIC_KEY "
    "to the feed of your release publisher.";

}  // namespace tallyport::gui::updates
