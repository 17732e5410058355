/*
 * Carries messages from the program to a page over numbered channels. ChannelHub keeps, per
 * webview, a page serial and its open channels, each with the origin that opened it, an opening
 * serial, the next message index and the messages stored for fetching. Channel is a handle that
 * holds those serials and a weak pointer to the hub, so it counts as open only while both serials
 * still match. Short JSON travels inline in an announcement list that flush runs in the page;
 * longer messages, and bytes that cannot be handed over directly, are stored until the page asks
 * for them through fetch. A mutex guards the pages, while post_ runs flushes and direct byte sends
 * later, outside the lock. ChannelAnswers writes a call's answers as {id, ok, value|error}
 * messages on a channel, and the argument readers turn a channel text into an opened Channel.
 */
#include "shell/core/bridge/channel.h"

#include <limits>
#include <optional>

#include "shell/core/bridge/args.h"
#include "shell/core/bridge/page_id.h"

namespace shell {

namespace {

bool same_origin(const Origin& a, const Origin& b) { return a.kind == b.kind && a.url == b.url; }

Error unknown_message() { return Error("the channel message is not available"); }

std::string number_text(std::uint64_t n) { return std::to_string(n); }

// Adds `entry` to a page's announcements not yet handed over; true when it is the first.
bool announce(std::string& pending, std::string_view entry) {
  // pending is empty only before its first entry or after flush has taken it, so true means no
  // flush is waiting for this list and the caller posts one.
  const bool first = pending.empty();
  if (!first) pending += ",";
  pending += entry;
  return first;
}

// The script that hands a list of announcements to the page's bridge, when it has one.
std::string list_script(const std::string& list) {
  // The list is passed to the page's channel function only when that function exists; a page
  // without the bridge ignores the script.
  return "(function(c){if(typeof c==='function')c(" + list +
         ");})(window.__PELSOR_IPC__&&window.__PELSOR_IPC__.__channels)";
}

// A required whole number up to `most`; `what` names it in the error.
Result<std::uint64_t> required_u64(const Call& invocation, std::string_view key,
                                   std::uint64_t most = std::numeric_limits<std::uint64_t>::max(),
                                   std::string_view what = "an integer") {
  auto value = optional_arg_u64_up_to(invocation, key, most, what);
  if (!value) return std::unexpected(value.error());
  // An absent or null member is refused here rather than read as nullopt.
  if (!*value) return std::unexpected(invalid_args(invocation, key, "a number is required"));
  return **value;
}

// A channel id: a page makes it, so it is a whole number a page's numbers hold exactly.
Result<std::uint64_t> required_channel_id(const Call& invocation, std::string_view key) {
  // Bounded by k_max_page_id rather than the full 64-bit range.
  return required_u64(invocation, key, k_max_page_id, "a channel id, an integer");
}

}  // namespace

// ---- Channel ------------------------------------------------------------------------------------

bool Channel::send(Payload message) const {
  std::vector<AnswerBody> messages;
  messages.emplace_back(std::move(message));
  return send_all(std::move(messages));
}

bool Channel::send_all(std::vector<AnswerBody> messages) const {
  auto hub = hub_.lock();
  // With the hub gone, the messages are dropped and false is returned.
  return hub && hub->send(*this, std::move(messages));
}

bool Channel::open() const {
  auto hub = hub_.lock();
  return hub && hub->is_open(*this);
}

// ---- ChannelHub ---------------------------------------------------------------------------------

std::shared_ptr<ChannelHub> ChannelHub::create(Post post, RunInPage run_in_page, SendBytes send_bytes,
                                               SendList send_list) {
  return std::shared_ptr<ChannelHub>(
      new ChannelHub(std::move(post), std::move(run_in_page), std::move(send_bytes), std::move(send_list)));
}

Channel ChannelHub::open(const std::string& webview, const Origin& origin, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(webview);
  if (it == pages_.end()) {
    it = pages_.emplace(webview, Page{}).first;
    // Pages and openings draw from the same counter, so within a hub no serial is handed out
    // twice.
    it->second.serial = next_serial_++;
  }
  Page& page = it->second;
  auto channel = page.channels.find(id);
  if (channel == page.channels.end()) {
    // A new opening starts at message index 0 with nothing stored.
    channel = page.channels.emplace(id, OpenChannel{origin, next_serial_++, 0, {}}).first;
  } else if (!same_origin(channel->second.origin, origin)) {
    // Another frame's page naming the same id does not get that channel: it gets one that is
    // never open, so its messages are dropped like those to a page that has gone.
    return Channel(weak_from_this(), webview, 0, id, 0);
  }
  // After page_changed or drop, a later open gets new serials, so handles made before it no longer
  // count as open.
  return Channel(weak_from_this(), webview, page.serial, id, channel->second.opening);
}

void ChannelHub::page_changed(std::string_view webview) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(webview);
  // Erasing the page drops its channels and their stored messages together.
  if (it != pages_.end()) pages_.erase(it);
}

