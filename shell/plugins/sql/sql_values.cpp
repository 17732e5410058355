#include "shell/plugins/sql/sql_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>

namespace shell::sql {

namespace {

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A number's text, made before it is measured.
struct NumberText {
  char buffer[32];
  std::size_t size = 0;
  std::string_view view() const { return {buffer, size}; }
};

NumberText integer_text(std::int64_t value) {
  NumberText text;
  text.size = static_cast<std::size_t>(std::to_chars(text.buffer, text.buffer + sizeof text.buffer, value).ptr - text.buffer);
  return text;
}

NumberText real_text(double value) {
  NumberText text;
  if (!std::isfinite(value)) {
    std::memcpy(text.buffer, "null", 4);
    text.size = 4;
    return text;
  }
  // The shortest text that reads back as the same double.
  text.size = static_cast<std::size_t>(std::to_chars(text.buffer, text.buffer + sizeof text.buffer, value).ptr - text.buffer);
  return text;
}

void append_integer(Bytes& out, std::int64_t value) { append(out, integer_text(value).view()); }

// The JSON text of `text` is at most this long, give or take the replacement of bytes that are
// not UTF-8 (U+FFFD, three bytes each).
std::size_t json_string_size(std::string_view text) {
  std::size_t size = 2;
  for (unsigned char c : text) size += c < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
  return size;
}

// The exact size of a blob written as a list of byte values.
std::size_t byte_list_size(const unsigned char* bytes, std::size_t count) {
  std::size_t size = count > 0 ? count + 1 : 2;  // the brackets and the commas between values
  for (std::size_t i = 0; i < count; ++i) size += bytes[i] < 10 ? 1 : bytes[i] < 100 ? 2 : 3;
  return size;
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

RowWriter::RowWriter(sqlite3_stmt* statement, std::size_t max_bytes) : statement_(statement), max_bytes_(max_bytes) {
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

bool RowWriter::room(std::size_t more) {
  // One byte stays for the closing bracket.
  if (out_.size() >= max_bytes_ || more > max_bytes_ - out_.size() - 1) return false;
  const std::size_t needed = out_.size() + more;
  if (needed > out_.capacity()) out_.reserve(std::min(std::max(needed, out_.capacity() * 2), max_bytes_));
  return true;
}

bool RowWriter::add_row() {
  if (!room(2)) return false;
  if (!first_row_) out_.push_back(',');
  first_row_ = false;
  out_.push_back('{');
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (!room(keys_[i].size() + 1)) return false;
    if (i > 0) out_.push_back(',');
    append(out_, keys_[i]);
    const int column = static_cast<int>(i);
    const int type = sqlite3_column_type(statement_, column);
    switch (type) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT: {
        const NumberText number = type == SQLITE_INTEGER ? integer_text(sqlite3_column_int64(statement_, column))
                                          : real_text(sqlite3_column_double(statement_, column));
        if (!room(number.size)) return false;
        append(out_, number.view());
        break;
      }
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        std::string_view value(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
        if (!room(json_string_size(value))) return false;
        append_json_string(out_, value);
        break;
      }
      case SQLITE_BLOB: {
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, column));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
        if (!room(byte_list_size(bytes, size))) return false;
        out_.push_back('[');
        for (std::size_t b = 0; b < size; ++b) {
          if (b > 0) out_.push_back(',');
          append_integer(out_, bytes[b]);
        }
        out_.push_back(']');
        break;
      }
      default:
        if (!room(4)) return false;
        append(out_, "null");
        break;
    }
  }
  if (!room(1)) return false;
  out_.push_back('}');
  return true;
}

Bytes RowWriter::finish() && {
  out_.push_back(']');
  return std::move(out_);
}

}  // namespace shell::sql
