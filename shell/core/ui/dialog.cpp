#include "shell/core/ui/dialog.h"

#include <future>
#include <memory>

#include "shell/core/ui/backend.h"

namespace shell {

MessageDialog DialogService::with_defaults(MessageDialog dialog) const {
  if (!dialog.title) dialog.title = default_title_;
  return dialog;
}

void DialogService::show(MessageDialog dialog, DialogClosed on_close) const {
  backend_->post([backend = backend_, dialog = with_defaults(std::move(dialog)),
                  on_close = std::move(on_close)]() mutable {
    backend->show_message_dialog(std::move(dialog), on_close ? std::move(on_close) : [](bool) {});
  });
}

Result<bool> DialogService::show_and_wait(MessageDialog dialog) const {
  if (backend_->on_loop_thread()) {
    return fail("a dialog cannot be waited for on the event-loop thread");
  }
  // Only the dialog's close callback holds the promise: when the loop drops the posted work or the
  // open dialog without closing it, the promise breaks and the caller gets an error.
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = promise->get_future();
  bool posted = backend_->post([backend = backend_, dialog = with_defaults(std::move(dialog)),
                                promise = std::move(promise)]() mutable {
    backend->show_message_dialog(std::move(dialog),
                                 [promise = std::move(promise)](bool accepted) { promise->set_value(accepted); });
  });
  if (!posted) return std::unexpected(loop_ended_error());
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(loop_ended_error());
  }
}

Result<std::optional<std::vector<std::filesystem::path>>> DialogService::pick_and_wait(FileDialog dialog) const {
  using Picked = std::optional<std::vector<std::filesystem::path>>;
  if (backend_->on_loop_thread()) {
    return fail("a dialog cannot be waited for on the event-loop thread");
  }
  auto promise = std::make_shared<std::promise<Picked>>();
  std::future<Picked> answer = promise->get_future();
  bool posted = backend_->post([backend = backend_, dialog = std::move(dialog), promise = std::move(promise)]() mutable {
    backend->show_file_dialog(std::move(dialog),
                              [promise = std::move(promise)](Picked picked) { promise->set_value(std::move(picked)); });
  });
  if (!posted) return std::unexpected(loop_ended_error());
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(loop_ended_error());
  }
}

}  // namespace shell
