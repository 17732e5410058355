#!/usr/bin/env bash
# Serves one generated bundle with the loopback asset server, from the program's own embedded asset
# table, and with nginx (from the same files on disk, with their precompressed ".br" companions):
#
# - throughput: drives both with wrk on loopback, many small files and a few multi-megabyte ones,
#   with and without "Accept-Encoding: br", and prints the asset server's share of nginx's rate;
# - memory: opens UNREAD_CLIENTS connections (default 600) that each ask for the 3 MB script
#   without "br" (as the webview asks) and never read the answer, holds them HOLD seconds and
#   closes them, BURSTS times (default 12), and prints each server's resident memory at the start,
#   at its peak, and when idle (IDLE seconds after the clients closed) after the first burst and
#   after the last.
#
#   bench/loopback_server.sh     DURATION=10 THREADS=4 CONNECTIONS=64 UNREAD_CLIENTS=600 HOLD=5
#                                BURSTS=12 IDLE=2
#
# The bundle is embedded in a Release build of its own, in BUILD_DIR (default build-bench-loopback/
# in the source folder), which later runs reuse. Needs nginx with the brotli_static module, wrk,
# brotli and python3 (tools/install-deps.sh --bench).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
duration=${DURATION:-10}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}
small_files=${SMALL_FILES:-1000}
unread_clients=${UNREAD_CLIENTS:-600}
hold=${HOLD:-5}
bursts=${BURSTS:-12}
idle=${IDLE:-2}
build=${BUILD_DIR:-$repo/build-bench-loopback}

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

echo "== generating the bundle"
# Generated beside the build, the same bytes every time, so that a later run embeds nothing anew.
bundle="$build/bundle"
lists="$build/bundle-lists"
if [ ! -f "$lists/done-$small_files" ]; then
rm -rf "$bundle" "$lists" "$build/nginx-root"
mkdir -p "$lists"
python3 - "$bundle" "$small_files" "$lists" <<'PY'
import os, random, sys
root, count, lists = sys.argv[1], int(sys.argv[2]), sys.argv[3]
random.seed(1542)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 10))) for _ in range(3000)]
def text(size):
    out, n = [], 0
    while n < size:
        line = 'const ' + '_'.join(random.sample(words, 3)) + ' = ' + repr(random.sample(words, 5)) + ';\n'
        out.append(line); n += len(line)
    return ''.join(out)[:size].encode()
os.makedirs(f'{root}/assets', exist_ok=True)
with open(f'{lists}/small.txt', 'w') as paths:
    for i in range(count):
        ext = random.choice(['js', 'css', 'js.map', 'svg', 'json'])
        name = f'assets/f{i:05d}-{random.getrandbits(32):08x}.{ext}'
        with open(f'{root}/{name}', 'wb') as f:
            f.write(text(random.randint(1024, 24 * 1024)))
        paths.write('/' + name + '\n')
with open(f'{lists}/large.txt', 'w') as paths:
    for name, size, kind in [('kit/core.wasm', 6 << 20, 'binary'), ('kit/PDFNetC.js.mem', 8 << 20, 'text'),
                             ('sample.mp3', 6 << 20, 'binary'), ('kit/viewer.js', 3 << 20, 'text')]:
        os.makedirs(os.path.dirname(f'{root}/{name}') or root, exist_ok=True)
        data = random.randbytes(size) if kind == 'binary' else text(size)
        with open(f'{root}/{name}', 'wb') as f:
            f.write(data)
        paths.write('/' + name + '\n')
PY
touch "$lists/done-$small_files"
fi
cp "$lists/small.txt" "$lists/large.txt" "$work/"
echo "   $(find "$bundle" -type f | wc -l) files, $(du -sh "$bundle" | cut -f1)"

echo "== building serve_bundle with the bundle embedded (Release, $build)"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELSOR_BENCH=ON \
  -DPELSOR_WEB_DIST="$bundle" >/dev/null
cmake --build "$build" --target serve_bundle >/dev/null

# nginx serves a copy of the same files with their ".br" companions, which the embedded table does
# not need; made once beside the bundle, like it.
nginx_root="$build/nginx-root"
if [ ! -f "$lists/nginx-root-done" ]; then
  rm -rf "$nginx_root"
  cp -r "$bundle" "$nginx_root"
  find "$nginx_root" -type f -print0 | xargs -0 -P "$(nproc)" -n 32 brotli -q 9 -w 22 -k -f
  touch "$lists/nginx-root-done"
