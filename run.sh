#!/usr/bin/env bash
# Sets everything up on a fresh machine and runs the server on its embedded
# default: the private PostgreSQL cluster with the demo schema and data.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps
scripts/devdb start
eval "$(scripts/devdb env)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
if [ -x build/host/orielhost ]; then
  exec scripts/serve
fi
cat <<EOT
The demo database runs on port $PGPORT (socket $PGHOST), service oriel9i,
user oriel, password qx. Try:
  build/tools/orielctl sql "SELECT SEQ_MESSAGES.NEXTVAL GETID FROM DUAL"
  scripts/devdb psql
EOT