bool ChannelHub::is_open(const Channel& channel) const {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(channel.webview_);
  if (it == pages_.end() || it->second.serial != channel.page_) return false;
  auto open = it->second.channels.find(channel.id_);
  // Both the page serial and the opening have to match, so a channel that was dropped and opened
  // again rejects the old handle.
  return open != it->second.channels.end() && open->second.opening == channel.opening_;
}

bool ChannelHub::send(const Channel& channel, std::vector<AnswerBody> messages) {
  // Answers held in a file travel from memory on this road.
  for (AnswerBody& message : messages) {
    auto held = in_memory(std::move(message));
    // Nothing is sent when any message fails, because no index has been taken yet.
    if (!held) return false;
    message = std::move(*held);
  }
  bool schedule = false;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const Bytes>>> direct;
  {
    // Indexes are given out under the lock, so a channel's messages are numbered in send order
    // even across threads.
    std::lock_guard lock(mutex_);
    auto it = pages_.find(channel.webview_);
    if (it == pages_.end() || it->second.serial != channel.page_) return false;
    Page& page = it->second;
    auto open = page.channels.find(channel.id_);
    if (open == page.channels.end() || open->second.opening != channel.opening_) return false;
    for (AnswerBody& message : messages) {
      std::uint64_t index = open->second.next_index++;
      // Bytes go around the announcements when the platform can hand them over; the page puts
      // each message in its place by its index whichever way it came.
      if (send_bytes_ && std::holds_alternative<Bytes>(message)) {
        direct.emplace_back(index, std::make_shared<const Bytes>(std::get<Bytes>(std::move(message))));
        continue;
      }
      // An entry reads "[id,index,value]" when the value fits inline, else "[id,index]" with the
      // message stored under that index: channel 7, index 2 and {"a":1} give [7,2,{"a":1}].
      std::string entry = "[" + number_text(channel.id_) + "," + number_text(index);
      std::string made;
      std::optional<std::string_view> text;
      if (const auto* json = std::get_if<nlohmann::json>(&message)) {
        made = page_json(*json);
        text = made;
      } else if (const auto* json_text = std::get_if<JsonText>(&message)) {
        text = std::string_view(reinterpret_cast<const char*>(json_text->text.data()), json_text->text.size());
      }
      // Bytes that cannot go directly have no text, so they are always stored.
      if (text && text->size() <= k_inline_channel_message) {
        entry += ",";
        entry += *text;
      } else {
        open->second.stored.emplace(index, std::move(message));
      }
      entry += "]";
      if (announce(page.pending, entry)) schedule = true;
    }
  }
  // The flush is posted after the lock is released.
  if (schedule) schedule_flush(channel.webview_);
  for (auto& [index, bytes] : direct) {
    std::weak_ptr<ChannelHub> weak = weak_from_this();
    // Each direct send runs later through post_ and keeps only a weak hub pointer and the numbers
    // that name its place.
    post_([weak, webview = channel.webview_, page = channel.page_, id = channel.id_, opening = channel.opening_, index,
           bytes] {
      auto hub = weak.lock();
      if (!hub) return;
      auto undelivered = [weak, webview, page, id, opening, index, bytes] {
        if (auto again = weak.lock()) again->store_for_fetch(webview, page, id, opening, index, *bytes);
      };
      // When the platform refuses, or later calls undelivered, the bytes are stored for fetching,
      // and store_for_fetch checks the page and the opening again.
      if (!hub->send_bytes_(webview, id, index, bytes, undelivered)) undelivered();
    });
  }
  return true;
}

