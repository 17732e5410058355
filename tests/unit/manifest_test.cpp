/*
 * Tests of the updater's release manifest reader and its RFC 3339 timestamp parser.
 * ReleaseManifest::parse accepts a JSON object in one of two forms: a flat form with one url and
 * signature, or a platforms map with a url and signature per platform. It reports the first
 * problem it meets as a single message. parse_rfc3339 checks the date-time grammar and the
 * calendar, and keeps the text in a normal form. Error cases are tables of input and exact
 * message, so each wording is part of the expected behaviour.
 */
#include "shell/plugins/updater/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;
using shell::updater::parse_rfc3339;
using shell::updater::ReleaseManifest;

// Collapses a parse result to "ok" or the error text, so the tables can compare plain strings.
std::string error_of(const json& manifest) {
  auto m = ReleaseManifest::parse(manifest);
  return m ? "ok" : m.error().message;
}

// A valid flat manifest that the failure cases copy and alter one member at a time.
const json k_flat = json::parse(R"({
  "version": "0.1.3558",
  "notes": "Faster search",
  "pub_date": "2026-12-01T10:20:30Z",
  "url": "https://releases.example.com/pelsor-0.1.3558.tar.gz",
  "signature": "c2lnbmF0dXJl"
})");

TEST(ReleaseManifest, ReadsTheFlatForm) {
  auto m = ReleaseManifest::parse(k_flat);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->version.to_string(), "0.1.3558");
  EXPECT_EQ(m->notes, "Faster search");
  ASSERT_TRUE(m->pub_date);
  EXPECT_EQ(m->pub_date->rfc3339, "2026-12-01T10:20:30Z");
  // The flat form leaves platforms empty and fills the top-level url.
  EXPECT_FALSE(m->platforms);
  ASSERT_TRUE(m->url);
  EXPECT_EQ(m->url->text, "https://releases.example.com/pelsor-0.1.3558.tar.gz");
  EXPECT_EQ(m->signature, "c2lnbmF0dXJl");
}

TEST(ReleaseManifest, ReadsThePerPlatformForm) {
  auto m = ReleaseManifest::parse(json::parse(R"({
    "name": "vv0.2.0-rc.1+build.7",
    "notes": null,
    "pub_date": null,
    "platforms": {
      "linux-x86_64": {"url": "https://releases.example.com/linux.tar.gz", "signature": "bGludXg=", "size": 5},
      "Linux-x86_64": {"url": "https://releases.example.com/other.tar.gz", "signature": "b3RoZXI="}
    },
    "url": "https://releases.example.com/unused",
    "extra": [1, 2, 3]
  })"));
  ASSERT_TRUE(m) << m.error().message;
  // The version may come under "name" instead, and its leading v's are dropped:
  // "vv0.2.0-rc.1+build.7" reads as 0.2.0-rc.1+build.7.
  EXPECT_EQ(m->version.to_string(), "0.2.0-rc.1+build.7");
  // A null notes or pub_date counts the same as leaving it out.
  EXPECT_FALSE(m->notes);
  EXPECT_FALSE(m->pub_date);
  ASSERT_TRUE(m->platforms);
  // Platform keys are case-sensitive, so linux-x86_64 and Linux-x86_64 are two entries; unknown
  // members such as size and extra are ignored.
  ASSERT_EQ(m->platforms->size(), 2u);
  EXPECT_EQ(m->platforms->at("linux-x86_64").url.text, "https://releases.example.com/linux.tar.gz");
  EXPECT_EQ(m->platforms->at("linux-x86_64").signature, "bGludXg=");
  EXPECT_EQ(m->platforms->at("Linux-x86_64").signature, "b3RoZXI=");
  // With platforms given, the top-level signature may be absent.
  EXPECT_FALSE(m->signature);
}

