// How much room the large request bodies held at once may take. A body of
// kLargeBodyBytes or more is admitted while the declared lengths of those
// admitted stay within the budget, and always when none is held; one that
// does not fit waits, unread, in its connection until earlier calls end.
// Calls to one provider run one at a time anyway, so receiving every large
// body at once only adds their memory: four 16 MiB payloads are four bodies
// of 21 MiB of base64, each then decoded next to its text.
// Threads: any; Take blocks its caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// Bodies smaller than this are never held back.
inline constexpr std::size_t kLargeBodyBytes = 1u << 20;
// The room the admitted large bodies share.
inline constexpr std::size_t kLargeBodiesBudgetBytes = 32u << 20;

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t budget_bytes) : budget_bytes_(budget_bytes) {}

  // One admitted body's room, given back when the share is destroyed or
  // Released. An empty share holds nothing.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept { *this = std::move(other); }
    Share& operator=(Share&& other) noexcept;
    ~Share() { Release(); }
    void Release();

   private:
    friend class BodyBudget;
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // Waits until a body of `bytes` fits beside the admitted ones (or none is
  // admitted) and admits it into `*share`. Gives up, false, once `stop` is
  // set; a signal handler may set it, so it is looked at every 100 ms.
  bool Take(std::size_t bytes, const std::atomic<bool>& stop, Share* share);

 private:
  void Give(std::size_t bytes);

  const std::size_t budget_bytes_;
  std::mutex mutex_;
  std::condition_variable given_;
  std::size_t admitted_bytes_ = 0;   // under mutex_
  std::size_t admitted_bodies_ = 0;  // under mutex_
  std::size_t waiting_bodies_ = 0;   // under mutex_
};
