#include "shell/core/bridge/transport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "shell/core/base/ascii.h"
#include "shell/core/base/percent.h"
#include "shell/core/base/url.h"
#include "shell/core/bridge/channel.h"
#include "shell/core/bridge/json_text.h"
#include "shell/core/bridge/page_id.h"

namespace shell {

namespace {

// The code unit of a \\uXXXX escape starting at `at` (the backslash); -1 when it is none.
long escaped_unit(const Bytes& text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hex_digit_value(static_cast<char>(text[i]));
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// A page's JSON.stringify writes a string's lone surrogate as an escape (\\ud800), which the
// JSON parser refuses; the argument is kept with U+FFFD in its place, as the engine does for the
// same string sent as text. The replacement escape has the same length, so the text changes in
// place. Only escapes inside strings are touched; a well-formed pair stays as it is.
void replace_lone_surrogates(Bytes& text) {
  static constexpr std::string_view k_replacement = "\\ufffd";
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint8_t c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    long unit = escaped_unit(text, i);
    if (unit < 0) {
      ++i;  // any other escape: its second character is never a quote that ends the string
      continue;
    }
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      long next = escaped_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a pair: both escapes stay
        continue;
      }
    }
    if (high || low) std::copy(k_replacement.begin(), k_replacement.end(), text.begin() + static_cast<long>(i));
    i += 5;
  }
}

// The page-side bridge sends a string argument as text and everything else as raw bytes.
bool holds_json(std::optional<std::string_view> content_type) {
  return content_type && content_type->starts_with("text/plain");
}

// Every answer names the caller's origin, so that the engine hands it to the page that asked.
BridgeAnswer answer_to(const std::string& origin, int status, std::string content_type, Bytes body) {
  BridgeAnswer answer{
      .status = status, .content_type = std::move(content_type), .headers = {}, .body = std::move(body)};
  if (!origin.empty()) answer.headers.push_back({"Access-Control-Allow-Origin", origin});
  return answer;
}

BridgeAnswer answer_to(const std::string& origin, Answer answer) {
  int status = answer.ok ? 200 : 400;
  if (auto* bytes = std::get_if<Bytes>(&answer.body)) {
    return answer_to(origin, status, "application/octet-stream", std::move(*bytes));
  }
  if (auto* json_text = std::get_if<JsonText>(&answer.body)) {
    return answer_to(origin, status, "application/json", std::move(json_text->text));
  }
  if (auto* file = std::get_if<FileBytes>(&answer.body)) {
    BridgeAnswer held = answer_to(origin, status, "application/octet-stream", {});
    held.file = std::move(*file);
    return held;
  }
  if (auto* json_file = std::get_if<JsonTextFile>(&answer.body)) {
    BridgeAnswer held = answer_to(origin, status, "application/json", {});
    held.file = std::move(json_file->file);
    return held;
  }
  std::string text = page_json(std::get<nlohmann::json>(answer.body));
  return answer_to(origin, status, "application/json", Bytes(text.begin(), text.end()));
}

// "X-Pelsor-Arg-Options: %7B%7D" gives {"options", "{}"}: the name after the prefix in lower
// case (engines may change a header name's case), the value percent-decoded.
Result<std::pair<std::string, std::string>> arg_header(std::string_view name, std::string_view value) {
  if (name.size() <= k_arg_header_prefix.size() ||
      !ascii_iequals(name.substr(0, k_arg_header_prefix.size()), k_arg_header_prefix)) {
    return fail("invalid argument header `" + std::string(name) + "`");
  }
  std::string key;
  for (char c : name.substr(k_arg_header_prefix.size())) key.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  auto text = percent_decode(value);
  if (!text) return fail("invalid argument header `" + std::string(name) + "`");
  return std::pair{std::move(key), std::move(*text)};
}

// A refusal that the transport itself decides, before the core sees the request.
BridgeAnswer refusal(const std::string& origin, std::string message) {
  return answer_to(origin, Answer{false, nlohmann::json(std::move(message))});
}

std::optional<std::uint64_t> page_id(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  auto id = value.get<std::uint64_t>();
  if (id > k_max_page_id) return std::nullopt;
  return id;
}

// How much of a request's body the command it names may have.
std::size_t body_limit(std::string_view command) {
  if (command == k_batch_command) return k_max_batch_body;
  if (command == k_channel_fetch_command || command == k_channel_drop_command) return k_max_channel_command_body;
  return static_cast<std::size_t>(-1);
}

