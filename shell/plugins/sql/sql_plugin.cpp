/*
 * Keeps the databases each webview's page loaded, and turns the page's load, execute, select and
 * close commands into jobs for each database's connection thread. page_of finds or creates the
 * PageDatabases owned by the caller's resource table. load starts a connection and queues its
 * open; statements queue behind it on the same thread, whose job answers the page. close takes
 * connections out of the page's map and answers once all have closed. Preloaded databases are
 * opened once at start, then opened again per page on first use.
 */
#include "shell/plugins/sql/sql_plugin.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "shell/core/app/app.h"
#include "shell/core/app/plugin_config.h"
#include "shell/core/bridge/args.h"

namespace shell::sql {

namespace {

// Taken out of the call's arguments: the statement keeps them until it runs on the database's thread.
Result<std::vector<nlohmann::json>> values_of(Call& call) {
  // A missing "values" gives an empty list; a malformed one returns the error early.
  return SHELL_TRY(optional_take_arg<std::vector<nlohmann::json>>(call, "values"))
      .value_or(std::vector<nlohmann::json>{});
}

Error too_many(std::string_view name) {
  return Error{"database \"" + std::string(name) + "\" cannot be loaded: the page has " +
               std::to_string(k_max_databases_per_webview) + " databases loaded already"};
}

const Error k_unknown_page{"the calling page is unknown"};

}  // namespace

// ---- one webview's databases --------------------------------------------------------------------

PageDatabases::~PageDatabases() {
  for (auto& [_, connection] : connections_) connection->stop();
}

void PageDatabases::prune() {
  // Failed or stopping connections are dropped on every look-up. This lets their names load again
  // and keeps them from counting towards the per-page limit.
  std::erase_if(connections_, [](const auto& entry) { return entry.second->failed() || entry.second->stopping(); });
}

std::shared_ptr<Connection> PageDatabases::find(const std::string& name) {
  std::lock_guard lock(mutex_);
  prune();
  auto it = connections_.find(name);
  return it == connections_.end() ? nullptr : it->second;
}

void PageDatabases::load(const std::string& name, const DatabaseName& database,
                         const Result<std::filesystem::path>& data_folder, const Reply& reply) {
  std::shared_ptr<Connection> loaded;
  {
    std::lock_guard lock(mutex_);
    prune();
    if (auto it = connections_.find(name); it != connections_.end()) {
      loaded = it->second;
    } else {
      // The limit counts only what is left after prune, and it is checked before any thread
      // starts.
      if (connections_.size() >= k_max_databases_per_webview) return (void)reply.reject(too_many(name).message);
      auto started = Connection::start(name);
      if (!started) return (void)reply.reject(started.error().message);
      // The connection is in the map before its open runs, so a repeated load or a statement for
      // the same name finds it and queues behind the open.
      connections_.emplace(name, *started);
      (*started)->post([database, data_folder, reply](Connection& connection) {
        // A close that came before this job leaves nothing to open.
        if (connection.stopping()) return (void)reply.reject(was_closed(connection.name()).message);
        auto opened = connection.open(database, data_folder);
        if (opened) return (void)reply.resolve(connection.name());
        reply.reject(opened.error().message);
        // A failed open is forgotten, so that a later load tries again; its thread ends.
        connection.stop();
      });
      return;
    }
  }
  // Behind the open that is queued or done: the answer is that open's.
  bool posted = loaded->post([reply](Connection& connection) {
    if (connection.is_open()) return (void)reply.resolve(connection.name());
    reply.reject((connection.failed() ? connection.open_error() : was_closed(connection.name())).message);
  });
  // post refuses once the connection is stopping, for instance after its open failed in the
  // meantime.
  if (!posted) reply.reject(was_closed(name).message);
}

// With a name, this takes at most that connection; with none, it takes all of them. Either way
// they leave the map, so later calls see them as not loaded.
std::vector<std::shared_ptr<Connection>> PageDatabases::take(const std::optional<std::string>& name) {
  std::vector<std::shared_ptr<Connection>> taken;
  std::lock_guard lock(mutex_);
  prune();
  if (name) {
    auto it = connections_.find(*name);
    if (it == connections_.end()) return taken;
    taken.push_back(std::move(it->second));
    connections_.erase(it);
    return taken;
  }
  for (auto& [_, connection] : connections_) taken.push_back(std::move(connection));
  connections_.clear();
  return taken;
}

// ---- the plug-in --------------------------------------------------------------------------------

// Each database's statements run on its connection's own thread, which answers.
SqlPlugin::SqlPlugin() : Plugin(std::string(k_plugin_name)) {
  // Every command runs on a worker and returns once its job is queued; the connection's thread
  // does the SQL and answers.
  add_commands({
      command("load", RunsOn::worker,
              [this](const Call& call, App& app, const Reply& reply) { return load(call, app, reply); }),
      command("execute", RunsOn::worker,
              [this](Call& call, App& app, const Reply& reply) { return execute(call, app, reply); }),
      command("select", RunsOn::worker,
              [this](Call& call, App& app, const Reply& reply) { return select(call, app, reply); }),
      command("close", RunsOn::worker, [this](const Call& call, const Reply& reply) { return close(call, reply); }),
  });
}

// Destruction also stops every connection, with the same bounded wait as cleanup.
SqlPlugin::~SqlPlugin() { Connection::stop_all(k_exit_wait); }

Result<void> SqlPlugin::start(App& app, const nlohmann::json* config) {
  auto parsed = SqlConfig::parse(config);
  if (!parsed) return std::unexpected(plugin_config::invalid_entry(name(), parsed.error().message));
  std::vector<DatabaseName> preload;
  // Every name is checked before any connection starts, so one bad name refuses the whole entry
  // and nothing is opened.
  for (const auto& name : parsed->preload) {
    auto database = parse_database_name(name);
    if (!database) return std::unexpected(plugin_config::invalid_entry(this->name(), database.error().message));
    preload.push_back(std::move(*database));
  }
  config_ = std::move(*parsed);
  const auto data_folder = app.path().app_data_dir();
  // preload[i] and config_->preload[i] refer to the same database, because both lists were filled
  // in the same order.
  for (std::size_t i = 0; i < preload.size(); ++i) {
    const std::string& name = config_->preload[i];
    auto started = Connection::start(name);
    if (!started) {
      std::fprintf(stderr, "failed to preload %s: %s\n", name.c_str(), started.error().message.c_str());
      continue;
    }
    (*started)->post([database = preload[i], data_folder](Connection& connection) {
      if (auto opened = connection.open(database, data_folder); !opened) {
        std::fprintf(stderr, "failed to preload %s: %s\n", connection.name().c_str(), opened.error().message.c_str());
      }
      // This connection only shows at start whether the database opens, and then stops; each page
      // opens its own on first use.
      connection.stop();
    });
  }
  return {};
}

// Every database is closed before the process ends; what a page left uncommitted is rolled back.
// A statement still running is interrupted, and the wait for the closes is bounded.
void SqlPlugin::cleanup(App&) { Connection::stop_all(k_exit_wait); }

std::shared_ptr<PageDatabases> SqlPlugin::page_of(const Call& call) {
  const std::shared_ptr<ResourceTable>& table = call.resources;
  if (!table) return nullptr;
  std::lock_guard lock(mutex_);
  // Entries whose table or databases are gone are removed on each call, before the look-up.
  std::erase_if(pages_,
                [](const auto& entry) { return entry.second.table.expired() || entry.second.databases.expired(); });
  // Entries are keyed by the table's address, and comparing the locked pointer confirms the entry
  // still refers to this very table.
  if (auto it = pages_.find(table.get()); it != pages_.end() && it->second.table.lock() == table) {
    if (auto databases = it->second.databases.lock()) return databases;
  }
  // The webview's resource table owns them: they go when it goes, with the page or the window.
  auto databases = std::make_shared<PageDatabases>();
  table->add(databases);
  // pages_ holds the table and databases as weak pointers only, so the resource table alone keeps
  // the databases alive.
  pages_[table.get()] = Held{table, databases};
  return databases;
}

bool SqlPlugin::preloaded(std::string_view name) const {
  return config_ && std::find(config_->preload.begin(), config_->preload.end(), name) != config_->preload.end();
}

Result<void> SqlPlugin::load(const Call& call, App& app, const Reply& reply) {
  auto name = SHELL_TRY(arg<std::string>(call, "db"));
  auto database = SHELL_TRY(parse_database_name(name));
  auto page = page_of(call);
  if (!page) return std::unexpected(k_unknown_page);
  page->load(name, database, app.path().app_data_dir(), reply);
  return {};
}

Result<SqlPlugin::Statement> SqlPlugin::statement_of(Call& call, App& app) {
  auto name = SHELL_TRY(arg<std::string>(call, "db"));
  auto query = SHELL_TRY(take_arg<std::string>(call, "query"));
  auto values = SHELL_TRY(values_of(call));
  auto page = page_of(call);
  if (!page) return std::unexpected(k_unknown_page);
  auto connection = page->find(name);
  if (!connection && preloaded(name)) {
    // A preloaded database counts as loaded in every page: the page's first call opens its own.
    page->load(name, *parse_database_name(name), app.path().app_data_dir(), Reply());
    connection = page->find(name);
  }
  if (!connection) return std::unexpected(not_loaded(name));
  // The rest of the call's payload travels with the job until the job has run.
  return Statement{std::move(connection), std::move(query), std::move(values), std::move(call.payload)};
}

Result<void> SqlPlugin::execute(Call& call, App& app, const Reply& reply) {
  auto statement = SHELL_TRY(statement_of(call, app));
  bool posted = statement.connection->post([query = std::move(statement.query), values = std::move(statement.values),
                                            rest = std::move(statement.rest_of_arguments),
                                            reply](Connection& c) { reply.respond(c.execute(query, values)); });
  // A connection that began stopping after find refuses the job, and the command fails with the
  // closed text.
  if (!posted) return std::unexpected(was_closed(statement.connection->name()));
  return {};
}

Result<void> SqlPlugin::select(Call& call, App& app, const Reply& reply) {
  auto statement = SHELL_TRY(statement_of(call, app));
  bool posted = statement.connection->post([query = std::move(statement.query), values = std::move(statement.values),
                                            rest = std::move(statement.rest_of_arguments), reply](Connection& c) {
    auto rows = c.select(query, values);
    if (!rows) return (void)reply.reject(std::move(rows.error().message));
    reply.send({true, std::move(*rows)});
  });
  if (!posted) return std::unexpected(was_closed(statement.connection->name()));
  return {};
}

Result<void> SqlPlugin::close(const Call& call, const Reply& reply) {
  auto name = SHELL_TRY(optional_arg<std::string>(call, "db"));
  auto page = page_of(call);
  if (!page) return std::unexpected(k_unknown_page);
  auto closing = page->take(name);
  // Closing everything when nothing is loaded succeeds; naming a database that is not loaded
  // fails.
  if (closing.empty()) {
    if (name) return std::unexpected(not_loaded(*name));
    reply.resolve(true);
    return {};
  }
  // Answered once every connection has closed its database, on its own thread: nothing waits.
  auto left = std::make_shared<std::atomic<std::size_t>>(closing.size());
  for (const auto& connection : closing) {
    connection->stop([left, reply] {
      if (left->fetch_sub(1) == 1) reply.resolve(true);
    });
  }
  return {};
}

// The entry point that creates the plug-in.
std::unique_ptr<Plugin> init() { return std::make_unique<SqlPlugin>(); }

}  // namespace shell::sql
