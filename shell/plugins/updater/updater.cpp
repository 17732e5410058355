// Building an updater and asking the release feed.

#include "shell/plugins/updater/updater.h"

#include <string>
#include <string_view>

#include "shell/core/app/app.h"
#include "shell/core/bridge/json_text.h"
#include "shell/core/runtime/process.h"
#include "shell/plugins/updater/http.h"
#include "shell/plugins/updater/manifest.h"
#include "shell/plugins/updater/updater_plugin.h"

namespace shell::updater {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Scanning resumes just past the inserted text, so a replacement that itself contains `from` is
  // never replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The version as it may stand in an address: "+" (build metadata) would read as a blank in a query.
std::string version_for_address(const Version& version) {
  // Percent-encodes '+', space, control bytes and every byte from 0x7f up as two upper-case hex
  // digits, so "1.0.0+build" becomes "1.0.0%2Bbuild". Other characters, including '%' and '&',
  // pass through as written.
  constexpr std::string_view k_hex = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : version.to_string()) {
    if (c == '+' || c <= 0x20 || c >= 0x7f) {
      text += '%';
      text += k_hex[c >> 4];
      text += k_hex[c & 0x0f];
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

// The endpoint with its placeholders filled in. The normal form of an address may hold a brace in
// the path percent-encoded, so both spellings are replaced.
Result<Url> release_feed_address(const Url& endpoint, const Updater& updater) {
  // Each placeholder is replaced everywhere it occurs, in both spellings, and the result is parsed
  // afresh, so a value that makes the address invalid fails here.
  std::string text = endpoint.text;
  const std::string version = version_for_address(updater.current_version);
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(text, "%7B%7Btarget%7D%7D", updater.os_name);
  replace_all(text, "%7B%7Barch%7D%7D", updater.arch);
  replace_all(text, "{{current_version}}", version);
  replace_all(text, "{{target}}", updater.os_name);
  replace_all(text, "{{arch}}", updater.arch);
  return Url::parse(text);
}

}  // namespace

bool newer_version_rule(const Version& running, const Version& release) { return release > running; }

bool different_version_rule(const Version& running, const Version& release) { return release != running; }

// Reads the configuration and the running executable once. The returned Updater holds copies,
// except that pre_exit_hook refers to `app`, so `app` must outlive the updater and every record it
// makes.
Result<Updater> build_updater(App& app, UpdaterOptions options) {
  const UpdaterPlugin& plugin = from(app);
  const UpdaterConfig& config = plugin.config();
  if (config.endpoints.empty()) return fail(std::string(k_no_endpoints));

  Updater updater;
  updater.arch = std::string(k_arch_name);
  // A given target replaces both names whole, so the platform key then carries no architecture.
  // Otherwise the key is the OS name, "-", and the architecture name.
  if (options.target) {
    updater.os_name = *options.target;
    updater.platform_key = *options.target;
  } else {
    updater.os_name = std::string(k_os_name);
    updater.platform_key = std::string(k_os_name) + "-" + std::string(k_arch_name);
  }

  auto image = current_process();
  if (!image) return std::unexpected(image.error());
  // Installer files go beside the running executable. An executable path with no folder gives an
  // empty parent and fails.
  updater.extract_path = image->executable.parent_path();
  if (updater.extract_path.empty()) return fail(std::string(k_no_extract_path));

  updater.product_name = app.package_info().name;
  updater.current_version = app.package_info().version;
  updater.endpoints = config.endpoints;
  updater.pubkey = config.pubkey;
  updater.install_mode = config.install_mode();
  updater.installer_args = config.installer_args();
  updater.process_arguments = std::move(image->arguments);
  updater.request = std::move(options.request);
  // Allowing downgrades swaps in the rule that accepts any different version: with 1.2.0 running,
  // release 1.1.0 is refused by the newer rule and accepted by the different one.
  updater.version_rule =
      options.allow_downgrades ? VersionRule(different_version_rule) : VersionRule(newer_version_rule);
  updater.pre_exit_hook = [&app] { app.cleanup_before_exit(); };
  updater.launcher = plugin.launcher();
  return updater;
}

// Tries the endpoints in order and stops at the first that yields a readable manifest. A 204
// answer means no update, and otherwise the version rule decides whether the release is offered.
Result<std::optional<UpdateRecord>> Updater::check() const {
  // Headers are built once, before any endpoint, so a bad header fails the whole check.
  auto headers = request_headers(request.headers, k_accept_json);
  if (!headers) return std::unexpected(headers.error());

  std::optional<Error> last_error;
  std::optional<nlohmann::json> raw_json;
  std::optional<ReleaseManifest> manifest;
  for (const Url& endpoint : endpoints) {
    auto address = release_feed_address(endpoint, *this);
    // Address or client failures end the whole check instead of moving on to the next endpoint.
    if (!address) return std::unexpected(address.error());
    auto client = HttpClient::build(request);
    if (!client) return std::unexpected(client.error());

    std::string body;
    auto head = client->get(
        address->text, *headers,
        // The body of a status that is no success, and of 204, is of no interest.
        [](const ResponseHead& h) { return h.status >= 200 && h.status < 300 && h.status != 204; },
        [&](std::span<const std::uint8_t> chunk) { body.append(chunk.begin(), chunk.end()); });
    if (!head) {
      // A success answer whose body broke off ends the check, as a body that is no JSON does.
      if (head.error().in_body) return fail(head.error().message);
      last_error = Error{head.error().message};
      continue;
    }
    // A 204 from any endpoint ends the search at once, even if later endpoints were never tried.
    if (head->status == 204) return std::nullopt;
    // Other statuses move on without recording an error. So when every endpoint answers 404, the
    // result is k_no_valid_release, unless an earlier endpoint left a transport or manifest error.
    if (head->status < 200 || head->status >= 300) continue;

    // The manifest as received goes back to the page, which copies and prints it.
    auto json = parse_json_text(body);
    if (!json) return fail("error decoding response body: " + json.error().message);
    auto parsed = ReleaseManifest::parse(*json);
    // JSON that the manifest reader refuses lets the next endpoint try. Its error is reported only
    // if no later endpoint succeeds or records another.
    if (!parsed) {
      last_error = parsed.error();
      continue;
    }
    raw_json = std::move(*json);
    manifest = std::move(*parsed);
    break;
  }
  if (!manifest) return std::unexpected(last_error.value_or(Error{std::string(k_no_valid_release)}));

  if (!version_rule(current_version, manifest->version)) return std::nullopt;

  Url download_url;
  std::string signature;
  if (manifest->platforms) {
    // Uses the key chosen in build_updater. A manifest with platforms never falls back to the flat
    // url, even when both are present.
    auto entry = manifest->platforms->find(platform_key);
    if (entry == manifest->platforms->end()) {
      return fail("the platform `" + platform_key + "` was not found on the response `platforms` object");
    }
    download_url = entry->second.url;
    signature = entry->second.signature;
  } else {
    // The manifest reader refuses the flat form without both.
    download_url = manifest->url.value();
    signature = manifest->signature.value();
  }

  // The record copies every setting it needs from the Updater, so download and installation do not
  // refer back to it; only the launcher pointer and the hook's captured app are shared.
  UpdateRecord record;
  record.version = manifest->version.to_string();
  record.current_version = current_version.to_string();
  record.date = manifest->pub_date;
  record.body = manifest->notes;
  record.download_url = std::move(download_url);
  record.signature = std::move(signature);
  record.raw_json = std::move(*raw_json);
  record.target = os_name;
  record.request = request;
  record.install_mode = install_mode;
  record.installer_args = installer_args;
  record.process_arguments = process_arguments;
  record.product_name = product_name;
  record.pubkey = pubkey;
  record.pre_exit_hook = pre_exit_hook;
  record.launcher = launcher;
  return record;
}

}  // namespace shell::updater
