#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/mutex.h"

namespace tallyport::server::http {

// A counting pool whose permits are only ever tried, never waited for: a full server
// answers at once instead of queueing.
class PermitPool : public std::enable_shared_from_this<PermitPool> {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : pool_(std::move(other.pool_)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    void release() {
      if (pool_) pool_->available_.fetch_add(1, std::memory_order_release);
      pool_.reset();
    }

   private:
    friend class PermitPool;
    explicit Permit(std::shared_ptr<PermitPool> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<PermitPool> pool_;
  };

  static std::shared_ptr<PermitPool> create(int permits) {
    return std::shared_ptr<PermitPool>(new PermitPool(permits));
  }

  std::optional<Permit> try_acquire() {
    int free = available_.load(std::memory_order_relaxed);
    while (free > 0) {
      if (available_.compare_exchange_weak(free, free - 1, std::memory_order_acquire)) {
        return Permit(shared_from_this());
      }
    }
    return std::nullopt;
  }

  int available() const { return available_.load(std::memory_order_relaxed); }

 private:
  explicit PermitPool(int permits) : available_(permits) {}
  std::atomic<int> available_;
};

// How many of the guard's permits each account holds, so that one account's slow requests cannot
// take every permit and lock the rest of the team out. An account is told apart by its id, so
// every credential it has held draws on the one share; an id is kept only while it holds a
// share. Shares are tried, never waited for, like the permits.
inline constexpr int kPermitsPerCaller = 4;

class CallerShares : public std::enable_shared_from_this<CallerShares> {
 public:
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept
        : shares_(std::move(other.shares_)), caller_(std::move(other.caller_)) {}
    Share& operator=(Share&& other) noexcept {
      if (this != &other) {
        release();
        shares_ = std::move(other.shares_);
        caller_ = std::move(other.caller_);
      }
      return *this;
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { release(); }

    void release() {
      if (shares_) shares_->give_back(caller_);
      shares_.reset();
    }

   private:
    friend class CallerShares;
    Share(std::shared_ptr<CallerShares> shares, std::string caller)
        : shares_(std::move(shares)), caller_(std::move(caller)) {}
    std::shared_ptr<CallerShares> shares_;
    std::string caller_;
  };

  static std::shared_ptr<CallerShares> create(int per_caller) {
    return std::shared_ptr<CallerShares>(new CallerShares(per_caller));
  }

  // None when the account holds its whole share already.
  std::optional<Share> try_acquire(std::string_view account_id);

 private:
  explicit CallerShares(int per_caller) : per_caller_(per_caller) {}
  void give_back(const std::string& caller);

  const int per_caller_;
  base::Mutex mutex_;
  std::unordered_map<std::string, int> held_ GUARDED_BY(mutex_);
};

}  // namespace tallyport::server::http
