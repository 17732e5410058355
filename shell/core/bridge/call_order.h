#pragma once

// Runs the commands a webview's pages send in the order they arrived, whatever their bodies take.
// A body is read after the access check, a chunk at a time, and a long text is parsed on a worker:
// left alone, a small command sent after a large one would reach its handler first, and a write
// that the page issued second would be done first. Each command takes its place when it arrives;
// its handler is called once its arguments are there and every command before it in that webview
// has been handed to its handler, refused, or given up (its body read failed or stopped).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace shell {

class CallOrder : public std::enable_shared_from_this<CallOrder> {
  struct Place;

 public:
  // `on_loop` tells whether the calling thread is the event-loop thread: handlers are only ever
  // called there. A place given up on another thread (the loop has ended) only lets go of it.
  static std::shared_ptr<CallOrder> create(std::function<bool()> on_loop);

  // One command's place in its webview's order. Given up when it goes unused: the command was
  // refused, or its read ended without arguments.
  class Turn {
   public:
    // Runs `run` (the command's handler) on the event-loop thread once every command that took its
    // place before this one has run or given up its place: at once when that is so already.
    void when_due(std::move_only_function<void()> run) &&;

   private:
    friend class CallOrder;
    explicit Turn(std::shared_ptr<Place> place) : place_(std::move(place)) {}
    std::shared_ptr<Place> place_;
  };

  // The next place in `webview`'s order, taken as the command arrives.
  Turn take_turn(const std::string& webview);

  // Webviews with commands still waiting for their turn.
  std::size_t waiting_webviews() const;

 private:
  explicit CallOrder(std::function<bool()> on_loop) : on_loop_(std::move(on_loop)) {}

  std::uint64_t take_place(const std::string& webview);
  // The command at `place` is ready: `run` calls its handler (none: it was given up).
  void settle(const std::string& webview, std::uint64_t place, std::move_only_function<void()> run);

  struct Queue {
    std::uint64_t next = 0;  // the place the next command takes
    std::uint64_t head = 0;  // the place whose turn it is
    std::map<std::uint64_t, std::move_only_function<void()>> ready;
    bool running = false;  // a thread is calling handlers of this queue
  };

  std::function<bool()> on_loop_;
  mutable std::mutex mutex_;
  std::map<std::string, Queue, std::less<>> queues_;
};

}  // namespace shell
