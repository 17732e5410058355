/*
 * Checks the embedded asset table built from the fixture folder against the files on disk, and
 * checks the placement step that lays keys out in slots. The hashing tests pin bucket and slot
 * arithmetic for one fixed hash key. The table tests open k_fixture_asset_table through
 * EmbeddedAssets and compare its lookups, listing, stored Brotli streams and script hashes with
 * what read_file and fixture_files find. Hand-built tables cover page-specific hashes and damaged
 * streams. The placement tests feed synthetic keys to place and place_with and build a
 * PerfectHashMap from the result to prove every key is found.
 */
#include <sodium.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "src/context/asset_table.h"
#include "src/context/embedded_assets.h"
#include "tools/asset-table/placement.h"

namespace pelsor {
// Declared here so the tests can reach the table's raw fields, such as assets.entries and
// page_hashes, beside what EmbeddedAssets reports.
extern const AssetTable k_fixture_asset_table;
}

namespace {

namespace fs = std::filesystem;
using pelsor::AssetTable;
using pelsor::Displacement;
using pelsor::EmbeddedAssets;

// Shared by the hashing tests, the one-entry damaged table and the placement runs; the bucket and
// slot numbers in the first test hold only for this key.
constexpr std::uint64_t k_hash_key = 0xB33780D1DB3DCB27ULL;

// Binary mode keeps the bytes untouched, so the comparison with decoded assets is exact; a file
// that cannot be opened reads as an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the fixture folder, by the key the table must hold it under.
std::map<std::string, fs::path> fixture_files() {
  std::map<std::string, fs::path> files;
  fs::path root = PELSOR_ASSET_FIXTURE;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // A key is the path relative to the fixture root with forward slashes and a leading slash, so
    // fonts/x.woff2 under the root becomes /fonts/x.woff2; directories get no key.
    if (entry.is_regular_file()) files["/" + entry.path().lexically_relative(root).generic_string()] = entry.path();
  }
  return files;
}