fi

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
"$build/bench/serve_bundle" "$pelsor_port" >/dev/null &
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
    root $nginx_root;
    brotli_static on;
  }
}
CONF
[ "$(id -u)" -eq 0 ] && sed -i "1i user root;" "$work/nginx/nginx.conf"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
wait_for "$pelsor_port"
wait_for "$nginx_port"

# ---- memory: clients that ask for a large file and never read the answer ----------------------
cat > "$work/unread.py" <<'PY'
import os, socket, sys, time
port, path, count, hold = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
root_pid, bursts, idle = int(sys.argv[5]), int(sys.argv[6]), float(sys.argv[7])

def tree(pid):
    pids = [pid]
    for task in os.listdir(f'/proc/{pid}/task'):
        try:
            with open(f'/proc/{pid}/task/{task}/children') as f:
                for child in f.read().split():
                    pids += tree(int(child))
        except OSError:
            pass
    return pids

def rss_mib():
    total = 0
    for pid in tree(root_pid):
        try:
            with open(f'/proc/{pid}/status') as f:
                for line in f:
                    if line.startswith('VmRSS:'):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024

request = (f'GET {path} HTTP/1.1\r\nHost: localhost\r\n'
           'Accept-Encoding: gzip, deflate\r\n\r\n').encode()

def burst():
    """One burst of unread clients; the peak RSS while they are held, and how many got an answer."""
    clients = []
    for _ in range(count):
        s = socket.socket()
        # A small window: the answer stays in the server's hands, as with a client that stalls.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(30)
        s.connect(('127.0.0.1', port))
        s.sendall(request)
        clients.append(s)
    answered = 0
    for s in clients:
        head = b''
        try:
            while b'\r\n' not in head:
                chunk = s.recv(64)
                if not chunk:
                    break
                head += chunk
        except OSError:
            pass
        answered += head.startswith(b'HTTP/1.1 200')
    peak = 0
    end = time.monotonic() + hold
    while time.monotonic() < end:
        peak = max(peak, rss_mib())
        time.sleep(0.05)
    for s in clients:
        s.close()
    time.sleep(idle)
    return peak, answered

start = rss_mib()
peak, answered = start, 0
idle_after = []
for _ in range(bursts):
    burst_peak, burst_answered = burst()
    peak = max(peak, burst_peak)
    answered += burst_answered
    idle_after.append(rss_mib())
print(f'{start:.0f} {peak:.0f} {idle_after[0]:.0f} {idle_after[-1]:.0f} {answered}')
PY

unread_path=/kit/viewer.js
printf '\n%d clients asking for %s (3 MB) without br and never reading, held %s s, %d bursts;\n' \
  "$unread_clients" "$unread_path" "$hold" "$bursts"
printf 'idle RSS %s s after the clients of the first and of the last burst closed\n' "$idle"
printf '%-7s %10s %10s %13s %13s %12s\n' server 'RSS start' 'RSS peak' 'idle after 1' \
  "idle after $bursts" answered
declare -A peak_rss idle_rss start_rss
for server in pelsor nginx; do
  port=$pelsor_port pid=$server_pid
  [ "$server" = nginx ] && port=$nginx_port pid=$nginx_pid
  read -r start peak first last answered < <(python3 "$work/unread.py" "$port" "$unread_path" \
    "$unread_clients" "$hold" "$pid" "$bursts" "$idle")
  start_rss[$server]=$start peak_rss[$server]=$peak idle_rss[$server]=$last
  printf '%-7s %6s MiB %6s MiB %9s MiB %9s MiB %12s\n' "$server" "$start" "$peak" "$first" "$last" \
    "$answered/$((unread_clients * bursts))"
done

# ---- throughput ---------------------------------------------------------------------------------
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

declare -A rate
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
      rate[$kind-$encoding-$server]=$rps
      printf '%-6s %-4s %-7s %14s %12s%s\n' "$kind" "$encoding" "$server" "$rps" "$mbs" "$errors"
    done
  done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
echo
echo "summary (asset server / nginx, requests per second)"
for kind in large small; do
  for encoding in none br; do
    printf '  %-5s files, %-4s: %sx\n' "$kind" "$encoding" \
      "$(ratio "${rate[$kind-$encoding-pelsor]}" "${rate[$kind-$encoding-nginx]}")"
  done
done
printf '  peak RSS with %d unread answers: asset server %s MiB, nginx %s MiB (all processes)\n' \
  "$unread_clients" "${peak_rss[pelsor]}" "${peak_rss[nginx]}"
printf '  idle RSS after %d bursts (start): asset server %s MiB (%s), nginx %s MiB (%s)\n' \
  "$bursts" "${idle_rss[pelsor]}" "${start_rss[pelsor]}" "${idle_rss[nginx]}" "${start_rss[nginx]}"