TEST(ReleaseManifest, ReportsWhatIsWrong) {
  // Sets members as given; a null stays a null member.
  auto with = [](const json& members) {
    json m = k_flat;
    for (const auto& [name, value] : members.items()) m[name] = value;
    return m;
  };
  auto without = [](std::initializer_list<const char*> names) {
    json m = k_flat;
    for (const char* name : names) m.erase(name);
    return m;
  };
  struct Case {
    json manifest;
    std::string message;
  };
  // The table shows the order of checks: version first, then notes and pub_date, then url before
  // signature, so dropping both reports url. A null platforms counts as absent, which makes the
  // flat form's signature required again. Type errors inside platforms name the full member path,
  // while a missing member inside an entry names only the field.
  const Case cases[] = {
      {without({"version"}), "missing field `version`"},
      {with({{"name", "0.1.3558"}}), "both `version` and `name` are given"},
      {with({{"version", 5}}), "invalid type for `version`: expected a string, found number"},
      {with({{"version", nullptr}}), "invalid type for `version`: expected a string, found null"},
      {with({{"version", "v"}}), "empty string, expected a semver version"},
      {with({{"version", "V1.2.3"}}), "unexpected character in major version number: \"V1\""},
      {with({{"version", "1.2"}}), "unexpected end of input while parsing patch version number"},
      {with({{"notes", 1}}), "invalid type for `notes`: expected a string, found number"},
      {with({{"pub_date", "2026-02-30T10:00:00Z"}}),
       "invalid value for `pub_date`: the day 30 is out of range for month 2 of 2026"},
      {with({{"pub_date", "2026-12-01"}}),
       "invalid value for `pub_date`: expected 'T' between the date and the time, found the end of the text"},
      {with({{"pub_date", true}}), "invalid type for `pub_date`: expected a string, found boolean"},
      {without({"url"}), "the `url` field was not set on the updater response"},
      {without({"url", "signature"}), "the `url` field was not set on the updater response"},
      {without({"signature"}), "the `signature` field was not set on the updater response"},
      {with({{"url", nullptr}}), "the `url` field was not set on the updater response"},
      {with({{"platforms", nullptr}, {"signature", nullptr}}),
       "the `signature` field was not set on the updater response"},
      {with({{"url", 3}}), "invalid type for `url`: expected a string, found number"},
      {with({{"signature", json::array()}}), "invalid type for `signature`: expected a string, found array"},
      {with({{"platforms", "linux"}}), "invalid type for `platforms`: expected an object, found string"},
      {with({{"platforms", {{"linux-x86_64", "x"}}}}),
       "invalid type for `platforms.linux-x86_64`: expected an object, found string"},
      {with({{"platforms", {{"linux-x86_64", {{"signature", "x"}}}}}}), "missing field `url`"},
      {with({{"platforms", {{"linux-x86_64", {{"url", "https://a.example/p"}}}}}}), "missing field `signature`"},
      {with({{"platforms", {{"linux-x86_64", {{"url", "https://a.example/p"}, {"signature", json(nullptr)}}}}}}),
       "invalid type for `platforms.linux-x86_64.signature`: expected a string, found null"},
      {json::array(), "invalid type: expected a release manifest object, found array"},
  };
  // A failing case prints its manifest's JSON, which tells the table rows apart.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.manifest), c.message) << c.manifest.dump();
}

// The top-level url is checked as an absolute URL even in the per-platform form, where the updater
// would not use it; each platform's url is checked the same way.
TEST(ReleaseManifest, AddressesMustBeAbsoluteUrlsEvenWhenUnused) {
  json platforms = {{"linux-x86_64", {{"url", "https://a.example/p"}, {"signature", "x"}}}};
  // A relative path, an empty string and a scheme with no host all fail.
  for (const char* bad : {"releases/pelsor.tar.gz", "", "https://"}) {
    json flat = k_flat;
    flat["url"] = bad;
    EXPECT_NE(error_of(flat), "ok") << bad;
    EXPECT_TRUE(error_of(flat).starts_with("invalid URL")) << error_of(flat);

    json per_platform = k_flat;
    per_platform["platforms"] = platforms;
    per_platform["url"] = bad;
    EXPECT_TRUE(error_of(per_platform).starts_with("invalid URL")) << bad;

    // Restores a good top-level url so that only the platform entry's url is at fault.
    per_platform["url"] = "https://a.example/ok";
    per_platform["platforms"]["linux-x86_64"]["url"] = bad;
    EXPECT_TRUE(error_of(per_platform).starts_with("invalid URL")) << bad;
  }
}

