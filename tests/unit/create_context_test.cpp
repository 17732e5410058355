/*
 * Checks the context that pelsor::create_context builds from its built-in texts: identity and
 * package details, the decoded window icon, the embedded asset bundle, the app, security, build
 * and bundle sections, the plugin settings and the runtime authority. Most tests read one context
 * that context() builds on first use and then shares. The hash-key test builds two values of its
 * own, back to back on the test thread, because it compares how far apart their keys are. The last
 * test runs create_context_from with one broken text at a time on a named thread and expects a
 * panic report on stderr instead of a value.
 */
#include "src/context/create_context.h"

#include <png.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "shell/core/base/panic.h"
#include "shell/core/runtime/thread.h"

namespace {

using shell::Json;

// Builds the context once, on the first call, and returns the same object after that. A
// function-local static makes the first build thread-safe, so every test reads one shared value
// and none of them may change it.
const shell::Context& context() {
  static const shell::Context c = pelsor::create_context();
  return c;
}

TEST(Context, IdentityAndPackageInformation) {
  const auto& c = context();
  EXPECT_EQ(c.config.product_name, "Pelsor");
  EXPECT_EQ(c.config.version, "0.1.3557");
  EXPECT_EQ(c.config.identifier, "io.vantreck.pelsor");
  // schema and main_binary_name are optionals that the built-in configuration leaves unset.
  EXPECT_FALSE(c.config.schema);
  EXPECT_FALSE(c.config.main_binary_name);

  const auto& info = c.package_info;
  EXPECT_EQ(info.name, "Pelsor");
  EXPECT_EQ(info.version, (shell::Version{0, 1, 3557, "", ""}));
  // Parsing the config's version text has to give the same Version as package_info, so the two
  // fields cannot disagree.
  EXPECT_EQ(info.version, shell::Version::parse(*c.config.version).value());
  EXPECT_EQ(info.description, "Vantreck Pelsor desktop app");
  EXPECT_EQ(info.crate_name, "vantreck-pelsor");
  EXPECT_FALSE(info.authors.empty());
}

TEST(Context, WindowIconIsTheDecodedSmallIcon) {
  const auto& icon = context().default_window_icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width(), 32u);
  EXPECT_EQ(icon->height(), 32u);
  EXPECT_TRUE(icon->is_borrowed());
  // The icon is 32 × 32 pixels at 4 bytes each (RGBA), which is 32 × 32 × 4 = 4096 bytes.
  ASSERT_EQ(icon->rgba().size(), 4096u);

  png_image image{};
  // The simplified libpng API needs version set before begin_read. format is set after it, so
  // finish_read converts to 8-bit RGBA. A row stride of 0 means tightly packed rows.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, PELSOR_ICON_PNG)) << image.message;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) << image.message;
  // The file is decoded separately and compared byte for byte. This shows the icon holds the
  // file's own pixels. The four-iterator std::equal also fails if the lengths differ.
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), icon->rgba().begin(), icon->rgba().end()));
  // A drawn icon, not an empty one: it has transparent corners and opaque pixels.
  EXPECT_EQ(icon->rgba()[3], 0);
  // This is the alpha byte of the centre pixel, at row 16 and column 16: (16 × 32 + 16) × 4 + 3 =
  // 2115.
  EXPECT_EQ(icon->rgba()[(16 * 32 + 16) * 4 + 3], 255);

  // No app icon and no plugin global scripts are set in this context.
  EXPECT_FALSE(context().app_icon);
  EXPECT_FALSE(context().plugin_global_scripts);
}

TEST(Context, ServesTheEmbeddedBundle) {
  const auto& assets = *context().assets;
  // Whichever bundle the build embedded, it has the page everything falls back to.
  auto index = assets.look_up("/index.html");
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->empty());
  // Lookup keys carry a leading slash, and the same name without it does not match, so callers
  // have to add the slash before looking anything up.
  EXPECT_FALSE(assets.look_up("index.html"));
  EXPECT_FALSE(assets.list_entries().empty());
}

