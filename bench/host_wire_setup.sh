#!/usr/bin/env bash
# What bench/host_wire_bench.py measures against: nginx serving a static file
# and wrk driving it (and the host), pgbench running the same SELECT on the
# database. Installed here, for the benchmark only; ./test.sh never needs them.
set -euo pipefail
need=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
command -v wrk >/dev/null || need+=(wrk)
command -v pgbench >/dev/null || need+=(postgresql-client-common postgresql-15)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
# The package's own nginx service is not used: the benchmark starts its own.
if command -v systemctl >/dev/null && systemctl is-active --quiet nginx 2>/dev/null; then
  [ "$(id -u)" -eq 0 ] && systemctl stop nginx || true
fi
echo "nginx, wrk and pgbench are ready"
