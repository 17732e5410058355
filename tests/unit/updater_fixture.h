#pragma once

// What the updater's tests share: the version the program runs, addresses, the update record of a
// package at an address, and package bytes of a given size.

#include <cstddef>
#include <stdexcept>
#include <string>

#include "shell/core/base/url.h"
#include "shell/plugins/updater/update_record.h"
#include "tests/support/update_signing.h"

namespace pelsor::testing {

constexpr const char* k_running = "0.1.3557";

inline shell::Url url(const std::string& text) {
  auto parsed = shell::Url::parse(text);
  if (!parsed) throw std::runtime_error(parsed.error().message);
  return *parsed;
}

inline shell::updater::UpdateRecord record_for(const std::string& package_url, const std::string& signature) {
  shell::updater::UpdateRecord record;
  record.version = "0.1.3558";
  record.current_version = k_running;
  record.download_url = url(package_url);
  record.signature = signature;
  record.pubkey = shell::testing::Signer::get().pubkey();
  record.target = "linux";
  return record;
}

inline std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  return bytes;
}

}  // namespace pelsor::testing
