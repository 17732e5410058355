#include "shell/plugins/sql/sql_plugin.h"

#include <cstdio>
#include <vector>

#include "shell/core/app/app.h"
#include "shell/core/app/plugin_config.h"
#include "shell/core/bridge/args.h"

namespace shell::sql {

namespace {

Result<std::vector<nlohmann::json>> values_of(const Invocation& invocation) {
  auto values = optional_arg<std::vector<nlohmann::json>>(invocation, "values");
  if (!values) return std::unexpected(values.error());
  return values->value_or(std::vector<nlohmann::json>{});
}

}  // namespace

SqlPlugin::SqlPlugin() : Plugin(std::string(k_plugin_name)) {
  add_command("load", [this](Invocation invocation) { load(std::move(invocation)); });
  add_command("execute", [this](Invocation invocation) { execute(std::move(invocation)); });
  add_command("select", [this](Invocation invocation) { select(std::move(invocation)); });
  add_command("close", [this](Invocation invocation) { close(std::move(invocation)); });
}

SqlPlugin::~SqlPlugin() { close_all(); }

Result<void> SqlPlugin::start(App& app, const nlohmann::json* config) {
  auto parsed = SqlConfig::parse(config);
  if (!parsed) return std::unexpected(plugin_config::invalid_entry(name(), parsed.error().message));
  std::vector<DatabaseName> preload;
  for (const auto& name : parsed->preload) {
    auto database = parse_database_name(name);
    if (!database) return std::unexpected(plugin_config::invalid_entry(this->name(), database.error().message));
    preload.push_back(std::move(*database));
  }
  config_ = std::move(*parsed);
  for (std::size_t i = 0; i < preload.size(); ++i) {
    const std::string& name = config_->preload[i];
    load_database(app, name, preload[i], Reply([name](Answer answer) {
                    if (!answer.ok) {
                      std::fprintf(stderr, "failed to preload %s: %s\n", name.c_str(),
                                   std::get<nlohmann::json>(answer.body).get<std::string>().c_str());
                    }
                  }));
  }
  return {};
}

// Every database is closed before the process ends; what a page left uncommitted is rolled back.
void SqlPlugin::cleanup(App&) { close_all(); }

void SqlPlugin::close_all() {
  // The connections close outside the lock: a failed open's job takes it while its connection goes.
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> databases;
  {
    std::lock_guard lock(mutex_);
    databases.swap(databases_);
  }
}

std::shared_ptr<Connection> SqlPlugin::find(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = databases_.find(name);
  return it == databases_.end() ? nullptr : it->second;
}

void SqlPlugin::load_database(App& app, const std::string& name, const DatabaseName& database, Reply reply) {
  std::lock_guard lock(mutex_);
  if (auto it = databases_.find(name); it != databases_.end()) {
    // Behind the open that is queued or done: the answer is that open's.
    it->second->post([reply](Connection& connection) {
      if (connection.is_open()) {
        reply.resolve(connection.name());
      } else {
        reply.reject(connection.open_error().message);
      }
    });
    return;
  }
  auto connection = std::make_shared<Connection>(name);
  databases_.emplace(name, connection);
  Connection* key = connection.get();
  connection->post([this, app = &app, database, reply, key](Connection& connection) {
    auto opened = connection.open(database, app->path().app_data_dir());
    if (opened) return (void)reply.resolve(connection.name());
    reply.reject(opened.error().message);
    // A failed open is forgotten, so that a later load tries again. The connection's thread
    // cannot end itself: the last reference goes on the async runtime.
    std::shared_ptr<Connection> failed;
    {
      std::lock_guard lock(mutex_);
      auto it = databases_.find(connection.name());
      if (it != databases_.end() && it->second.get() == key) {
        failed = std::move(it->second);
        databases_.erase(it);
      }
    }
    if (failed) app->spawn([failed = std::move(failed)]() mutable { failed.reset(); });
  });
}

void SqlPlugin::load(Invocation invocation) {
  auto name = arg<std::string>(invocation, "db");
  if (!name) return (void)invocation.reply.reject(name.error().message);
  auto database = parse_database_name(*name);
  if (!database) return (void)invocation.reply.reject(database.error().message);
  load_database(*invocation.app, *name, *database, invocation.reply);
}

Result<SqlPlugin::Statement> SqlPlugin::statement_of(const Invocation& invocation) {
  auto name = arg<std::string>(invocation, "db");
  if (!name) return std::unexpected(name.error());
  auto query = arg<std::string>(invocation, "query");
  if (!query) return std::unexpected(query.error());
  auto values = values_of(invocation);
  if (!values) return std::unexpected(values.error());
  auto connection = find(*name);
  if (!connection) return std::unexpected(not_loaded(*name));
  return Statement{std::move(connection), std::move(*query), std::move(*values)};
}

void SqlPlugin::execute(Invocation invocation) {
  auto statement = statement_of(invocation);
  if (!statement) return (void)invocation.reply.reject(statement.error().message);
  statement->connection->post(
      [query = std::move(statement->query), values = std::move(statement->values), reply = invocation.reply](
          Connection& c) { reply.respond(c.execute(query, values)); });
}

void SqlPlugin::select(Invocation invocation) {
  auto statement = statement_of(invocation);
  if (!statement) return (void)invocation.reply.reject(statement.error().message);
  statement->connection->post(
      [query = std::move(statement->query), values = std::move(statement->values), reply = invocation.reply](
          Connection& c) {
        auto rows = c.select(query, values);
        if (!rows) return (void)reply.reject(std::move(rows.error().message));
        reply.resolve_json_text(std::move(*rows));
      });
}

void SqlPlugin::close(Invocation invocation) {
  auto name = optional_arg<std::string>(invocation, "db");
  if (!name) return (void)invocation.reply.reject(name.error().message);
  std::vector<std::shared_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    if (*name) {
      auto it = databases_.find(**name);
      if (it == databases_.end()) return (void)invocation.reply.reject(not_loaded(**name).message);
      closing.push_back(std::move(it->second));
      databases_.erase(it);
    } else {
      for (auto& [_, connection] : databases_) closing.push_back(std::move(connection));
      databases_.clear();
    }
  }
  // Each connection runs what was sent before the close, then closes: that wait is not the
  // event loop's.
  invocation.app->spawn([closing = std::move(closing), reply = invocation.reply]() mutable {
    closing.clear();
    reply.resolve(true);
  });
}

std::unique_ptr<Plugin> init() { return std::make_unique<SqlPlugin>(); }

}  // namespace shell::sql
