#!/usr/bin/env bash
# Sets up and starts Telvana: installs missing Debian packages, builds, and
# starts the program.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec build/bin/telvana-cli --help
