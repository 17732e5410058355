#include "shell/core/bridge/call_order.h"

#include <utility>

namespace shell {

// One command's place. Settled once: by its arguments, or by going unsettled.
struct CallOrder::Place {
  std::weak_ptr<CallOrder> order;
  std::string webview;
  std::uint64_t number = 0;
  bool settled = false;

  void settle(std::move_only_function<void()> run) {
    if (settled) return;
    settled = true;
    if (auto owner = order.lock()) owner->settle(webview, number, std::move(run));
  }
  ~Place() { settle(nullptr); }
};

std::shared_ptr<CallOrder> CallOrder::create(std::function<bool()> on_loop) {
  return std::shared_ptr<CallOrder>(new CallOrder(std::move(on_loop)));
}

std::uint64_t CallOrder::take_place(const std::string& webview) {
  std::lock_guard lock(mutex_);
  return queues_[webview].next++;
}

CallOrder::Turn CallOrder::take_turn(const std::string& webview) {
  auto place = std::make_shared<Place>();
  place->order = weak_from_this();
  place->webview = webview;
  place->number = take_place(webview);
  return Turn(std::move(place));
}

void CallOrder::Turn::when_due(std::move_only_function<void()> run) && {
  std::shared_ptr<Place> place = std::move(place_);
  if (place) place->settle(std::move(run));
}

void CallOrder::settle(const std::string& webview, std::uint64_t place, std::move_only_function<void()> run) {
  std::unique_lock lock(mutex_);
  auto queue = queues_.find(webview);
  if (queue == queues_.end()) return;
  queue->second.ready.emplace(place, run ? std::move(run) : std::move_only_function<void()>([] {}));
  // Handlers run on the loop only, one thread at a time per webview; a command that became ready
  // meanwhile (a handler's own, or another thread's) is taken by the loop below.
  if (queue->second.running || !on_loop_()) return;
  queue->second.running = true;
  for (;;) {
    Queue& waiting = queue->second;
    auto next = waiting.ready.find(waiting.head);
    if (next == waiting.ready.end()) break;
    std::move_only_function<void()> handler = std::move(next->second);
    waiting.ready.erase(next);
    ++waiting.head;
    lock.unlock();
    handler();
    lock.lock();
    queue = queues_.find(webview);  // the map may have changed meanwhile; this entry stays
  }
  queue->second.running = false;
  if (queue->second.head == queue->second.next) queues_.erase(queue);
}

std::size_t CallOrder::waiting_webviews() const {
  std::lock_guard lock(mutex_);
  return queues_.size();
}

}  // namespace shell
