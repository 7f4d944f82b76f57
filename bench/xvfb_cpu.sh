#!/usr/bin/env bash
# Measures the real binary replaying a 96 kHz I/Q recording in Normal CW at real speed under Xvfb: CPU % of one core and memory (RSS) of the program and of the X server, with SDL's framebuffer acceleration off (the program's default) and on (SDL_FRAMEBUFFER_ACCELERATION=1).
#
# A measurement for a report, not a test. For each setting: a fresh Xvfb
# (1024x768), the program in a scratch folder with a "par_userint" of the
# tests' defaults (90 % x 80 % of the display, font scale 1) with "Max DMA
# rate" MAX_DMA_RATE and the WAV recording listed in "adwav" with its own parameter file
# (Normal CW and its defaults, repeated endlessly, I/Q); key 2 starts the
# replay. Once the wide
# graph stands, the figures of the wideband chain alone are taken; then a
# click in the middle of the waterfall selects a signal and the figures of
# the whole chain (with the baseband graph and the audio output) are taken.
# Each figure is the CPU time over MEASURE seconds (after SETTLE seconds)
# from /proc/<pid>/stat, as a share of one core, and the RSS at the end.
#
# Usage: bench/xvfb_cpu.sh [build folder, default build/release]
# Environment: MEASURE (seconds, default 25), SETTLE (default 5),
#   MAX_DMA_RATE (default the first-run set-up's value, 100, what a new user has;
#   the tests use 500: every input block, transform and output buffer then
#   comes five times as often, and so do the threads' wake-ups),
#   SDL_AUDIODRIVER (default dummy: an output that keeps real time and plays
#   nowhere).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build/release}"
binary="$build/ombrix"
measure="${MEASURE:-25}"
settle="${SETTLE:-5}"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
[ -x "$binary" ] || { echo "no program at $binary (build it first)" >&2; exit 1; }
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

work="$(mktemp -d /tmp/ombrix_xvfb_cpu_XXXXXX)"
xvfb_pid="" program_pid="" display=""
xdo() { DISPLAY="$display" timeout 30 xdotool "$@"; }
# Ends the program as a user does (X ends the run, X leaves the after-run
# menu, ESC the program; a SIGTERM does not end a run), else kills it after
# 10 s; then the X server.
stop() {
  if [ -n "$program_pid" ]; then
    for key in x x Escape; do xdo search --name Ombrix windowfocus --sync key "$key" >/dev/null 2>&1 || true; sleep 1; done
    for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$program_pid" 2>/dev/null || true
    local status=0
    wait "$program_pid" 2>/dev/null || status=$?
    [ "$status" -eq 0 ] || echo "acceleration $accel: the program ended with status $status" >&2
  fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  program_pid="" xvfb_pid=""
}
trap 'stop; rm -rf "$work"' EXIT

# The recording: 30 s of I/Q at 96 kHz, a keyed carrier in noise.
python3 "$here/tools/make_recording.py" --format wav16 --rate 96000 --iq --seconds 30 \
  --cw=-3000:-35:20:"CQ CQ DE TEST" --noise -70 "$work/rec.wav" >/dev/null

# The parameter files, keyed as the program keys them (read from its sources).
python3 - "$here" "$work" <<'PY'
import os, re, sys
src, work = sys.argv[1], sys.argv[2]
def strings(block):
    return re.findall(r'"([^"]*)"', block)
def array(text, name):
    m = re.search(name + r'[^=]*=\s*\{(.*?)\};', text, re.S)
    return m.group(1)
def constant(path, name):
    return int(re.search(name + r'\s*=\s*(\d+)', open(path).read()).group(1))
userint = open(f"{src}/params/userint.cpp").read()
ui_keys = strings(array(userint, r"ui_keys\[UI_SIZE\]"))
# The tests' default_ui (tests/support/child.cpp), 90 % of the display wide.
ui = {"vga mode": 12, "Screen width (%)": 90, "Screen height (%)": 80, "font scale": 1,
      "mouse speed": 8, "Max DMA rate": int(os.environ.get("MAX_DMA_RATE") or constant(f"{src}/params/userint.h", "FIRST_RUN_MAX_DMA_RATE")), "Rx input mode": 0, "Rx rf channels": 1,
      "Rx ad channels": 1, "Rx ad speed": 96000, "Rx ad device no": 0, "Rx min da speed": 5000,
      "Rx max da speed": 48000, "Rx min da channels": 1, "Rx max da channels": 2,
      "Rx min da bytes": 1, "Rx max da bytes": 2, "Tx da device no": -1,
      "check": constant(f"{src}/params/userint.h", "UI_CHECK")}