// The answers of a request's command, carried back to the page that asked: every answer names the
// caller's origin.
class ResponseAnswers final : public AnswerSink {
 public:
  ResponseAnswers(std::string origin, std::unique_ptr<BridgeResponder> responder)
      : origin_(std::move(origin)), responder_(std::move(responder)) {}

  void resolve(AnswerBody value) override { responder_->respond(answer_to(origin_, Answer{true, std::move(value)})); }
  void reject(AnswerBody error) override { responder_->respond(answer_to(origin_, Answer{false, std::move(error)})); }

 private:
  std::string origin_;
  std::unique_ptr<BridgeResponder> responder_;
};

// Turns a body, once read, into arguments: raw bytes are handed over as they are; JSON text is
// parsed, on the loop when it is short and by the receiver's worker when it is long.
class BodyParser final : public BodyReceiver {
 public:
  BodyParser(std::optional<std::string> content_type, std::unique_ptr<ArgumentsReceiver> receiver)
      : content_type_(std::move(content_type)), receiver_(std::move(receiver)) {}

  void body_read(Result<Bytes> body) override {
    if (!body) return receiver_->arguments_read(std::unexpected(std::move(body.error())));
    if (!holds_json(content_type_) || body->size() <= k_max_body_decoded_on_loop) {
      return receiver_->arguments_read(payload_from_body(content_type_, std::move(*body)));
    }
    receiver_->parse_off_loop([content_type = content_type_, body = std::move(*body)]() mutable {
      return payload_from_body(content_type, std::move(body));
    });
  }

  // Raw bytes stay in their file; text is read from it, off the loop, and parsed.
  void body_in_file(FileBytes body) override {
    if (!holds_json(content_type_)) return receiver_->arguments_read(Payload(std::move(body)));
    receiver_->parse_off_loop([content_type = content_type_, body = std::move(body)]() -> Result<Payload> {
      auto bytes = read_bytes(body);
      if (!bytes) return fail("failed to read the command's body: " + bytes.error().message);
      return payload_from_body(content_type, std::move(*bytes));
    });
  }

 private:
  std::optional<std::string> content_type_;
  std::unique_ptr<ArgumentsReceiver> receiver_;
};

// A request's arguments: its body, read (at most `limit` bytes) only when the core asks, once it
// has admitted the command.
class RequestArguments final : public ArgumentSource {
 public:
  RequestArguments(std::unique_ptr<BodySource> body, std::optional<std::string> content_type, std::size_t limit)
      : body_(std::move(body)), content_type_(std::move(content_type)), limit_(limit) {}

  void read(std::unique_ptr<ArgumentsReceiver> receiver) override {
    body_->read(limit_, std::make_unique<BodyParser>(std::move(content_type_), std::move(receiver)));
  }

 private:
  std::unique_ptr<BodySource> body_;
  std::optional<std::string> content_type_;
  std::size_t limit_;
};

}  // namespace

std::string arguments_too_large(std::size_t limit) {
  return "the command's arguments are larger than " + std::to_string(limit) + " bytes";
}

std::span<std::uint8_t> BodyCollector::room_at_end(std::size_t most) {
  // Room the buffer has already comes first; else the room grows with the body, so that a small
  // body gets a small buffer.
  const std::size_t free = body_.capacity() - filled_;
  std::size_t wanted = free >= k_least_room ? free : std::max(filled_, k_first_room);
  wanted = std::min({wanted, most, room() + 1});
  const std::size_t end = filled_ + wanted;
  if (end > body_.capacity() && end > k_body_from_spare) {
    Bytes spare = spare_request_bodies().take();
    if (spare.capacity() >= end) {
      spare.assign(body_.begin(), body_.begin() + static_cast<std::ptrdiff_t>(filled_));
      body_.swap(spare);
    } else {
      spare_request_bodies().give_back(std::move(spare));
    }
  }
  if (body_.size() < end) body_.resize(end);
  return {body_.data() + filled_, wanted};
}

Result<void> BodyCollector::commit(std::size_t used) {
  if (used > room()) return fail(arguments_too_large(limit_));
  filled_ += used;
  return {};
}

Bytes BodyCollector::take() {
  body_.resize(filled_);
  filled_ = 0;
  return std::move(body_);
}

SpareBuffer& spare_request_bodies() {
  // Never destroyed: a worker may still parse a body while the program exits.
  static auto* kept = new SpareBuffer(k_kept_body_buffer);
  return *kept;
}

