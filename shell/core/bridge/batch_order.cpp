/*
 * Per webview, keeps the answer channel its page uses, the batch number due next and the early
 * batches, keyed by number. arrive either hands back the due batch together with any waiting
 * batches that follow it without a gap, or parks the batch or refuses it. forget hands back
 * whatever a webview left waiting.
 */
#include "shell/core/bridge/batch_order.h"

namespace shell {

std::string too_many_batches_waiting() {
  return "too many batches of commands wait for an earlier one (at most " + std::to_string(k_max_batches_waiting) +
         " per page)";
}

BatchOrder::Arrival BatchOrder::arrive(const std::string& webview, Place place, CommandRequest request) {
  Arrival arrival;
  Page& page = pages_[webview];
  if (page.channel != place.channel) {
    // A page numbers its batches on its own answer channel: another channel is another page's
    // (a new document in the webview), whose numbers start again.
    for (auto& [number, left] : page.waiting) {
      arrival.refused.emplace_back(std::move(left), std::string(k_batch_out_of_order));
    }
    page = Page{.channel = place.channel, .next = 1, .waiting = {}};
  }
  // With next 3: batch 5 waits; batch 3 gives due [3] and next 4; batch 4 then gives due [4, 5]
  // and next 6.
  if (place.number != page.next) {
    // A number below next was already dispatched; one already in waiting is a duplicate.
    if (place.number < page.next || page.waiting.contains(place.number)) {
      arrival.refused.emplace_back(std::move(request), std::string(k_batch_out_of_order));
    } else if (page.waiting.size() >= k_max_batches_waiting) {
      arrival.refused.emplace_back(std::move(request), too_many_batches_waiting());
    } else {
      page.waiting.emplace(place.number, std::move(request));
    }
    return arrival;
  }
  arrival.due.push_back(std::move(request));
  ++page.next;
  for (auto it = page.waiting.find(page.next); it != page.waiting.end(); it = page.waiting.find(page.next)) {
    arrival.due.push_back(std::move(it->second));
    page.waiting.erase(it);
    ++page.next;
  }
  return arrival;
}

std::vector<CommandRequest> BatchOrder::forget(std::string_view webview) {
  std::vector<CommandRequest> left;
  auto it = pages_.find(webview);
  if (it == pages_.end()) return left;
  // Batches come back in number order, since the map is ordered.
  for (auto& [number, request] : it->second.waiting) left.push_back(std::move(request));
  pages_.erase(it);
  return left;
}

}  // namespace shell