void ChannelHub::store_for_fetch(const std::string& webview, std::uint64_t page_serial, std::uint64_t channel,
                                 std::uint64_t opening, std::uint64_t index, Bytes bytes) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(webview);
    if (it == pages_.end() || it->second.serial != page_serial) return;
    auto open = it->second.channels.find(channel);
    if (open == it->second.channels.end() || open->second.opening != opening) return;
    open->second.stored.emplace(index, std::move(bytes));
    // Announced without a value, so the page fetches it by its index.
    schedule = announce(it->second.pending, "[" + number_text(channel) + "," + number_text(index) + "]");
  }
  if (schedule) schedule_flush(webview);
}

void ChannelHub::schedule_flush(const std::string& webview) {
  std::weak_ptr<ChannelHub> weak = weak_from_this();
  post_([weak, webview] {
    if (auto hub = weak.lock()) hub->flush(webview);
  });
}

void ChannelHub::flush(const std::string& webview) {
  std::string list;
  {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(webview);
    if (it == pages_.end()) return;
    // The list is taken under the lock, so entries announced later start a new list and a new
    // flush.
    list = std::exchange(it->second.pending, {});
  }
  if (list.empty()) return;
  // The entries [7,0,1] and [7,1] become [[7,0,1],[7,1]].
  auto shared = std::make_shared<const std::string>("[" + list + "]");
  // A long list goes to the page as data where the platform can hand it over: a script of that
  // length costs the page more to compile than the list costs to read.
  if (send_list_ && shared->size() >= k_list_as_data_from) {
    std::weak_ptr<ChannelHub> weak = weak_from_this();
    auto undelivered = [weak, webview, shared] {
      if (auto hub = weak.lock()) hub->run_in_page_(webview, list_script(*shared));
    };
    // When send_list_ refuses, the script below runs now; when it takes the list but later calls
    // undelivered, the script runs then.
    if (send_list_(webview, shared, undelivered)) return;
  }
  run_in_page_(webview, list_script(*shared));
}

void ChannelHub::fetch(Invocation invocation) {
  auto id = required_channel_id(invocation, "channel");
  if (!id) return (void)invocation.reply.reject(id.error().message);
  auto index = required_u64(invocation, "index");
  if (!index) return (void)invocation.reply.reject(index.error().message);

  std::optional<AnswerBody> message;
  {
    std::lock_guard lock(mutex_);
    // Looked up by the calling page's own webview label, and only for the origin that opened the
    // channel.
    auto page = pages_.find(invocation.webview_label);
    if (page != pages_.end()) {
      auto channel = page->second.channels.find(*id);
      if (channel != page->second.channels.end() && same_origin(channel->second.origin, invocation.origin)) {
        auto stored = channel->second.stored.find(*index);
        if (stored != channel->second.stored.end()) {
          // A fetched message is removed, so fetching the same index again fails as unavailable.
          message = std::move(stored->second);
          channel->second.stored.erase(stored);
        }
      }
    }
  }
  if (!message) return (void)invocation.reply.reject(unknown_message().message);
  invocation.reply.send(Answer{true, std::move(*message)});
}

void ChannelHub::drop(Invocation invocation) {
  auto id = required_channel_id(invocation, "channel");
  if (!id) return (void)invocation.reply.reject(id.error().message);
  {
    std::lock_guard lock(mutex_);
    auto page = pages_.find(invocation.webview_label);
    if (page != pages_.end()) {
      auto channel = page->second.channels.find(*id);
      if (channel != page->second.channels.end() && same_origin(channel->second.origin, invocation.origin)) {
        // Erasing the channel also discards its stored messages, and handles to it stop counting
        // as open.
        page->second.channels.erase(channel);
      }
    }
  }
  // Whether or not it was open: giving up a channel twice is no error.
  invocation.reply.resolve(nullptr);
}

