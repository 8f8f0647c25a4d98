#!/usr/bin/env bash
# Downloads one object of 1 GiB over loopback with hmacstamp and with curl, and prints the best
# time and the peak memory of each. hmacstamp should take under 30 MB and reach at least 0.8 of
# curl's speed.
#
#   bench/hmacstamp_download.sh [path/to/hmacstamp] [size in MiB]
set -euo pipefail
cd "$(dirname "$0")/.."

program=${1:-build/release/bin/hmacstamp}
mebibytes=${2:-1024}
runs=3
[[ -x $program ]] || { echo "No $program: cmake --build --preset release --target hmacstamp" >&2; exit 1; }
program=$(realpath "$program")

work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
truncate -s "${mebibytes}M" "$work/object"

# A server that hands the file to the kernel, so that it is not what limits the speed.
cat >"$work/serve.py" <<'PY'
import http.server, os, sys
path = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.flush()
        with open(path, "rb") as f:
            self.connection.sendfile(f)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_port, flush=True)
server.serve_forever()
PY
python3 "$work/serve.py" "$work/object" >"$work/port" &
server=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/bucket/object"

# best_of NAME COMMAND...: the best wall time in seconds and the largest peak memory in KiB.
best_of() {
  local name=$1 best="" peak=0
  shift
  for _ in $(seq $runs); do
    (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr") ||
      { cat "$work/stderr" >&2; exit 1; }
    read -r seconds kib <"$work/time"
    if [[ -z $best ]] || (($(echo "$seconds < $best" | bc))); then best=$seconds; fi
    ((kib > peak)) && peak=$kib
  done
  [[ $(stat -c %s "$work/got.out") == $((mebibytes << 20)) ]] || { echo "$name: short file" >&2; exit 1; }
  rm -f "$work/got.out"
  echo "$best $peak"
}

read -r curlTime curlPeak < <(best_of curl curl -sS -o got.out "$url")
read -r ownTime ownPeak < <(best_of hmacstamp "$program" AKIDEXAMPLE secret "$url")
printf '%-10s %8s s %8s MB\n' curl "$curlTime" "$((curlPeak / 1024))" \
  hmacstamp "$ownTime" "$((ownPeak / 1024))"
echo "speed against curl: $(echo "scale=2; $curlTime / $ownTime" | bc)"
