/*
 * Reads the updater's JSON entry into an UpdaterConfig through plugin_config helpers. These look
 * members up under a camelCase name and, where one is listed, a kebab-case name. The first problem
 * found is returned as the error. Install-mode names come from one table, used both to read a mode
 * and to name it. The https rule for endpoints is applied once every member has been read.
 */
#include "shell/plugins/updater/updater_config.h"

#include <array>
#include <utility>

#include "shell/core/app/plugin_config.h"

namespace shell::updater {

namespace {

namespace pc = plugin_config;

// Both lookups walk this table, so each name and each mode must appear in it only once.
constexpr std::array<std::pair<std::string_view, InstallMode>, 3> k_install_modes{{
    {"basicUi", InstallMode::basic_ui},
    {"quiet", InstallMode::quiet},
    {"passive", InstallMode::passive},
}};

// The match is exact and case-sensitive: "Quiet" fails with the unknown-variant message.
Result<InstallMode> read_install_mode(const nlohmann::json& value, std::string_view where) {
  auto text = pc::read_string(value, where);
  if (!text) return std::unexpected(text.error());
  for (const auto& [name, mode] : k_install_modes) {
    if (*text == name) return mode;
  }
  return fail("unknown variant `" + *text + "` for `" + std::string(where) +
              "`, expected one of `basicUi`, `quiet`, `passive`");
}

Result<WindowsConfig> read_windows(const nlohmann::json& value) {
  if (auto object = pc::expect_object(value, "windows"); !object) return std::unexpected(object.error());
  WindowsConfig windows;
  // A null pointer from member means the key is absent, and the default passive mode stays.
  auto mode = pc::member(value, {"installMode", "install-mode"});
  if (!mode) return std::unexpected(mode.error());
  if (*mode != nullptr) {
    auto read = read_install_mode(**mode, "windows.installMode");
    if (!read) return std::unexpected(read.error());
    windows.install_mode = *read;
  }
  auto args = pc::member(value, {"installerArgs", "installer-args"});
  if (!args) return std::unexpected(args.error());
  if (*args != nullptr) {
    auto read = pc::read_string_list(**args, "windows.installerArgs");
    if (!read) return std::unexpected(read.error());
    windows.installer_args = std::move(*read);
  }
  return windows;
}

}  // namespace

std::string_view install_mode_name(InstallMode mode) {
  for (const auto& [name, known] : k_install_modes) {
    if (known == mode) return name;
  }
  // Reached only for a value outside the three enumerators listed in the table.
  return "passive";
}

Result<UpdaterConfig> UpdaterConfig::parse(const nlohmann::json* entry) {
  // A missing or null entry is reported as a missing "pubkey", because that is the only required
  // member.
  if (entry == nullptr || entry->is_null()) return std::unexpected(pc::missing_field("pubkey"));
  if (auto object = pc::expect_object(*entry, ""); !object) return std::unexpected(object.error());

  UpdaterConfig config;

  auto endpoints = pc::member(*entry, {"endpoints"});
  if (!endpoints) return std::unexpected(endpoints.error());
  if (*endpoints != nullptr) {
    auto texts = pc::read_string_list(**endpoints, "endpoints");
    if (!texts) return std::unexpected(texts.error());
    // The error names the index of the bad text: a failure on the second entry reads
    // "endpoints[1]".
    for (std::size_t i = 0; i < texts->size(); ++i) {
      auto url = Url::parse((*texts)[i]);
      if (!url) {
        return fail("invalid value for `endpoints[" + std::to_string(i) + "]`: " + url.error().message);
      }
      config.endpoints.push_back(std::move(*url));
    }
  }

  auto pubkey = pc::member(*entry, {"pubkey"});
  if (!pubkey) return std::unexpected(pubkey.error());
  if (*pubkey == nullptr) return std::unexpected(pc::missing_field("pubkey"));
  auto key = pc::read_string(**pubkey, "pubkey");
  if (!key) return std::unexpected(key.error());
  config.pubkey = std::move(*key);

  auto insecure = pc::member(*entry, {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"});
  if (!insecure) return std::unexpected(insecure.error());
  if (*insecure != nullptr) {
    auto flag = pc::read_bool(**insecure, "dangerousInsecureTransportProtocol");
    if (!flag) return std::unexpected(flag.error());
    config.dangerous_insecure_transport_protocol = *flag;
  }

  auto windows = pc::member(*entry, {"windows"});
  if (!windows) return std::unexpected(windows.error());
  // A "windows" member that is JSON null counts as absent, so config.windows stays empty and the
  // defaults apply.
  if (*windows != nullptr && !(*windows)->is_null()) {
    auto read = read_windows(**windows);
    if (!read) return std::unexpected(read.error());
    config.windows = std::move(*read);
  }

  // With the flag set, any scheme is accepted. An empty endpoint list passes here; building an
  // updater refuses it instead.
  if (!config.dangerous_insecure_transport_protocol) {
    for (const Url& endpoint : config.endpoints) {
      if (endpoint.scheme != "https") return fail(std::string(k_insecure_endpoint_message));
    }
  }
  return config;
}

}  // namespace shell::updater
