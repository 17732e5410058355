// What pages store (local storage, IndexedDB) with the real GTK/WebKitGTK backend: kept in the
// folders the backend is given, so that a backend built again on the same folders finds it, also
// after a process that ended as the program ends. The pages run in web_storage_probe.

#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/gui/page_server.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace shell::testing;
using Json = nlohmann::json;

// Stores a note in local storage and one in IndexedDB.
const char* const k_store = R"(
  localStorage.setItem('note', 'kept');
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open('notes', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('notes');
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  await new Promise((resolve, reject) => {
    const tx = db.transaction('notes', 'readwrite');
    tx.objectStore('notes').put('kept too', 'first');
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  db.close();
  return 'stored';)";

// Both notes, null where there is none.
const char* const k_read = R"(
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open('notes', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('notes');
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  const record = await new Promise((resolve, reject) => {
    const get = db.transaction('notes').objectStore('notes').get('first');
    get.onsuccess = () => resolve(get.result === undefined ? null : get.result);
    get.onerror = () => reject(get.error);
  });
  db.close();
  return [localStorage.getItem('note'), record];)";

class WebStorageGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // Anything the engine kept in a default place of its own would land here.
    env_.set("HOME", (root_.path / "home").string())
        .set("XDG_DATA_HOME", (root_.path / "xdg-data").string())
        .set("XDG_CACHE_HOME", (root_.path / "xdg-cache").string());
  }

  // The probe's printed results, one per script; empty when it failed.
  std::vector<Json> probe(const fs::path& data, const fs::path& cache, const std::vector<std::string>& scripts) {
    std::vector<std::string> args = {PELSOR_WEB_STORAGE_PROBE, data.string(), cache.string(), url()};
    args.insert(args.end(), scripts.begin(), scripts.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_CHILD_INHERITS_STDIN, nullptr, nullptr, &out, nullptr,
                      &status, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return {};
    }
    std::istringstream lines(out ? out : "");
    g_free(out);
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "the probe failed";
    std::vector<Json> results;
    for (std::string line; std::getline(lines, line);) results.push_back(Json::parse(line, nullptr, false));
    return results;
  }

  std::string url() const { return server_.url("localhost", "/"); }

  // Files anywhere below `folder` that hold what the page's origin stored.
  int origin_files_below(const fs::path& folder) const {
    const std::string origin = "localhost_" + std::to_string(server_.port());
    int count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (it->is_regular_file() && it->path().string().find(origin) != std::string::npos) ++count;
    }
    return count;
  }

  TempDir root_{"web-storage-gui"};
  Env env_;
  PageServer server_{{{"/", "<!doctype html><title>notes</title>"}}};
};

TEST_F(WebStorageGui, WhatAPageStoresIsThereAgainForABackendBuiltOnTheSameFolders) {
  const Json stored = "stored";
  const Json both = Json::parse(R"(["kept", "kept too"])");
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> runs;  // each run a process, with its scripts
    std::vector<Json> results;
  };
  const Case cases[] = {
      {"the process ends as the program does", {{k_store}, {k_read}}, {stored, both}},
      {"the backend is taken down and built again", {{k_store, k_read}}, {stored, both}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = root_.path / c.what;
    const fs::path data = base / "data" / "webview";
    std::vector<Json> results;
    for (const auto& scripts : c.runs) {
      for (Json& result : probe(data, base / "cache" / "webview", scripts)) results.push_back(std::move(result));
    }
    EXPECT_EQ(results, c.results);
    EXPECT_GT(origin_files_below(data), 0);
  }
  for (const char* elsewhere : {"home", "xdg-data", "xdg-cache"}) {
    EXPECT_EQ(origin_files_below(root_.path / elsewhere), 0) << elsewhere;
  }
}

TEST_F(WebStorageGui, WithoutFoldersNothingOutlivesTheBackendOrReachesTheDisk) {
  EXPECT_EQ(probe("", "", {k_store, k_read}), (std::vector<Json>{"stored", Json::parse("[null, null]")}));
  EXPECT_EQ(origin_files_below(root_.path), 0);
}

}  // namespace
