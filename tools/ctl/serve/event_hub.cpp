/*
 * Copies each published event into the queue of every open stream, where that stream's reader
 * collects it with take(). The hub's mutex guards the list and each stream's own mutex its queue;
 * where both are held, the hub's is taken first.
 */
#include "tools/ctl/serve/event_hub.h"

#include <algorithm>

namespace korvalt::ctl::serve {

std::vector<std::string> EventHub::Stream::take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [this] { return closed_ || !pending_.empty(); });
  std::vector<std::string> out;
  if (closed_) return out;
  // The count goes first because the lost events were older than those still queued.
  if (dropped_ > 0) {
    out.push_back(R"({"type":"dropped","count":)" + std::to_string(dropped_) + "}");
    dropped_ = 0;
  }
  out.insert(out.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_.clear();
  return out;
}

bool EventHub::Stream::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

EventHub::EventHub(std::size_t max_streams, std::size_t max_pending)
    : max_streams_(max_streams), max_pending_(max_pending) {}

std::shared_ptr<EventHub::Stream> EventHub::open() {
  std::lock_guard lock(mutex_);
  if (closed_ || streams_.size() >= max_streams_) return nullptr;
  return streams_.emplace_back(std::make_shared<Stream>());
}

void EventHub::close(const std::shared_ptr<Stream>& stream) {
  {
    std::lock_guard lock(stream->mutex_);
    stream->closed_ = true;
  }
  stream->ready_.notify_all();
  // Locked only after the stream's lock is released, which keeps to the hub-first order.
  std::lock_guard lock(mutex_);
  streams_.remove(stream);
}

void EventHub::close_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& s : streams_) {
    {
      std::lock_guard stream_lock(s->mutex_);
      s->closed_ = true;
    }
    s->ready_.notify_all();
  }
  streams_.clear();
}

void EventHub::publish(const std::string& event) {
  std::lock_guard lock(mutex_);
  for (auto& s : streams_) {
    {
      std::lock_guard stream_lock(s->mutex_);
      // With max_pending_ = 3 and events 1, 2, 3 waiting, event 4 leaves 2, 3, 4 and adds one to
      // dropped_.
      if (s->pending_.size() >= max_pending_) {
        s->pending_.pop_front();
        ++s->dropped_;
      }
      s->pending_.push_back(event);
    }
    s->ready_.notify_one();
  }
}

std::size_t EventHub::open_streams() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

}  // namespace korvalt::ctl::serve
