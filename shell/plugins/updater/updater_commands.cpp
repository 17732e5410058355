/*
 * Turns page-script calls into updater work, keeping update records and downloaded bytes in the
 * calling webview's resource table so that later calls name them by id. "check" builds an updater
 * from the page's options and stores the record it finds. "download" works on a copy of that
 * record carrying the page's request settings, and stores the verified bytes under a new id.
 * "install" needs both ids. Download progress reaches the page through a ProgressReport, which
 * sends "Started" once, before the first chunk or the finish. An installation that returns at all
 * is answered with an error, because a successful one ends the process.
 */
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

// What a page hears should an installation return instead of ending the process.
constexpr std::string_view k_installer_not_started = "the installation ended without starting the installer";

// A whole number of milliseconds from 0 up; one beyond what a duration holds means no practical
// limit.
Result<std::optional<std::chrono::milliseconds>> timeout_arg(const Call& call) {
  auto value = SHELL_TRY(optional_arg_u64(call, "timeout"));
  if (!value) return std::nullopt;
  // A value above the largest count a duration holds is clamped to that count. For example, 2^64−1
  // becomes milliseconds::max(), rather than turning negative when it is cast to int64.
  constexpr auto k_longest = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*value, k_longest)));
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Every argument is optional, and a missing "allowDowngrades" counts as false. An argument of the
// wrong type ends the command with its error through SHELL_TRY.
Result<UpdaterOptions> check_options(const Call& call) {
  UpdaterOptions options;
  if (auto headers = SHELL_TRY(optional_arg<Headers>(call, "headers"))) options.request.headers = std::move(*headers);
  options.request.timeout = SHELL_TRY(timeout_arg(call));
  options.request.proxy = SHELL_TRY(optional_arg<std::string>(call, "proxy"));
  options.target = SHELL_TRY(optional_arg<std::string>(call, "target"));
  options.allow_downgrades = SHELL_TRY(optional_arg<bool>(call, "allowDowngrades")).value_or(false);
  return options;
}

// The record under `key` with the request settings the page gives for its download: "headers"
// added after the record's own, "timeout" in place of the record's.
Result<UpdateRecord> record_for_download(const Call& call, std::string_view key) {
  auto rid = SHELL_TRY(arg_u32(call, key));
  // The stored record is copied, so the page's headers never pile up in the table. A second
  // download with other headers starts again from the record's own headers.
  UpdateRecord copy = *SHELL_TRY(call.resources->get<UpdateRecord>(rid));
  if (auto headers = SHELL_TRY(optional_arg<Headers>(call, "headers"))) {
    for (auto& header : *headers) copy.request.headers.push_back(std::move(header));
  }
  // Without a "timeout" argument, the record's own timeout is kept.
  if (auto timeout = SHELL_TRY(timeout_arg(call))) copy.request.timeout = timeout;
  return copy;
}

// Progress messages for the page's channel.
struct ProgressReport {
  Channel channel;
  bool started = false;

  // The lambda captures this, so the ProgressReport must outlive the download. That holds because
  // each command keeps it as a local until the download call returns.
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
  // Only the first call sends anything. contentLength is null when the total is unknown, or when
  // the download finishes before any chunk arrives.
  void start(std::optional<std::uint64_t> total) {
    if (started) return;
    started = true;
    channel.send_json({{"event", "Started"},
                       {"data", {{"contentLength", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}}}});
  }
};

}  // namespace

namespace commands {

Result<nlohmann::json> check(const Call& call, App& app) {
  auto options = SHELL_TRY(check_options(call));
  auto updater = SHELL_TRY(build_updater(app, std::move(options)));
  auto found = SHELL_TRY(updater.check());
  if (!found) return nlohmann::json(nullptr);

  auto record = std::make_shared<UpdateRecord>(std::move(*found));
  nlohmann::json answer = {
      {"currentVersion", record->current_version},
      {"version", record->version},
      {"date", record->date ? nlohmann::json(record->date->rfc3339) : nlohmann::json(nullptr)},
      {"body", record->body ? nlohmann::json(*record->body) : nlohmann::json(nullptr)},
      {"rawJson", record->raw_json},
  };
  // The record is moved into the table only after the answer's fields have been read from it. The
  // id is then added to the answer as "rid".
  answer["rid"] = call.resources->add(std::move(record));
  return answer;
}

Result<ResourceId> download(const Call& call) {
  auto record = SHELL_TRY(record_for_download(call, "rid"));
  auto channel = SHELL_TRY(arg_channel(call, "onEvent"));
  ProgressReport report{channel};
  auto bytes = SHELL_TRY(updater::download(record, report.on_chunk(), report.on_finish()));
  // "install" later takes this id as "bytesRid".
  return call.resources->add(std::make_shared<DownloadedPackage>(DownloadedPackage{std::move(bytes)}));
}

Result<void> install(const Call& call) {
  auto update_rid = SHELL_TRY(arg_u32(call, "updateRid"));
  auto bytes_rid = SHELL_TRY(arg_u32(call, "bytesRid"));
  auto record = SHELL_TRY(call.resources->get<UpdateRecord>(update_rid));
  auto package = SHELL_TRY(call.resources->get<DownloadedPackage>(bytes_rid));
  SHELL_TRY(updater::install(*record, package->bytes));
  // Reached only when install returned without an error; success would have ended the process, so
  // returning is reported as a failure.
  return fail(std::string(k_installer_not_started));
}

Result<void> download_and_install(const Call& call) {
  auto record = SHELL_TRY(record_for_download(call, "rid"));
  auto channel = SHELL_TRY(arg_channel(call, "onEvent"));
  ProgressReport report{channel};
  SHELL_TRY(updater::download_and_install(record, report.on_chunk(), report.on_finish()));
  return fail(std::string(k_installer_not_started));
}

}  // namespace commands

}  // namespace shell::updater
