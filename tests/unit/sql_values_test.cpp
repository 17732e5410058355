// A select's rows written as JSON text straight from the statement: every text reads exactly as
// the JSON library writes it in any other answer, and the answer's size is measured exactly.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "shell/plugins/sql/sql_values.h"
#include "tests/unit/sql_test_support.h"

namespace {

using namespace shell;
using namespace shell::sql;
using shell::testing::MemoryDb;
using shell::testing::written_rows;

std::string written(std::string_view text) {
  Bytes out;
  append_json_string(out, text);
  return std::string(out.begin(), out.end());
}

std::string library(std::string_view text) { return page_json(nlohmann::json(std::string(text))); }

TEST(SqlValues, TextsReadAsTheJsonLibraryWritesThem) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      std::string("nul\0in", 6),
      "\x01\x07\b\t\n\v\f\r\x1b\x1f \x7f",
      "quote \" backslash \\ slash /",
      "é ß € 𝄞 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",  // up to U+10FFFF
      "\xC3",                                   // cut short at the end
      "\xC3(",                                  // a lead without its follower
      "\x80 lone follower",
      "\xC0\xAF overlong slash",
      "\xE0\x80\xAF overlong",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 past U+10FFFF",
      "\xF5\x80\x80\x80",
      "\xFF\xFE",
      "\xE2\x82 cut \xE2\x82\xAC whole",
      "\xF0\x9F\x98 cut before a quote\"",
  };
  for (const auto& text : texts) EXPECT_EQ(written(text), library(text)) << nlohmann::json(library(text)).dump();

  // Random texts built from the bytes that matter: every kind of lead, follower and escape.
  const unsigned char alphabet[] = {0x00, 0x08, 0x1f, '"',  '\\', 'a',  0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                    0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xee, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  std::mt19937 random(27);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1), length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::size_t n = length(random); n > 0; --n) text.push_back(static_cast<char>(alphabet[pick(random)]));
    ASSERT_EQ(written(text), library(text)) << nlohmann::json(library(text)).dump();
  }
}

// Column names and values of every kind, with the text the page has always received for them.
TEST(SqlValues, RowsKeepTheirEncoding) {
  MemoryDb db;
  struct Case {
    std::string query;
    std::string answer;
  };
  const Case cases[] = {
      {"SELECT 9007199254740993 AS big, -9223372036854775808 AS min, 0.1 AS r, 1e300 * 1e300 AS inf, "
       "-(1e300 * 1e300) AS ninf, 1.0 AS one, -0.0 AS nz, NULL AS n",
       R"([{"big":9007199254740993,"min":-9223372036854775808,"r":0.1,"inf":null,"ninf":null,"one":1,"nz":-0,"n":null}])"},
      {"SELECT x'' AS e, x'00090a7f80ff' AS b", R"([{"e":[],"b":[0,9,10,127,128,255]}])"},
      {"SELECT 'tab\there' AS \"na\"\"me\", char(1, 233, 8364, 119070) AS \"é\x01\"",
       R"([{"na\"me":"tab\there","é\u0001":"\u0001é€𝄞"}])"},
      {"SELECT CAST(x'41ff42c3' AS TEXT) AS \"bad\", CAST(x'22e282' AS TEXT) AS cut",
       "[{\"bad\":\"A\xEF\xBF\xBD"
       "B\xEF\xBF\xBD\",\"cut\":\"\\\"\xEF\xBF\xBD\"}]"},
      {"SELECT 1 AS \"\xFF\" UNION ALL SELECT 2", "[{\"\xEF\xBF\xBD\":1},{\"\xEF\xBF\xBD\":2}]"},
  };
  for (const auto& c : cases) EXPECT_EQ(written_rows(db.db, c.query), c.answer) << c.query;
}

// The size of an answer is measured before a value is written, also for text whose broken bytes
// each take three bytes in the answer.
TEST(SqlValues, RowWriterMeasuresEveryTextExactly) {
  MemoryDb db;
  const std::string cases[] = {
      "SELECT CAST(x'ff' AS TEXT) AS t",  // [{"t":"<U+FFFD>"}]: 13 bytes
      "SELECT char(8364) AS t",           // [{"t":"€"}]: 13 bytes
      "SELECT char(1, 233, 2, 3) AS t",   // four characters, three of them escaped
  };
  for (const auto& query : cases) {
    const std::string whole = *written_rows(db.db, query);
    EXPECT_EQ(written_rows(db.db, query, whole.size()), whole) << query;
    EXPECT_EQ(written_rows(db.db, query, whole.size() - 1), std::nullopt) << query << " fits in " << whole.size() - 1;
  }
}

}  // namespace
