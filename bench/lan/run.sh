#!/usr/bin/env bash
# LAN server against references measured in the same run: nginx (GET of a file, a fixed JSON
# reply), dd (writing the same bytes), wrk for keep-alive /clip. Loopback only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
server_bin=${LAN_BENCH_SERVER:-$here/lan_bench_server}
size_mib=${LAN_BENCH_MIB:-512}
work=$(mktemp -d /tmp/nb-lan-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

mkdir -p "$work/www" "$work/tmp"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
cat "$work/www/big.bin" > /dev/null
lan_port=$(free_port); ngx_port=$(free_port)

TMPDIR="$work/tmp" "$server_bin" "$lan_port" "$work/www/big.bin" 2>/dev/null &
pids+=($!); lan_pid=$!
cat > "$work/nginx.conf" <<CONF
daemon off; user root; worker_processes 1; pid $work/nginx.pid; error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off; sendfile on; tcp_nopush on; keepalive_requests 100000000;
  client_body_temp_path $work/ngx_body; proxy_temp_path $work/ngx_proxy; fastcgi_temp_path $work/ngx_fcgi;
  uwsgi_temp_path $work/ngx_uwsgi; scgi_temp_path $work/ngx_scgi;
  server { listen 127.0.0.1:$ngx_port; root $work/www;
    location = /clip { default_type application/json; return 200 '{"ok":true}'; } }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
for _ in $(seq 50); do curl -s --noproxy '*' "http://127.0.0.1:$lan_port/ping" >/dev/null && \
  curl -s --noproxy '*' "http://127.0.0.1:$ngx_port/clip" >/dev/null && break; sleep 0.1; done

hwm() { awk '/VmHWM/ {print $2}' "/proc/$lan_pid/status"; }
secs() { python3 -c 'import sys,time; t=time.time(); import subprocess; subprocess.run(sys.argv[1:], check=True); print(f"{time.time()-t:.3f}")' "$@"; }
# Fails the run when a transfer did not move the whole file.
check_get() {
  local got; got=$(curl -s --noproxy '*' -o /dev/null -w '%{http_code} %{size_download}' "$1")
  [ "$got" = "200 $((size_mib * 1024 * 1024))" ] || { echo "bad GET $1: $got" >&2; exit 1; }
}
# Seconds for one multipart push; fails the run unless the reply is 200 with the expected body
# (curl -s exits 0 on a 400 or 500, and a fast refusal would look like throughput).
post_file() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
url, path, want = sys.argv[1:4]
t = time.time()
r = subprocess.run(["curl", "-s", "--noproxy", "*", "-H", "Expect:", "-F", "file=@" + path, "-w", "\n%{http_code}", url],
                   capture_output=True, text=True, timeout=600)
took = time.time() - t
body, _, code = r.stdout.rpartition("\n")
if r.returncode != 0 or code != "200" or body != want:
    print(f"bad POST {url}: curl exit {r.returncode}, status {code}, body {body[:200]!r}", file=sys.stderr)
    sys.exit(1)
print(f"{took:.3f}")
PY
}
mibps() { python3 -c "print(f'{$size_mib/$1:.0f}')"; }
ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }

# Max /ping latency while a transfer runs (ms).
ping_probe() {
  python3 - "$lan_port" <<'PY' &
import http.client, sys, time, signal
port = int(sys.argv[1]); worst = 0.0; n = 0; stop = False
def done(*_):
    global stop; stop = True
signal.signal(signal.SIGTERM, done)
while not stop:
    t = time.perf_counter()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=5); c.request("GET", "/ping"); c.getresponse().read(); c.close()
    worst = max(worst, time.perf_counter() - t); n += 1
    time.sleep(0.005)
print(f"{worst*1000:.1f} {n}")
PY
}

hwm0=$(hwm)
check_get "http://127.0.0.1:$ngx_port/big.bin"
check_get "http://127.0.0.1:$lan_port/file?id=bench"
curl_get() { curl -s --noproxy '*' -o /dev/null "$1"; }
ng_get=$(secs curl -s --noproxy '*' -o /dev/null "http://127.0.0.1:$ngx_port/big.bin")
ping_probe > "$work/ping_get" ; probe=$!
lan_get=$(secs curl -s --noproxy '*' -o /dev/null "http://127.0.0.1:$lan_port/file?id=bench")
kill -TERM $probe; wait $probe || true

# The multipart framing must fit the 512 MiB body limit too: push 4 KiB less.
head -c $((size_mib * 1024 * 1024 - 4096)) "$work/www/big.bin" > "$work/www/push.bin"
cat "$work/www/push.bin" > /dev/null
dd_put=$(secs dd if="$work/www/push.bin" of="$work/tmp/dd.bin" bs=1M status=none)
rm -f "$work/tmp/dd.bin"
ping_probe > "$work/ping_post" ; probe=$!; pids+=($probe)
lan_put=$(post_file "http://127.0.0.1:$lan_port/file" "$work/www/push.bin" \
  "{\"ok\":true,\"size\":$((size_mib * 1024 * 1024 - 4096))}")
kill -TERM $probe; wait $probe || true
hwm1=$(hwm)
saved=$(ls -1 "$work/tmp/nembrook_lan" | wc -l)

cat > "$work/clip.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"content":"hello","content_type":"text","sender_id":"d","sender_name":"Bench","sender_platform":"linux","timestamp":1}'
LUA
# Requests per second; fails the run when any reply was not 2xx.
rps() {
  local out; out=$(timeout 60 wrk -t1 -c16 -d5s -s "$work/clip.lua" "$1")
  if grep -q 'Non-2xx' <<<"$out"; then echo "bad POST $1: $(grep 'Non-2xx' <<<"$out")" >&2; return 1; fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}
ng_rps=$(rps "http://127.0.0.1:$ngx_port/clip")
lan_rps=$(rps "http://127.0.0.1:$lan_port/clip")

echo "file size: $size_mib MiB; files saved by POST: $saved"
echo "GET  /file : lan ${lan_get}s ($(mibps "$lan_get") MiB/s)  nginx ${ng_get}s ($(mibps "$ng_get") MiB/s)  ratio $(ratio "$ng_get" "$lan_get") (goal >= 0.8)"
echo "POST /file : lan ${lan_put}s ($(mibps "$lan_put") MiB/s)  dd ${dd_put}s ($(mibps "$dd_put") MiB/s)  ratio $(ratio "$dd_put" "$lan_put") (goal >= 0.8)"
echo "peak RSS growth over both transfers: $(( (hwm1 - hwm0) / 1024 )) MiB (goal <= 32)"
echo "worst /ping during GET: $(cut -d' ' -f1 "$work/ping_get") ms over $(cut -d' ' -f2 "$work/ping_get") pings; during POST: $(cut -d' ' -f1 "$work/ping_post") ms over $(cut -d' ' -f2 "$work/ping_post") pings (goal < 50)"
echo "POST /clip keep-alive: lan ${lan_rps} req/s  nginx ${ng_rps} req/s  ratio $(ratio "$lan_rps" "$ng_rps") (goal >= 0.5)"
