#include "shell/plugins/updater/updater_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "shell/core/app/app.h"
#include "shell/core/bridge/args.h"
#include "shell/plugins/updater/updater.h"

namespace shell::updater {

namespace {

// A whole number of milliseconds from 0 up; one beyond what a duration holds means no practical
// limit.
Result<std::optional<std::chrono::milliseconds>> timeout_arg(const Invocation& invocation) {
  auto value = optional_arg_u64(invocation, "timeout");
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  constexpr auto k_longest = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(**value, k_longest)));
}

Result<UpdaterOptions> check_options(const Invocation& invocation) {
  UpdaterOptions options;
  auto headers = optional_arg<std::vector<std::pair<std::string, std::string>>>(invocation, "headers");
  if (!headers) return std::unexpected(headers.error());
  if (*headers) options.request.headers = std::move(**headers);
  auto timeout = timeout_arg(invocation);
  if (!timeout) return std::unexpected(timeout.error());
  options.request.timeout = *timeout;
  auto proxy = optional_arg<std::string>(invocation, "proxy");
  if (!proxy) return std::unexpected(proxy.error());
  options.request.proxy = std::move(*proxy);
  auto target = optional_arg<std::string>(invocation, "target");
  if (!target) return std::unexpected(target.error());
  options.target = std::move(*target);
  auto downgrades = optional_arg<bool>(invocation, "allowDowngrades");
  if (!downgrades) return std::unexpected(downgrades.error());
  options.allow_downgrades = downgrades->value_or(false);
  return options;
}

Result<nlohmann::json> check(const Invocation& invocation) {
  auto options = check_options(invocation);
  if (!options) return std::unexpected(options.error());
  auto updater = build_updater(*invocation.app, std::move(*options));
  if (!updater) return std::unexpected(updater.error());
  auto found = updater->check();
  if (!found) return std::unexpected(found.error());
  if (!*found) return nlohmann::json(nullptr);

  auto record = std::make_shared<UpdateRecord>(std::move(**found));
  nlohmann::json answer = {
      {"currentVersion", record->current_version},
      {"version", record->version},
      {"date", record->date ? nlohmann::json(record->date->rfc3339) : nlohmann::json(nullptr)},
      {"body", record->body ? nlohmann::json(*record->body) : nlohmann::json(nullptr)},
      {"rawJson", record->raw_json},
  };
  answer["rid"] = invocation.resources->add(std::move(record));
  return answer;
}

}  // namespace

void check_command(Invocation invocation) {
  App& app = *invocation.app;
  // The release feed may take long to answer; the event loop does not wait for it.
  app.spawn([invocation = std::move(invocation)] { invocation.reply.respond(check(invocation)); });
}

}  // namespace shell::updater
