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

# Until the windowed application lands, the headless front end shows the
# demo: scan once, list the channels, tune the first one.
cli=build/bin/telvana-cli
if [[ ! -s "$home/Ter/Services.conf" ]]; then
    "$cli" scan --transponders "$demo/Initial_Transponders.conf"
fi
"$cli" services
"$cli" tune 0
echo
echo "run.sh: more commands: $cli --help"