// Builds a CSP source expression: the SHA-256 digest in standard padded base64, wrapped in
// 'sha256-...'. The 32-byte digest encodes to 44 characters, so the result is 8 + 44 + 1 = 53
// characters long.
std::string csp_sha256(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  // libsodium's length macro counts the terminating nul, so text can go straight into std::string
  // below.
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

// With 550 slots there are 110 buckets of up to five keys; /index.html must fall in bucket 18 and,
// with displacement {0, 1}, in slot 433. Any change to key_hashes or the hash key breaks these
// numbers.
TEST(AssetLookup, TheIndexPageOfTheReleaseTableLandsInBucket18AndSlot433) {
  auto h = pelsor::key_hashes("/index.html", k_hash_key);
  EXPECT_EQ(pelsor::bucket_of(h, 110), 18u);
  EXPECT_EQ(pelsor::slot_of(h, {0, 1}, 550), 433u);
}

TEST(AssetLookup, SlotArithmeticWrapsAt32Bits) {
  struct Case {
    pelsor::KeyHashes h;
    Displacement d;
    std::uint32_t n;
  };
  const Case cases[] = {
      {{0, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}, 550},
      {{0, 0x80000001u, 7u}, {110, 532}, 550},
      {{0, 123456789u, 0xFFFFFFF0u}, {0, 0x20}, 551},
      {{0, 0xDEADBEEFu, 0xCAFEBABEu}, {97, 3}, 1},
  };
  for (const auto& c : cases) {
    // Recomputes the slot independently as (d1 * f1 + d2 + f2) mod 2^32, then mod n. In the first
    // case the sum is 2^64 - 1, which wraps to 0xFFFFFFFF = 4294967295, and 4294967295 mod 550 =
    // 245; with n = 1 the slot is always 0.
    std::uint64_t wide = std::uint64_t{c.d.d1} * c.h.f1 + c.d.d2 + c.h.f2;
    EXPECT_EQ(pelsor::slot_of(c.h, c.d, c.n), static_cast<std::uint32_t>(wide % (std::uint64_t{1} << 32)) % c.n);
  }
}

// The listed entry count must equal the file count, so the table holds nothing extra, and each
// file's bytes must come back unchanged from look_up.
TEST(AssetTable, EveryFileOfTheFolderIsFoundWithItsBytes) {
  EmbeddedAssets assets(pelsor::k_fixture_asset_table);
  auto files = fixture_files();
  ASSERT_EQ(assets.list_entries().size(), files.size());
  for (const auto& [key, path] : files) {
    auto bytes = assets.look_up(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, read_file(path)) << key;
  }
  // These names with brackets, a space and non-ASCII bytes must stay in the fixture for
  // KeysAreComparedExactly to mean anything.
  EXPECT_TRUE(files.contains("/fonts/Inter[wght].woff2"));
  EXPECT_TRUE(files.contains("/docs/read me.txt"));
  EXPECT_TRUE(files.contains("/i18n/caf\xC3\xA9.txt"));
}

// Lookup does no normalising: a missing or extra slash, backslashes, a change of case,
// percent-encoding and another byte spelling of the accented name all miss.
TEST(AssetTable, KeysAreComparedExactly) {
  EmbeddedAssets assets(pelsor::k_fixture_asset_table);
  ASSERT_TRUE(assets.look_up("/index.html"));
  for (std::string_view key : {"index.html", "", "/", "/openapp/", "/openapp", "/openapp/test.html/",
                               "\\openapp\\test.html", "/Index.html", "/INDEX.HTML", "/docs/read%20me.txt",
                               "/fonts/Inter%5Bwght%5D.woff2", "/i18n/caf%C3%A9.txt", "/i18n/cafe\xCC\x81.txt"}) {
    EXPECT_FALSE(assets.look_up(key)) << key;
  }
  EXPECT_FALSE(assets.look_up(std::string_view("/index.html\0", 12)));  // no terminator is hashed
}

// An empty file is stored as a one-byte stream, and look_up still answers present with no bytes,
// so an empty asset stays distinct from an absent one.
TEST(AssetTable, EmptyFileIsTheOneByteStreamAndInflatesToNothing) {
  EmbeddedAssets assets(pelsor::k_fixture_asset_table);
  auto entries = assets.list_entries();
  auto empty = std::find_if(entries.begin(), entries.end(),
                            [](const shell::AssetEntry& e) { return e.key == "/assets/empty-00000000.css"; });
  ASSERT_NE(empty, entries.end());
  EXPECT_EQ(empty->bytes.size(), 1u);
  auto bytes = assets.look_up("/assets/empty-00000000.css");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->empty());
}

TEST(AssetTable, ListsEveryEntryInSlotOrderStillCompressed) {
  const auto& map = pelsor::k_fixture_asset_table.assets;
  EmbeddedAssets assets(pelsor::k_fixture_asset_table);
  auto entries = assets.list_entries();
  // list_entries must hand out the table's own entry array, so entry order is slot order and
  // addresses can be compared with find.
  ASSERT_EQ(entries.data(), map.entries.data());  // borrowed, not copied
  // One displacement pair per bucket of up to five keys, rounded up: 11 entries would give (11 +
  // 4) / 5 = 3 pairs.
  EXPECT_EQ(map.displacements.size(), (entries.size() + 4) / 5);
  auto files = fixture_files();
  std::set<std::string_view> keys;
  for (std::size_t slot = 0; slot < entries.size(); ++slot) {
    const auto& entry = entries[slot];
    keys.insert(entry.key);
    EXPECT_EQ(map.find(entry.key), &entry) << entry.key;
    // The stored stream a server sends to Brotli clients is the entry's own bytes.
    ASSERT_TRUE(assets.stored(entry.key)) << entry.key;
    EXPECT_EQ(assets.stored(entry.key)->data(), entry.bytes.data()) << entry.key;
    for (auto d : map.displacements) EXPECT_TRUE(d.d1 < entries.size() && d.d2 < entries.size());
    auto original = read_file(files.at(std::string(entry.key)));
    // The empty file has no window header to check; its one-byte stream is covered by the test
    // above.
    if (original.empty()) continue;
    // A Brotli stream whose header declares a 22-bit window, decoding to the file.
    EXPECT_EQ(entry.bytes[0] & 0x0F, 0x0B) << entry.key;
    EXPECT_EQ(pelsor::inflate_brotli(entry.bytes), original) << entry.key;
  }
  // The set catches a key held in two slots: its size equals the file count only if every slot
  // holds a different key.
  EXPECT_EQ(keys.size(), files.size());
  // stored follows the same exact-key rule as look_up.
  EXPECT_FALSE(assets.stored("index.html"));
  EXPECT_FALSE(assets.stored("/index.html/"));
}

