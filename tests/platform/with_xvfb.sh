#!/usr/bin/env bash
# Runs a command with DISPLAY set to a virtual X server of its own. Xvfb picks
# a free display number itself (-displayfd), so parallel runs never collide.
set -euo pipefail
fifo_dir=$(mktemp -d)
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 "${TQ_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$fifo_dir/display" 2>"$fifo_dir/xvfb.log" &
xvfb_pid=$!
if ! read -r -t 30 display <"$fifo_dir/display"; then
  echo "with_xvfb.sh: Xvfb did not start: $(cat "$fifo_dir/xvfb.log")" >&2
  exit 1
fi
export DISPLAY=":$display"
"$@"
