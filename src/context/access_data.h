#pragma once

// The permission manifests and the command-access tables as flat constant data. The build
// generates the data (tools/acl-tables) by expanding the manifests' rules and resolving the
// capability against them; construction only copies it into tables and compiles the patterns.
// Texts are indices into k_texts; a Span is a run of consecutive elements of another array.

#include <cstdint>
#include <span>
#include <string_view>

namespace pelsor::access_data {

struct Span {
  std::uint32_t begin;
  std::uint32_t size;
};

// An optional list: absent is not the same as empty.
struct OptionalSpan {
  bool present;
  Span span;
};

// A scope entry is an object with one text member, {member: value}.
struct ScopeEntry {
  std::uint32_t member;
  std::uint32_t value;
};

struct Record {
  std::uint32_t identifier;
  Span allow_commands;       // into k_text_lists
  Span deny_commands;        // into k_text_lists
  OptionalSpan allow_scope;  // into k_scope_entries
  OptionalSpan deny_scope;   // into k_scope_entries
};

struct Set {
  std::uint32_t identifier;
  std::uint32_t description;
  Span members;  // into k_text_lists
};

struct Manifest {
  std::uint32_t name;
  bool has_default;
  Set default_set;
  Span records;  // into k_records, in identifier order
  Span sets;     // into k_sets, in identifier order
};

// One resolved command entry: the local execution context (remote < 0) or the capability's
// remote pattern at that position. Window and webview patterns are the capability's.
struct Entry {
  std::int32_t remote;
};

struct Command {
  std::uint32_t key;
  Span entries;  // into k_entries
};

struct GlobalScope {
  std::uint32_t plugin;
  Span allow;  // into k_scope_entries
  Span deny;   // into k_scope_entries
};

extern const std::span<const std::string_view> k_texts;
extern const std::span<const std::uint32_t> k_text_lists;
extern const std::span<const ScopeEntry> k_scope_entries;
extern const std::span<const Record> k_records;
extern const std::span<const Set> k_sets;
extern const std::span<const Manifest> k_manifests;
extern const std::span<const Entry> k_entries;
extern const std::span<const Command> k_allowed_commands;   // in key order
extern const std::span<const Command> k_denied_commands;    // in key order
extern const std::span<const GlobalScope> k_global_scopes;  // in plug-in order

}  // namespace pelsor::access_data