with open(f"{work}/par_userint", "w") as f:
    for k in ui_keys: f.write(f"{k} [{ui.get(k, 0)}]\n")
genparm = open(f"{src}/params/genparm.cpp").read()
keys = strings(array(genparm, r"genparm_keys\[GENPARM_SIZE\]"))
rows = re.findall(r'\{([-\d,\s]+)\}', array(genparm, r"genparm_defaults\[MODE_COUNT\]\[GENPARM_RANGED\]"))
normal_cw = [int(v) for v in rows[1].split(",") if v.strip()]
values = normal_cw + [96000, constant(f"{src}/params/genparm.h", "GENPARM_CHECK_VALUE")]
assert len(values) == len(keys), (len(values), len(keys))
with open(f"{work}/par_rec", "w") as f:
    f.write("B110\n")  # Normal CW, repeated endlessly, I/Q, scale as recorded
    for k, v in zip(keys, values): f.write(f"{k} [{v}]\n")
with open(f"{work}/adwav", "w") as f:
    f.write("rec.wav par_rec\n")
PY

# CPU seconds (user + system) of a process, from /proc/<pid>/stat.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"
}
rss_mb() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status"; }
# Share of one core (%) of each process over $measure seconds, and the RSS.
sample() {
  local label="$1" p0 x0 t0 p1 x1 t1
  sleep "$settle"
  p0="$(cpu_seconds "$program_pid")" x0="$(cpu_seconds "$xvfb_pid")" t0="$(date +%s.%N)"
  sleep "$measure"
  p1="$(cpu_seconds "$program_pid")" x1="$(cpu_seconds "$xvfb_pid")" t1="$(date +%s.%N)"
  awk -v l="$label" -v a="acceleration $accel" -v p0="$p0" -v p1="$p1" -v x0="$x0" -v x1="$x1" \
      -v t0="$t0" -v t1="$t1" -v pr="$(rss_mb "$program_pid")" -v xr="$(rss_mb "$xvfb_pid")" \
      'BEGIN { t = t1 - t0; printf "%-16s %-22s program %5.1f %% %4d MB   Xvfb %5.1f %% %4d MB\n",
               a, l, 100 * (p1 - p0) / t, pr, 100 * (x1 - x0) / t, xr }'
}
field() { sed -n "s/^$2 \[\(.*\)\]$/\1/p" "$1"; }

for accel in off on; do
  # Xvfb picks a free display and writes its number into the file; it
  # does not reset when its last client goes (SDL probes the display first).
  : > "$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do grep -q . "$work/display" && break; sleep 0.1; done
  display=":$(head -n1 "$work/display")"
  [ "$display" != ":" ] || { echo "Xvfb did not start" >&2; exit 1; }
  rm -f "$work"/par_rec_*
  (
    cd "$work"
    export DISPLAY="$display"
    unset SDL_VIDEODRIVER
    if [ "$accel" = on ]; then export SDL_FRAMEBUFFER_ACCELERATION=1; else unset SDL_FRAMEBUFFER_ACCELERATION; fi
    exec "$binary" </dev/null >/dev/null 2>&1
  ) &
  program_pid=$!
  label="acceleration $accel"
  # Key 2 once the window is there, then the wide graph's record appears.
  xdo search --sync --name "Ombrix" windowfocus --sync >/dev/null
  sleep 2
  xdo search --name "Ombrix" windowfocus --sync key 2
  for _ in $(seq 100); do [ -s "$work/par_rec_wg" ] && break; sleep 0.2; done
  [ -s "$work/par_rec_wg" ] || { echo "$label: the replay did not start" >&2; exit 1; }
  sample "wideband only"
  # A click in the middle of the waterfall (between the scale at the wide
  # graph's top and the border above its spectrum).
  xleft="$(field "$work/par_rec_wg" xleft)" xright="$(field "$work/par_rec_wg" xright)"
  ytop="$(field "$work/par_rec_wg" ytop)" yborder="$(field "$work/par_rec_wg" yborder)"
  xdo mousemove $(((xleft + xright) / 2)) $(((ytop + 20 + yborder) / 2)) sleep 0.3 mousedown 1 sleep 0.3 mouseup 1
  for _ in $(seq 100); do [ -s "$work/par_rec_bg" ] && break; sleep 0.2; done
  [ -s "$work/par_rec_bg" ] || { echo "$label: no baseband graph after the click" >&2; exit 1; }
  sample "with a signal selected"
  stop
done
