#!/usr/bin/env bash
# Runs a command with web servers on 127.0.0.1 for it, and stops them after:
#   with-servers.sh WORK FIXTURES COMMAND [ARGS...]
# WORK is made afresh: WORK/www holds links to the clips of FIXTURES. nginx
# serves it over http and over https (a self-signed certificate made here),
# and fault_server.py serves it with faults. The command finds the ports in
# MT_HTTP_PORT, MT_HTTPS_PORT (a self-signed certificate, which nobody
# trusts) and MT_FAULT_PORT, and the request logs in MT_HTTP_LOG and
# MT_FAULT_LOG; the folder served is MT_WWW.
# The servers start from here rather than from the Windows program, so they
# are Linux processes under this script's control and end with it whatever
# the program does.
set -euo pipefail

work="${1:?usage: with-servers.sh WORK FIXTURES COMMAND...}"
fixtures="$(cd "${2:?}" && pwd)"
shift 2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
python=/usr/bin/python3
[ -x "$python" ] || python=python3

rm -rf "$work"
mkdir -p "$work/www" "$work/nginx"
work="$(cd "$work" && pwd)"
for clip in numbered_1s.avi numbered_640.avi h264_aac.mp4 hd_1080p.mp4 whole_faststart.mp4; do
  ln -s "$fixtures/$clip" "$work/www/$clip"
done
# A name with a space and a non-ASCII letter (UTF-8 on disk).
ln -s "$fixtures/numbered_1s.avi" "$work/www/clip with space é.avi"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -keyout "$work/nginx/key.pem" -out "$work/nginx/cert.pem" 2>/dev/null

pids=()
stop_servers() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_servers EXIT

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() {   # listening PORT...: true once every port takes connections
  "$python" - "$@" <<'PY'
import socket, sys
for port in sys.argv[1:]:
    try:
        socket.create_connection(("127.0.0.1", int(port)), timeout=1).close()
    except OSError:
        sys.exit(1)
PY
}

# A port found free may be taken before nginx binds it: then try others.
started=""
for attempt in 1 2 3 4 5; do
  http_port=$(free_port)
  https_port=$(free_port)
  # The workers read the clips as the user running the tests: nginx started
  # as root would otherwise serve as nobody, who cannot read a tree under
  # /root (403).
  cat > "$work/nginx/nginx.conf" <<EOF
user $(id -un);
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  default_type application/octet-stream;
  log_format ranges '\$request_uri "\$http_range" \$status \$body_bytes_sent';
  access_log $work/nginx/access.log ranges;
  server {
    listen 127.0.0.1:$http_port;
    root $work/www;
    location /slow/ { alias $work/www/; limit_rate 1m; }
  }
  server {
    listen 127.0.0.1:$https_port ssl;
    ssl_certificate $work/nginx/cert.pem;
    ssl_certificate_key $work/nginx/key.pem;
    root $work/www;
  }
}
EOF
  : > "$work/nginx/access.log"
  nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 50); do
    if listening "$http_port" "$https_port"; then started=yes; break; fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$started" ]; then pids+=("$nginx_pid"); break; fi
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
done
if [ -z "$started" ]; then
  echo "with-servers: nginx did not start" >&2
  cat "$work/nginx/error.log" >&2 || true
  exit 1
fi

: > "$work/fault.log"
"$python" "$here/fault_server.py" "$work/www" "$work/fault.port" "$work/fault.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/fault.port" ] && break
  sleep 0.1
done
if [ ! -s "$work/fault.port" ]; then
  echo "with-servers: the fault server did not start" >&2
  exit 1
fi

export MT_HTTP_PORT="$http_port" MT_HTTPS_PORT="$https_port" MT_FAULT_PORT="$(cat "$work/fault.port")"
export MT_HTTP_LOG="Z:$work/nginx/access.log" MT_FAULT_LOG="Z:$work/fault.log" MT_WWW="Z:$work/www"
# The servers are on this machine: no proxy of the environment may stand between.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
set +e
"$@"
rc=$?
set -e
exit $rc
