#pragma once

// A channel that carries one result from a worker thread to the GUI thread. The receiver is
// polled once per frame without blocking; a sender dropped without sending (a worker that
// died or threw) is seen as `Disconnected`, so the frame can recover instead of waiting on.

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "base/mutex.h"
#include "gui/frame.h"

namespace tallyport::gui {

struct Pending {};
struct Disconnected {};

template <typename T>
class Channel {
 public:
  struct State {
    base::Mutex mutex;
    std::optional<T> value GUARDED_BY(mutex);
    bool sender_alive GUARDED_BY(mutex) = true;
  };

  class Sender {
   public:
    Sender(std::shared_ptr<State> state, std::shared_ptr<Waker> waker)
        : state_(std::move(state)), waker_(std::move(waker)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { finish(); }

    void send(T value) {
      if (!state_) return;
      {
        const base::MutexLock lock(state_->mutex);
        state_->value = std::move(value);
      }
      finish();
    }

   private:
    void finish() {
      if (!state_) return;
      {
        const base::MutexLock lock(state_->mutex);
        state_->sender_alive = false;
      }
      if (waker_) waker_->wake();
      state_.reset();
    }
    std::shared_ptr<State> state_;
    std::shared_ptr<Waker> waker_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::variant<Pending, T, Disconnected> try_receive() {
      const base::MutexLock lock(state_->mutex);
      if (state_->value) {
        T value = std::move(*state_->value);
        state_->value.reset();
        return value;
      }
      if (state_->sender_alive) return Pending{};
      return Disconnected{};
    }

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make(std::shared_ptr<Waker> waker) {
    auto state = std::make_shared<State>();
    return {Sender(state, std::move(waker)), Receiver(state)};
  }
};

}  // namespace tallyport::gui
