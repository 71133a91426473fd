#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian 12 machine:
# the Debian packages (apt-get, as root or through sudo) and the npm packages
# of package-lock.json. Safe to run again; it skips what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build ccache lld pkg-config git curl ca-certificates
  clang-format-19 clang-tidy-19 clang-19 libclang-rt-19-dev
  sqlite3
  libboost-dev libsqlite3-dev libfmt-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libcurl4-openssl-dev libcrypt-dev libre2-dev
  zlib1g-dev libbrotli-dev libzstd-dev libcbor-dev libutf8proc-dev
  libvips-dev libglib2.0-dev libpoppler-cpp-dev qpdf libcairo2-dev libpango1.0-dev poppler-utils
  python3-fonttools python3-brotli
  chromium-headless-shell librsvg2-bin
  libzbar-dev libqrencode-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  libgmime-3.0-dev libidn2-dev python3-aiosmtpd
  libzip-dev libpugixml-dev
  python3-botocore
  nginx libnginx-mod-http-brotli-static
)

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another package source that bundles npm; take
# Debian's only where there is none.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  # nginx is the load benchmark's floor, which starts one of its own on a
  # free loopback port. The service the package may have started on port 80
  # (and would start at boot) is stopped and switched off.
  if [[ " ${missing[*]} " == *" nginx "* ]]; then
    if [ -d /run/systemd/system ]; then
      $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true
    else
      $SUDO service nginx stop >/dev/null 2>&1 || true
      $SUDO update-rc.d nginx disable >/dev/null 2>&1 || true
    fi
  fi
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: installing npm packages"
  npm ci --no-audit --no-fund
fi
