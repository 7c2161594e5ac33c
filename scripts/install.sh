#!/usr/bin/env bash
# Installs what the build and the tests need; quiet and quick once everything is there.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build clang lld pkg-config clang-format
  qt6-base-dev qt6-svg-dev qt6-declarative-dev qml6-module-qtqml libgl1-mesa-dev
  nlohmann-json3-dev libssl-dev zlib1g-dev libzip-dev libyaml-cpp-dev libbenchmark-dev
  libjs-highlight.js fonts-katex fonts-noto-cjk fonts-noto-color-emoji
  qtkeychain-qt6-dev libfontconfig-dev
  nodejs xvfb dbus-daemon gnome-keyring
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Test servers from the npm registry, pinned by the lock file. Re-installed only when the lock
# file's content changes (a fresh checkout's newer timestamp alone must not trigger it).
if command -v npm >/dev/null 2>&1; then
  lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ "$(cat node_modules/.solvane-lock-sum 2>/dev/null)" != "$lock_sum" ]; then
    echo "Installing npm packages"
    npm ci --silent --no-audit --no-fund >/dev/null
    echo "$lock_sum" > node_modules/.solvane-lock-sum
  fi
fi
