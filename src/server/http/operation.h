#pragma once

// The one frame of every API operation: lock the store, authenticate the caller again, test the
// route's access class, then run the work with the database (or the whole store, where the work
// also needs the tables the store keeps in memory) and the caller.

#include <type_traits>
#include <utility>

#include "base/json/value.h"
#include "server/accounts/authentication.h"
#include "server/http/app_state.h"
#include "server/http/router.h"
#include "server/store/server_store.h"

namespace tallyport::server::http {

// A route's JSON body read into its record; a body that does not read is the route's refusal.
template <typename Body>
api::ApiResult<Body> read_body(const RequestParts& parts) {
  return api::json_rejection(Body::deserialize(parts.body));
}

// The first Authorization header, whatever the letter case of its name.
std::optional<std::string_view> authorization_header(const Headers& headers);

namespace internal {

template <typename R>
struct ResultValue;
template <typename T>
struct ResultValue<api::ApiResult<T>> {
  using type = T;
};

// An operation's own answer, a JSON value, a whole answer or a value that makes its answer
// (`response()`), as the pipeline's.
template <typename Done>
api::ApiResult<Answer> as_answer(Done done) {
  if (!done) return std::move(done).error();
  if constexpr (requires { done->response(); }) {
    return Answer(done->response());
  } else {
    return Answer(std::move(*done));
  }
}

template <typename Work, typename... Args>
using WorkValue = typename ResultValue<std::invoke_result_t<Work&, Args...>>::type;

// Locks the store, authenticates the caller again, tests the access class, then runs `work`
// with the database (or the whole store) and the caller.
template <typename T, typename Work>
api::ApiResult<T> in_frame(SharedStore& store, const Headers& headers, AccessClass access,
                           Work& work) {
  return store.with_lock<T>([&](TeamAccess& team) -> api::ApiResult<T> {
    base::SqliteConnection* db = team.database();
    if (!db) return api::ApiError::internal();
    auto caller = authenticate_bearer(*db, authorization_header(headers));
    if (!caller) return std::move(caller).error();
    if (auto allowed = require_access_class(*caller, access); !allowed) {
      return std::move(allowed).error();
    }
    if constexpr (std::is_invocable_v<Work&, ServerStore&, const api::User&>) {
      ServerStore* whole = team.server_store();
      if (!whole) return api::ApiError::internal();
      return work(*whole, *caller);
    } else {
      return work(*db, *caller);
    }
  });
}

}  // namespace internal

// `work` answers an `api::ApiResult` of a JSON value or of a whole answer.
template <typename Work>
BlockingBody operation(const AppState& state, RequestParts& parts, Work work) {
  return [store = state.store, headers = std::move(parts.headers), access = parts.access_class,
          work = std::move(work)]() mutable -> api::ApiResult<Answer> {
    if (!store) return api::ApiError::internal();
    // What the work answers is made the pipeline's answer with the store unlocked: a value
    // that makes its answer holds nothing another request changes.
    if constexpr (std::is_invocable_v<Work&, ServerStore&, const api::User&>) {
      using Value = internal::WorkValue<Work, ServerStore&, const api::User&>;
      return internal::as_answer(internal::in_frame<Value>(*store, headers, access, work));
    } else {
      using Value = internal::WorkValue<Work, base::SqliteConnection&, const api::User&>;
      return internal::as_answer(internal::in_frame<Value>(*store, headers, access, work));
    }
  };
}

// The same frame around an operation with a part that needs no lock (an analysis, a sealing),
// made before the lock is held for the operation itself. `peek(db, caller)` runs in the frame
// and answers an `api::ApiResult` of what that part needs; `ahead(peeked)` then runs with the
// lock released, on the same blocking thread, given the peek's value or, where the peek or the
// frame refused, a default-made one; `work(db, caller, made)` finally runs in the frame again
// with what `ahead` made. `work` checks everything the operation checks and uses what was made
// ahead only where it still matches what it finds, so the answer is the plain frame's.
template <typename Peek, typename Ahead, typename Work>
BlockingBody operation(const AppState& state, RequestParts& parts, Peek peek, Ahead ahead,
                       Work work) {
  return [store = state.store, headers = std::move(parts.headers), access = parts.access_class,
          peek = std::move(peek), ahead = std::move(ahead),
          work = std::move(work)]() mutable -> api::ApiResult<Answer> {
    if (!store) return api::ApiError::internal();
    using Peeked = typename internal::ResultValue<
        std::invoke_result_t<Peek&, base::SqliteConnection&, const api::User&>>::type;
    Peeked peeked{};
    if (auto looked = internal::in_frame<Peeked>(*store, headers, access, peek)) {
      peeked = std::move(*looked);
    }
    auto made = ahead(std::move(peeked));
    auto answered = [&](base::SqliteConnection& db, const api::User& caller) {
      return work(db, caller, made);
    };
    using Value =
        internal::WorkValue<decltype(answered), base::SqliteConnection&, const api::User&>;
    return internal::as_answer(internal::in_frame<Value>(*store, headers, access, answered));
  };
}

}  // namespace tallyport::server::http
