#pragma once

// Puts a page's batches of calls in the order the page issued them, whatever order their requests
// reach the program in. The page's bridge sends its next batch without waiting for the one before
// it to be answered, and numbers each batch on its answer channel (k_batch_header, from 1); a
// batch that arrives before an earlier one waits here, unread, until that one has arrived, and
// then takes its place in the webview's call order right after it. At most k_max_batches_waiting
// batches wait per webview; a batch that would be one more, or whose number was taken already, is
// refused. What waits goes with the page. Event-loop thread only.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/bridge/command_request.h"

namespace shell {

inline constexpr std::size_t k_max_batches_waiting = 8;
inline constexpr std::string_view k_batch_out_of_order = "the batch of commands came after its place was taken";
inline constexpr std::string_view k_page_gone = "the page that sent the batch of commands has gone";
std::string too_many_batches_waiting();

class BatchOrder {
 public:
  // The page's answer channel and the batch's number on it, from 1.
  using Place = CommandRequest::BatchPlace;

  struct Arrival {
    // Batches whose turn has come, in the page's order: dispatched now, one after the other.
    std::vector<CommandRequest> due;
    // Batches refused, each with its error (the one that arrived, or those a new page's first
    // batch put aside: they were sent by a page that has gone).
    std::vector<std::pair<CommandRequest, std::string>> refused;
  };

  Arrival arrive(const std::string& webview, Place place, CommandRequest request);

  // The page in `webview` changed or its window went: what waited for it is given back, to be
  // answered without running.
  std::vector<CommandRequest> forget(std::string_view webview);

 private:
  struct Page {
    std::uint64_t channel = 0;
    std::uint64_t next = 1;  // the number whose turn it is
    std::map<std::uint64_t, CommandRequest> waiting;
  };
  std::map<std::string, Page, std::less<>> pages_;
};

}  // namespace shell
