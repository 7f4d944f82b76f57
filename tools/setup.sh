#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(cmake g++ make pkg-config libsdl2-dev libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
          xvfb xdotool x11-apps imagemagick python3)
packages+=(liberfa-dev)  # the ephemeris the moon tracking's tests compare with (tests only)
packages+=(faketime)     # a clock set and sped up for the real-binary tests of moon tracking
packages+=(iproute2 tcpdump)  # the network tests: a private network namespace and a capture of its datagrams
packages+=(clang libclang-rt-14-dev)  # the fuzz targets (fuzz/run.sh): clang and its libFuzzer runtime
packages+=(libftdi1-dev)  # the SDR-14 and SDR-IQ: libftdi1, opened by name at run time
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
