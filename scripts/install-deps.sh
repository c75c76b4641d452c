#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Safe to run again: it only asks apt-get for what is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ make cmake ninja-build pkg-config clang-format git
  # 32-bit record layout check (compile only)
  gcc-multilib g++-multilib
  # libraries
  libgoogle-glog-dev libsqlite3-dev rapidjson-dev libxml2-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev
  # crash report archives
  libzip-dev
  # the update library's transfers (HTTPS); its tests serve the feed with python3's http.server
  libcurl4-openssl-dev python3
  # Intel ISA-L: the decrypter's inflate
  libisal-dev
  # sqlite3 command line (benchmark reference, test inspection)
  sqlite3
  # the report's browser tests and screenshots: headless Chromium, and a colour emoji font for
  # the reactions and texts it shows
  chromium fonts-noto-color-emoji
  # the phone side: the real adb client and the OCR program
  adb tesseract-ocr tesseract-ocr-eng
  # key-screen: drawing backup keys for the OCR tests and benchmark, and its fonts
  libcairo2-dev libpango1.0-dev fonts-dejavu-core fonts-roboto-unhinted fonts-noto-mono
  fonts-liberation2
  # demo-phone: JPEG photos and Ogg Opus voice notes of the generated demo phone
  libjpeg-dev libopus-dev
  # the desktop host: wxWidgets (GTK 3), its catalogues (msgfmt), a CJK font for the Chinese
  # texts; its tests run under Xvfb, drive it with xdotool and take screenshots with ImageMagick
  libwxgtk3.2-dev libgtk-3-dev gettext fonts-wqy-microhei xvfb xdotool imagemagick
  # a compositing manager, so that the tests see the translucent drop shadows
  xcompmgr
  # fault injection in the fault tests: libfiu's POSIX preloads (fiu-run) and its headers
  fiu-utils libfiu-dev
  # fuzzing (make fuzz): clang with libFuzzer and the sanitizer run-times
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
