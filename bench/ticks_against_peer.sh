#!/usr/bin/env bash
# Price and size ticks decoded and applied by the broker client, beside the independent gateway
# client of tests/peers/gateway_client on the same bytes: tick-stream writes them, the tick
# benchmark times ours and bench/ticks_peer.js the peer's. Ours should reach at least 5 times the
# peer's rate. Without node or the peer's package, only our rate is printed.
#
#   bench/ticks_against_peer.sh [folder of the release programs]
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${1:-build/release/bin}
for program in tick-stream bench_ticks_bench; do
  [[ -x $bin/$program ]] ||
    { echo "No $bin/$program: cmake --build --preset release --target benchmarks" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ticks=$("$bin/tick-stream" "$work/stream")

ours=$("$bin/bench_ticks_bench" --benchmark_filter=decodeAndApplyPricesAndSizes \
         --benchmark_repetitions=3 --benchmark_format=json 2>/dev/null |
       python3 -c 'import json, sys
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
print(round(max(b["items_per_second"] for b in runs)))')

rate() { python3 -c "import sys; print(f'{int(sys.argv[1]) / 1e6:.2f} M ticks/s')" "$1"; }
echo "Ticks decoded and applied: $ticks over 500 tickers, $(stat -c %s "$work/stream") bytes"
echo "  ours          $(rate "$ours")"

if ! command -v node >/dev/null || [[ ! -d tests/peers/gateway_client/node_modules/@stoqey/ib ]]
then
  echo "  the peer      skipped: node or its package (npm install in tests/peers/gateway_client)"
  exit 0
fi
peer=$(node bench/ticks_peer.js "$work/stream" "$ticks")
echo "  the peer      $(rate "$peer")"
python3 -c "import sys; print(f'  ratio         {int(sys.argv[1]) / int(sys.argv[2]):.1f} (at least 5)')" \
  "$ours" "$peer"
