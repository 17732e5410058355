#!/usr/bin/env bash
# Serves one generated bundle with the loopback asset server and with nginx (from the same files on
# disk, with their precompressed ".br" companions) and drives both with wrk on loopback: many small
# files and a few multi-megabyte ones, with and without "Accept-Encoding: br".
#
#   bench/loopback_server.sh            DURATION=10 THREADS=4 CONNECTIONS=64 by default
#
# Needs nginx with the brotli_static module, wrk, brotli and python3 (tools/install-deps.sh --bench).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
duration=${DURATION:-10}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}
small_files=${SMALL_FILES:-1000}

for tool in nginx wrk brotli python3 cmake; do
  command -v "$tool" >/dev/null || { echo "loopback_server.sh: $tool is missing (tools/install-deps.sh --bench)" >&2; exit 1; }
done
brotli_module=/usr/lib/nginx/modules/ngx_http_brotli_static_module.so
[ -f "$brotli_module" ] || { echo "loopback_server.sh: nginx's brotli_static module is missing" >&2; exit 1; }

work=$(mktemp -d /tmp/pelsor-bench-XXXXXX)
server_pid=
nginx_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== building serve_bundle (Release)"
cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELSOR_BENCH=ON >/dev/null
cmake --build "$repo/build-bench" --target serve_bundle >/dev/null

echo "== generating the bundle"
bundle="$work/bundle"
python3 - "$bundle" "$small_files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(1542)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 10))) for _ in range(3000)]
def text(size):
    out, n = [], 0
    while n < size:
        line = 'const ' + '_'.join(random.sample(words, 3)) + ' = ' + repr(random.sample(words, 5)) + ';\n'
        out.append(line); n += len(line)
    return ''.join(out)[:size].encode()
os.makedirs(f'{root}/assets', exist_ok=True)
with open(f'{root}/small.txt', 'w') as paths:
    for i in range(count):
        ext = random.choice(['js', 'css', 'js.map', 'svg', 'json'])
        name = f'assets/f{i:05d}-{random.getrandbits(32):08x}.{ext}'
        with open(f'{root}/{name}', 'wb') as f:
            f.write(text(random.randint(1024, 24 * 1024)))
        paths.write('/' + name + '\n')
with open(f'{root}/large.txt', 'w') as paths:
    for name, size, kind in [('kit/core.wasm', 6 << 20, 'binary'), ('kit/PDFNetC.js.mem', 8 << 20, 'text'),
                             ('sample.mp3', 6 << 20, 'binary'), ('kit/viewer.js', 3 << 20, 'text')]:
        os.makedirs(os.path.dirname(f'{root}/{name}') or root, exist_ok=True)
        data = random.randbytes(size) if kind == 'binary' else text(size)
        with open(f'{root}/{name}', 'wb') as f:
            f.write(data)
        paths.write('/' + name + '\n')
PY
mv "$bundle/small.txt" "$bundle/large.txt" "$work/"
find "$bundle" -type f ! -name '*.br' -print0 | xargs -0 -P "$(nproc)" -n 32 brotli -q 9 -w 22 -k -f
echo "   $(find "$bundle" -type f ! -name '*.br' | wc -l) files, $(du -sh --exclude='*.br' "$bundle" | cut -f1) plain"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "loopback_server.sh: nothing answers on port $1" >&2
  exit 1
}

pelsor_port=$(free_port)
"$repo/build-bench/bench/serve_bundle" "$bundle" "$pelsor_port" >/dev/null &
server_pid=$!

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
load_module $brotli_module;
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  open_file_cache max=10000 inactive=60s;
  client_body_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    root $bundle;
    brotli_static on;
  }
}
CONF
[ "$(id -u)" -eq 0 ] && sed -i "1i user root;" "$work/nginx/nginx.conf"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
wait_for "$pelsor_port"
wait_for "$nginx_port"

cat > "$work/paths.lua" <<'LUA'
local paths = {}
local next_index = 1
function init(args)
  for line in io.lines(args[1]) do paths[#paths + 1] = line end
  next_index = math.random(#paths)
end
function request()
  next_index = next_index % #paths + 1
  return wrk.format("GET", paths[next_index])
end
LUA

# wrk's "Transfer/sec" in MB/s.
to_mb() {
  awk '{ v = $1; u = $1; sub(/[0-9.]+/, "", u); sub(/[A-Za-z]+$/, "", v);
         f = (u == "GB") ? 1024 : (u == "MB") ? 1 : (u == "KB") ? 1 / 1024 : 1 / 1048576;
         printf "%.1f", v * f }'
}

printf '\n%-6s %-4s %-7s %14s %12s\n' files br server requests/s MB/s
for kind in small large; do
  for encoding in br none; do
    header="Accept-Encoding: gzip, deflate"
    [ "$encoding" = br ] && header="Accept-Encoding: gzip, deflate, br"
    for server in pelsor nginx; do
      port=$pelsor_port
      [ "$server" = nginx ] && port=$nginx_port
      out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" -H "$header" -s "$work/paths.lua" \
              "http://127.0.0.1:$port" -- "$work/$kind.txt")
      rps=$(echo "$out" | awk '/Requests\/sec/ { print $2 }')
      mbs=$(echo "$out" | awk '/Transfer\/sec/ { print $2 }' | to_mb)
      errors=$(echo "$out" | awk '/Non-2xx|Socket errors/ { printf "  (%s)", $0 }')
      printf '%-6s %-4s %-7s %14s %12s%s\n' "$kind" "$encoding" "$server" "$rps" "$mbs" "$errors"
    done
  done
done
