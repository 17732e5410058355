#pragma once

// The SQL plug-in: page script's SQLite databases (load, execute, select, close). A database that
// a page loads belongs to that page's webview: each webview has its own connections, which go
// when the webview's page changes or its window goes (they are kept in the webview's resource
// table). Each connection has a thread of its own that runs its statements in the order they
// arrived. At start the plug-in reads its configuration entry "sql" and opens the databases that
// "preload" names once, to create them and report errors early; every page may then use them
// without loading them, each through a connection of its own.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/app/plugin.h"
#include "shell/core/bridge/resources.h"
#include "shell/plugins/sql/connection.h"
#include "shell/plugins/sql/sql_config.h"

namespace shell::sql {

inline constexpr std::string_view k_plugin_name = "sql";

// How many databases one webview may hold loaded at a time.
inline constexpr std::size_t k_max_databases_per_webview = 32;
// How long the program waits, as it ends, for its connections to close their databases.
inline constexpr std::chrono::milliseconds k_exit_wait{2000};

// The databases one webview's pages loaded. When it goes (with the page or the window), every
// connection is stopped: what runs is interrupted and nobody waits for it.
class PageDatabases {
 public:
  PageDatabases() = default;
  ~PageDatabases();
  PageDatabases(const PageDatabases&) = delete;
  PageDatabases& operator=(const PageDatabases&) = delete;

  // The connection loaded under `name`, if any (one whose open failed or that was closed is not).
  std::shared_ptr<Connection> find(const std::string& name);
  // Loads `name` (already checked) unless it is loaded; `reply` gets the name or the error.
  void load(const std::string& name, const DatabaseName& database, const Result<std::filesystem::path>& data_folder,
            const Reply& reply);
  // Takes the connection of `name` (all when none) out of the page's hands.
  std::vector<std::shared_ptr<Connection>> take(const std::optional<std::string>& name);

 private:
  // Forgets connections whose open failed or that stopped by themselves. Under mutex_.
  void prune();

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> connections_;
};

class SqlPlugin final : public Plugin {
 public:
  SqlPlugin();
  ~SqlPlugin() override;

  Result<void> start(App& app, const nlohmann::json* config) override;
  void cleanup(App& app) override;

  // Valid once the plug-in has started.
  const SqlConfig& config() const { return *config_; }

 private:
  // The commands, named as pages name them. Each hands its statement to the database's own
  // thread, which answers through `reply`.
  Result<void> load(const Call& call, App& app, const Reply& reply);
  // The arguments db, query and values that execute and select share, with db's connection.
  struct Statement {
    std::shared_ptr<Connection> connection;
    std::string query;
    std::vector<nlohmann::json> values;
    // What is left of the call's arguments. A page sends statements by the thousand: they are
    // freed with the statement on the database's thread, which is not the one that serves pages.
    Payload rest_of_arguments;
  };
  // Takes the query, its values and the rest of the arguments out of the call.
  Result<Statement> statement_of(Call& call, App& app);
  Result<void> execute(Call& call, App& app, const Reply& reply);
  Result<void> select(Call& call, App& app, const Reply& reply);
  Result<void> close(const Call& call, const Reply& reply);

  // The databases of the calling webview's page, made on first use.
  std::shared_ptr<PageDatabases> page_of(const Call& call);
  bool preloaded(std::string_view name) const;

  std::optional<SqlConfig> config_;
  std::mutex mutex_;
  // Each webview's databases, found by its resource table, which owns them.
  struct Held {
    std::weak_ptr<ResourceTable> table;
    std::weak_ptr<PageDatabases> databases;
  };
  std::map<const ResourceTable*, Held> pages_;
};

std::unique_ptr<Plugin> init();

}  // namespace shell::sql
