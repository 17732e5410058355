/*
 * Turns the generated flat access data into the shell's manifest table and command-access tables.
 * Every text is copied out of k_texts by index, and each Span is read as a subspan of the array it
 * points into. Only the command entries depend on the capability: their remote index is resolved
 * against its URL list and their patterns are compiled, so only that step can fail.
 */
#include "src/context/access_tables.h"

#include "src/context/access_data.h"

namespace pelsor {

namespace {

namespace data = access_data;

std::string text(std::uint32_t index) { return std::string(data::k_texts[index]); }

std::vector<std::string> texts(data::Span span) {
  std::vector<std::string> out;
  out.reserve(span.size);
  for (std::uint32_t index : data::k_text_lists.subspan(span.begin, span.size)) out.push_back(text(index));
  return out;
}

std::vector<shell::Json> scope_entries(data::Span span) {
  std::vector<shell::Json> out;
  out.reserve(span.size);
  for (const data::ScopeEntry& e : data::k_scope_entries.subspan(span.begin, span.size)) {
    shell::Json entry = shell::Json::object();
    // Each entry becomes a one-member object, {member: value}, with both sides copied as strings.
    entry[text(e.member)] = text(e.value);
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::vector<shell::Json>> scope_entries(data::OptionalSpan span) {
  // An absent list stays nullopt, which callers can tell apart from an empty list.
  if (!span.present) return std::nullopt;
  return scope_entries(span.span);
}

shell::PermissionSet permission_set(const data::Set& s) {
  return shell::PermissionSet{
      .identifier = text(s.identifier), .description = text(s.description), .permissions = texts(s.members)};
}

shell::Result<shell::CommandTable> command_table(std::span<const data::Command> rows,
                                                 const shell::Capability& capability) {
  shell::CommandTable table;
  for (const data::Command& row : rows) {
    std::vector<shell::ResolvedCommand> entries;
    entries.reserve(row.entries.size);
    for (const data::Entry& e : data::k_entries.subspan(row.entries.begin, row.entries.size)) {
      // A negative remote stands for the local context, so remote stays empty.
      std::optional<std::string_view> remote;
      if (e.remote >= 0) {
        const auto index = static_cast<std::size_t>(e.remote);
        // Index 0 with a capability that lists one URL picks that URL; index 1 would fail here,
        // naming the command.
        if (!capability.remote || index >= capability.remote->urls.size()) {
          return shell::fail("command \"" + text(row.key) +
                             "\" names a remote pattern that the capability does not have");
        }
        remote = capability.remote->urls[index];
      }
      auto entry = shell::ResolvedCommand::compile(remote, capability.windows, capability.webviews);
      // The first pattern that does not compile ends the whole table with its error.
      if (!entry) return std::unexpected(entry.error());
      entries.push_back(std::move(*entry));
    }
    // A later row with the same key replaces the earlier one.
    table.insert_or_assign(text(row.key), std::move(entries));
  }
  return table;
}

}  // namespace

shell::ManifestTable load_manifest_table() {
  shell::ManifestTable table;
  for (const data::Manifest& m : data::k_manifests) {
    shell::PermissionManifest manifest;
    if (m.has_default) manifest.default_permission = permission_set(m.default_set);
    for (const data::Record& r : data::k_records.subspan(m.records.begin, m.records.size)) {
      // Description, platforms and version are not in the data and are left empty; a record whose
      // identifier repeats replaces the earlier one.
      manifest.permissions.insert_or_assign(
          text(r.identifier),
          shell::Permission{.identifier = text(r.identifier),
                            .description = std::nullopt,
                            .allow_commands = texts(r.allow_commands),
                            .deny_commands = texts(r.deny_commands),
                            .scope = {.allow = scope_entries(r.allow_scope), .deny = scope_entries(r.deny_scope)},
                            .platforms = std::nullopt,
                            .version = std::nullopt});
    }
    for (const data::Set& s : data::k_sets.subspan(m.sets.begin, m.sets.size)) {
      manifest.permission_sets.insert_or_assign(text(s.identifier), permission_set(s));
    }
    table.insert_or_assign(text(m.name), std::move(manifest));
  }
  return table;
}

shell::Result<shell::ResolvedTables> load_access_tables(const shell::Capability& capability) {
  shell::ResolvedTables tables;
  auto allowed = command_table(data::k_allowed_commands, capability);
  // The denied table is built only after the allowed one has succeeded.
  if (!allowed) return std::unexpected(allowed.error());
  tables.allowed_commands = std::move(*allowed);
  auto denied = command_table(data::k_denied_commands, capability);
  if (!denied) return std::unexpected(denied.error());
  tables.denied_commands = std::move(*denied);
  for (const data::GlobalScope& g : data::k_global_scopes) {
    tables.global_scopes.insert_or_assign(
        text(g.plugin), shell::ResolvedScope{.allow = scope_entries(g.allow), .deny = scope_entries(g.deny)});
  }
  tables.check_app_commands = false;
  return tables;
}

}  // namespace pelsor
