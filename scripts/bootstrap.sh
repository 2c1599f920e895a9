#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages.
# Runs apt-get only as root; otherwise says what to install and fails.
# Usage: scripts/bootstrap.sh [--browser] [--arm] [--board] [--fuzz]
set -euo pipefail

need_pkgs=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_file() { [ -e "$1" ]; }

have_cmd cmake || need_pkgs+=(cmake)
have_cmd g++ || need_pkgs+=(g++)
have_cmd make || need_pkgs+=(make)
have_file /usr/include/gtest/gtest.h || need_pkgs+=(libgtest-dev)
have_file /usr/include/gmock/gmock.h || need_pkgs+=(libgmock-dev)
have_file /usr/include/benchmark/benchmark.h || need_pkgs+=(libbenchmark-dev)
# fiscal-sim's control panel (HTTP server and JSON) and fiscal-check's JSON
# report and journal; never in the firmware.
have_cmd pkg-config || need_pkgs+=(pkg-config)
have_file /usr/include/httplib.h || need_pkgs+=(libcpp-httplib-dev)
have_file /usr/include/nlohmann/json.hpp || need_pkgs+=(nlohmann-json3-dev)
# The gateway's API test checks its answers with Debian's python3-jsonschema.
have_file /usr/bin/python3 && /usr/bin/python3 -c 'import jsonschema' 2>/dev/null ||
  need_pkgs+=(python3 python3-jsonschema)
for opt in "$@"; do
  case "$opt" in
    --browser)
      have_cmd chromium || need_pkgs+=(chromium)
      # test_browser.sh reads the screenshot and drives the panel with Python.
      have_cmd python3 || need_pkgs+=(python3)
      ;;
    --arm)
      # The board's cross compiler and sysroot, qemu-arm to run its tests,
      # GoogleTest's sources to build for it, dpkg-deb for its package.
      have_cmd arm-linux-gnueabihf-g++ || need_pkgs+=(g++-arm-linux-gnueabihf)
      have_cmd qemu-arm || need_pkgs+=(qemu-user)
      have_file /usr/src/googletest/CMakeLists.txt || need_pkgs+=(googletest)
      have_cmd dpkg-deb || need_pkgs+=(dpkg)
      # The package's computed dependencies and Debian's package checks.
      have_cmd dpkg-shlibdeps || need_pkgs+=(dpkg-dev)
      have_cmd lintian || need_pkgs+=(lintian)
      # Debian's armhf runtime packages, whose symbols files give them.
      have_cmd apt-get || need_pkgs+=(apt)
      ;;
    --board)
      # The emulated board: the emulator, the tools that make its disk
      # images and initramfs and read them back, and apt-get and dpkg to
      # fetch and unpack Debian's armhf packages.
      have_cmd qemu-system-arm || need_pkgs+=(qemu-system-arm)
      have_cmd mkfs.vfat || need_pkgs+=(dosfstools)
      have_cmd mcopy || need_pkgs+=(mtools)
      { have_cmd mke2fs && have_cmd debugfs && have_cmd e2fsck; } || need_pkgs+=(e2fsprogs)
      have_cmd sfdisk || need_pkgs+=(fdisk)
      have_cmd cpio || need_pkgs+=(cpio)
      have_cmd depmod || need_pkgs+=(kmod)
      have_cmd flock || need_pkgs+=(util-linux)
      have_cmd gzip || need_pkgs+=(gzip)
      have_cmd apt-get || need_pkgs+=(apt)
      ;;
    --fuzz)
      # libFuzzer builds: clang and its runtime (libclang-rt-dev is only
      # recommended by clang).
      have_cmd clang++ || need_pkgs+=(clang)
      if ! have_cmd clang++ ||
          [ ! -e "$(clang++ -print-file-name=libclang_rt.fuzzer-$(uname -m).a)" ]; then
        need_pkgs+=(libclang-rt-dev)
      fi
      ;;
    *)
      echo "bootstrap: unknown option $opt" >&2
      exit 2
      ;;
  esac
done

[ ${#need_pkgs[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && have_cmd apt-get; then
  echo "bootstrap: installing ${need_pkgs[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need_pkgs[@]}"
  exit 0
fi

echo "bootstrap: missing packages: ${need_pkgs[*]}" >&2
echo "bootstrap: install them with: sudo apt-get install ${need_pkgs[*]}" >&2
exit 1
