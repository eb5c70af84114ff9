/*
 * Fetches a release feed over HTTPS on a background thread and turns the verified answer into an
 * update status. start_update_check creates a channel and a worker, the worker sends back one
 * result, and poll_update_check collects it and later starts the next check. UpdateState belongs
 * to the polling side; the worker holds just its own copy of the checker and the sender. A stored
 * receiver means that a check is under way.
 */
#include "gui/updates/update_check.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/url.h"

namespace tallyport::gui::updates {

namespace {

// A status without a known phrase is shown as the number alone; 404 reads "404 Not Found".
base::Error status_error(long status) {
  const std::string_view phrase = base::http::reason_phrase(status);
  return base::Error(phrase.empty()
                         ? fmt::format("Release server responded with {}", status)
                         : fmt::format("Release server responded with {} {}", status, phrase));
}

}  // namespace

// A given `lookup` replaces the process environment entirely. A variable that is set but empty
// counts as unset, so the default stays.
UpdateSettings update_settings_from_environment(
    const std::function<std::optional<std::string>(const char*)>& lookup) {
  auto read = [&](const char* name) -> std::optional<std::string> {
    if (lookup) return lookup(name);
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  UpdateSettings settings;
  if (auto url = read("TALLYPORT_UPDATE_FEED_URL"); url && !url->empty()) {
    settings.feed_url = *url;
  }
  if (auto key = read("TALLYPORT_UPDATE_PUBLIC_KEY"); key && !key->empty()) {
    settings.public_key_hex = *key;
  }
  return settings;
}

// Settings are checked before any connection is made: a configured feed, a hexadecimal key, then
// an address that parses with the https scheme.
UpdateResult check_for_update(const UpdateSettings& settings) {
  if (!feed_configured(settings)) return base::Error(std::string(kNoUpdateFeedNotice));
  std::optional<std::string> public_key = decode_hex(settings.public_key_hex);
  if (!public_key) return base::Error("Update public key is not hexadecimal");

  base::Result<base::Url> address = base::parse_url(settings.feed_url);
  if (!address || address->scheme != "https") {
    return base::Error("The update feed address must be an HTTPS URL");
  }
  TP_TRY_ASSIGN(base::http::Client client, base::http::Client::create(settings.client));

  base::http::Request request;
  request.url = settings.feed_url;
  request.connect_timeout = kRequestLimit;
  request.total_timeout = kRequestLimit;
  request.max_body_bytes = kMaxFeedBytes;
  request.check_head = [](const base::http::ResponseHead& head) -> base::Status {
    if (head.status != 200) return status_error(head.status);
    return {};
  };
  auto response = client.send(request);
  if (!response) {
    base::http::Failure& failure = response.error();
    // An oversized body gets its own message and keeps its error kind; other failures pass through
    // as the client reported them.
    if (failure.kind == base::http::FailureKind::too_large) {
      return base::Error("Update feed is too large", base::ErrorKind::too_large);
    }
    return std::move(failure.error);
  }
  return verify_update_feed(response->body, *public_key);
}

void update_check_worker(const UpdateChecker& checker, UpdateChannel::Sender sender) {
  // Sending stands after the try block, so a checker that throws a standard exception still
  // delivers an error to the waiting side.
  UpdateResult result = base::Error("The update check stopped");
  try {
    result = checker();
  } catch (const std::exception& e) {
    result = base::Error(e.what());
  }
  // Sending wakes the event loop; a window that has gone has disarmed its waker and dropped
  // the receiver, so nothing of it is touched.
  sender.send(std::move(result));
}

void start_update_check(UpdateState& state, const UpdateChecker& checker,
                        BackgroundThreads& threads, const std::shared_ptr<Waker>& waker,
                        Clock::time_point now) {
  if (state.receiver) return;
  if (!state.configured) {
    state.status = UpdateStatus{UpdateStatus::Kind::not_configured, std::nullopt};
    return;
  }
  auto [sender, receiver] = UpdateChannel::make(waker);
  // Set before the thread is spawned, so a failed spawn also waits for the recheck interval
  // instead of being retried at the next poll. An unconfigured feed returns earlier and never sets
  // it.
  state.last_start = now;
  try {
    threads.spawn(
        [checker, sent = std::move(sender)]() mutable {
          update_check_worker(checker, std::move(sent));
        },
        "tallyport-update-check");
  } catch (const std::system_error&) {
    state.status = UpdateStatus{UpdateStatus::Kind::failed, std::nullopt};
    return;
  }
  // Stored once the thread exists; a failed spawn leaves no receiver to block later checks.
  state.receiver.emplace(std::move(receiver));
  state.status = UpdateStatus{UpdateStatus::Kind::checking, std::nullopt};
}

void poll_update_check(UpdateState& state, const UpdateChecker& checker, BackgroundThreads& threads,
                       const std::shared_ptr<Waker>& waker, Clock::time_point now) {
  if (state.receiver) {
    auto received = state.receiver->try_receive();
    if (std::holds_alternative<Pending>(received)) return;
    // Cleared before the recheck below, since start_update_check returns at once while a receiver
    // is held.
    state.receiver.reset();
    auto* result = std::get_if<UpdateResult>(&received);
    // Three layers are unpacked: no UpdateResult in the answer or an error inside it means failed,
    // an empty optional means up to date, and a value is the available release.
    if (result == nullptr || !*result) {
      state.status = UpdateStatus{UpdateStatus::Kind::failed, std::nullopt};
    } else if (!**result) {
      state.status = UpdateStatus{UpdateStatus::Kind::up_to_date, std::nullopt};
    } else {
      state.status = UpdateStatus{UpdateStatus::Kind::available, std::move(**result)};
    }
  }
  // The interval counts from the start of the last check, whether it succeeded or failed. Without
  // a first start nothing is launched here.
  if (state.last_start && now - *state.last_start >= kRecheckAfter) {
    start_update_check(state, checker, threads, waker, now);
  }
}

}  // namespace tallyport::gui::updates
