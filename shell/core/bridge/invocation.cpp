/*
 * Carries a command's answer back to the page and splits plug-in command names. Reply copies share
 * one Channel whose atomic flag lets only the first answer through, and the last copy's destructor
 * rejects a command left unanswered.
 */
#include "shell/core/bridge/invocation.h"

namespace shell {

namespace {

constexpr std::string_view k_plugin_prefix = "plugin:";

}  // namespace

std::string page_json(const nlohmann::json& value) {
  // Writes compact text with non-ASCII left unescaped, and replaces invalid UTF-8 rather than
  // throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

FileResult<AnswerBody> in_memory(AnswerBody body) {
  // A failed file read passes its error on; bodies not held in files come back unchanged.
  if (const auto* file = std::get_if<FileBytes>(&body)) {
    auto bytes = read_bytes(*file);
    if (!bytes) return std::unexpected(bytes.error());
    return AnswerBody(std::move(*bytes));
  }
  if (const auto* json_file = std::get_if<JsonTextFile>(&body)) {
    auto text = read_bytes(json_file->file);
    if (!text) return std::unexpected(text.error());
    return AnswerBody(JsonText{std::move(*text)});
  }
  return body;
}

Reply::Channel::~Channel() {
  if (sink && !answered.exchange(true)) sink->reject(nlohmann::json(std::string(k_unanswered_command)));
}

Reply::Reply(std::unique_ptr<AnswerSink> sink) : channel_(std::make_shared<Channel>()) {
  channel_->sink = std::move(sink);
}

bool Reply::send(Answer answer) const {
  // The exchange claims the answer before delivering it, so only one of two racing threads reaches
  // the sink; with no sink the answer still counts as given.
  if (!channel_ || channel_->answered.exchange(true)) return false;
  if (!channel_->sink) return true;
  if (answer.ok) {
    channel_->sink->resolve(std::move(answer.body));
  } else {
    channel_->sink->reject(std::move(answer.body));
  }
  return true;
}

bool Reply::respond(const Result<void>& result) const {
  if (result) return resolve(nullptr);
  return reject(result.error().message);
}

bool Reply::respond(Result<nlohmann::json> result) const {
  if (result) return resolve(std::move(*result));
  return reject(std::move(result.error().message));
}

bool Reply::answered() const { return channel_ && channel_->answered.load(); }

std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  if (!name.starts_with(k_plugin_prefix)) return std::nullopt;
  name.remove_prefix(k_plugin_prefix.size());
  std::size_t bar = name.find('|');
  // "plugin:sql|execute" gives "sql" and "execute"; "plugin:sql" gives "sql" and an empty command.
  if (bar == std::string_view::npos) return PluginCommand{name, {}};
  return PluginCommand{name.substr(0, bar), name.substr(bar + 1)};
}

std::string_view Call::command_name() const {
  if (auto split = split_plugin_command(command)) return split->command;
  return command;
}

}  // namespace shell
