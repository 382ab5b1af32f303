// The live stream fanned out to every open page: each stream gets every
// event published after it opened, in order. A stream holds one of the
// server's worker threads for as long as it is open, so their number is
// capped; a page that falls behind loses its oldest events, not the
// others' (it is told how many).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvalt::ctl::serve {

class EventHub {
 public:
  class Stream {
   public:
    // Waits up to `wait` for events; empty on a time-out or once closed.
    std::vector<std::string> take(std::chrono::milliseconds wait);
    bool closed() const;

   private:
    friend class EventHub;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> pending_;
    std::size_t dropped_ = 0;
    bool closed_ = false;
  };

  EventHub(std::size_t max_streams, std::size_t max_pending);
  // nullptr when every stream is taken.
  std::shared_ptr<Stream> open();
  void close(const std::shared_ptr<Stream>& stream);
  // Ends every stream; later ones are refused.
  void close_all();
  void publish(const std::string& event);
  std::size_t open_streams() const;

 private:
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Stream>> streams_;
  std::size_t max_streams_, max_pending_;
  bool closed_ = false;
};

}  // namespace korvalt::ctl::serve