// The fixture table has no per-page entries (checked at the end), so every page, known, unknown or
// empty, must get the same list: one hash for each .js file, in the sorted key order of
// fixture_files.
TEST(AssetTable, ScriptHashesListEveryScriptFileForAnyPage) {
  EmbeddedAssets assets(pelsor::k_fixture_asset_table);
  std::vector<std::string> expected;
  for (const auto& [key, path] : fixture_files()) {
    if (key.ends_with(".js")) expected.push_back(csp_sha256(read_file(path)));
  }
  ASSERT_EQ(expected.size(), 3u);
  // Identical scripts give identical hashes, and both must stay in the list rather than being
  // merged.
  EXPECT_EQ(expected[0], expected[1]);  // two scripts with the same content are both listed
  // The same hash helper as the build step would agree with a wrong step; this value of /app.js
  // was taken with `openssl dgst -sha256 -binary | base64`.
  EXPECT_EQ(expected[0], "'sha256-M4VFWn2B944Yl46Hf4QBLtvyRxthNiDI3/AfFU5ex9Q='");
  for (std::string_view page : {"/index.html", "/not/in/the/table.html", ""}) {
    auto hashes = assets.page_script_hashes(page);
    ASSERT_EQ(hashes.size(), expected.size()) << page;
    std::size_t i = 0;
    for (const shell::CspHash& h : hashes) {
      EXPECT_EQ(h.kind, shell::CspHash::Kind::script);
      EXPECT_EQ(h.hash.size(), 53u);
      EXPECT_EQ(h.hash, expected[i++]);
    }
  }
  EXPECT_TRUE(pelsor::k_fixture_asset_table.page_hashes.displacements.empty());
  EXPECT_TRUE(pelsor::k_fixture_asset_table.page_hashes.entries.empty());
}

// A page found in page_hashes gets the shared hashes first and then its own in stored order, with
// each kind kept (own[0] is a style hash); any other page gets only the shared list.
TEST(AssetTable, PageOwnHashesFollowTheSharedList) {
  static const shell::CspHash shared[] = {{shell::CspHash::Kind::script, "'sha256-a'"}};
  static const shell::CspHash own[] = {{shell::CspHash::Kind::style, "'sha256-b'"},
                                       {shell::CspHash::Kind::script, "'sha256-c'"}};
  static const pelsor::PageHashes pages[] = {{"/page.html", own}};
  static const Displacement pairs[] = {{0, 0}};
  // The page map has one displacement, one page and hash key 7; one slot means every key lands in
  // slot 0, so /other.html can only be turned away by the key comparison.
  AssetTable table{.assets = {}, .script_hashes = shared, .page_hashes = {pairs, pages, 7}};
  EmbeddedAssets assets(table);
  auto hashes = assets.page_script_hashes("/page.html");
  std::vector<shell::CspHash> got(hashes.begin(), hashes.end());
  EXPECT_EQ(got, (std::vector<shell::CspHash>{shared[0], own[0], own[1]}));
  EXPECT_EQ(assets.page_script_hashes("/other.html").size(), 1u);
  EXPECT_FALSE(assets.look_up("/page.html"));  // an empty asset map answers absent
  EXPECT_TRUE(assets.list_entries().empty());
}

// A one-entry table whose stream is damaged in the given way.
std::optional<std::vector<std::uint8_t>> look_up_damaged(std::span<const std::uint8_t> stream) {
  // With one slot every key lands in slot 0, so only the stream changes from call to call.
  static const Displacement pairs[] = {{0, 0}};
  const shell::AssetEntry entry[] = {{"/damaged", stream}};
  AssetTable table{.assets = {pairs, entry, k_hash_key}, .script_hashes = {}, .page_hashes = {}};
  return EmbeddedAssets(table).look_up("/damaged");
}

