/*
 * Config gathers four sections: AppConfig with windows, security and the tray icon; BuildConfig
 * with the dev server, hooks and front-end source; BundleConfig with one record per packaging
 * target; and JSON settings per plug-in. Where a setting takes one of several shapes, a
 * std::variant holds exactly one of them. A default-constructed variant holds its first
 * alternative unless the member's initialiser picks another. Member initialisers give the values a
 * build gets when it sets nothing, and Size and Position are the only types with equality, which
 * is defaulted.
 */
#pragma once

// The build-time configuration record the application hands to the shell. The program reads no
// configuration file: every value is fixed when it is built. Optional fields distinguish "not
// set" (nullopt) from an empty value.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/core/access/capability.h"
#include "shell/core/base/hash_map.h"
#include "shell/core/base/url.h"

namespace shell {

using Path = std::filesystem::path;

// ---- app section ------------------------------------------------------------------------------

// A content security policy: one text, or sources per directive name.
using ContentSecurityPolicy = std::variant<std::string, std::map<std::string, std::vector<std::string>>>;

// The allow-and-deny shape of an asset scope; require_literal_leading_dot left as nullopt is
// distinct from an explicit false.
struct AssetProtocolScopeLists {
  std::vector<Path> allow;
  std::vector<Path> deny;
  std::optional<bool> require_literal_leading_dot;
};
using AssetProtocolScope = std::variant<std::vector<Path>, AssetProtocolScopeLists>;

struct AssetProtocolConfig {
  // Default: the plain-list alternative holding no paths, with the protocol off.
  AssetProtocolScope scope = std::vector<Path>{};
  bool enabled = false;
};

struct PlainPagePattern {};
// Only the isolation pattern carries data, the folder in dir; the plain pattern is an empty tag
// and is also the default.
struct IsolationPagePattern {
  Path dir;
};
using PagePattern = std::variant<PlainPagePattern, IsolationPagePattern>;

struct SecurityConfig {
  std::optional<ContentSecurityPolicy> csp;
  // Kept apart from csp; nullopt in either means that policy is not set, which differs from a set
  // but empty policy text.
  std::optional<ContentSecurityPolicy> dev_csp;
  // Three levels of absence: no headers map at all, a header name present with nullopt as its
  // value, or a name with text.
  std::optional<std::map<std::string, std::optional<std::string>>> headers;
  std::vector<Capability> capabilities;
  // false, true, or the directive names the shell may change in asset policies.
  std::variant<bool, std::vector<std::string>> dangerous_disable_asset_csp_modification = false;
  AssetProtocolConfig asset_protocol;
  PagePattern pattern = PlainPagePattern{};
  bool freeze_prototype = false;
};

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  // A window entry that gives no size gets 800 by 600.
  double width = 800;
  double height = 600;
};

struct TrayIconConfig {
  Path icon_path;
  bool icon_as_template = false;
  std::optional<std::string> tooltip;
};

struct AppConfig {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::optional<TrayIconConfig> tray_icon;
  bool macos_private_api = false;
  bool with_global_script_object = false;
  bool enable_gtk_app_id = false;
};

// ---- build section ----------------------------------------------------------------------------

struct HookCommand {
  std::string script;
  std::optional<Path> cwd;
};

// Where the web front end comes from: an address, a folder, or a list of files.
using FrontendDist = std::variant<Url, Path, std::vector<Path>>;

struct BuildConfig {
  std::vector<Path> additional_watch_folders;
  std::optional<Url> dev_url;
  std::optional<std::vector<std::string>> features;
  std::optional<std::string> runner;
  std::optional<HookCommand> before_dev_command;
  std::optional<HookCommand> before_build_command;
  std::optional<HookCommand> before_bundle_command;
  // Unset here is distinct from each of the three FrontendDist shapes: an address, a folder or a
  // list of files.
  std::optional<FrontendDist> frontend_dist;
  bool remove_unused_commands = false;
};

// ---- bundle section ---------------------------------------------------------------------------

using FileMap = HashMap<Path, Path>;

struct WixConfig {
  std::vector<std::string> language;
  std::optional<Path> template_path;
};
struct NsisConfig {
  std::optional<Path> template_path;
  std::optional<std::string> install_mode;
};
struct CustomSignCommand {
  std::string cmd;
  std::vector<std::string> args;
};

struct WebviewSkip {};
// Each bootstrapper and installer shape defaults to silent = true; only the fixed-runtime shape
// carries a path instead.
struct WebviewDownloadBootstrapper {
  bool silent = true;
};
struct WebviewEmbedBootstrapper {
  bool silent = true;
};
struct WebviewOfflineInstaller {
  bool silent = true;
};
struct WebviewFixedRuntime {
  Path path;
};
using WebviewInstallMode = std::variant<WebviewSkip, WebviewDownloadBootstrapper, WebviewEmbedBootstrapper,
                                        WebviewOfflineInstaller, WebviewFixedRuntime>;

