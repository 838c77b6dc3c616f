#!/usr/bin/env bash
# Installs the Debian packages the build, tests and programs need.
# Idempotent: quiet when everything is present; apt-get update only when something is missing.
set -euo pipefail

# It takes no arguments: one given (a --help, a package name) is refused before anything is installed.
if [ $# -gt 0 ]; then
  echo "deps: takes no arguments, not '$1' (usage: scripts/deps.sh)" >&2
  exit 2
fi

PACKAGES=(
  g++ cmake ninja-build ccache make pkg-config python3 lld
  libgtest-dev libgmock-dev libbenchmark-dev clang-16 libclang-rt-16-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev
  liblz4-dev libxxhash-dev libenet-dev
  libsdl2-dev libepoxy-dev libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0 libglm-dev
  libpng-dev zlib1g-dev libturbojpeg0-dev libjpeg62-turbo-dev libstb-dev libtinygltf-dev
  libfreetype-dev libharfbuzz-dev libicu-dev fonts-noto-core
  woff2 fonttools
  libmysofa-dev libsndfile1-dev libsamplerate0-dev libkissfft-dev sox
  libbullet-dev libcurl4-openssl-dev libssl-dev libarchive-dev xvfb xauth xdotool x11-apps
  # a window manager that frames windows, for the window tests that need one
  openbox
  # the stacks of a test's child process that hangs (src/platform/testing/hang_report.hpp)
  gdb
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

# The font fetch needs an npm client; a Node.js install that ships its own
# conflicts with Debian's npm package, so that one is only added when none is there.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get update -qq >/dev/null; then
  echo "deps: apt-get update failed" >&2
  exit 1
fi
if ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  for pkg in "${missing[@]}"; do
    if ! $SUDO apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null 2>&1; then
      echo "deps: failed to install package: $pkg" >&2
      exit 1
    fi
  done
fi
