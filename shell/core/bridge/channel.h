#pragma once

// Channels: a page hands one to a command as an argument, and the native side sends it any number
// of messages (JSON or bytes) afterwards, delivered to that page only and in send order.
//
// On the page a channel is a random 53-bit id with a handler (`new __PELSOR_IPC__.Channel(fn)`); as
// an argument it travels as the text "__CHANNEL__:<id>". A message to it is announced by a script
// run in the page: small JSON comes inside the script; bytes and large JSON wait here until the page
// fetches them with the bridge's own fetch command, so that they travel as a request's answer
// (bytes untouched) rather than as script text. A page that navigates or goes away takes its
// channels with it: later messages are dropped without error.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/access/access.h"
#include "shell/core/base/error.h"
#include "shell/core/bridge/invocation.h"

namespace shell {

// The bridge's own commands for channels. They carry no service of their own (they only hand a
// page what was sent to it, and let it give up a channel), so the access check does not apply.
inline constexpr std::string_view k_channel_fetch_command = "plugin:__CHANNEL__|fetch";
inline constexpr std::string_view k_channel_drop_command = "plugin:__CHANNEL__|drop";
inline constexpr std::string_view k_channel_prefix = "__CHANNEL__:";

// JSON messages up to this size travel inside the announcing script; larger ones are fetched.
inline constexpr std::size_t k_inline_channel_message = 64 * 1024;
// A list of announcements this long goes to the page as data where the platform can hand it over.
inline constexpr std::size_t k_list_as_data_from = 4 * 1024;

class ChannelHub;

// A page's channel as a command handler holds it. Copies send to the same channel; sending works
// from any thread.
class Channel {
 public:
  std::uint64_t id() const { return id_; }
  const std::string& webview_label() const { return webview_; }

  // False when the message is dropped: the page has navigated, gone or given up the channel.
  bool send(Payload message) const;
  bool send_json(nlohmann::json message) const { return send(Payload(std::move(message))); }
  bool send_bytes(Bytes message) const { return send(Payload(std::move(message))); }
  // Sends `messages` at consecutive places: no message from another thread comes between them.
  // JSON text is sent as it stands.
  bool send_all(std::vector<AnswerBody> messages) const;
  // False once a send would be dropped.
  bool open() const;

 private:
  friend class ChannelHub;
  Channel(std::weak_ptr<ChannelHub> hub, std::string webview, std::uint64_t page, std::uint64_t id,
          std::uint64_t opening)
      : hub_(std::move(hub)), webview_(std::move(webview)), page_(page), id_(id), opening_(opening) {}

  std::weak_ptr<ChannelHub> hub_;
  std::string webview_;
  std::uint64_t page_;  // which document of the webview the channel belongs to
  std::uint64_t id_;
  // Which opening of the id: once the page gives the channel up, a later channel under the same
  // id (opened by another frame or origin of the same page) is not this one.
  std::uint64_t opening_;
};

// Every webview's channels. The messages sent to a webview since the last ones reach its page as
// one list of announcements, [[channel, index, value] or [channel, index] (to be fetched), …],
// handed to the bridge's __channels: as data through `send_list` when the list is long and the
// platform can, else in a script run through `run_in_page`. Both are called on the event-loop
// thread (reached through `post`).
class ChannelHub : public std::enable_shared_from_this<ChannelHub> {
 public:
  using Post = std::function<bool(std::move_only_function<void()>)>;
  using RunInPage = std::function<void(const std::string& webview, std::string script)>;
  // Hands bytes to the page directly (see WebviewWindow::send_channel_bytes); event-loop thread.
  using SendBytes = std::function<bool(const std::string& webview, std::uint64_t channel, std::uint64_t index,
                                       std::shared_ptr<const Bytes> bytes, std::function<void()> undelivered)>;

  // Hands a list of announcements (JSON text) to the page as data (see
  // WebviewWindow::send_channel_list); event-loop thread.
  using SendList = std::function<bool(const std::string& webview, std::shared_ptr<const std::string> list,
                                      std::function<void()> undelivered)>;

  static std::shared_ptr<ChannelHub> create(Post post, RunInPage run_in_page, SendBytes send_bytes = nullptr,
                                            SendList send_list = nullptr);

  // The channel `id` of the page now in `webview`, which `origin` sent as an argument. Naming a
  // channel again gives the same one.
  Channel open(const std::string& webview, const Origin& origin, std::uint64_t id);

  // The page in `webview` has been replaced (navigation, reload) or the webview has gone: its
  // channels and unfetched messages are dropped. Event-loop thread.
  void page_changed(std::string_view webview);

  // The bridge's own commands: the stored message {channel, index} (answered as it was sent: JSON
  // or bytes), and giving up a channel {channel}. Only the page that owns the channel, from the
  // channel's origin, gets an answer other than an error.
  void fetch(Invocation invocation);
  void drop(Invocation invocation);

  // Messages waiting to be fetched, over all webviews.
  std::size_t stored_messages() const;

 private:
  friend class Channel;
  ChannelHub(Post post, RunInPage run_in_page, SendBytes send_bytes, SendList send_list)
      : post_(std::move(post)),
        run_in_page_(std::move(run_in_page)),
        send_bytes_(std::move(send_bytes)),
        send_list_(std::move(send_list)) {}

  bool send(const Channel& channel, std::vector<AnswerBody> messages);
  bool is_open(const Channel& channel) const;
  void flush(const std::string& webview);
  // Bytes that could not be handed over directly wait to be fetched, as any other stored message.
  void store_for_fetch(const std::string& webview, std::uint64_t page, std::uint64_t channel, std::uint64_t opening,
                       std::uint64_t index, Bytes bytes);
  void schedule_flush(const std::string& webview);

  struct OpenChannel {
    Origin origin;
    std::uint64_t opening = 0;
    std::uint64_t next_index = 0;
    std::map<std::uint64_t, AnswerBody> stored;  // by index, until the page fetches them
  };
  struct Page {
    std::uint64_t serial = 0;
    std::map<std::uint64_t, OpenChannel> channels;
    std::string pending;  // announcements not yet handed to the page, comma-separated
  };

  Post post_;
  RunInPage run_in_page_;
  SendBytes send_bytes_;
  SendList send_list_;
  mutable std::mutex mutex_;
  std::map<std::string, Page, std::less<>> pages_;
  std::uint64_t next_serial_ = 1;
};

// The channel that the argument `key` names ("__CHANNEL__:<id>"), opened for the calling page.
Result<Channel> arg_channel(const Call& invocation, std::string_view key);
// As arg_channel, with a missing member or null read as nullopt.
Result<std::optional<Channel>> optional_arg_channel(const Call& invocation, std::string_view key);

// Where the answer of call `call` goes when the page sent it among others in one request: to the
// page's answer channel, as {"id":call,"ok":true,"value":…} or {"id":call,"ok":false,"error":…}.
// Bytes go as {"id":call,"ok":…,"bytes":true} followed at once by the bytes as the next message.
std::unique_ptr<AnswerSink> channel_answer_sink(Channel channel, std::uint64_t call);

// The id in a channel's argument text; nullopt when the text is not one.
std::optional<std::uint64_t> parse_channel_text(std::string_view text);

}  // namespace shell
