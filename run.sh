#!/usr/bin/env bash
# Sets up and starts Telvana: installs missing Debian packages, builds, makes
# the demo transponders once (recorded transponders that the file-input device
# plays as if live), scans them once and tunes the first channel.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

# The home folder as the programs resolve it when run from the build tree.
home="${TELVANA_HOME:-$(pwd)/build/bin}"
demo="$home/Transponders"
if ! compgen -G "$demo/TRP??????.TS" >/dev/null; then
    echo "run.sh: generating the demo transponders in $demo (once)"
    build/bin/tsgen --out "$demo" --frequencies 474000,482000,490000 --duration 60
fi

# Telvana itself: its first start scans the demo transponders, then it
# tunes the first channel. Without a display it runs offscreen.
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi
echo "run.sh: starting build/bin/telvana (Ctrl+C or its Quit menu ends it; headless commands: build/bin/telvana-cli --help)"
exec build/bin/telvana
