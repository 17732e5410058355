/*
 * Converts the window-state map to and from JSON text, and reads or writes it on disk. Parsing
 * rejects only a document that is not a JSON object. Each window's record is checked field by
 * field, and one that does not fit is dropped while the others are kept. Writing emits each
 * record's fields in a fixed order. Reading opens only a regular file, and a file that does not
 * exist yields an empty map.
 */
#include "shell/plugins/window-state/state_file.h"

#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "shell/core/runtime/file.h"

namespace shell::window_state {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Non-integers such as 1.5 are refused, and each value is range-checked against T. For example, a
// width of -5 is below uint32's minimum of 0, and an x of 3000000000 is above int32's maximum;
// both give nullopt.
template <class T>
std::optional<T> integer_field(const Json& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(value);
  }
  auto value = it->get<std::int64_t>();
  if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return static_cast<T>(value);
}

// Only a JSON boolean counts: 1 or "true" is refused.
std::optional<bool> bool_field(const Json& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<WindowRecord> record_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto width = integer_field<std::uint32_t>(value, "width");
  auto height = integer_field<std::uint32_t>(value, "height");
  auto x = integer_field<std::int32_t>(value, "x");
  auto y = integer_field<std::int32_t>(value, "y");
  auto prev_x = integer_field<std::int32_t>(value, "prev_x");
  auto prev_y = integer_field<std::int32_t>(value, "prev_y");
  auto maximized = bool_field(value, "maximized");
  auto visible = bool_field(value, "visible");
  auto decorated = bool_field(value, "decorated");
  auto fullscreen = bool_field(value, "fullscreen");
  // Every field is required; a record missing any one of them is dropped as a whole.
  if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated || !fullscreen) {
    return std::nullopt;
  }
  return WindowRecord{*width, *height, *x, *y, *prev_x, *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

}  // namespace

Result<WindowRecords> parse_records(std::string_view text) {
  // Passing false makes a parse error give a discarded value instead of throwing.
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) return fail("the window-state file is not valid JSON");
  if (!document.is_object()) return fail("the window-state file does not hold a JSON object");
  WindowRecords records;
  // A label whose value is not a complete, valid record is skipped without any error.
  for (const auto& [label, value] : document.items()) {
    if (auto record = record_from(value)) records.emplace(label, *record);
  }
  return records;
}

std::string format_records(const WindowRecords& records) {
  // ordered_json keeps the fields in the order written below. The labels come out sorted, because
  // they are iterated from a std::map.
  OrderedJson document = OrderedJson::object();
  for (const auto& [label, record] : records) {
    document[label] = OrderedJson{
        {"width", record.width},
        {"height", record.height},
        {"x", record.x},
        {"y", record.y},
        {"prev_x", record.prev_x},
        {"prev_y", record.prev_y},
        {"maximized", record.maximized},
        {"visible", record.visible},
        {"decorated", record.decorated},
        {"fullscreen", record.fullscreen},
    };
  }
  // With the replace handler, invalid UTF-8 in a label is written as a replacement character
  // instead of throwing. The text ends with a newline.
  return document.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

Result<WindowRecords> read_records(const std::filesystem::path& file) {
  // The file is read at start-up: a FIFO or a device put in its place must not hold the program
  // there, so only a regular file is read, opened without waiting. The links on the way are the
  // user's (a configuration folder kept elsewhere) and are followed first.
  std::error_code ignored;
  // The error from absolute is not checked here; any problem shows up when the file is opened.
  auto fd = open_regular_no_links(resolve_links(std::filesystem::absolute(file, ignored)));
  auto text = fd ? read_all(*fd) : std::unexpected(fd.error());
  if (!text) {
    // Only ENOENT at the open step means there is no saved state. A permission error, or a failure
    // while reading, is reported.
    if (text.error().step == FileError::Step::open && text.error().code == ENOENT) return WindowRecords{};
    return fail("cannot read " + file.string() + ": " + text.error().message);
  }
  auto records = parse_records(*text);
  // The parse message gets the file's path appended.
  if (!records) return fail(records.error().message + ": " + file.string());
  return records;
}

Result<void> write_records(const std::filesystem::path& file, const WindowRecords& records) {
  // Missing parent folders are created first, so that the first save works in a fresh
  // configuration folder.
  if (auto made = create_folders(file.parent_path()); !made) {
    return fail("cannot create " + file.parent_path().string() + ": " + made.error().message);
  }

  auto replaced = replace_file(file, format_records(records));
  if (!replaced) {
    // The message says "replace" when the final rename failed, and "write" for any earlier step.
    const bool renaming = replaced.error().step == FileError::Step::rename;
    return fail((renaming ? "cannot replace " : "cannot write ") + file.string() + ": " + replaced.error().message);
  }
  return {};
}

}  // namespace shell::window_state
