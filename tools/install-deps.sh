#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, skipping those already
# present. Runs as root, or through sudo when it is available. With --bench it also installs the
# peers that the benchmark scripts in bench/ compare against.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libmicrohttpd-dev libcurl4-openssl-dev
  nlohmann-json3-dev libsodium-dev libbrotli-dev libzip-dev libpng-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 xdotool adwaita-icon-theme iproute2
  minisign brotli zip unzip ca-certificates openssl
  # Fuzz targets: clang 19 is the first clang that libstdc++ 12 gives std::expected to; libFuzzer
  # and the sanitizer runtimes; the symbolizer that names lines in their reports.
  clang-19 libclang-rt-19-dev llvm-19
  # make lint: clang-format, and clang-tidy of the same clang 19 (clang 14's tools take neither
  # -std=c++23 nor libstdc++ 12's std::expected).
  clang-format clang-tidy-19
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(nginx-light libnginx-mod-http-brotli-static wrk python3 curl)
fi
# The SQLite amalgamation is fetched with npm; a machine that has Node.js from elsewhere keeps it.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: missing packages and no root rights: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
