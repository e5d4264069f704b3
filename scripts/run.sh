#!/usr/bin/env bash
# Installs what is missing, builds the Linux program and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/deps.sh run
cmake --preset linux >/dev/null
cmake --build --preset linux --target klemmbit

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "klemmbit: built build/linux/klemmbit, but there is no display here to open its window on."
    exit 0
fi
exec build/linux/klemmbit