TEST(Context, AppAndSecuritySections) {
  const auto& app = context().config.app;
  EXPECT_TRUE(app.windows.empty());
  EXPECT_FALSE(app.tray_icon);
  EXPECT_TRUE(app.macos_private_api);
  EXPECT_FALSE(app.with_global_script_object);
  EXPECT_FALSE(app.enable_gtk_app_id);

  const auto& sec = app.security;
  EXPECT_FALSE(sec.csp);
  EXPECT_FALSE(sec.dev_csp);
  EXPECT_FALSE(sec.headers);
  // std::get throws if the variant holds the other alternative. So this line also checks that the
  // setting is in its plain bool form, and that the bool is false.
  EXPECT_EQ(std::get<bool>(sec.dangerous_disable_asset_csp_modification), false);
  EXPECT_FALSE(sec.asset_protocol.enabled);
  // The asset protocol scope must hold the list-of-paths alternative, and that list must be empty.
  EXPECT_TRUE(std::get<std::vector<shell::Path>>(sec.asset_protocol.scope).empty());
  EXPECT_TRUE(std::holds_alternative<shell::PlainPagePattern>(sec.pattern));
  EXPECT_FALSE(sec.freeze_prototype);
}

TEST(Context, BuildSection) {
  const auto& build = context().config.build;
  // The development address is stored already parsed into scheme, host, port and path.
  ASSERT_TRUE(build.dev_url);
  EXPECT_EQ(build.dev_url->scheme, "https");
  EXPECT_FALSE(build.dev_url->host.empty());
  EXPECT_EQ(build.dev_url->port, 3001);
  EXPECT_EQ(build.dev_url->path, "/");
  ASSERT_TRUE(build.frontend_dist);
  ASSERT_TRUE(std::holds_alternative<shell::Path>(*build.frontend_dist));
  // The relative dist path is kept exactly as written and is not resolved against any directory.
  EXPECT_EQ(std::get<shell::Path>(*build.frontend_dist), shell::Path("../web/dist"));
  EXPECT_TRUE(build.additional_watch_folders.empty());
  // All the optional commands and settings are joined into one check. A failure here says that one
  // of them is set, but not which one.
  EXPECT_FALSE(build.features || build.runner || build.before_dev_command || build.before_build_command ||
               build.before_bundle_command);
  EXPECT_FALSE(build.remove_unused_commands);
}