// Each accepted text with the form it is stored in: a lower-case t and z become upper case, while
// the fraction and the offset are kept exactly as written.
TEST(Rfc3339, AcceptsTheGrammarAndKeepsTheTextInNormalForm) {
  struct Case {
    const char* text;
    const char* normal;
  };
  // Leap years follow the Gregorian rule, so 2000 (divisible by 400) has 29 February and 2100 does
  // not. A second of 60 passes only when the time converted to UTC is 23:59. For example, 15:59 at
  // -08:00 is 23:59 UTC, as are 00:59 at +01:00 on the next day and 23:29 at -00:30.
  const Case cases[] = {
      {"2026-12-01T10:20:30Z", "2026-12-01T10:20:30Z"},
      {"2026-12-01t10:20:30z", "2026-12-01T10:20:30Z"},
      {"2026-12-01T10:20:30.5+01:00", "2026-12-01T10:20:30.5+01:00"},
      {"2026-12-01T10:20:30.123456789-08:30", "2026-12-01T10:20:30.123456789-08:30"},
      {"2026-12-01T10:20:30+00:00", "2026-12-01T10:20:30+00:00"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2000-02-29T23:59:59Z", "2000-02-29T23:59:59Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      // A leap second at 23:59 UTC, written in other offsets.
      {"2016-12-31T15:59:60.5-08:00", "2016-12-31T15:59:60.5-08:00"},
      {"2017-01-01T00:59:60+01:00", "2017-01-01T00:59:60+01:00"},
      {"2016-12-31T23:29:60-00:30", "2016-12-31T23:29:60-00:30"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto d = parse_rfc3339(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().message;
    EXPECT_EQ(d->rfc3339, c.normal);
  }
}

// Offsets in the messages are zero-based positions in the text: in "2026-12-01T10:20Z", position
// 16 is the Z where ':' was expected.
TEST(Rfc3339, DescribesTheFault) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each field is range-checked on its own. The leap-second rule is applied after the offset, so
  // 23:59:60+01:00 is 22:59 UTC and fails, while a plain Z time fails at any minute but 23:59.
  const Case cases[] = {
      {"", "expected 4 digits for the year, found the end of the text"},
      {"26-12-01T10:20:30Z", "expected 4 digits for the year at offset 2"},
      {"2026/12/01T10:20:30Z", "expected '-' after the year at offset 4"},
      {"2026-13-01T10:20:30Z", "the month 13 is out of range"},
      {"2026-00-01T10:20:30Z", "the month 0 is out of range"},
      {"2026-04-31T10:20:30Z", "the day 31 is out of range for month 4 of 2026"},
      {"2100-02-29T10:20:30Z", "the day 29 is out of range for month 2 of 2100"},
      {"2026-12-01 10:20:30Z", "expected 'T' between the date and the time at offset 10"},
      {"2026-12-01T24:00:00Z", "the hour 24 is out of range"},
      {"2026-12-01T10:60:00Z", "the minute 60 is out of range"},
      {"2026-12-01T10:20:61Z", "the second 61 is out of range"},
      {"2016-12-31T10:20:60Z", "the second 60 is a leap second, which comes only at 23:59 UTC"},
      {"2016-12-31T23:59:60+01:00", "the second 60 is a leap second, which comes only at 23:59 UTC"},
      {"2016-12-31T23:58:60Z", "the second 60 is a leap second, which comes only at 23:59 UTC"},
      {"2026-12-01T10:20Z", "expected ':' after the minute at offset 16"},
      {"2026-12-01T10:20:30", "expected 'Z' or an offset such as '+01:00', found the end of the text"},
      {"2026-12-01T10:20:30.Z", "expected a digit in the fraction of a second at offset 20"},
      {"2026-12-01T10:20:30+0100", "expected ':' in the offset at offset 22"},
      {"2026-12-01T10:20:30+24:00", "the offset hour 24 is out of range"},
      {"2026-12-01T10:20:30+01:60", "the offset minute 60 is out of range"},
      {"2026-12-01T10:20:30Z ", "unexpected text after the date and time at offset 20"},
      {"2026-12-01T1:20:30Z", "expected 2 digits for the hour at offset 12"},
  };
  // Every text must be refused, with exactly the listed message.
  for (const auto& c : cases) {
    auto d = parse_rfc3339(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().message, c.message) << c.text;
  }
}

}  // namespace
