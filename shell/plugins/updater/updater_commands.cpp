#include "shell/plugins/updater/updater_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "shell/core/app/app.h"
#include "shell/core/bridge/args.h"
#include "shell/core/bridge/channel.h"
#include "shell/plugins/updater/download.h"
#include "shell/plugins/updater/install.h"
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

// The record under `key` with the request settings the page gives for its download: "headers"
// added after the record's own, "timeout" in place of the record's.
Result<UpdateRecord> record_for_download(const Invocation& invocation, std::string_view key) {
  auto rid = arg_u32(invocation, key);
  if (!rid) return std::unexpected(rid.error());
  auto record = invocation.resources->get<UpdateRecord>(*rid);
  if (!record) return std::unexpected(record.error());
  UpdateRecord copy = **record;
  auto headers = optional_arg<std::vector<std::pair<std::string, std::string>>>(invocation, "headers");
  if (!headers) return std::unexpected(headers.error());
  if (*headers) {
    for (auto& header : **headers) copy.request.headers.push_back(std::move(header));
  }
  auto timeout = timeout_arg(invocation);
  if (!timeout) return std::unexpected(timeout.error());
  if (*timeout) copy.request.timeout = *timeout;
  return copy;
}

// Progress messages for the page's channel.
struct ProgressReport {
  Channel channel;
  bool started = false;

  OnChunk on_chunk() {
    return [this](std::size_t length, std::optional<std::uint64_t> total) {
      start(total);
      channel.send_json({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
    };
  }
  OnFinish on_finish() {
    return [this] {
      start(std::nullopt);
      channel.send_json({{"event", "Finished"}});
    };
  }
  void start(std::optional<std::uint64_t> total) {
    if (started) return;
    started = true;
    channel.send_json({{"event", "Started"},
                       {"data", {{"contentLength", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}}}});
  }
};

Result<nlohmann::json> download_package(const Invocation& invocation) {
  auto record = record_for_download(invocation, "rid");
  if (!record) return std::unexpected(record.error());
  auto channel = arg_channel(invocation, "onEvent");
  if (!channel) return std::unexpected(channel.error());
  ProgressReport report{*channel};
  auto bytes = download(*record, report.on_chunk(), report.on_finish());
  if (!bytes) return std::unexpected(bytes.error());
  auto package = std::make_shared<DownloadedPackage>(DownloadedPackage{std::move(*bytes)});
  return nlohmann::json(invocation.resources->add(std::move(package)));
}

// Returns only with an error: a successful installation ends the process.
Error install_package(const Invocation& invocation) {
  auto update_rid = arg_u32(invocation, "updateRid");
  if (!update_rid) return update_rid.error();
  auto bytes_rid = arg_u32(invocation, "bytesRid");
  if (!bytes_rid) return bytes_rid.error();
  auto record = invocation.resources->get<UpdateRecord>(*update_rid);
  if (!record) return record.error();
  auto package = invocation.resources->get<DownloadedPackage>(*bytes_rid);
  if (!package) return package.error();
  auto installed = install(**record, (*package)->bytes);
  return installed ? Error{"the installation ended without starting the installer"} : installed.error();
}

Error download_and_install_package(const Invocation& invocation) {
  auto record = record_for_download(invocation, "rid");
  if (!record) return record.error();
  auto channel = arg_channel(invocation, "onEvent");
  if (!channel) return channel.error();
  ProgressReport report{*channel};
  auto installed = download_and_install(*record, report.on_chunk(), report.on_finish());
  return installed ? Error{"the installation ended without starting the installer"} : installed.error();
}

}  // namespace

void download_command(Invocation invocation) {
  App& app = *invocation.app;
  app.spawn([invocation = std::move(invocation)] { invocation.reply.respond(download_package(invocation)); });
}

void install_command(Invocation invocation) {
  App& app = *invocation.app;
  app.spawn([invocation = std::move(invocation)] { invocation.reply.reject(install_package(invocation).message); });
}

void download_and_install_command(Invocation invocation) {
  App& app = *invocation.app;
  app.spawn([invocation = std::move(invocation)] {
    invocation.reply.reject(download_and_install_package(invocation).message);
  });
}

void check_command(Invocation invocation) {
  App& app = *invocation.app;
  // The release feed may take long to answer; the event loop does not wait for it.
  app.spawn([invocation = std::move(invocation)] { invocation.reply.respond(check(invocation)); });
}

}  // namespace shell::updater