const std::string& bridge_mark() {
  static const std::string mark = [] {
    std::random_device source;
    std::string text;
    for (int i = 0; i < 4; ++i) {
      char part[9];
      std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
      text += part;
    }
    return text;
  }();
  return mark;
}

std::optional<CommandRequest> serve_bridge_request(BridgeRequest request, std::unique_ptr<BridgeResponder> responder,
                                                   const BridgeAdmission* host) {
  auto refuse = [&](const std::string& origin, std::string message) -> std::optional<CommandRequest> {
    responder->respond(refusal(origin, std::move(message)));
    return std::nullopt;
  };
  // Without an Origin the caller is unknown, and nothing is done for it.
  if (!request.origin) return refuse("", "the request carries no Origin");
  std::string origin = std::move(*request.origin);
  if (request.path == k_bridge_admission_path && ascii_iequals(request.method, "GET")) {
    // Asked once for every new document: the answer must not be kept and given to a later one.
    const bool yes = host && request.caller && host->bridge_admitted(*request.caller, origin_from_header(origin));
    Bytes body = yes ? Bytes(k_bridge_admitted.begin(), k_bridge_admitted.end()) : Bytes{};
    BridgeAnswer answer = answer_to(origin, yes ? 200 : 403, "text/plain", std::move(body));
    answer.headers.push_back({"Cache-Control", "no-store"});
    responder->respond(std::move(answer));
    return std::nullopt;
  }
  if (ascii_iequals(request.method, "OPTIONS")) {
    // A preflight runs nothing; it only tells the engine what the real request may carry.
    responder->respond(answer_to(origin, 204, "text/plain", {}));
    return std::nullopt;
  }
  if (!ascii_iequals(request.method, "POST")) return refuse(origin, "commands are sent with POST");
  if (request.mark != bridge_mark()) return refuse(origin, "the request was not sent by the shell's bridge");
  // Pages in windows the program keeps no reference to (allowed pop-ups) have no label to check.
  if (!request.caller) return refuse(origin, "the calling page is not in a window of the application");
  auto command = command_from_path(request.path);
  if (!command) return refuse(origin, command.error().message);
  // A batch's calls answer on a channel, and channels reach only the page shown in the webview: a
  // batch or a channel command from any other frame is refused before its body is read.
  if (request.page_origin != origin) {
    if (*command == k_batch_command) return refuse(origin, std::string(k_batch_not_from_page));
    if (*command == k_channel_fetch_command || *command == k_channel_drop_command) {
      return refuse(origin, std::string(k_channel_not_from_page));
    }
  }
  if (!host) return refuse(origin, "the application is not ready");

  std::optional<CommandRequest::BatchPlace> place;
  if (*command == k_batch_command && request.batch_place) {
    place = batch_place(*request.batch_place);
    if (!place) return refuse(origin, std::string(k_invalid_batch_place));
  }

  std::map<std::string, std::string, std::less<>> arg_headers;
  for (auto& [name, value] : request.arg_headers) {
    auto decoded = arg_header(name, value);
    if (!decoded) return refuse(origin, decoded.error().message);
    arg_headers.insert_or_assign(std::move(decoded->first), std::move(decoded->second));
  }

  // The core reads the body only after the access check admitted the command.
  const std::size_t limit = body_limit(*command);
  std::unique_ptr<ArgumentSource> arguments =
      request.body ? std::make_unique<RequestArguments>(std::move(request.body), std::move(request.content_type), limit)
                   : arguments_at_hand(payload_from_body(request.content_type, {}));
  std::string label = std::move(*request.caller);
  return CommandRequest{
      .command = std::move(*command),
      .window_label = label,
      .webview_label = label,
      .origin = origin_from_header(origin),
      .arguments = std::move(arguments),
      .answers = std::make_unique<ResponseAnswers>(std::move(origin), std::move(responder)),
      .headers = std::move(arg_headers),
      .batch_place = place,
  };
}

std::optional<CommandRequest::BatchPlace> batch_place(std::string_view header) {
  const std::size_t colon = header.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto channel = parse_page_id(header.substr(0, colon));
  auto number = parse_page_id(header.substr(colon + 1));
  if (!channel || !number || *channel == 0 || *number == 0) return std::nullopt;
  return CommandRequest::BatchPlace{.channel = *channel, .number = *number};
}

