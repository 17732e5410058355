#pragma once

// The loopback server's port from one start to the next. The main page's origin is
// "http://localhost:" and the port, and what the page stores (local storage, IndexedDB) belongs to
// that origin: a start on the same port finds it again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace pelsor {

// Kept in the application's local data folder.
inline constexpr std::string_view k_port_file = "loopback-port";

// The port kept in `folder`; none when there is no file or it holds anything but a port number.
std::optional<std::uint16_t> remembered_port(const std::filesystem::path& folder);

// Keeps `port` in `folder`, which exists, replacing the file as a whole. A failure is reported in
// one line on standard error: the next start then just finds no port to prefer.
void remember_port(const std::filesystem::path& folder, std::uint16_t port);

}  // namespace pelsor
