#!/usr/bin/env bash
# Installs what building and testing vived needs on Debian 12, where missing.
#   scripts/setup.sh [--windows] [--package]
# --windows adds what the Windows cross builds and their tests under Wine
# need; --package what making the release packages and checking them needs.
set -euo pipefail
windows=

# dosfstools: the journal's test on a file system without hard links makes a
# vfat image (it runs where the kernel mounts vfat, and says so when not).
packages=(g++ cmake ninja-build pkg-config libgtest-dev libminizip-dev zlib1g-dev libsqlite3-dev
  dosfstools)
# The window's browser test: Debian's Chromium, headless, driven by Selenium.
packages+=(chromium chromium-driver python3-selenium)
# vkt window's HTTP server.
packages+=(libcpp-httplib-dev)
# The style checks of the test command (scripts/check-style.sh); clang-tidy
# brings run-clang-tidy.
packages+=(clang-format clang-tidy)
for option in "$@"; do
  case $option in
    --windows)
      # dpkg-dev unpacks minizip's source package; googletest is
      # GoogleTest's source, built for each cross target.
      # locales gives the Russian locale under which Wine's code page is
      # 1251, for the Wine oracle's second case.
      # wine32:i386 runs the Windows setup's 32-bit stub in its test.
      packages+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 libz-mingw-w64-dev wine64 wine32:i386
        googletest dpkg-dev locales)
      windows=1
      ;;
    --package)
      # help2man makes the manual pages; dpkg-dev and file scan the .deb's
      # dependencies; lintian checks the .deb, man-db reads its pages and
      # unzip lists the ZIP.
      # nsis makes the Windows setup; desktop-file-utils, shared-mime-info,
      # xdg-utils and libfile-mimeinfo-perl check the .deb's desktop entry
      # and the type it registers.
      packages+=(help2man dpkg-dev file lintian man-db unzip nsis desktop-file-utils
        shared-mime-info xdg-utils libfile-mimeinfo-perl)
      ;;
    *)
      echo "setup.sh: unknown option $option" >&2
      exit 2
      ;;
  esac
done
if [ -n "$windows" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  # The packages' lists of the new architecture come with install-packages.sh's update.
fi
"$(dirname "$0")/install-packages.sh" "${packages[@]}"
if [ -n "$windows" ] && ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi
