#include "shell/plugins/window-state/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace shell::window_state {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::string system_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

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
  if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated || !fullscreen) {
    return std::nullopt;
  }
  return WindowRecord{*width, *height, *x, *y, *prev_x, *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

// Closes the descriptor and, unless released, removes the file it was made for.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  void release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<WindowRecords> parse_records(std::string_view text) {
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) return fail("the window-state file is not valid JSON");
  if (!document.is_object()) return fail("the window-state file does not hold a JSON object");
  WindowRecords records;
  for (const auto& [label, value] : document.items()) {
    if (auto record = record_from(value)) records.emplace(label, *record);
  }
  return records;
}

std::string format_records(const WindowRecords& records) {
  OrderedJson document = OrderedJson::object();
  for (const auto& [label, record] : records) {
    document[label] = OrderedJson{
        {"width", record.width},         {"height", record.height},       {"x", record.x},
        {"y", record.y},                 {"prev_x", record.prev_x},       {"prev_y", record.prev_y},
        {"maximized", record.maximized}, {"visible", record.visible},     {"decorated", record.decorated},
        {"fullscreen", record.fullscreen},
    };
  }
  return document.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

Result<WindowRecords> read_records(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    int code = errno;
    if (code == ENOENT) return WindowRecords{};
    return fail("cannot read " + file.string() + ": " + system_text(code));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail("cannot read " + file.string());
  auto records = parse_records(text.str());
  if (!records) return fail(records.error().message + ": " + file.string());
  return records;
}

Result<void> write_records(const std::filesystem::path& file, const WindowRecords& records) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail("cannot create " + file.parent_path().string() + ": " + system_text(ec.value()));

  std::string pattern = file.string() + ".XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail("cannot write " + file.string() + ": " + system_text(errno));
  TempFile temp(fd, pattern);

  std::string text = format_records(records);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t written = ::write(temp.fd(), rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write " + file.string() + ": " + system_text(errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // On disk before the rename, so that a crash leaves the old file or the new one, never a torn one.
  if (::fsync(temp.fd()) != 0 || temp.close() != 0) {
    return fail("cannot write " + file.string() + ": " + system_text(errno));
  }
  if (::rename(pattern.c_str(), file.c_str()) != 0) {
    return fail("cannot replace " + file.string() + ": " + system_text(errno));
  }
  temp.release();
  return {};
}

}  // namespace shell::window_state
