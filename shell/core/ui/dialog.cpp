#include "shell/core/ui/dialog.h"

#include <future>
#include <memory>

#include "shell/core/ui/backend.h"

namespace shell {

namespace {

// Has `show` open a dialog on the event-loop thread, with the callback its closing calls, and
// blocks until it closes; what it closed with is the answer. Only that callback holds the promise:
// when the loop drops the posted work or the open dialog without closing it, the promise breaks
// and the caller gets an error.
template <class Answer, class Show>
Result<Answer> wait_for_close(Backend& backend, Show show) {
  if (backend.on_loop_thread()) {
    return fail("a dialog cannot be waited for on the event-loop thread");
  }
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  bool posted = backend.post([show = std::move(show), promise = std::move(promise)]() mutable {
    show([promise = std::move(promise)](Answer closed) { promise->set_value(std::move(closed)); });
  });
  if (!posted) return std::unexpected(loop_ended_error());
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(loop_ended_error());
  }
}

}  // namespace

MessageDialog DialogService::with_defaults(MessageDialog dialog) const {
  if (!dialog.title) dialog.title = default_title_;
  return dialog;
}

void DialogService::show(MessageDialog dialog, DialogClosed on_close) const {
  backend_->post(
      [backend = backend_, dialog = with_defaults(std::move(dialog)), on_close = std::move(on_close)]() mutable {
        backend->show_message_dialog(
            std::move(dialog), on_close ? std::move(on_close) : [](bool) {});
      });
}

Result<bool> DialogService::show_and_wait(MessageDialog dialog) const {
  auto show = [backend = backend_, dialog = with_defaults(std::move(dialog))](auto closed) mutable {
    backend->show_message_dialog(std::move(dialog), std::move(closed));
  };
  return wait_for_close<bool>(*backend_, std::move(show));
}

Result<std::optional<std::vector<std::filesystem::path>>> DialogService::pick_and_wait(FileDialog dialog) const {
  using Picked = std::optional<std::vector<std::filesystem::path>>;
  auto show = [backend = backend_, dialog = std::move(dialog)](auto closed) mutable {
    backend->show_file_dialog(std::move(dialog), std::move(closed));
  };
  return wait_for_close<Picked>(*backend_, std::move(show));
}

}  // namespace shell
