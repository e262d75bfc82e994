#!/usr/bin/env bash
# Sets everything up on a fresh machine and runs the server on its embedded
# default: the private PostgreSQL cluster with the demo schema and data, the
# server library registered in the checkout's own registry, and the host
# serving it on loopback with the bureau stand-in in place of the bureau's
# library (see scripts/serve for the settings).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps
scripts/devdb start
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target OrielPublic orielhost orielctl SiInterface bureauctl
exec scripts/serve
