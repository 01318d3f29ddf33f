#!/usr/bin/env bash
# Installs the Debian packages of one or more sets, only those that are missing.
#
#   scripts/setup.sh [SET...]            install the sets (no SET: every set)
#   scripts/setup.sh --dry-run [SET...]  print the packages the sets hold, one a line; install nothing
#
# Sets:
#   run   what scripts/run.sh needs: build the programs and the tool's ARM image, and run varn-sim,
#         its emulated target (--target) included
#   test  what scripts/test.sh needs on top of run: the test and benchmark libraries, the tools the
#         tests drive (a browser, valgrind, lintian, ...) and clang for the clang build and fuzzers
# One package a line, so that lists changed on two branches merge cleanly.
set -euo pipefail

run_packages=(
  cmake
  ninja-build
  g++
  pkg-config
  dpkg-dev                     # dpkg-buildflags: the hardening flags of the programs
  file                         # cpack's scan of the programs' libraries (the Debian package)
  libssl-dev
  libcli11-dev
  nlohmann-json3-dev
  libunicorn-dev               # the emulator engine that runs the ARM image (--target)
  qemu-user                    # qemu-armeb: the fast engine for the ARM image (--engine qemu)
  gcc-arm-none-eabi            # the ARM image: compiler, linker, and the compiler's own headers
  binutils-arm-none-eabi
  libstdc++-arm-none-eabi-dev
  zlib1g-dev                   # varn-log reads gzip-compressed captures
  liblzma-dev                  # ... xz-compressed ones
  libzstd-dev                  # ... zstd-compressed ones
)

test_packages=(
  googletest
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  valgrind
  chromium                     # the report page in a real browser
  zlib1g-dev                   # decodes the browser's screenshots
  clang
  libclang-rt-@CLANG@-dev      # libFuzzer and the sanitizers of Debian's clang
  lava-common                  # validates the LAVA job definition of docs/lava
  lintian
  gddrescue
  man-db                       # renders the manual pages
  parallel                     # GNU parallel: runs a campaign's shards at once in the tests
  jq                           # reads the JSON lines files of checks run at once
  libxml2-utils                # xmllint: the JUnit report is well formed
  python3-junitparser          # reads the JUnit report back
  xz-utils                     # compressed captures for the tests (gzip and zstd too)
  gzip
  zstd
  socat                        # a pty pair the capture programs record from
  tio
  grabserial
  picocom
  moreutils                    # ts, the time-stamp filter
)

usage() {
  echo "usage: scripts/setup.sh [--dry-run] [run|test]..." >&2
  exit 2
}

dry_run=0
sets=()
for arg in "$@"; do
  case "$arg" in
    --dry-run) dry_run=1 ;;
    run|test) sets+=("$arg") ;;
    *) usage ;;
  esac
done
[ ${#sets[@]} -gt 0 ] || sets=(run test)

# The major version of Debian's default clang (the one the `clang` package depends on), which the
# compiler runtime's package must match; "" when apt knows no `clang` package.
clang_version() {
  apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1
}

packages() {
  local set p version=""
  for set in "${sets[@]}"; do
    local -n list="${set}_packages"
    for p in "${list[@]}"; do
      if [[ $p == *@CLANG@* ]]; then
        [ -n "$version" ] || version=$(clang_version)
        if [ -z "$version" ]; then
          echo "setup: apt knows no clang package (run apt-get update first)" >&2
          return 1
        fi
        p=${p//@CLANG@/$version}
      fi
      echo "$p"
    done
  done | awk '!seen[$0]++'
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# A fresh machine's apt has no package lists yet: fetch them once before asking about clang.
if [ -z "$(clang_version)" ] && [ $dry_run -eq 0 ]; then
  $sudo apt-get update -qq
fi

# Fails here, before anything is installed, when the list cannot be made whole.
wanted_text=$(packages)
mapfile -t wanted <<<"$wanted_text"
if [ $dry_run -eq 1 ]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
