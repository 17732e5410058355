/*
 * Assembles the application's runtime context from built-in values: the capability, the security,
 * app, build and bundle settings, the plug-in configuration, the embedded assets, the package info
 * and the access authority. Each step that can fail is passed through expect_ok with the
 * construction site: building the capability, parsing the dev URL and the version, and loading the
 * access tables. A failure therefore stops construction instead of returning an error.
 */
#include "src/context/create_context.h"

#include <utility>

#include "context/build_settings.h"
#include "shell/core/base/panic.h"
#include "src/context/access_tables.h"
#include "src/context/capability.h"
#include "src/context/embedded_assets.h"

namespace pelsor {

// The 32 × 32 window icon, decoded from icons/32x32.png when the program is built.
extern const std::uint32_t k_window_icon_width;
extern const std::uint32_t k_window_icon_height;
// 32 × 32 pixels at 4 bytes each (RGBA) is 4096 bytes.
extern const std::uint8_t k_window_icon_rgba[4096];

namespace {

using shell::Json;

constexpr std::string_view k_description = "Vantreck Pelsor desktop app";
constexpr std::string_view k_package_name = "vantreck-pelsor";
constexpr std::string_view k_frontend_dist = "../web/dist";

shell::PluginConfig plugin_config() {
  shell::PluginConfig plugins;
  plugins.emplace("os", Json::object({{"all", true}}));
  // The deep-link plug-in gets one desktop scheme, and the updater gets its endpoint and public
  // key from the build settings.
  plugins.emplace("deep-link", Json::object({{"desktop", Json::object({{"schemes", Json::array({"trecvant"})}})}}));
  plugins.emplace("updater", Json::object({{"active", true},
                                           {"endpoints", Json::array({std::string(build_settings::k_update_endpoint)})},
                                           {"pubkey", std::string(build_settings::k_update_pubkey)}}));
  plugins.emplace("shell", Json::object({{"open", true}}));
  plugins.emplace("sql", Json::object({{"all", true}, {"open", true}}));
  return plugins;
}

}  // namespace

BuiltinTexts BuiltinTexts::standard() {
  // Static, so the URL text is built once per run and outlives every call that refers to it.
  static const std::string dev_url = "https://" + std::string(build_settings::k_dev_server_host) + ":3001/";
  return BuiltinTexts{.version = k_version_text, .dev_url = dev_url};
}

shell::Context create_context() { return create_context_from(BuiltinTexts::standard()); }

shell::Context create_context_from(const BuiltinTexts& texts) {
  constexpr shell::PanicSite where = k_construction_site;
  std::vector<shell::Capability> capabilities;
  // The capability is built first because the security settings take ownership of it, and the
  // access tables are later resolved from that same copy.
  capabilities.push_back(shell::expect_ok(build_capability(texts.capability), where));

  shell::SecurityConfig security{
      .csp = std::nullopt,
      .dev_csp = std::nullopt,
      .headers = std::nullopt,
      .capabilities = std::move(capabilities),
      .dangerous_disable_asset_csp_modification = false,
      .asset_protocol = {.scope = std::vector<shell::Path>{}, .enabled = false},
      .pattern = shell::PlainPagePattern{},
      .freeze_prototype = false,
  };

  shell::AppConfig app{
      .windows = {},
      .security = std::move(security),
      .tray_icon = std::nullopt,
      .macos_private_api = true,
      .with_global_script_object = false,
      .enable_gtk_app_id = false,
  };

  shell::BuildConfig build{
      .dev_url = shell::expect_ok(shell::Url::parse(texts.dev_url), where),
      .frontend_dist = shell::FrontendDist(shell::Path(k_frontend_dist)),
      .remove_unused_commands = false,
  };

  // The bundle section's extra-files maps are created here, in field order.
  shell::BundleConfig bundle{
      .icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"},
      .targets = shell::AllTargets{},
      .active = true,
      .use_local_tools_dir = false,
      .create_updater_artifacts = false,
  };

  shell::Config config{
      .schema = std::nullopt,
      .product_name = std::string(k_product_name),
      .main_binary_name = std::nullopt,
      .version = std::string(k_version_text),
      .identifier = std::string(k_identifier),
      .app = std::move(app),
      .build = std::move(build),
      .bundle = std::move(bundle),
      .plugins = plugin_config(),
  };

  // Assets are served from the table generated from the web bundle.
  auto assets = std::make_unique<EmbeddedAssets>(k_embedded_asset_table);

  shell::PackageInfo package_info{
      .name = std::string(k_product_name),
      .version = shell::expect_ok(shell::Version::parse(texts.version), where),
      .authors = build_settings::k_author,
      .description = k_description,
      .crate_name = k_package_name,
  };

  // The tables were resolved from the capability when the program was built; only the patterns
  // are compiled here, from the capability's texts.
  shell::ManifestTable manifests = load_manifest_table();
  // The capability is reached through config because it was moved into security, then into app,
  // then into config; front() is the one pushed above.
  shell::ResolvedTables tables = shell::expect_ok(load_access_tables(config.app.security.capabilities.front()), where);
  auto authority = shell::RuntimeAuthority::build(std::move(manifests), std::move(tables));

  // The default window icon is made with Image::borrowed over the static pixel array, which lives
  // for the whole run.
  return shell::Context{
      .config = std::move(config),
      .assets = std::move(assets),
      .default_window_icon = shell::Image::borrowed(k_window_icon_rgba, k_window_icon_width, k_window_icon_height),
      .app_icon = std::nullopt,
      .package_info = std::move(package_info),
      .runtime_authority = std::move(authority),
      .plugin_global_scripts = std::nullopt,
  };
}

}  // namespace pelsor