TEST(Context, BundleSection) {
  const auto& b = context().config.bundle;
  // Vector equality compares in order, so the order of the icon list is part of what is checked.
  EXPECT_EQ(b.icon, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                              "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(b.active);
  EXPECT_TRUE(std::holds_alternative<shell::AllTargets>(b.targets));
  EXPECT_EQ(std::get<bool>(b.create_updater_artifacts), false);
  EXPECT_FALSE(b.use_local_tools_dir);
  EXPECT_FALSE(b.resources || b.publisher || b.homepage || b.copyright || b.license || b.category ||
               b.short_description || b.long_description || b.license_file || b.file_associations || b.external_bin);

  const auto& win = b.windows;
  // The install mode must be the download-bootstrapper alternative, and its silent flag must be
  // set.
  ASSERT_TRUE(std::holds_alternative<shell::WebviewDownloadBootstrapper>(win.webview_install_mode));
  EXPECT_TRUE(std::get<shell::WebviewDownloadBootstrapper>(win.webview_install_mode).silent);
  EXPECT_FALSE(win.tsp);
  EXPECT_TRUE(win.allow_downgrades);
  EXPECT_FALSE(win.wix || win.nsis || win.sign_command || win.digest_algorithm || win.certificate_thumbprint ||
               win.timestamp_url);

  const auto& linux_bundle = b.linux_bundle;
  EXPECT_EQ(linux_bundle.rpm.release, "1");
  EXPECT_EQ(linux_bundle.rpm.epoch, 0u);
  EXPECT_FALSE(linux_bundle.rpm.compression);
  EXPECT_TRUE(linux_bundle.rpm.files.empty());
  EXPECT_TRUE(linux_bundle.deb.files.empty());
  EXPECT_FALSE(linux_bundle.deb.depends || linux_bundle.deb.section || linux_bundle.deb.changelog);
  EXPECT_FALSE(linux_bundle.appimage.bundle_media_framework);
  EXPECT_TRUE(linux_bundle.appimage.files.empty());

  EXPECT_EQ(b.ios.minimum_system_version, "14.0");
  EXPECT_EQ(b.macos.minimum_system_version, "10.13");
  EXPECT_TRUE(b.macos.hardened_runtime);
  EXPECT_TRUE(b.macos.files.empty());
  EXPECT_EQ(b.macos.dmg.window_size, (shell::Size{660, 400}));
  EXPECT_EQ(b.macos.dmg.app_position, (shell::Position{180, 170}));
  EXPECT_EQ(b.macos.dmg.application_folder_position, (shell::Position{480, 170}));
  EXPECT_FALSE(b.macos.dmg.background || b.macos.dmg.window_position);
  EXPECT_EQ(b.android.min_sdk_version, 24u);
  EXPECT_FALSE(b.android.version_code);
  EXPECT_FALSE(b.android.auto_increment_version_code);
}

TEST(Context, PluginConfiguration) {
  const auto& plugins = context().config.plugins;
  std::set<std::string> names;
  // The keys go into a std::set so that the comparison ignores the hash map's iteration order.
  for (const auto& [name, value] : plugins) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"os", "deep-link", "updater", "shell", "sql"}));
  EXPECT_FALSE(plugins.contains("fs"));

  // Booleans, not the texts "true"; a one-element scheme list is still a list.
  EXPECT_EQ(plugins.at("os"), Json::parse(R"({"all": true})"));
  EXPECT_EQ(plugins.at("deep-link"), Json::parse(R"({"desktop": {"schemes": ["trecvant"]}})"));
  EXPECT_EQ(plugins.at("shell"), Json::parse(R"({"open": true})"));
  EXPECT_EQ(plugins.at("sql"), Json::parse(R"({"all": true, "open": true})"));

  const Json& updater = plugins.at("updater");
  // Exactly three keys, so the updater entry has nothing beyond active, endpoints and pubkey.
  ASSERT_EQ(updater.size(), 3u);
  EXPECT_EQ(updater.at("active"), true);
  ASSERT_TRUE(updater.at("endpoints").is_array());
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  auto endpoint = updater.at("endpoints")[0].get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/update-manifest.json")) << endpoint;
  auto pubkey = updater.at("pubkey").get<std::string>();
  // Only the key's length and the fact that it fits on one line are checked, not its content.
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_EQ(pubkey.find('\n'), std::string::npos);
}

TEST(Context, RuntimeAuthorityChecksOnlyPluginCommands) {
  const auto& authority = context().runtime_authority;
  // Only the switch for checking app commands is tested here, and it is off.
  EXPECT_FALSE(authority.check_app_commands);
  // The counts of manifests, allowed commands and global scopes are pinned. Any change to the
  // built-in capability or to the plugin manifests has to update these numbers.
  EXPECT_EQ(authority.manifests.size(), 21u);
  EXPECT_EQ(authority.allowed_commands.size(), 126u);
  EXPECT_EQ(authority.global_scopes.size(), 2u);
  EXPECT_TRUE(authority.denied_commands.empty());
  EXPECT_TRUE(authority.command_scopes.empty());
  EXPECT_TRUE(authority.command_scope_cache.empty());
}