struct WindowsBundleConfig {
  std::optional<WixConfig> wix;
  std::optional<std::string> digest_algorithm;
  std::optional<std::string> certificate_thumbprint;
  std::optional<std::string> timestamp_url;
  std::optional<NsisConfig> nsis;
  std::optional<CustomSignCommand> sign_command;
  // This is not the variant's first alternative: the initialiser picks the download bootstrapper
  // with silent true, rather than WebviewSkip.
  WebviewInstallMode webview_install_mode = WebviewDownloadBootstrapper{true};
  bool tsp = false;
  // Downgrades stay allowed unless the build turns them off.
  bool allow_downgrades = true;
};

struct RpmConfig {
  // The release is text, "1" by default, beside a numeric epoch of 0.
  std::string release = "1";
  std::uint32_t epoch = 0;
  std::optional<std::string> compression;
  FileMap files;
  // Each of the five lists declared here is optional on its own, so a missing depends says nothing
  // about provides.
  std::optional<std::vector<std::string>> depends, recommends, provides, conflicts, obsoletes;
  std::optional<Path> desktop_template;
  std::optional<Path> pre_install_script, post_install_script, pre_remove_script, post_remove_script;
};

struct DebConfig {
  FileMap files;
  std::optional<std::vector<std::string>> depends, recommends, provides, conflicts, replaces;
  std::optional<std::string> section, priority;
  std::optional<Path> changelog, desktop_template;
  std::optional<Path> pre_install_script, post_install_script, pre_remove_script, post_remove_script;
};

struct AppImageConfig {
  bool bundle_media_framework = false;
  FileMap files;
};

struct LinuxBundleConfig {
  AppImageConfig appimage;
  DebConfig deb;
  RpmConfig rpm;
};

struct IosBundleConfig {
  std::optional<std::string> development_team;
  std::optional<std::vector<std::string>> frameworks;
  std::string minimum_system_version = "14.0";
};

// Unsigned 32-bit width and height with memberwise defaulted equality, so Size{660, 400} equals
// the default DMG window size.
struct Size {
  std::uint32_t width;
  std::uint32_t height;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Position {
  std::uint32_t x;
  std::uint32_t y;
  friend bool operator==(const Position&, const Position&) = default;
};

struct DmgConfig {
  std::optional<Path> background;
  // The DMG window's position is optional, while its size and both icon positions have fixed
  // defaults.
  std::optional<Position> window_position;
  Size window_size{660, 400};
  Position app_position{180, 170};
  Position application_folder_position{480, 170};
};

struct MacBundleConfig {
  std::optional<std::vector<std::string>> frameworks;
  FileMap files;
  std::string minimum_system_version = "10.13";
  std::optional<std::string> exception_domain;
  std::optional<std::string> signing_identity;
  // On by default; a build must set it to false to turn it off.
  bool hardened_runtime = true;
  std::optional<std::string> provider_short_name;
  std::optional<Path> entitlements;
  std::optional<Path> info_plist;
  DmgConfig dmg;
};

struct AndroidBundleConfig {
  std::uint32_t min_sdk_version = 24;
  std::optional<std::uint32_t> version_code;
  bool auto_increment_version_code = false;
};

enum class BundleType { Deb, Rpm, AppImage, Msi, Nsis, App, Dmg };
// An empty tag meaning every bundle type; as BundleTargets' first alternative it is also that
// variant's default.
struct AllTargets {};
using BundleTargets = std::variant<AllTargets, BundleType, std::vector<BundleType>>;

struct FileAssociation {
  std::vector<std::string> ext;
  std::optional<std::string> name;
  std::optional<std::string> description;
};

using BundleResources = std::variant<std::vector<std::string>, std::map<std::string, std::string>>;

// The older updater artifact format, requested instead of a plain yes or no.
struct UpdaterArtifactsV1Compatible {};

struct BundleConfig {
  // nullopt, or resources given either as a list of entries or as a map from one string to
  // another.
  std::optional<BundleResources> resources;
  WindowsBundleConfig windows;
  std::vector<std::string> icon;
  LinuxBundleConfig linux_bundle;
  IosBundleConfig ios;
  std::optional<std::string> publisher, homepage, copyright, license, category, short_description, long_description;
  std::optional<Path> license_file;
  std::optional<std::vector<FileAssociation>> file_associations;
  std::optional<std::vector<std::string>> external_bin;
  MacBundleConfig macos;
  BundleTargets targets = AllTargets{};
  AndroidBundleConfig android;
  bool active = false;
  bool use_local_tools_dir = false;
  // Either a plain yes or no, false by default, or the tag that asks for the older artifact
  // format.
  std::variant<bool, UpdaterArtifactsV1Compatible> create_updater_artifacts = false;
};

// ---- the whole record -------------------------------------------------------------------------

// Settings per plug-in name; a plug-in without an entry gets none.
using PluginConfig = HashMap<std::string, Json>;

// Among the top-level names only identifier is a plain string; schema, product name, binary name
// and version may each be left unset.
struct Config {
  std::optional<std::string> schema;
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  std::string identifier;
  AppConfig app;
  BuildConfig build;
  BundleConfig bundle;
  PluginConfig plugins;
};

}  // namespace shell
