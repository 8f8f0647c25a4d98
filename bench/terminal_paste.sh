#!/usr/bin/env bash
# The console's processor time for 10,000 lines pasted at a terminal (a pane of tmux, on a
# socket of its own), beside the same lines through a pipe. The terminal should cost at most
# three times the pipe: each line is edited, drawn, appended to the history and followed by the
# toolbar, where the pipe only runs it.
#
#   bench/terminal_paste.sh [folder of the release programs]
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${1:-build/release/bin}
[[ -x $bin/tessaline ]] || { echo "No $bin/tessaline: cmake --build --preset release" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is needed: scripts/setup installs it" >&2; exit 1; }
program=$(realpath "$bin/tessaline")

work=$(mktemp -d)
socket=tessaline-bench-$$
socket_path=${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work" "$socket_path"' EXIT
for line in $(seq 1 10000); do echo "set k$line $line"; done >"$work/lines"
echo "set done yes" >>"$work/lines"

# user and system seconds of one run, as bash's time gives them
seconds() { python3 -c 'import sys; print(f"{sum(map(float, sys.argv[1:])):.2f}")' $(cat "$1"); }

mkdir "$work/pipe" "$work/terminal"
( cd "$work" && TIMEFORMAT="%3U %3S" && { time env HOME="$work/pipe" "$program" <lines >/dev/null 2>&1; } 2>pipe.time )

for kind in plain bracketed; do
  rm -rf "$work/terminal/.tessaline"
  tmux -L "$socket" -f /dev/null new-session -d -s b -x 100 -y 30 \
    "cd '$work'; TIMEFORMAT='%3U %3S'; { time env HOME='$work/terminal' LANG=C.UTF-8 TERM=screen '$program' 2>/dev/tty; } 2>$kind.time; touch $kind.done; sleep 60"
  until tmux -L "$socket" capture-pane -p -t b | grep -q '^SIM>'; do sleep 0.1; done
  tmux -L "$socket" load-buffer -b lines "$work/lines"
  tmux -L "$socket" paste-buffer -d -b lines -t b $([[ $kind == bracketed ]] && echo -p)
  until tmux -L "$socket" capture-pane -p -t b | grep -q "'key': 'done'"; do sleep 0.2; done
  tmux -L "$socket" send-keys -t b C-d
  until [[ -e $work/$kind.done ]]; do sleep 0.1; done
  tmux -L "$socket" kill-server
done

pipe=$(seconds "$work/pipe.time")
echo "Processor time for 10,000 pasted lines (target: a terminal within 3 times the pipe)"
echo "  pipe                 ${pipe} s"
for kind in plain bracketed; do
  terminal=$(seconds "$work/$kind.time")
  ratio=$(python3 -c "import sys; print(f'{float(sys.argv[1]) / max(float(sys.argv[2]), 0.01):.2f}')" "$terminal" "$pipe")
  printf '  terminal, %-10s %s s, %s times the pipe\n' "$kind" "$terminal" "$ratio"
done
