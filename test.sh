#!/usr/bin/env bash
# Sets everything up on a fresh machine and runs every test:
# installs missing packages, starts the private PostgreSQL cluster under var/,
# builds, and runs the suite against that cluster.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps
scripts/devdb start
eval "$(scripts/devdb env)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j2 "$@"
