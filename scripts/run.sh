#!/usr/bin/env bash
# Installs what the application needs, builds it and starts zemvok.
# Arguments go to zemvok (for example: --image /path/to/card.img).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display to show zemvok on (DISPLAY and WAYLAND_DISPLAY are unset); run it from a desktop session, or under a virtual X server: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)"
# The web views' sandbox refuses to run as root.
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec build/release/shell/zemvok "$@"
