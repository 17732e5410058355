#pragma once

// The SQL plug-in: page script's SQLite databases (load, execute, select, close). Each loaded
// database has a thread of its own that runs its statements in the order they arrived. At start
// it reads its configuration entry "sql" and loads the databases that "preload" names.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/app/plugin.h"
#include "shell/plugins/sql/connection.h"
#include "shell/plugins/sql/sql_config.h"

namespace shell::sql {

inline constexpr std::string_view k_plugin_name = "sql";

class SqlPlugin final : public Plugin {
 public:
  SqlPlugin();
  ~SqlPlugin() override;

  Result<void> start(App& app, const nlohmann::json* config) override;
  void cleanup(App& app) override;

  // Valid once the plug-in has started.
  const SqlConfig& config() const { return *config_; }

 private:
  void load(Invocation invocation);
  // The arguments db, query and values that execute and select share, with db's connection.
  struct Statement {
    std::shared_ptr<Connection> connection;
    std::string query;
    std::vector<nlohmann::json> values;
  };
  Result<Statement> statement_of(const Invocation& invocation);
  void execute(Invocation invocation);
  void select(Invocation invocation);
  void close(Invocation invocation);

  // Loads `name` (already checked) unless it is loaded; `reply` gets the name or the error.
  void load_database(App& app, const std::string& name, const DatabaseName& database, Reply reply);
  std::shared_ptr<Connection> find(const std::string& name);
  void close_all();

  std::optional<SqlConfig> config_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> databases_;
};

std::unique_ptr<Plugin> init();

}  // namespace shell::sql
