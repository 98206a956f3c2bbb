#!/usr/bin/env bash
# Installs what Zelqora needs on a Debian machine, then the npm packages.
#   scripts/setup.sh run    what building and running the workstation needs
#   scripts/setup.sh test   that, plus what the test suites start (X server,
#                           WebDriver, CUPS, fuzzing, resource compiler, …)
# Only missing Debian packages are installed; a machine that has them all
# skips apt entirely.
set -euo pipefail

mode="${1:-run}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build_packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libbrotli-dev libicu-dev libfmt-dev
  libxext-dev libxtst-dev
  libgtest-dev googletest
  fonts-noto-core fonts-noto-color-emoji
)
test_packages=(
  xvfb xauth dbus dbus-x11 xdotool x11-utils x11-xkb-utils x11-xserver-utils xkb-data openbox wmctrl
  webkit2gtk-driver imagemagick
  cups cups-client cups-bsd
  clang libclang-rt-14-dev
  binutils-mingw-w64-x86-64
  chromium
)

packages=("${build_packages[@]}")
[ "$mode" = test ] && packages+=("${test_packages[@]}")
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi

# npm ci only when the lock changed since the last install.
npm_install() {
  local dir="$1"
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.zelqora-lock"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$dir/node_modules/.zelqora-lock"
  fi
}
npm_install "$root/desktop"
[ "$mode" = test ] && npm_install "$root/desktop/e2e"
exit 0
