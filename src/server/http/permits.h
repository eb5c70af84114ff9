#pragma once

#include <atomic>
#include <memory>
#include <optional>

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

}  // namespace tallyport::server::http
