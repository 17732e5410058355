// The configuration entries of the plug-ins that start-up registers: what each accepts, its
// defaults, and the reasons it gives for an entry it refuses.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/core/app/plugin_config.h"
#include "shell/plugins/sql/sql_config.h"
#include "shell/plugins/system-shell/open_rule.h"
#include "shell/plugins/updater/updater_config.h"
#include "src/context/create_context.h"

namespace {

using nlohmann::json;
using shell::updater::InstallMode;
using shell::updater::UpdaterConfig;

// Builds the program's context once, as a function-local static, and returns a reference into it;
// the reference stays valid for the rest of the run. `at` throws when the plug-in has no entry,
// rather than adding an empty one.
const json& real_entry(const std::string& plugin) {
  static const shell::Context context = pelsor::create_context();
  return context.config.plugins.at(plugin);
}

// Takes the entry by value, so the caller's json (such as `real` below) is left unchanged.
// Example: with(real, "pubkey", 5) is the program's own updater entry with only its pubkey
// replaced, so the refusal can come from that member alone.
json with(json entry, const std::string& key, json value) {
  entry[key] = std::move(value);
  return entry;
}

// Every accepted case uses this key, and each checks that config->pubkey comes back as exactly
// this text.
const std::string k_key = "RWTSXXXXkey";

// ---- updater --------------------------------------------------------------------------------------

TEST(UpdaterConfig, TheProgramsOwnEntryIsAccepted) {
  // parse takes a pointer so that an absent entry can be passed as nullptr, as the refused "no
  // entry" case does.
  auto config = UpdaterConfig::parse(&real_entry("updater"));
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_EQ(config->endpoints.size(), 1u);
  EXPECT_EQ(config->endpoints[0].scheme, "https");
  EXPECT_EQ(config->endpoints[0].path, "/update-manifest.json");
  // The key is compared with the raw string of the entry, so it is kept as written text, not
  // converted.
  EXPECT_EQ(config->pubkey.size(), 152u);
  EXPECT_EQ(config->pubkey, real_entry("updater").at("pubkey").get<std::string>());
  EXPECT_FALSE(config->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(config->windows);
  // With no windows object the accessors give the defaults: passive install mode and no installer
  // arguments.
  EXPECT_EQ(config->install_mode(), InstallMode::passive);
  EXPECT_TRUE(config->installer_args().empty());
}

// One accepted row: the entry to parse, the endpoint texts expected after parsing, the expected
// flag, and the expected windows object (nullopt when the entry has none or has null).
struct Accepted {
  const char* name;
  json entry;
  std::vector<std::string> endpoints;
  bool insecure;
  std::optional<shell::updater::WindowsConfig> windows;
};

TEST(UpdaterConfig, AcceptedEntries) {
  // From the rows: an upper-case scheme comes back lower-cased in the URL text, `{{...}}`
  // placeholders pass URL parsing untouched, the flag and the windows keys are read in camelCase
  // or kebab-case, and an empty windows object is filled with passive mode and no arguments.
  const std::vector<Accepted> cases = {
      {"no endpoints at all", {{"pubkey", k_key}}, {}, false, std::nullopt},
      {"empty endpoint list", {{"pubkey", k_key}, {"endpoints", json::array()}}, {}, false, std::nullopt},
      {"unknown members are ignored",
       {{"pubkey", k_key}, {"active", true}, {"extra", {{"x", 1}}}, {"endpoints", {"https://a.example/u.json"}}},
       {"https://a.example/u.json"},
       false,
       std::nullopt},
      {"endpoints keep their order and placeholders",
       {{"pubkey", k_key}, {"endpoints", {"https://b.example/{{target}}/{{current_version}}", "HTTPS://a.example/x"}}},
       {"https://b.example/{{target}}/{{current_version}}", "https://a.example/x"},
       false,
       std::nullopt},
      {"http with the flag",
       {{"pubkey", k_key},
        {"endpoints", {"http://127.0.0.1:8080/m.json"}},
        {"dangerousInsecureTransportProtocol", true}},
       {"http://127.0.0.1:8080/m.json"},
       true,
       std::nullopt},
      {"the flag's other spelling",
       {{"pubkey", k_key}, {"endpoints", {"http://h.example/m"}}, {"dangerous-insecure-transport-protocol", true}},
       {"http://h.example/m"},
       true,
       std::nullopt},
      {"the flag false with https",
       {{"pubkey", k_key}, {"dangerousInsecureTransportProtocol", false}},
       {},
       false,
       std::nullopt},
      {"windows object",
       {{"pubkey", k_key}, {"windows", {{"installMode", "quiet"}, {"installerArgs", {"/S", "/D=x"}}}}},
       {},
       false,
       shell::updater::WindowsConfig{InstallMode::quiet, {"/S", "/D=x"}}},
      {"windows object, other spellings",
       {{"pubkey", k_key}, {"windows", {{"install-mode", "basicUi"}, {"installer-args", json::array()}, {"other", 1}}}},
       {},
       false,
       shell::updater::WindowsConfig{InstallMode::basic_ui, {}}},
      {"empty windows object keeps the defaults",
       {{"pubkey", k_key}, {"windows", json::object()}},
       {},
       false,
       shell::updater::WindowsConfig{InstallMode::passive, {}}},
      {"null windows is no windows object", {{"pubkey", k_key}, {"windows", nullptr}}, {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Adds the case name to every failure reported in this iteration, since the loop body is
    // shared by all rows.
    SCOPED_TRACE(c.name);
    auto config = UpdaterConfig::parse(&c.entry);
    ASSERT_TRUE(config) << config.error().message;
    std::vector<std::string> endpoints;
    // url.text is the URL as parsed, which is why the upper-case scheme row expects lower case
    // here.
    for (const auto& url : config->endpoints) endpoints.push_back(url.text);
    EXPECT_EQ(endpoints, c.endpoints);
    EXPECT_EQ(config->pubkey, k_key);
    EXPECT_EQ(config->dangerous_insecure_transport_protocol, c.insecure);
    EXPECT_EQ(config->windows, c.windows);
  }
}

TEST(UpdaterConfig, RefusedEntries) {
  // The insecure-endpoint reason is taken from the plug-in's own constant, so these rows check
  // which entries get that reason rather than its wording.
  const std::string insecure(shell::updater::k_insecure_endpoint_message);
  const json real = real_entry("updater");
  // Row: name, entry (nullopt meaning no entry at all), exact reason. Some rows to note: ftp gets
  // the same reason as http; a false flag does not allow http; the flag given under both spellings
  // is refused even when both say true; and install-mode names are matched case-sensitively, so
  // "Passive" is unknown.
  const std::vector<std::tuple<const char*, std::optional<json>, std::string>> cases = {
      {"no entry", std::nullopt, "missing field `pubkey`"},
      {"null entry", json(nullptr), "missing field `pubkey`"},
      {"entry is no object", json("https://a.example"), "invalid type: expected an object, found string"},
      {"no pubkey", json{{"endpoints", {"https://a.example/m"}}}, "missing field `pubkey`"},
      {"pubkey null", with(real, "pubkey", nullptr), "invalid type for `pubkey`: expected a string, found null"},
      {"pubkey a number", with(real, "pubkey", 5), "invalid type for `pubkey`: expected a string, found number"},
      {"http endpoint", with(real, "endpoints", {"http://releases.example/update-manifest.json"}), insecure},
      {"second endpoint http", with(real, "endpoints", {"https://a.example/m", "http://b.example/m"}), insecure},
      {"other scheme", with(real, "endpoints", {"ftp://a.example/m"}), insecure},
      {"flag false keeps the rule",
       with(with(real, "endpoints", {"http://a.example/m"}), "dangerousInsecureTransportProtocol", false), insecure},
      {"endpoint not a URL", with(real, "endpoints", {"releases.example/m"}),
       "invalid value for `endpoints[0]`: invalid URL: Bad scheme"},
      {"endpoints a text", with(real, "endpoints", "https://a.example/m"),
       "invalid type for `endpoints`: expected a list of strings, found string"},
      {"endpoint a number", with(real, "endpoints", {"https://a.example/m", 7}),
       "invalid type for `endpoints[1]`: expected a string, found number"},
      {"flag a text", with(real, "dangerousInsecureTransportProtocol", "true"),
       "invalid type for `dangerousInsecureTransportProtocol`: expected a boolean, found string"},
      {"flag under both spellings",
       with(with(real, "dangerousInsecureTransportProtocol", true), "dangerous-insecure-transport-protocol", true),
       "both `dangerousInsecureTransportProtocol` and `dangerous-insecure-transport-protocol` are given"},
      {"windows a list", with(real, "windows", json::array()),
       "invalid type for `windows`: expected an object, found array"},
      {"unknown install mode", with(real, "windows", {{"installMode", "silent"}}),
       "unknown variant `silent` for `windows.installMode`, expected one of `basicUi`, `quiet`, `passive`"},
      {"install mode in other case", with(real, "windows", {{"installMode", "Passive"}}),
       "unknown variant `Passive` for `windows.installMode`, expected one of `basicUi`, `quiet`, `passive`"},
      {"installer arguments not texts", with(real, "windows", {{"installer-args", {1}}}),
       "invalid type for `windows.installerArgs[0]`: expected a string, found number"},
  };
  for (const auto& [name, entry, reason] : cases) {
    SCOPED_TRACE(name);
    // An empty optional becomes nullptr; otherwise the pointer refers into the row, which lives
    // for the whole loop.
    auto config = UpdaterConfig::parse(entry ? &*entry : nullptr);
    ASSERT_FALSE(config);
    // The whole message is compared, so any change in wording, field path or index (such as
    // `endpoints[1]`) fails the row.
    EXPECT_EQ(config.error().message, reason);
  }
}

TEST(UpdaterConfig, InstallModeNamesAreTheConfigurationsSpelling) {
  // These names are the spellings the windows.installMode key accepts and the ones listed in the
  // unknown-variant reason above.
  EXPECT_EQ(shell::updater::install_mode_name(InstallMode::basic_ui), "basicUi");
  EXPECT_EQ(shell::updater::install_mode_name(InstallMode::quiet), "quiet");
  EXPECT_EQ(shell::updater::install_mode_name(InstallMode::passive), "passive");
}

// ---- shell (open rule) ------------------------------------------------------------------------------

TEST(OpenRule, TheBuiltInPatternDecidesWhatOpens) {
  // The program's own shell entry yields an enabled rule with the built-in pattern.
  auto rule = shell::system_shell::OpenRule::parse(&real_entry("shell"));
  ASSERT_TRUE(rule) << rule.error().message;
  EXPECT_TRUE(rule->enabled());
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mailto:ab@example.com", true},
      {"mailto:a", false},  // a word character and at least one more
      {"mailto:ab", true},
      {"mailto:", false},
      {"tel:123", true},
      {"tel:1", false},
      {"tel:+49123", false},  // "+" is no word character
      {"https://example.com", true},
      {"https://xy", true},
      {"https://", false},
      {"https://x", false},
      {"https:///x", false},
      {"http://example.com/path?q=1", true},
      {"HTTPS://example.com", true},  // the scheme in lower case
      {"Mailto:ab", true},
      {"HTTPS://", false},
      {"HTTPS://x", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<script>", false},
      {"ftp://example.com/file", false},
      {"vbscript:msgbox", false},
      {" https://example.com", false},  // anchored at the start
      {"https://\nexample.com", false},
      {"https://a\nb", false},  // the character after the word must not end the line
      {"", false},
  };
  for (const auto& [address, allowed] : cases) {
    // The address is printed inside quotes so that a leading space or the empty text can be seen
    // in a failure.
    EXPECT_EQ(rule->allows(address), allowed) << '"' << address << '"';
  }
}

TEST(OpenRule, AVeryLongAddressIsDecidedWithoutExhaustingTheStack) {
  auto rule = shell::system_shell::OpenRule::parse(&real_entry("shell"));
  ASSERT_TRUE(rule);
  // The default matcher overflows an 8 MiB stack at about 100 KB.
  std::string tail(256 * 1024, 'a');
  // "x" followed by 'a' satisfies the two-character rule, so the long https address is allowed;
  // the javascript one is refused whatever its length.
  EXPECT_TRUE(rule->allows("https://x" + tail));
  EXPECT_FALSE(rule->allows("javascript:" + tail));
}

TEST(OpenRule, EntriesThatTurnOpeningOffOrSetAPattern) {
  const json off = {{"open", false}};
  const json absent = json::object();
  const json own = {{"open", "^https://docs\\.example/"}};
  // The cast makes the braced list an initializer list of const json*, since a bare nullptr would
  // not deduce to that type. No entry, "open": false and an object without "open" all give a
  // disabled rule that refuses even an address the built-in pattern allows.
  for (const json* entry : {static_cast<const json*>(nullptr), &off, &absent}) {
    auto rule = shell::system_shell::OpenRule::parse(entry);
    ASSERT_TRUE(rule);
    EXPECT_FALSE(rule->enabled());
    EXPECT_FALSE(rule->allows("https://example.com"));
  }
  auto rule = shell::system_shell::OpenRule::parse(&own);
  ASSERT_TRUE(rule) << rule.error().message;
  EXPECT_TRUE(rule->allows("https://docs.example/a"));
  EXPECT_FALSE(rule->allows("https://example.com"));
}

TEST(OpenRule, RefusedEntries) {
  // An empty reason marks an entry that must be accepted. The others are compared by prefix, so
  // the text after "does not compile: " is not checked.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"open", 1}}, "invalid type for `open`: expected a boolean or a pattern string, found number"},
      {{{"open", "true"}}, ""},  // a text is a pattern, and "true" is a valid one
      {json::array(), "invalid type: expected an object, found array"},
      {{{"open", "(unclosed"}}, "invalid value for `open`: the pattern (unclosed does not compile: "},
  };
  for (const auto& [entry, reason] : cases) {
    // The entry's JSON text labels the failure, since these rows have no name.
    SCOPED_TRACE(entry.dump());
    auto rule = shell::system_shell::OpenRule::parse(&entry);
    if (reason.empty()) {
      EXPECT_TRUE(rule);
      continue;
    }
    ASSERT_FALSE(rule);
    EXPECT_TRUE(rule.error().message.starts_with(reason)) << rule.error().message;
  }
}

// ---- sql --------------------------------------------------------------------------------------------

TEST(SqlConfig, ReadsOnlyPreload) {
  // Only "preload" is read: "all" in the second entry is ignored, a null entry gives an empty
  // list, and a plain string in place of the list is refused.
  auto real = shell::sql::SqlConfig::parse(&real_entry("sql"));
  ASSERT_TRUE(real) << real.error().message;
  EXPECT_TRUE(real->preload.empty());

  const json listed = {{"preload", {"sqlite:a.db", "sqlite:b.db"}}, {"all", true}};
  auto config = shell::sql::SqlConfig::parse(&listed);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->preload, (std::vector<std::string>{"sqlite:a.db", "sqlite:b.db"}));

  auto none = shell::sql::SqlConfig::parse(nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->preload.empty());

  const json wrong = {{"preload", "sqlite:a.db"}};
  auto refused = shell::sql::SqlConfig::parse(&wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid type for `preload`: expected a list of strings, found string");
}

// ---- shared reader ----------------------------------------------------------------------------------

TEST(PluginConfig, TheEntrysMessageNamesItsKey) {
  // invalid_entry puts "invalid configuration `plugins.<name>`: " before the reason; the same
  // prefix shows in the start-up failures of the app tests.
  EXPECT_EQ(shell::plugin_config::invalid_entry("updater", "missing field `pubkey`").message,
            "invalid configuration `plugins.updater`: missing field `pubkey`");
}

}  // namespace
