#include "shell/plugins/sql/sql_values.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace shell::sql {

namespace {

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void append_integer(Bytes& out, std::int64_t value) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.insert(out.end(), buffer, end);
}

void append_real(Bytes& out, double value) {
  if (!std::isfinite(value)) return append(out, "null");
  char buffer[32];
  // The shortest text that reads back as the same double.
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.insert(out.end(), buffer, end);
}

bool plain_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

void append_json_string(Bytes& out, std::string_view text) {
  if (plain_ascii(text)) {
    out.push_back('"');
    append(out, text);
    out.push_back('"');
    return;
  }
  // Escapes and UTF-8 checks are the JSON library's, as for every other answer.
  append(out, page_json(nlohmann::json(std::string(text))));
}

int bind_values(sqlite3_stmt* statement, const std::vector<nlohmann::json>& values, std::string& error) {
  const int count = sqlite3_bind_parameter_count(statement);
  if (static_cast<std::size_t>(count) != values.size()) {
    error = "the query has " + std::to_string(count) + " parameters but " + std::to_string(values.size()) +
            " values were given";
    return SQLITE_RANGE;
  }
  int index = 0;
  for (const auto& value : values) {
    ++index;
    int rc = SQLITE_OK;
    switch (value.type()) {
      case nlohmann::json::value_t::null:
        rc = sqlite3_bind_null(statement, index);
        break;
      case nlohmann::json::value_t::boolean:
        rc = sqlite3_bind_int64(statement, index, value.get<bool>() ? 1 : 0);
        break;
      case nlohmann::json::value_t::number_integer:
        rc = sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned: {
        auto number = value.get<std::uint64_t>();
        rc = number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? sqlite3_bind_int64(statement, index, static_cast<std::int64_t>(number))
                 : sqlite3_bind_double(statement, index, static_cast<double>(number));
        break;
      }
      case nlohmann::json::value_t::number_float:
        rc = sqlite3_bind_double(statement, index, value.get<double>());
        break;
      case nlohmann::json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      default: {
        std::string text = page_json(value);
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

RowWriter::RowWriter(sqlite3_stmt* statement) : statement_(statement) {
  const int columns = sqlite3_column_count(statement);
  keys_.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    Bytes key;
    append_json_string(key, name ? name : "");
    key.push_back(':');
    keys_.emplace_back(key.begin(), key.end());
  }
  out_.push_back('[');
}

void RowWriter::add_row() {
  if (!first_row_) out_.push_back(',');
  first_row_ = false;
  out_.push_back('{');
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (i > 0) out_.push_back(',');
    append(out_, keys_[i]);
    const int column = static_cast<int>(i);
    switch (sqlite3_column_type(statement_, column)) {
      case SQLITE_INTEGER:
        append_integer(out_, sqlite3_column_int64(statement_, column));
        break;
      case SQLITE_FLOAT:
        append_real(out_, sqlite3_column_double(statement_, column));
        break;
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        append_json_string(out_, std::string_view(text ? text : "",
                                                  static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))));
        break;
      }
      case SQLITE_BLOB: {
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, column));
        const int size = sqlite3_column_bytes(statement_, column);
        out_.push_back('[');
        for (int b = 0; b < size; ++b) {
          if (b > 0) out_.push_back(',');
          append_integer(out_, bytes[b]);
        }
        out_.push_back(']');
        break;
      }
      default:
        append(out_, "null");
        break;
    }
  }
  out_.push_back('}');
}

Bytes RowWriter::finish() && {
  out_.push_back(']');
  return std::move(out_);
}

}  // namespace shell::sql