// Counts stored messages across all pages and channels.
std::size_t ChannelHub::stored_messages() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [label, page] : pages_) {
    for (const auto& [id, channel] : page.channels) count += channel.stored.size();
  }
  return count;
}

namespace {

// The answers of a batch's call: {id, ok, value|error} on the page's answer channel.
class ChannelAnswers final : public AnswerSink {
 public:
  ChannelAnswers(Channel channel, std::uint64_t call) : channel_(std::move(channel)), call_(call) {}

  void resolve(AnswerBody value) override { send(true, std::move(value)); }
  void reject(AnswerBody error) override { send(false, std::move(error)); }

 private:
  void send(bool ok, AnswerBody body) {
    // An answer held in a file travels from memory on this road; one that cannot be read fails
    // the call.
    auto held = in_memory(std::move(body));
    // An answer that cannot be read into memory becomes an error whose value is the failure's
    // message.
    ok = ok && held.has_value();
    body = held ? std::move(*held) : AnswerBody(nlohmann::json(held.error().message));
    std::string head = "{\"id\":" + number_text(call_) + ",\"ok\":" + (ok ? "true" : "false");
    std::vector<AnswerBody> messages;
    // A bytes answer goes as two messages, a head such as {"id":5,"ok":true,"bytes":true} and then
    // the bytes; one send_all gives them consecutive indexes.
    if (auto* bytes = std::get_if<Bytes>(&body)) {
      head += ",\"bytes\":true}";
      messages.emplace_back(JsonText{Bytes(head.begin(), head.end())});
      messages.emplace_back(std::move(*bytes));
      channel_.send_all(std::move(messages));
      return;
    }
    // Every other answer is a single message, such as {"id":5,"ok":false,"error":...}, with the
    // value spliced in as JSON text.
    head += ok ? ",\"value\":" : ",\"error\":";
    Bytes text(head.begin(), head.end());
    if (auto* json_text = std::get_if<JsonText>(&body)) {
      text.insert(text.end(), json_text->text.begin(), json_text->text.end());
    } else {
      std::string value = page_json(std::get<nlohmann::json>(body));
      text.insert(text.end(), value.begin(), value.end());
    }
    text.push_back('}');
    messages.emplace_back(JsonText{std::move(text)});
    channel_.send_all(std::move(messages));
  }

  Channel channel_;
  std::uint64_t call_;
};

}  // namespace

std::unique_ptr<AnswerSink> channel_answer_sink(Channel channel, std::uint64_t call) {
  return std::make_unique<ChannelAnswers>(std::move(channel), call);
}

// ---- arguments ----------------------------------------------------------------------------------

std::optional<std::uint64_t> parse_channel_text(std::string_view text) {
  if (!text.starts_with(k_channel_prefix)) return std::nullopt;
  std::string_view digits = text.substr(k_channel_prefix.size());
  // A leading zero is refused unless the digits are just "0", so each id has only one text; "007"
  // is refused.
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  return parse_page_id(digits);
}

Result<Channel> arg_channel(const Call& invocation, std::string_view key) {
  auto value = arg_value(invocation, key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& json = **value;
  std::optional<std::uint64_t> id;
  // A member that is not a string is refused as "expected a channel", as is text that does not
  // parse.
  if (json.is_string()) id = parse_channel_text(json.get_ref<const std::string&>());
  if (!id) return std::unexpected(invalid_args(invocation, key, "expected a channel"));
  if (!invocation.channels) return std::unexpected(invalid_args(invocation, key, "channels are not available here"));
  // The channel is opened under the caller's own webview and origin, so a page of another origin
  // naming the same id gets a channel that is never open.
  return invocation.channels->open(invocation.webview_label, invocation.origin, *id);
}

Result<std::optional<Channel>> optional_arg_channel(const Call& invocation, std::string_view key) {
  // A missing or null member gives nullopt; any other value has to be a valid channel text.
  if (arg_absent(invocation, key)) return std::nullopt;
  auto channel = arg_channel(invocation, key);
  if (!channel) return std::unexpected(channel.error());
  return std::optional<Channel>(std::move(*channel));
}

}  // namespace shell
