# Shared by scripts/run and scripts/test: install what is missing, then configure and build.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${LIRRA_BUILD_DIR:-$ROOT/build}"

# Debian packages the build, the app and the tests need.
LIRRA_PACKAGES=(
  build-essential cmake ninja-build ccache lld pkg-config clang clang-format libclang-rt-14-dev
  qt6-base-dev qt6-image-formats-plugins libgl-dev
  # ---- Audio output: libpulse's headers (the library is opened at run time), Qt Multimedia's
  # QAudioSink (the Windows and macOS output, built here for its test and bench), and a
  # PulseAudio server that the tests start in private folders ----
  libpulse-dev qt6-multimedia-dev pulseaudio
  libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libicu-dev libsqlite3-dev
  libsndfile1-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libespeak-ng-dev espeak-ng-data libx11-dev libxtst-dev libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool fonts-noto-color-emoji sox ffmpeg pulseaudio-utils alsa-utils
  curl time
  libarchive-dev openssl binutils
  chromium nodejs
  # ---- CI checks: the Windows units' syntax check ----
  g++-mingw-w64-x86-64-posix
)

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing_packages() {
  local missing=()
  local pkg
  for pkg in "${LIRRA_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # Some nodejs builds carry npm themselves; Debian's own needs the npm package beside it. The
  # build installs the browser tests' npm tooling (playwright-core) into build/.
  if ! command -v npm >/dev/null 2>&1; then
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
  fi
}

configure_and_build() {
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    # Line tables are what a backtrace needs; full debug information costs compile and link
    # time that the two builds of a CI run cannot spare. A unity build compiles each target's
    # sources in batches, so Qt's, Boost's and the JSON library's headers are parsed once a batch.
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON "$@"
  fi
  cmake --build "$BUILD_DIR" -j "$(nproc)"
}