// The untouched streams are looked up first to show the one-entry table works, so each later
// failure comes from the damage alone. Truncation at several points, an empty stream and 64 bytes
// of 0xFF must all answer absent.
TEST(AssetTable, StreamsThatDoNotDecodeAnswerAbsent) {
  const auto* noise = pelsor::k_fixture_asset_table.assets.find("/assets/noise.bin");
  const auto* text = pelsor::k_fixture_asset_table.assets.find("/docs/long.txt");
  ASSERT_TRUE(noise && text);
  ASSERT_GT(noise->bytes.size(), 2 * 4096u);  // spans several input windows
  ASSERT_TRUE(look_up_damaged(noise->bytes));
  ASSERT_TRUE(look_up_damaged(text->bytes));

  EXPECT_FALSE(look_up_damaged(noise->bytes.first(noise->bytes.size() - 1)));
  EXPECT_FALSE(look_up_damaged(noise->bytes.first(4096)));
  EXPECT_FALSE(look_up_damaged(noise->bytes.first(5000)));
  EXPECT_FALSE(look_up_damaged(text->bytes.first(text->bytes.size() / 2)));
  EXPECT_FALSE(look_up_damaged({}));
  std::vector<std::uint8_t> garbage(64, 0xFF);
  EXPECT_FALSE(look_up_damaged(garbage));
}

// Keys step by 7919, so neighbouring keys differ in several digits: i = 2 gives
// /assets/file-15838.js.
std::vector<std::string> synthetic_keys(std::size_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
  return keys;
}

TEST(AssetPlacement, EveryKeyLandsOnItsOwnSlot) {
  // The sizes sit on and around multiples of five, where the bucket count (n + 4) / 5 changes,
  // plus one larger run.
  for (std::size_t n : {1u, 2u, 4u, 5u, 6u, 11u, 549u, 550u, 551u, 3000u}) {
    auto keys = synthetic_keys(n);
    auto placement = pelsor::asset_table::place(keys, k_hash_key);
    ASSERT_TRUE(placement) << n;
    ASSERT_EQ(placement->displacements.size(), (n + 4) / 5) << n;
    ASSERT_EQ(placement->slot_keys.size(), n);
    std::vector<std::string_view> in_slots;
    in_slots.reserve(placement->slot_keys.size());
    // slot_keys gives, for each slot, an index into keys; this lays the keys out in slot order, as
    // PerfectHashMap expects its entries.
    for (auto index : placement->slot_keys) in_slots.push_back(keys[index]);
    struct Entry {
      std::string_view key;
    };
    std::vector<Entry> entries;
    entries.reserve(in_slots.size());
    for (auto k : in_slots) entries.push_back({k});
    pelsor::PerfectHashMap<Entry> map{placement->displacements, entries, placement->hash_key};
    std::set<std::string_view> distinct(in_slots.begin(), in_slots.end());
    // n distinct keys across n slots means no key was placed twice.
    EXPECT_EQ(distinct.size(), n);
    for (const auto& key : keys) {
      const Entry* found = map.find(key);
      ASSERT_NE(found, nullptr) << n << " " << key;
      EXPECT_EQ(found->key, key);
    }
    for (auto d : placement->displacements) EXPECT_TRUE(d.d1 < n && d.d2 < n);
    EXPECT_EQ(map.find("/assets/not-there.js"), nullptr);
  }
}

// Two runs over the same keys must agree on hash key, displacements and slot order, so a table
// built from them comes out the same each time.
TEST(AssetPlacement, IsReproducibleAndRefusesKeysThatCannotBeSeparated) {
  auto keys = synthetic_keys(550);
  auto a = pelsor::asset_table::place(keys, k_hash_key);
  auto b = pelsor::asset_table::place(keys, k_hash_key);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->hash_key, b->hash_key);
  EXPECT_EQ(a->displacements, b->displacements);
  EXPECT_EQ(a->slot_keys, b->slot_keys);

  // Equal keys hash alike under every hash key: no table can hold both.
  std::vector<std::string> twins{"/a.js", "/b.js", "/a.js"};
  // Two equal keys collide under any hash key, so place_with and place (given 3 as its last
  // argument) must both fail rather than return a table.
  EXPECT_FALSE(pelsor::asset_table::place_with(twins, k_hash_key));
  EXPECT_FALSE(pelsor::asset_table::place(twins, k_hash_key, 3));
}

}  // namespace
