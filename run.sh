#!/usr/bin/env bash
# Sets up, builds and starts Ombrix. The program keeps its parameter files
# in the working directory: run it from the directory you want them in
# (this script uses ./run, created beside it).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/setup.sh"
cmake -S "$here" -B "$here/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build/release" -j"$(nproc)" --target ombrix
mkdir -p "$here/run/ombrix_data"
cp -n "$here"/data/*.omb "$here/run/" 2>/dev/null || true
cd "$here/run"
exec "$here/build/release/ombrix"