std::optional<std::uint64_t> answer_token(std::string_view header) {
  auto token = parse_page_id(header);
  if (token == 0) return std::nullopt;
  return token;
}

std::optional<std::string> origin_of_page(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  std::string origin = parsed->scheme;
  origin += "://";
  const bool bare_ipv6 = parsed->host.find(':') != std::string::npos && !parsed->host.starts_with('[');
  if (bare_ipv6) origin += '[';
  origin += parsed->host;
  if (bare_ipv6) origin += ']';
  const bool default_port =
      (parsed->scheme == "http" && parsed->port == 80) || (parsed->scheme == "https" && parsed->port == 443);
  if (parsed->port && !default_port) {
    origin += ':';
    origin += std::to_string(*parsed->port);
  }
  return origin;
}

Result<BatchBody> parse_batch_body(Bytes body) {
  replace_lone_surrogates(body);
  auto json = parse_json_text(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!json) return fail("invalid batch of commands");
  return parse_batch(std::move(*json));
}

Result<BatchBody> parse_batch(nlohmann::json json) {
  static constexpr std::string_view k_invalid_batch = "invalid batch of commands";
  static constexpr std::string_view k_invalid_entry = "invalid entry in a batch of commands";
  if (!json.is_object()) return fail(std::string(k_invalid_batch));
  auto channel = json.find("channel");
  auto calls = json.find("calls");
  std::optional<std::uint64_t> channel_id = channel == json.end() ? std::nullopt : page_id(*channel);
  if (!channel_id || *channel_id == 0 || calls == json.end() || !calls->is_array()) {
    return fail(std::string(k_invalid_batch));
  }
  if (calls->size() > k_max_batch_calls) {
    return fail("a batch holds at most " + std::to_string(k_max_batch_calls) + " calls");
  }
  BatchBody batch{.channel = *channel_id, .calls = {}};
  for (nlohmann::json& entry : *calls) {
    if (!entry.is_array() || entry.empty()) continue;
    auto id = page_id(entry[0]);
    if (!id) continue;
    BatchCall call{
        .id = *id, .command = fail(std::string(k_invalid_entry)), .args = fail(std::string(k_invalid_entry))};
    if (entry.size() == 3 && entry[1].is_string()) {
      call.command = std::move(entry[1].get_ref<std::string&>());
    }
    if (entry.size() == 3 && entry[2].is_string()) {
      const auto& text = entry[2].get_ref<const std::string&>();
      call.args = payload_from_body("text/plain", Bytes(text.begin(), text.end()));
    } else if (entry.size() == 3 && (entry[2].is_object() || entry[2].is_array())) {
      // Parsed with the batch already, lone surrogates replaced as in a text of its own.
      call.args = Payload(std::move(entry[2]));
    }
    batch.calls.push_back(std::move(call));
  }
  return batch;
}

CommandRequest batch_request(BatchCall call, std::unique_ptr<AnswerSink> answers, const std::string& label,
                             const Origin& origin) {
  const bool named = call.command.has_value();
  return CommandRequest{
      .command = named ? std::move(*call.command) : std::string(),
      .window_label = label,
      .webview_label = label,
      .origin = origin,
      .arguments = arguments_at_hand(std::move(call.args)),
      .answers = std::move(answers),
      .headers = {},
      .in_batch = true,
      .refusal = named ? std::nullopt : std::optional<std::string>(std::move(call.command.error().message)),
  };
}

Origin origin_from_header(std::string_view header) {
  std::string own = std::string(k_app_scheme) + "://localhost";
  if (header == own) return Origin::local();
  return Origin::remote(std::string(header));
}

Result<std::string> command_from_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  auto command = percent_decode(path);
  if (!command) return fail("invalid command path `" + std::string(path) + "`");
  // An empty name goes on like any other: the command handler answers that no command has it.
  return std::move(*command);
}

Result<Payload> payload_from_body(std::optional<std::string_view> content_type, Bytes body) {
  if (!holds_json(content_type)) return Payload(std::move(body));
  if (body.empty()) return Payload(nlohmann::json::object());
  replace_lone_surrogates(body);
  // Handlers copy and print their arguments; a page must not make them run out of stack.
  auto json = parse_json_text(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (body.capacity() > k_body_from_spare) spare_request_bodies().give_back(std::move(body));
  if (!json) return fail("invalid JSON in the command's arguments: " + json.error().message);
  return Payload(std::move(*json));
}

}  // namespace shell
