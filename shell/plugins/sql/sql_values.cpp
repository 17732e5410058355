#include "shell/plugins/sql/sql_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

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
  text.size =
      static_cast<std::size_t>(std::to_chars(text.buffer, text.buffer + sizeof text.buffer, value).ptr - text.buffer);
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
  text.size =
      static_cast<std::size_t>(std::to_chars(text.buffer, text.buffer + sizeof text.buffer, value).ptr - text.buffer);
  return text;
}

void append_integer(Bytes& out, std::int64_t value) { append(out, integer_text(value).view()); }

// The length of a well-formed UTF-8 sequence that starts at text[at], or 0 when the bytes there
// are not one (an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = at + 2; i < at + length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// How `c` is written inside a JSON string when it needs an escape: the JSON library's own forms.
std::string_view short_escape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return {};
  }
}

// The exact length of `text` as a JSON string with its quotes, or nullopt when it is not UTF-8.
std::optional<std::size_t> json_string_size(std::string_view text) {
  std::size_t size = 2;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence(text, i);
      if (length == 0) return std::nullopt;
      size += length;
      i += length;
      continue;
    }
    size += c == '"' || c == '\\' ? 2 : c >= 0x20 ? 1 : short_escape(c).empty() ? 6 : 2;
    ++i;
  }
  return size;
}

// Writes `text`, which is UTF-8, as a JSON string: runs of bytes that need no escape are copied
// as they are.
void append_utf8_json_string(Bytes& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    append(out, text.substr(run, i - run));
    run = i + 1;
    if (auto escape = short_escape(c); !escape.empty()) {
      append(out, escape);
    } else {
      const char unit[] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 0xF]};
      append(out, std::string_view(unit, sizeof unit));
    }
  }
  append(out, text.substr(run));
  out.push_back('"');
}

// The exact size of a blob written as a list of byte values.
std::size_t byte_list_size(const unsigned char* bytes, std::size_t count) {
  std::size_t size = count > 0 ? count + 1 : 2;  // the brackets and the commas between values
  for (std::size_t i = 0; i < count; ++i) size += bytes[i] < 10 ? 1 : bytes[i] < 100 ? 2 : 3;
  return size;
}

// Text that is not UTF-8 is written by the JSON library, as every other answer is: each broken
// sequence becomes U+FFFD.
std::string replaced_json_string(std::string_view text) { return page_json(nlohmann::json(std::string(text))); }

}  // namespace

void append_json_string(Bytes& out, std::string_view text) {
  if (json_string_size(text)) return append_utf8_json_string(out, text);
  append(out, replaced_json_string(text));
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
      case nlohmann::json::value_t::null: rc = sqlite3_bind_null(statement, index); break;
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

RowWriter::RowWriter(sqlite3_stmt* statement, Bytes& out, std::size_t max_bytes)
    : statement_(statement), max_bytes_(max_bytes), out_(out) {
  out_.clear();
  out_.push_back('[');
}

void RowWriter::name_columns() {
  const int columns = sqlite3_column_count(statement_);
  keys_.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(statement_, i);
    Bytes key;
    append_json_string(key, name ? name : "");
    key.push_back(':');
    keys_.emplace_back(key.begin(), key.end());
  }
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
  // The columns are named once a row is there: a statement kept from an earlier call is prepared
  // again by its first step when the schema changed meanwhile, and its columns may have changed
  // with it.
  if (first_row_) name_columns();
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
        if (auto size = json_string_size(value)) {
          if (!room(*size)) return false;
          append_utf8_json_string(out_, value);
        } else {
          // Measured once written: a broken byte takes three in the answer.
          const std::string replaced = replaced_json_string(value);
          if (!room(replaced.size())) return false;
          append(out_, replaced);
        }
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

void RowWriter::finish() { out_.push_back(']'); }

}  // namespace shell::sql
