// How much room the large requests in flight to one provider host may take
// together. A host holds every request it has received until its call ends,
// and it takes as many as its provider runs at once: four 16 MiB payloads
// sent side by side would sit in the host four times over, beside their
// copies in the server. A request of kLargeRequestBytes or more therefore
// waits, not yet sent, until the large ones in flight leave room for it;
// it goes at once when none is in flight, however large it is. Smaller
// requests never wait.
// Threads: any; Take blocks its caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

inline constexpr uint64_t kLargeRequestBytes = uint64_t{1} << 20;
inline constexpr uint64_t kLargeRequestsBudgetBytes = uint64_t{16} << 20;

class RequestRoom {
 public:
  // The room one request holds until it is destroyed.
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept;
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class RequestRoom;
    Held(RequestRoom* room, uint64_t bytes) : room_(room), bytes_(bytes) {}
    RequestRoom* room_ = nullptr;
    uint64_t bytes_ = 0;
  };

  // Waits until a request of `bytes` fits (see above) and takes its room.
  Held Take(uint64_t bytes);

 private:
  void Give(uint64_t bytes);

  std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t taken_ = 0;  // by the large requests in flight
};
