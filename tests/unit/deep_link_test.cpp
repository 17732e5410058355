/*
 * Tests the two pure parts of deep-link handling. DeepLinkConfig::parse reads scheme names from a
 * plugin config entry, and deep_link_from_command_line picks a link out of the process arguments
 * using those schemes. trecvant() parses a literal entry with one scheme and dereferences the
 * result. The table test pins down which arguments count as a link. The second test pins down
 * lower-casing, list-form and absent entries, and the shapes that are refused along with their
 * error prefix.
 */
#include "shell/plugins/deep-link/deep_link.h"

#include <gtest/gtest.h>

namespace {

using shell::deep_link::deep_link_from_command_line;
using shell::deep_link::DeepLinkConfig;

DeepLinkConfig trecvant() {
  auto entry = nlohmann::json::parse(R"({"desktop": {"schemes": ["trecvant"]}})");
  return *DeepLinkConfig::parse(&entry);
}

TEST(DeepLink, KeepsTheOneArgumentThatIsAnAddressInTheScheme) {
  struct Case {
    std::vector<std::string> command_line;
    std::optional<std::string> link;
  };
  // A link is taken only when the command line is the program plus exactly one argument. The
  // scheme is matched case-insensitively and the argument comes back unchanged. The form "scheme:"
  // without slashes is accepted. Longer or prefixed schemes, path-like text, spaces, a trailing
  // newline and an empty argument are all refused.
  for (const Case& c : std::vector<Case>{
           {{"pelsor", "trecvant://open?book=7"}, "trecvant://open?book=7"},
           {{"pelsor", "TRECVANT://Open/Path#x"}, "TRECVANT://Open/Path#x"},
           {{"pelsor", "trecvant:open"}, "trecvant:open"},
           {{"pelsor"}, std::nullopt},
           {{}, std::nullopt},
           {{"pelsor", "trecvant://a", "trecvant://b"}, std::nullopt},
           {{"pelsor", "--flag", "trecvant://a"}, std::nullopt},
           {{"pelsor", "https://example.com"}, std::nullopt},
           {{"pelsor", "trecvantx://a"}, std::nullopt},
           {{"pelsor", "xtrecvant://a"}, std::nullopt},
           {{"pelsor", "trecvant"}, std::nullopt},
           {{"pelsor", "/home/u/trecvant://a"}, std::nullopt},
           {{"pelsor", "trecvant://a b"}, std::nullopt},
           {{"pelsor", "trecvant://a\n"}, std::nullopt},
           {{"pelsor", ""}, std::nullopt},
       }) {
    // The first argument after the program is streamed so a failure shows which case it was.
    EXPECT_EQ(deep_link_from_command_line(c.command_line, trecvant()), c.link)
        << (c.command_line.size() > 1 ? c.command_line[1] : "");
  }
}

TEST(DeepLink, ReadsTheSchemesFromTheConfigurationEntry) {
  // desktop may be a list of objects. The schemes of all of them are joined in order and
  // lower-cased, so "One" becomes "one".
  auto list = nlohmann::json::parse(R"({"desktop": [{"schemes": ["One"]}, {"schemes": ["two"]}]})");
  EXPECT_EQ(DeepLinkConfig::parse(&list)->schemes, (std::vector<std::string>{"one", "two"}));
  // A null entry gives an empty scheme list, and so does an entry with no "desktop" key. With no
  // schemes, no argument matches.
  EXPECT_EQ(DeepLinkConfig::parse(nullptr)->schemes, std::vector<std::string>{});
  auto mobile_only = nlohmann::json::parse(R"({"mobile": []})");
  EXPECT_EQ(DeepLinkConfig::parse(&mobile_only)->schemes, std::vector<std::string>{});
  EXPECT_EQ(deep_link_from_command_line({"p", "trecvant://a"}, *DeepLinkConfig::parse(nullptr)), std::nullopt);

  // The refused shapes are: a top-level array, a desktop that is a number, schemes given as a
  // string, a scheme that is not a string, and a list item that is not an object.
  for (const char* bad : {R"([])", R"({"desktop": 3})", R"({"desktop": {"schemes": "trecvant"}})",
                          R"({"desktop": {"schemes": [1]}})", R"({"desktop": [3]})"}) {
    auto entry = nlohmann::json::parse(bad);
    auto config = DeepLinkConfig::parse(&entry);
    ASSERT_FALSE(config) << bad;
    EXPECT_TRUE(config.error().message.starts_with("invalid deep-link configuration")) << bad;
  }
}

}  // namespace
