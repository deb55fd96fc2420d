#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing:
#
#   scripts/setup.sh          what building and running the client and the loopback servers needs (./run.sh)
#   scripts/setup.sh --test   that, and what the tests, benchmarks and fuzz targets need as well (./test.sh)
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache pkg-config
  clang # the client's build (./run.sh): its precompiled headers make it the cheaper compiler
  lld # clang's linker, several times faster than the system's
  qt6-base-dev
  zlib1g-dev libxml2-dev libminizip-dev libssl-dev libsqlite3-dev
  libicu-dev # the transliterators of the client utilities
  fonts-wqy-microhei
  qt6-webengine-dev # the web pages and their command bridge
  qtkeychain-qt6-dev # the desktop keyring as the key store
)
if [ "${1:-}" = --test ]; then
  packages+=(
    libclang-rt-14-dev # the sanitised test build, which is also the fuzz build
    libgtest-dev libgmock-dev libbenchmark-dev
    rapidjson-dev # the JSON benchmark only
    gnome-keyring dbus-daemon # a real keyring on a private session bus
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