TEST(Context, LaterConstructionsOnAThreadOnlyMoveTheHashKeysOn) {
  auto first = pelsor::create_context();
  auto second = pelsor::create_context();
  // These four file maps, together with the plugins map below, are the five maps of one
  // construction.
  const shell::HashMap<shell::Path, shell::Path>* maps_a[] = {
      &first.config.bundle.linux_bundle.appimage.files, &first.config.bundle.linux_bundle.deb.files,
      &first.config.bundle.linux_bundle.rpm.files, &first.config.bundle.macos.files};
  const shell::HashMap<shell::Path, shell::Path>* maps_b[] = {
      &second.config.bundle.linux_bundle.appimage.files, &second.config.bundle.linux_bundle.deb.files,
      &second.config.bundle.linux_bundle.rpm.files, &second.config.bundle.macos.files};

  // Five maps per construction, each taking the thread's pair and then raising its first key.
  std::vector<std::uint64_t> keys;
  for (auto* m : maps_a) keys.push_back(m->hash_function().k0());
  keys.push_back(first.config.plugins.hash_function().k0());
  // Within one construction the five k0 values rise by one, in the order they were pushed. If the
  // appimage map has k0 = K, then deb has K+1, rpm K+2, macos K+3 and plugins K+4.
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(keys[i], keys[0] + i);
  for (std::size_t i = 0; i < 4; ++i) {
    // The first construction used up five steps, so each map of the second one sits exactly five
    // above its counterpart. k1 stays the same throughout.
    EXPECT_EQ(maps_b[i]->hash_function().k0(), maps_a[i]->hash_function().k0() + 5);
    EXPECT_EQ(maps_b[i]->hash_function().k1(), maps_a[i]->hash_function().k1());
  }
  EXPECT_EQ(second.config.plugins.hash_function().k0(), first.config.plugins.hash_function().k0() + 5);

  // Apart from the hash keys, the two values hold the same contents.
  for (const auto& [name, value] : first.config.plugins) EXPECT_EQ(second.config.plugins.at(name), value);
  EXPECT_EQ(first.package_info.version, second.package_info.version);
  EXPECT_EQ(first.config.build.dev_url, second.config.build.dev_url);
  EXPECT_EQ(first.config.bundle.icon, second.config.bundle.icon);
  EXPECT_EQ(first.config.app.security.capabilities, second.config.app.security.capabilities);
  EXPECT_EQ(first.runtime_authority.allowed_commands, second.runtime_authority.allowed_commands);
  EXPECT_EQ(first.runtime_authority.manifests, second.runtime_authority.manifests);
  EXPECT_EQ(first.runtime_authority.global_scopes, second.runtime_authority.global_scopes);
}

// Construction runs on a thread of its own in the program; a broken built-in text must end that
// thread with a report naming the fixed place of construction and the error, and hand back nothing.
TEST(Context, ABrokenBuiltinTextEndsConstructionWithAReport) {
  // Each case has a label for failure output, the texts to build from, and a piece of text the
  // panic report has to contain.
  struct Case {
    const char* what;
    pelsor::BuiltinTexts texts;
    const char* error;
  };
  // Each case copies the standard texts and breaks one field only, so a report can be tied to that
  // one field.
  auto broken_version = pelsor::BuiltinTexts::standard();
  broken_version.version = "0.1.x";
  auto broken_url = pelsor::BuiltinTexts::standard();
  broken_url.dev_url = "localhost:3001/";
  auto broken_permission = pelsor::BuiltinTexts::standard();
  // This relies on the standard capability having more than 27 permissions. The identifier is cut
  // to "fs:", which has nothing after the colon.
  broken_permission.capability.permissions[27].identifier = "fs:";
  auto broken_remote_pattern = pelsor::BuiltinTexts::standard();
  broken_remote_pattern.capability.remote_url = "localhost:(\\d+)";
  auto broken_window_pattern = pelsor::BuiltinTexts::standard();
  broken_window_pattern.capability.window = "main[";
  const Case cases[] = {
      {"version", broken_version, "version number"},
      {"development server address", broken_url, "invalid URL"},
      {"permission identifier", broken_permission, "\"fs:\": permission identifier has nothing after"},
      {"remote URL pattern", broken_remote_pattern, "invalid URL pattern"},
      {"window pattern", broken_window_pattern, "invalid glob pattern \"main[\""}};

  for (const auto& c : cases) {
    std::optional<shell::Context> result;
    // Capturing starts before the thread starts, so the report printed on the construction thread
    // is caught.
    testing::internal::CaptureStderr();
    // The thread is named "context" and given a stack of 8 << 20 = 8,388,608 bytes. result is
    // captured by reference and filled only if construction returns normally.
    auto outcome = shell::run_thread("context", 8 << 20, [&] { result.emplace(pelsor::create_context_from(c.texts)); });
    std::string err = testing::internal::GetCapturedStderr();

    // A failed outcome whose kind is panicked, together with an empty result, shows that
    // construction ended without handing back a context.
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error().kind, shell::ThreadFailure::Kind::panicked);
    EXPECT_FALSE(result) << c.what;
    // The report names the same fixed place for every text, not the place of the call.
    EXPECT_TRUE(err.starts_with("thread 'context' panicked at src\\main:64:16:\n")) << c.what << ": " << err;
    // The expected error text may appear anywhere after the header line.
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
  }
}

}  // namespace
