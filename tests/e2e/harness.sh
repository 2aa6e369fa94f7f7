# End-to-end harness: runs the real game window under a private Xvfb.
#
# A scenario sources this file, then calls the e2e_ functions below. Every
# scenario gets its own X server and temp directory, so several can run at
# once. On failure the temp directory is kept (its path is printed) with the
# screenshots converted to PNG, the game's stdout/stderr and config.ini.
#
# Environment: KESTMOOR_BIN (the game), KESTMOOR_DATA (generated data dir);
# or KESTMOOR_BUILD alone, from which both are found. E2E_KEEP=1 keeps the
# temp directory after a pass too; E2E_TIME_SCALE stretches every time-out
# (for slow builds such as the sanitizer one); E2E_PIXEL_READER=0 reads the
# screenshots with od and awk instead of the small C++ reader;
# E2E_DISPLAY_BASE is the first X display number tried (300); E2E_LAG=SECONDS
# stops the game that long at every key sent, to bring out races by hand.

set -u -o pipefail

E2E_NAME=$(basename "$0" .sh)
E2E_HARNESS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TIME_SCALE=${E2E_TIME_SCALE:-1}
E2E_KEEP=${E2E_KEEP:-0}
E2E_T0=$EPOCHREALTIME
E2E_STEP="start"
E2E_FAILED=0
E2E_ENDING=0
E2E_DIR=""
E2E_XVFB_PID=""
E2E_WATCHDOG_PID=""
E2E_DISPLAY=""
E2E_GAME_DIR=""
E2E_GAME_PID=""
E2E_GAME_RUN=0
E2E_WIN=""
E2E_STATUS=""
E2E_SHOT=""
E2E_SHOT_COUNT=0
E2E_SHOT_W=0
E2E_SHOT_H=0
E2E_SX=0
E2E_SY=0
E2E_SW=0
E2E_SH=0
E2E_RGB=""
E2E_PIX=()
E2E_WPIX=()
E2E_WPIX_SHOT=""
E2E_XWD=()
E2E_XWD_TOOL=""
E2E_SEEN=""

# Logical frame of the game, stretched to the window keeping proportions.
E2E_LOGICAL_W=320
E2E_LOGICAL_H=200

# ---------------------------------------------------------------- reporting

e2e_elapsed() { awk -v a="$E2E_T0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }'; }

e2e_log() { printf '[%s %6ss] %s\n' "$E2E_NAME" "$(e2e_elapsed)" "$*"; }

# Names the step that the following checks belong to.
e2e_step() {
  E2E_STEP="$*"
  e2e_log "step: $E2E_STEP"
}

# Reports a failed check of the current step and ends the scenario.
e2e_fail() {
  E2E_FAILED=1
  printf '[%s] FAIL in step "%s": %s\n' "$E2E_NAME" "$E2E_STEP" "$*" >&2
  if [ -n "$E2E_DISPLAY" ]; then
    if [ -n "$E2E_WIN" ] && e2e_window_exists; then
      xwd -silent -id "$E2E_WIN" -display "$E2E_DISPLAY" >"$E2E_DIR/shots/failure-window.xwd" 2>/dev/null
    fi
    xwd -silent -root -display "$E2E_DISPLAY" >"$E2E_DIR/shots/failure-root.xwd" 2>/dev/null
  fi
  if [ -n "$E2E_DIR" ]; then
    local f
    for f in "$E2E_DIR"/shots/*.xwd; do
      [ -s "$f" ] && convert "xwd:$f" "${f%.xwd}.png" 2>/dev/null && rm -f "$f"
    done
    rm -f "$E2E_DIR"/shots/*.txt "$E2E_DIR"/shots/*.rgb
    if [ -n "$E2E_GAME_DIR" ]; then
      local out
      for out in stdout stderr; do
        if [ -s "$E2E_GAME_DIR/$out" ]; then
          printf -- '--- game %s (last lines) ---\n' "$out" >&2
          tail -n 15 "$E2E_GAME_DIR/$out" >&2
        fi
      done
    fi
    printf '[%s] kept for inspection: %s (screenshots in shots/)\n' "$E2E_NAME" "$E2E_DIR" >&2
  fi
  exit 1
}

# Ends a scenario that passed, with its running time.
e2e_pass() {
  e2e_log "PASS in $(e2e_elapsed) s"
  exit 0
}

e2e_cleanup() {
  E2E_ENDING=1
  e2e_game_kill
  e2e_lobby_stop
  [ -n "$E2E_WATCHDOG_PID" ] && kill "$E2E_WATCHDOG_PID" 2>/dev/null
  if [ -n "$E2E_XVFB_PID" ]; then
    kill "$E2E_XVFB_PID" 2>/dev/null
    wait "$E2E_XVFB_PID" 2>/dev/null
  fi
  if [ "$E2E_FAILED" = 0 ] && [ "$E2E_KEEP" = 0 ] && [ -n "$E2E_DIR" ]; then
    rm -rf "$E2E_DIR"
  elif [ -n "$E2E_DIR" ] && [ "$E2E_FAILED" = 0 ]; then
    local f
    for f in "$E2E_DIR"/shots/*.xwd; do
      [ -s "$f" ] && convert "xwd:$f" "${f%.xwd}.png" 2>/dev/null && rm -f "$f"
    done
    e2e_log "kept: $E2E_DIR"
  fi
}

# Gives the time-out in seconds scaled for slow builds.
e2e_scaled() { awk -v t="$1" -v s="$E2E_TIME_SCALE" 'BEGIN { printf "%.2f", t * s }'; }

# True while the time-out that started at $1 (EPOCHREALTIME) has not run out.
e2e_before() { awk -v a="$1" -v t="$2" -v now="$EPOCHREALTIME" 'BEGIN { exit !(now - a < t) }'; }

# ---------------------------------------------------------------- set-up

e2e_init() {
  if [ -z "${KESTMOOR_BIN:-}" ] && [ -n "${KESTMOOR_BUILD:-}" ]; then KESTMOOR_BIN=$KESTMOOR_BUILD/kestmoor; fi
  if [ -z "${KESTMOOR_DATA:-}" ] && [ -n "${KESTMOOR_BUILD:-}" ]; then KESTMOOR_DATA=$KESTMOOR_BUILD/data; fi
  E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kestmoor-e2e.$E2E_NAME.XXXXXX") || { echo "no temp dir" >&2; exit 1; }
  mkdir -p "$E2E_DIR/shots"
  trap e2e_cleanup EXIT
  trap 'e2e_fail "interrupted"' INT TERM
  if [ -z "${KESTMOOR_BIN:-}" ] || [ -z "${KESTMOOR_DATA:-}" ]; then
    e2e_fail "set KESTMOOR_BIN and KESTMOOR_DATA (or KESTMOOR_BUILD)"
  fi
  [ -x "$KESTMOOR_BIN" ] || e2e_fail "game binary not found: $KESTMOOR_BIN"
  local tool
  for tool in Xvfb xdotool xwd convert xwininfo; do
    command -v "$tool" >/dev/null || e2e_fail "missing tool: $tool"
  done
  e2e_wait_data
  e2e_build_pixel_reader
  e2e_log "temp dir $E2E_DIR, game $KESTMOOR_BIN"
}

# Waits for the generated data files: the build may still be writing them.
e2e_wait_data() {
  local start=$EPOCHREALTIME limit
  limit=$(e2e_scaled 60)
  while :; do
    if [ -s "$KESTMOOR_DATA/c64font.pcx" ] && [ -s "$KESTMOOR_DATA/title.pcx" ]; then return 0; fi
    e2e_before "$start" "$limit" || e2e_fail "no generated data in $KESTMOOR_DATA"
    sleep 1
  done
}

# Display numbers of the scenarios' X servers: from E2E_DISPLAY_BASE up,
# far above the ones that desktops, xvfb-run (from 99) and servers that pick
# the lowest free number take. A server started with -displayfd alone is no
# good here: it looks only at the abstract sockets of its own network
# namespace, so the scenarios that run in one of their own all got :0, and
# their servers then raced for the same keymap file
# (/var/lib/xkb/server-0.xkm) and the same socket /tmp/.X11-unix/X0.
E2E_DISPLAY_BASE=${E2E_DISPLAY_BASE:-300}
E2E_DISPLAY_COUNT=200
# Starts that fail in the server's own set-up before the scenario gives up.
E2E_X_TRIES=5
E2E_X_LOCK_FD=""
E2E_X_TRIED=" "

# Takes a display number nobody else uses: a flock on /tmp/kestmoor-e2e-x<N>.lock
# (the same file in every namespace, let go when its holders end, even when
# killed), and no socket or lock file of another X server for it.
# E2E_X_NUMBER and E2E_X_LOCK_FD give the number and the held lock.
e2e_take_display() {
  local n file fd
  for ((n = E2E_DISPLAY_BASE; n < E2E_DISPLAY_BASE + E2E_DISPLAY_COUNT; n++)); do
    [[ "$E2E_X_TRIED" == *" :$n "* ]] && continue
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    file=/tmp/kestmoor-e2e-x$n.lock
    # Another user's lock file can still be locked through a read-only open.
    { exec {fd}>>"$file"; } 2>/dev/null || { exec {fd}<"$file"; } 2>/dev/null || continue
    if flock -n "$fd"; then
      # Checked again under the lock: a server may have come meanwhile.
      if ! [ -e "/tmp/.X11-unix/X$n" ] && ! [ -e "/tmp/.X$n-lock" ]; then
        E2E_X_NUMBER=$n
        E2E_X_LOCK_FD=$fd
        return 0
      fi
    fi
    exec {fd}>&-
  done
  e2e_fail "no free X display number from :$E2E_DISPLAY_BASE to :$((E2E_DISPLAY_BASE + E2E_DISPLAY_COUNT - 1))"
}

# Lets go of the display number's lock (the server, holding it too, keeps it while it runs).
e2e_release_display() {
  [ -n "$E2E_X_LOCK_FD" ] || return 0
  exec {E2E_X_LOCK_FD}>&-
  E2E_X_LOCK_FD=""
}

# Stops an X server that failed to start: TERM, then KILL after 2 s.
e2e_stop_failed_x() {
  local pid=$1 n=0
  kill "$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null && [ $n -lt 40 ]; do
    sleep 0.05
    n=$((n + 1))
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# Starts one X server on display $1; true once it says it is ready (it
# writes its number to -displayfd then). On failure E2E_X_WHY says why.
e2e_try_x() {
  local n=$1 log=$2 fdfile="$E2E_DIR/xvfb.display" start=$EPOCHREALTIME limit status
  : >"$fdfile"
  Xvfb ":$n" -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset 5>"$fdfile" 2>"$log" &
  E2E_XVFB_PID=$!
  limit=$(e2e_scaled 10)
  while ! [ -s "$fdfile" ]; do
    if ! kill -0 "$E2E_XVFB_PID" 2>/dev/null; then
      wait "$E2E_XVFB_PID" 2>/dev/null
      status=$?
      E2E_X_WHY="it ended with status $status: $(grep -v '^$' "$log" | tail -n 3 | tr '\n' ' ')"
      E2E_XVFB_PID=""
      return 1
    fi
    if ! e2e_before "$start" "$limit"; then
      e2e_stop_failed_x "$E2E_XVFB_PID"
      E2E_X_WHY="it was not ready within ${limit}s: $(grep -v '^$' "$log" | tail -n 3 | tr '\n' ' ')"
      E2E_XVFB_PID=""
      return 1
    fi
    sleep 0.05
  done
  [ "$(head -n 1 "$fdfile")" = "$n" ] && return 0
  e2e_stop_failed_x "$E2E_XVFB_PID"
  E2E_X_WHY="it says display $(head -n 1 "$fdfile"), not $n"
  E2E_XVFB_PID=""
  return 1
}

# Starts a private X server on a display number of its own. Several servers
# starting at once may fail in their own set-up (the keyboard's, say): a
# server that ends or is not ready in time is tried again on a new number,
# up to E2E_X_TRIES times.
# -noreset keeps it up between games: a reset while a game starts crashes it.
e2e_start_x() {
  local try log
  command -v flock >/dev/null || e2e_fail "missing tool: flock"
  for ((try = 1; try <= E2E_X_TRIES; try++)); do
    e2e_take_display
    E2E_X_TRIED="$E2E_X_TRIED:$E2E_X_NUMBER "
    log="$E2E_DIR/xvfb.$try.log"
    if e2e_try_x "$E2E_X_NUMBER" "$log"; then
      # The server holds the lock from here on, as long as it runs.
      e2e_release_display
      E2E_DISPLAY=":$E2E_X_NUMBER"
      export DISPLAY=$E2E_DISPLAY
      e2e_log "Xvfb on $E2E_DISPLAY (pid $E2E_XVFB_PID, try $try)"
      e2e_start_watchdog
      return 0
    fi
    e2e_release_display
    e2e_log "Xvfb on :$E2E_X_NUMBER failed (try $try of $E2E_X_TRIES): $E2E_X_WHY"
  done
  e2e_fail "Xvfb did not start in $E2E_X_TRIES tries (displays${E2E_X_TRIED% }); the last: $E2E_X_WHY"
}

# Ends the X server and the game should this script be killed outright
# (a time-out's KILL runs no clean-up): a small watcher polls the script.
e2e_start_watchdog() {
  local script=$$ xvfb=$E2E_XVFB_PID pidfile="$E2E_DIR/game.pid"
  (
    trap - EXIT INT TERM
    while kill -0 "$script" 2>/dev/null; do sleep 1; done
    # KILL: the library's own TERM handler can hang once its display is gone.
    [ -s "$pidfile" ] && kill -KILL "$(cat "$pidfile")" 2>/dev/null
    kill "$xvfb" 2>/dev/null
  ) </dev/null >/dev/null 2>&1 &
  E2E_WATCHDOG_PID=$!
}

# Makes a fresh working directory for the game with data/ linked file by file,
# so that a scenario may remove one file without touching the build's copy.
e2e_game_dir() {
  E2E_GAME_DIR="$E2E_DIR/${1:-game}"
  mkdir -p "$E2E_GAME_DIR/data"
  local f
  for f in "$KESTMOOR_DATA"/*; do ln -s "$f" "$E2E_GAME_DIR/data/"; done
}

# Writes config.ini: section "network" with server 127.0.0.1 always, and
# section "gfx" with the key=value pairs given (none: no gfx section).
e2e_config() {
  local file="$E2E_GAME_DIR/config.ini" pair
  {
    printf '[network]\nserver = 127.0.0.1\n'
    if [ $# -gt 0 ]; then
      printf '\n[gfx]\n'
      for pair in "$@"; do printf '%s = %s\n' "${pair%%=*}" "${pair#*=}"; done
    fi
  } >"$file"
}

# The stored mode: card 2 (windowed) and a size, 640x400 by default.
e2e_config_windowed() { e2e_config card=2 "width=${1:-640}" "height=${2:-400}"; }

# Gives the value of key in section of an ini file (empty when absent).
e2e_ini_get() {
  awk -v want_section="$2" -v want_key="$3" '
    /^[ \t]*\[/ { s = $0; gsub(/^[ \t]*\[|\][ \t]*\r?$/, "", s); section = s; next }
    section == want_section {
      line = $0; sub(/\r$/, "", line)
      i = index(line, "="); if (i == 0) next
      k = substr(line, 1, i - 1); v = substr(line, i + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", k); gsub(/^[ \t]+|[ \t]+$/, "", v)
      if (k == want_key) { found = v }
    }
    END { if (found != "") print found }' "$1"
}

# Checks that config.ini of the game holds section/key = value.
e2e_expect_ini() {
  local file="$E2E_GAME_DIR/config.ini" seen
  [ -f "$file" ] || e2e_fail "config.ini missing, expected [$1] $2 = $3"
  seen=$(e2e_ini_get "$file" "$1" "$2")
  [ "$seen" = "$3" ] || e2e_fail "config.ini [$1] $2: expected '$3', seen '$seen'"
}

# ---------------------------------------------------------------- the game

# Starts the game in its directory, stdout and stderr into files there.
# With "private-net" the game gets a loopback of its own (when the system
# allows a network namespace), so no lobby server of another test can answer.
e2e_game_start() {
  E2E_GAME_RUN=$((E2E_GAME_RUN + 1))
  if [ "${1:-}" = private-net ] && unshare -rn true 2>/dev/null; then
    # shellcheck disable=SC2016  # $0 belongs to the inner shell
    (cd "$E2E_GAME_DIR" && exec unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec "$0"' "$KESTMOOR_BIN") \
      >"$E2E_GAME_DIR/stdout" 2>"$E2E_GAME_DIR/stderr" &
  else
    [ "${1:-}" = private-net ] && e2e_log "no network namespace here: the game shares 127.0.0.1"
    (cd "$E2E_GAME_DIR" && exec "$KESTMOOR_BIN") >"$E2E_GAME_DIR/stdout" 2>"$E2E_GAME_DIR/stderr" &
  fi
  E2E_GAME_PID=$!
  echo "$E2E_GAME_PID" >"$E2E_DIR/game.pid"
  E2E_WIN=""
  E2E_STATUS=""
  e2e_log "game started (pid $E2E_GAME_PID, run $E2E_GAME_RUN)"
}

e2e_game_running() { [ -n "$E2E_GAME_PID" ] && kill -0 "$E2E_GAME_PID" 2>/dev/null; }

# Kills the game and whatever it started (its message box), by process id;
# a game that does not end on TERM within 2 s gets KILL.
e2e_game_kill() {
  [ -n "$E2E_GAME_PID" ] || return 0
  local child n=0
  for child in $(pgrep -P "$E2E_GAME_PID" 2>/dev/null); do kill "$child" 2>/dev/null; done
  kill "$E2E_GAME_PID" 2>/dev/null
  while kill -0 "$E2E_GAME_PID" 2>/dev/null && [ $n -lt 40 ]; do
    sleep 0.05
    n=$((n + 1))
  done
  kill -KILL "$E2E_GAME_PID" 2>/dev/null
  wait "$E2E_GAME_PID" 2>/dev/null
  : >"$E2E_DIR/game.pid"
  E2E_GAME_PID=""
  e2e_window_gone
  E2E_WIN=""
}

# Waits until the window of a game that has ended is gone: the X server
# tidies up after its client a moment later, and until then a search for
# the next game's window can find the old one. Not while the scenario ends.
e2e_window_gone() {
  [ -n "$E2E_WIN" ] && [ -n "$E2E_DISPLAY" ] && [ "$E2E_ENDING" = 0 ] || return 0
  local start=$EPOCHREALTIME limit
  limit=$(e2e_scaled 5)
  while e2e_window_exists; do
    e2e_before "$start" "$limit" || e2e_fail "the window $E2E_WIN of the game that ended is still there after ${limit}s"
    sleep 0.05
  done
}

# Fails at once when the game has ended although the step expects it to run.
e2e_expect_running() {
  if ! e2e_game_running; then
    local status=0
    if [ -n "$E2E_GAME_PID" ]; then wait "$E2E_GAME_PID" 2>/dev/null; status=$?; fi
    E2E_GAME_PID=""
    e2e_fail "the game ended early with status $status$(e2e_describe_status "$status")${1:+ ($1)}"
  fi
}

e2e_describe_status() { [ "$1" -gt 128 ] && printf ' (killed by signal %d)' $(($1 - 128)); }

# Waits for the game to end; the status goes into E2E_STATUS. A game still
# running after the time-out is killed and the step fails.
e2e_wait_exit() {
  local limit start=$EPOCHREALTIME
  limit=$(e2e_scaled "${1:-10}")
  while e2e_game_running; do
    if ! e2e_before "$start" "$limit"; then
      e2e_fail "the game did not end within ${limit}s"
    fi
    sleep 0.05
  done
  wait "$E2E_GAME_PID" 2>/dev/null
  E2E_STATUS=$?
  : >"$E2E_DIR/game.pid"
  E2E_GAME_PID=""
  e2e_window_gone
  E2E_WIN=""
  e2e_log "game ended with status $E2E_STATUS"
}

# Waits for the game to end and checks its exit status.
e2e_expect_exit() {
  e2e_wait_exit "${2:-10}"
  [ "$E2E_STATUS" = "$1" ] ||
    e2e_fail "exit status: expected $1, seen $E2E_STATUS$(e2e_describe_status "$E2E_STATUS")"
}

# ---------------------------------------------------------------- the window

# Finds the game's window by its name; E2E_WIN holds its id.
e2e_find_window() {
  local limit start=$EPOCHREALTIME
  limit=$(e2e_scaled "${1:-10}")
  while :; do
    E2E_WIN=$(xdotool search --onlyvisible --name '^Kestmoor$' 2>/dev/null | head -n 1)
    [ -n "$E2E_WIN" ] && return 0
    e2e_expect_running "no window named Kestmoor yet"
    e2e_before "$start" "$limit" || e2e_fail "no window named Kestmoor within ${limit}s"
    sleep 0.05
  done
}

e2e_window_exists() { xwininfo -id "$E2E_WIN" -display "$E2E_DISPLAY" >/dev/null 2>&1; }

# Gives "x y width height" of the game's window on the screen.
e2e_window_geometry() {
  xwininfo -id "$E2E_WIN" -display "$E2E_DISPLAY" 2>/dev/null | awk '
    /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
    END { print x, y, w, h }'
}

# Waits until the window has the given size and then checks it sits at (0, 0).
e2e_expect_window() {
  local want="0 0 $1 $2" seen limit start=$EPOCHREALTIME
  limit=$(e2e_scaled "${3:-10}")
  while :; do
    seen=$(e2e_window_geometry)
    [ "$seen" = "$want" ] && return 0
    e2e_expect_running "waiting for a $1x$2 window"
    e2e_before "$start" "$limit" || e2e_fail "window geometry (x y w h): expected '$want', seen '$seen'"
    sleep 0.05
  done
}

# Sends key presses (xdotool key names), E2E_KEY_GAP seconds apart. Screens
# that empty the key buffer before reading a key (the title menu) drop keys
# that come while they draw or pause: send one key, wait for its effect on
# the screen, then send the next.
E2E_KEY_GAP=${E2E_KEY_GAP:-0.3}
e2e_key() {
  e2e_expect_running "before sending keys $*"
  local k first=1
  e2e_lag_stop
  for k in "$@"; do
    [ "$first" = 1 ] || sleep "$(e2e_scaled "$E2E_KEY_GAP")"
    first=0
    xdotool windowfocus --sync "$E2E_WIN" key "$k" 2>/dev/null ||
      e2e_fail "could not send key $k to window $E2E_WIN"
  done
  e2e_lag
  # The frame that answers a key takes a moment: look at it no sooner.
  sleep "$(e2e_scaled 0.15)"
}

# Holds CTRL and lets it go: the orders screen ends once it has seen the key
# down and then up. It looks at the key once a tick, but a busy machine may
# leave it unscheduled for some tenths of a second, and a key that is up
# again by then goes unseen: nothing on the screen tells that it was seen,
# so it is held a whole second (seconds in $1).
e2e_hold_ctrl() {
  e2e_keydown Control_L
  sleep "$(e2e_scaled "${1:-1}")"
  e2e_keyup Control_L
}

# Holds and releases a key (for keys that the game reads as held).
e2e_keydown() { xdotool windowfocus --sync "$E2E_WIN" keydown "$1" || e2e_fail "keydown $1"; }
e2e_keyup() { xdotool windowfocus --sync "$E2E_WIN" keyup "$1" || e2e_fail "keyup $1"; }

# Types a text, a key per character.
e2e_type() {
  e2e_expect_running "before typing $1"
  e2e_lag_stop
  xdotool windowfocus --sync "$E2E_WIN" type --delay 60 "$1" || e2e_fail "typing '$1'"
  e2e_lag
}

# With E2E_LAG set (seconds), the game is stopped while keys are sent to it
# and for that long after, as on a busy machine: then a check that looks
# before the game has answered, or a key sent before its screen is up,
# fails at once instead of now and then. For hunting such races by hand.
E2E_LAG=${E2E_LAG:-0}
e2e_lag_stop() {
  [ "$E2E_LAG" != 0 ] && [ -n "$E2E_GAME_PID" ] || return 0
  kill -STOP "$E2E_GAME_PID" 2>/dev/null
}

e2e_lag() {
  [ "$E2E_LAG" != 0 ] && [ -n "$E2E_GAME_PID" ] || return 0
  local pid=$E2E_GAME_PID
  (
    trap - EXIT INT TERM
    sleep "$E2E_LAG"
    kill -CONT "$pid" 2>/dev/null
  ) </dev/null >/dev/null 2>&1 &
}

# Lets the game draw a few frames (seconds, default 0.2).
e2e_settle() { sleep "$(e2e_scaled "${1:-0.2}")"; }

# ---------------------------------------------------------------- screenshots

# Takes a screenshot of the game's window. E2E_PIX then holds the pixels of
# its logical frame as "r,g,b", row by row (see e2e_lp), E2E_SHOT_W and
# E2E_SHOT_H the window's size; the window's own pixels are read on demand
# (e2e_pixel). A failing scenario keeps every screenshot as PNG.
e2e_shot() {
  E2E_SHOT_COUNT=$((E2E_SHOT_COUNT + 1))
  local base
  base=$(printf '%s/shots/%02d-%s' "$E2E_DIR" "$E2E_SHOT_COUNT" "${1:-shot}")
  E2E_SHOT="$base.xwd"
  if ! xwd -silent -id "$E2E_WIN" -display "$E2E_DISPLAY" >"$E2E_SHOT" 2>/dev/null; then
    e2e_expect_running "taking a screenshot"
    e2e_fail "could not take a screenshot of window $E2E_WIN"
  fi
  e2e_xwd_header "$E2E_SHOT" || e2e_fail "screenshot $E2E_SHOT has no xwd header"
  e2e_stretch_compute
  E2E_WPIX=()
  E2E_WPIX_SHOT=""
  if [ -n "$E2E_XWD_TOOL" ]; then
    "$E2E_XWD_TOOL" "$E2E_SHOT" "$base.txt" "$base.logical.txt" "$E2E_SX" "$E2E_SY" "$E2E_SW" "$E2E_SH" \
        "$E2E_LOGICAL_W" "$E2E_LOGICAL_H" >/dev/null || e2e_fail "could not read screenshot $E2E_SHOT"
  else
    e2e_xwd_pixels "$E2E_SHOT" >"$base.txt" || e2e_fail "could not read screenshot $E2E_SHOT"
    e2e_logical_dump "$base.logical.txt"
  fi
  mapfile -t E2E_PIX <"$base.logical.txt"
  [ "${#E2E_PIX[@]}" = $((E2E_LOGICAL_W * E2E_LOGICAL_H)) ] ||
    e2e_fail "screenshot $E2E_SHOT: ${#E2E_PIX[@]} logical pixels"
}

# Reads the header of an xwd file into E2E_XWD (its big-endian 32-bit words:
# size, version, format, depth, width, height, x offset, byte order, ...,
# bits per pixel (11), bytes per line (12), visual class, red, green and blue
# masks (14-16), ..., colours (19)) and sets E2E_SHOT_W and E2E_SHOT_H.
e2e_xwd_header() {
  local header
  header=$(od -An -v -tu1 -N100 "$1" | awk '
    { for (i = 1; i <= NF; i++) b[n++] = $i }
    END { for (w = 0; w < 25; w++) printf "%d ", b[4 * w] * 16777216 + b[4 * w + 1] * 65536 + b[4 * w + 2] * 256 + b[4 * w + 3] }')
  read -r -a E2E_XWD <<<"$header"
  [ "${#E2E_XWD[@]}" -ge 20 ] || return 1
  E2E_SHOT_W=${E2E_XWD[4]}
  E2E_SHOT_H=${E2E_XWD[5]}
}

# Writes the pixels of an xwd screenshot as "r,g,b" lines, row by row, when
# the pixel reader could not be built: the usual 24-bit layout (32 bits a
# pixel, least significant byte first) with od, others through convert.
e2e_xwd_pixels() {
  local -a hdr=("${E2E_XWD[@]}")
  if [ "${hdr[2]}" = 2 ] && [ "${hdr[7]}" = 0 ] && [ "${hdr[11]}" = 32 ] && [ "${hdr[12]}" = $((4 * hdr[4])) ] &&
     [ "${hdr[14]}" = 16711680 ] && [ "${hdr[15]}" = 65280 ] && [ "${hdr[16]}" = 255 ]; then
    tail -c +$((hdr[0] + 12 * hdr[19] + 1)) "$1" | head -c $((4 * hdr[4] * hdr[5])) | od -An -v -tu1 -w4 |
      awk '{ print $3 "," $2 "," $1 }'
    return
  fi
  convert "xwd:$1" -depth 8 rgb:- | od -An -v -tu1 -w3 | awk '{ print $1 "," $2 "," $3 }'
}

# Builds the screenshot reader (xwd_pixels.cpp) once per build directory, or
# in the temp directory; without a compiler od and awk do its work, slower.
e2e_build_pixel_reader() {
  local src="$E2E_HARNESS_DIR/xwd_pixels.cpp" out cxx
  if [ "${E2E_PIXEL_READER:-1}" = 0 ]; then
    E2E_XWD_TOOL=""
    return
  fi
  out="${KESTMOOR_BUILD:-$E2E_DIR}/e2e-xwd-pixels"
  [ -w "$(dirname "$out")" ] || out="$E2E_DIR/e2e-xwd-pixels"
  if [ -x "$out" ] && [ "$out" -nt "$src" ]; then
    E2E_XWD_TOOL=$out
    return
  fi
  for cxx in "${CXX:-}" c++ g++ clang++; do
    if [ -z "$cxx" ] || ! command -v "$cxx" >/dev/null; then continue; fi
    # Built under a private name and renamed, so parallel scenarios never run a half-written file.
    if "$cxx" -O2 -std=c++17 -o "$out.$$" "$src" 2>"$E2E_DIR/pixel-reader.log" && mv -f "$out.$$" "$out"; then
      E2E_XWD_TOOL=$out
      return
    fi
    rm -f "$out.$$"
  done
  E2E_XWD_TOOL=""
  e2e_log "could not build the screenshot reader: od and awk read the screenshots"
}

# Gives "r,g,b" of window pixel (x, y) of the last screenshot.
e2e_pixel() {
  if [ "$1" -lt 0 ] || [ "$2" -lt 0 ] || [ "$1" -ge "$E2E_SHOT_W" ] || [ "$2" -ge "$E2E_SHOT_H" ]; then
    echo "outside"
    return
  fi
  if [ "$E2E_WPIX_SHOT" != "$E2E_SHOT" ]; then
    mapfile -t E2E_WPIX <"${E2E_SHOT%.xwd}.txt"
    E2E_WPIX_SHOT=$E2E_SHOT
  fi
  echo "${E2E_WPIX[$(($2 * E2E_SHOT_W + $1))]}"
}

# Gives "x y width height": where the logical frame lands in a window of the
# last screenshot's size (1:1 at 320x200, else stretched keeping proportions
# into a centred rectangle).
e2e_stretch_rect() { echo "$E2E_SX $E2E_SY $E2E_SW $E2E_SH"; }

# Sets E2E_SX, E2E_SY, E2E_SW, E2E_SH from the last screenshot's size.
e2e_stretch_compute() {
  local w=$E2E_SHOT_W h=$E2E_SHOT_H lw=$E2E_LOGICAL_W lh=$E2E_LOGICAL_H
  if [ "$w" = "$lw" ] && [ "$h" = "$lh" ]; then
    E2E_SX=0 E2E_SY=0 E2E_SW=$w E2E_SH=$h
    return
  fi
  if [ $((h * lw)) -gt $((w * lh)) ]; then
    E2E_SW=$w
    E2E_SH=$((lh * w / lw))
  else
    E2E_SH=$h
    E2E_SW=$((lw * h / lh))
  fi
  E2E_SX=$(((w - E2E_SW) / 2))
  E2E_SY=$(((h - E2E_SH) / 2))
}

# Gives "wx wy": the window pixel at the middle of logical pixel (x, y);
# in 640x400 every logical pixel is a 2x2 block and this is its lower right.
e2e_logical_to_window() {
  echo "$((E2E_SX + (2 * $1 + 1) * E2E_SW / (2 * E2E_LOGICAL_W))) $((E2E_SY + (2 * $2 + 1) * E2E_SH / (2 * E2E_LOGICAL_H)))"
}

# Sets E2E_RGB to "r,g,b" of logical pixel (x, y) of the last screenshot
# (no subshell: for loops over many pixels).
e2e_lp() {
  if [ "$1" -lt 0 ] || [ "$2" -lt 0 ] || [ "$1" -ge "$E2E_LOGICAL_W" ] || [ "$2" -ge "$E2E_LOGICAL_H" ]; then
    E2E_RGB=outside
    return
  fi
  E2E_RGB=${E2E_PIX[$(($2 * E2E_LOGICAL_W + $1))]:-outside}
}

# Gives "r,g,b" of logical pixel (x, y) of the last screenshot.
e2e_lpixel() {
  e2e_lp "$1" "$2"
  echo "$E2E_RGB"
}

# Writes the logical frame of the last screenshot to a file: 320x200 lines
# of "r,g,b", row by row.
e2e_logical_dump() {
  awk -v W="$E2E_SHOT_W" -v sx="$E2E_SX" -v sy="$E2E_SY" -v sw="$E2E_SW" -v sh="$E2E_SH" \
      -v lw="$E2E_LOGICAL_W" -v lh="$E2E_LOGICAL_H" '
    BEGIN {
      for (x = 0; x < lw; x++) { wx = sx + int((2 * x + 1) * sw / (2 * lw)); col[wx] = col[wx] " " x }
      for (y = 0; y < lh; y++) { wy = sy + int((2 * y + 1) * sh / (2 * lh)); row[wy] = row[wy] " " y }
    }
    {
      i = NR - 1; wx = i % W; wy = int(i / W)
      if (!(wx in col) || !(wy in row)) next
      nx = split(col[wx], xs, " "); ny = split(row[wy], ys, " ")
      for (a = 1; a <= ny; a++) for (b = 1; b <= nx; b++) px[ys[a] * lw + xs[b]] = $0
    }
    END { for (i = 0; i < lw * lh; i++) print ((i in px) ? px[i] : "outside") }' "${E2E_SHOT%.xwd}.txt" >"$1"
}

# Gives the path of the last screenshot's logical frame: 320x200 lines of
# "r,g,b", row by row.
e2e_logical_file() { echo "${E2E_SHOT%.xwd}.logical.txt"; }

# True when two "r,g,b" colours differ by at most tol (default 8) in each part.
e2e_colour_near() {
  local tol=${3:-8} a=$1 b=$2 d
  case "$a,$b" in *[!0-9,]* | *,,*) return 1 ;; esac
  d=$((${a%%,*} - ${b%%,*}))
  [ "${d#-}" -le "$tol" ] || return 1
  a=${a#*,} b=${b#*,}
  d=$((${a%%,*} - ${b%%,*}))
  [ "${d#-}" -le "$tol" ] || return 1
  d=$((${a#*,} - ${b#*,}))
  [ "${d#-}" -le "$tol" ]
}

# Checks one logical pixel of the last screenshot.
e2e_expect_lpixel() {
  e2e_lp "$1" "$2"
  local seen=$E2E_RGB
  e2e_colour_near "$seen" "$3" "${4:-8}" ||
    e2e_fail "${5:-logical pixel} ($1, $2): expected $3, seen $seen (shot $(basename "$E2E_SHOT"))"
}

# Checks one window pixel of the last screenshot.
e2e_expect_pixel() {
  local seen
  seen=$(e2e_pixel "$1" "$2")
  e2e_colour_near "$seen" "$3" "${4:-8}" ||
    e2e_fail "${5:-window pixel} ($1, $2): expected $3, seen $seen (shot $(basename "$E2E_SHOT"))"
}

# Takes screenshots until the command given succeeds on one (the command may
# set E2E_SEEN to say what it saw); fails after the time-out with "what".
# Usage: e2e_wait_until SECONDS "what" command args...
e2e_wait_until() {
  local limit start=$EPOCHREALTIME what=$2
  limit=$(e2e_scaled "$1")
  shift 2
  while :; do
    E2E_SEEN=""
    e2e_expect_running "waiting for $what"
    e2e_shot wait
    "$@" && return 0
    e2e_before "$start" "$limit" || e2e_fail "waited ${limit}s for $what; last seen: ${E2E_SEEN:-?} (shot $(basename "$E2E_SHOT"))"
    sleep 0.1
  done
}

e2e_lpixel_is() {
  e2e_lp "$1" "$2"
  E2E_SEEN="($1, $2) = $E2E_RGB"
  e2e_colour_near "$E2E_RGB" "$3" "${4:-8}"
}

# Waits for logical pixel (x, y) to show a colour: frames take time to come.
e2e_wait_lpixel() { e2e_wait_until "${5:-10}" "logical pixel ($1, $2) = $3" e2e_lpixel_is "$1" "$2" "$3" "${4:-8}"; }

# Gives the colours of the logical 8x8 text cell at (x, y), one per line,
# each with its count ("count r,g,b"), most frequent first.
e2e_cell_colours() {
  local dx dy
  for dy in 0 1 2 3 4 5 6 7; do
    for dx in 0 1 2 3 4 5 6 7; do e2e_lp $(($1 + dx)) $(($2 + dy)) && echo "$E2E_RGB"; done
  done | sort | uniq -c | sort -rn | awk '{ print $1, $2 }'
}

# Gives how many pixels of the logical 8x8 cell at (x, y) are near a colour.
e2e_cell_count() {
  local n=0 dx dy
  for dy in 0 1 2 3 4 5 6 7; do
    for dx in 0 1 2 3 4 5 6 7; do
      e2e_lp $(($1 + dx)) $(($2 + dy))
      e2e_colour_near "$E2E_RGB" "$3" "${4:-8}" && n=$((n + 1))
    done
  done
  echo "$n"
}

# Checks that the logical 8x8 cell at (x, y) shows a colour somewhere.
e2e_expect_cell_has() {
  [ "$(e2e_cell_count "$1" "$2" "$3" "${4:-8}")" -gt 0 ] ||
    e2e_fail "${5:-text cell} at ($1, $2): expected some $3, seen: $(e2e_cell_colours "$1" "$2" | tr '\n' ';')"
}

# Checks that the logical 8x8 cell at (x, y) shows that one colour only.
e2e_expect_cell_all() {
  [ "$(e2e_cell_count "$1" "$2" "$3" "${4:-8}")" = 64 ] ||
    e2e_fail "${5:-text cell} at ($1, $2): expected all $3, seen: $(e2e_cell_colours "$1" "$2" | tr '\n' ';')"
}

# ---------------------------------------------------------------- pictures

# Writes the pixels of an 8-bit PCX picture as palette indices: a first line
# "width height", then one index per line, row by row.
e2e_pcx_indices() {
  local size
  size=$(stat -L -c %s "$1")
  od -An -v -tu1 "$1" | awk -v size="$size" '
    { for (i = 1; i <= NF; i++) b[n++] = $i }
    END {
      w = b[8] + 256 * b[9] - (b[4] + 256 * b[5]) + 1
      h = b[10] + 256 * b[11] - (b[6] + 256 * b[7]) + 1
      line = (b[66] + 256 * b[67]) * b[65]
      print w, h
      p = 128; end = size - 769
      for (y = 0; y < h; y++) {
        x = 0
        while (x < line && p < end) {
          c = b[p++]; run = 1
          if (c >= 192) { run = c - 192; c = b[p++] }
          for (k = 0; k < run && x < line; k++) { if (x < w) print c; x++ }
        }
      }
    }'
}

# Writes the 256 entries of a PCX picture's palette as the window shows them
# ("r,g,b"): the library keeps 6 bits of each part, shown as (c << 2) | (c >> 4).
e2e_pcx_palette() {
  local size
  size=$(stat -L -c %s "$1")
  od -An -v -tu1 -w3 -j $((size - 768)) "$1" | awk '
    function show(v) { v = int(v / 4); return v * 4 + int(v / 16) }
    { print show($1) "," show($2) "," show($3) }'
}

# Gives the palette index that the library's makecol picks for an 8-bit
# colour on a PCX picture's palette: the nearest entry by its weighted
# distance, entry 0 left out (it is kept for the transparent pink).
e2e_pcx_makecol() {
  e2e_pcx_palette "$1" | awk -F, -v r=$(($2 >> 2)) -v g=$(($3 >> 2)) -v b=$(($4 >> 2)) '
    { pr[NR - 1] = int($1 / 4); pg[NR - 1] = int($2 / 4); pb[NR - 1] = int($3 / 4) }
    END {
      first = (r == 63 && g == 0 && b == 63) ? 0 : 1
      best = 0; lowest = -1
      for (i = first; i < 256; i++) {
        d = (pg[i] - g) ^ 2 * 3481 + (pr[i] - r) ^ 2 * 900 + (pb[i] - b) ^ 2 * 121
        if (lowest < 0 || d < lowest) { lowest = d; best = i }
        if (d == 0) break
      }
      print best
    }'
}

# Compares the logical frame of the last screenshot with an expected frame
# (a file of 320x200 "r,g,b" lines); fails naming the first differences.
e2e_expect_frame() {
  local seen report
  seen=$(e2e_logical_file)
  report=$(awk -v lw="$E2E_LOGICAL_W" -v tol="${3:-8}" '
    function far(a, b,   x, y, i, d) {
      split(a, x, ","); split(b, y, ",")
      for (i = 1; i <= 3; i++) { d = x[i] - y[i]; if (d < -tol || d > tol) return 1 }
      return 0
    }
    NR == FNR { want[FNR - 1] = $0; next }
    {
      i = FNR - 1
      if (far(want[i], $0)) {
        bad++
        if (bad <= 6) list = list sprintf(" (%d,%d) expected %s seen %s;", i % lw, int(i / lw), want[i], $0)
      }
    }
    END { if (bad) printf "%d pixels differ:%s", bad, list }' "$1" "$seen")
  [ -z "$report" ] ||
    e2e_fail "${2:-frame} (shot $(basename "$E2E_SHOT"), expected frame $(basename "$1")): $report"
}

# ---------------------------------------------------------------- texts

# The game palette's entries as the window shows them (set after the title
# menu returns START GAME or WAR ROOM): 0 the field, 1 yellow, 2 dark grey,
# 13 red, 14 white, 15 black, and so on.
e2e_game_colour() {
  case "$1" in
    0) echo 69,207,69 ;; 1) echo 255,255,0 ;; 2) echo 65,65,65 ;; 3) echo 101,48,0 ;;
    4) echo 0,0,0 ;; 5) echo 154,0,0 ;; 6) echo 255,255,0 ;; 7) echo 0,255,207 ;;
    8) echo 255,255,255 ;; 9) echo 16,0,154 ;; 13) echo 255,0,0 ;; 14) echo 255,255,255 ;;
    15) echo 0,0,0 ;; *) echo "no game colour $1" >&2; echo outside ;;
  esac
}

# Writes the game font's glyphs (from the game's data/c64font.pcx) once.
e2e_font_file() {
  local file="$E2E_DIR/font.indices"
  [ -s "$file" ] || e2e_pcx_indices "$E2E_GAME_DIR/data/c64font.pcx" >"$file"
  echo "$file"
}

# True when the last screenshot shows a text in the game font at logical
# (x, y): ink pixels in colour fg, the others in bg ("-" for no background:
# then only the ink is checked). E2E_SEEN tells the differences.
e2e_text_matches() {
  local x=$1 y=$2 fg=$3 bg=$4 text=$5 font frame
  font=$(e2e_font_file)
  frame=$(e2e_logical_file)
  E2E_SEEN=$(printf '%s\n' "$text" | awk -v x0="$x" -v y0="$y" -v fg="$fg" -v bg="$bg" -v lw="$E2E_LOGICAL_W" \
      -v font="$font" -v frame="$frame" '
    function far(a, b,   p, q, i, d) {
      if (split(a, p, ",") != 3 || split(b, q, ",") != 3) return 1
      for (i = 1; i <= 3; i++) { d = p[i] - q[i]; if (d < -8 || d > 8) return 1 }
      return 0
    }
    BEGIN {
      for (c = 32; c < 127; c++) chars = chars sprintf("%c", c)
      getline line < font; split(line, size, " "); fw = size[1]
      n = 0; while ((getline v < font) > 0) glyph[n++] = v
      n = 0; while ((getline v < frame) > 0) seen[n++] = v
    }
    {
      text = $0
      for (i = 1; i <= length(text); i++) {
        g = index(chars, substr(text, i, 1)) - 1; if (g < 0) g = 0
        gx = 1 + 9 * (g % 16); gy = 1 + 9 * int(g / 16)
        for (dy = 0; dy < 8; dy++) for (dx = 0; dx < 8; dx++) {
          v = glyph[(gy + dy) * fw + gx + dx]; ink = (v != 0 && v != 255)
          if (!ink && bg == "-") continue
          px = x0 + 8 * (i - 1) + dx; py = y0 + dy
          got = seen[py * lw + px]
          if (far(got, ink ? fg : bg)) {
            bad++
            if (bad <= 4) list = list sprintf(" (%d,%d) expected %s seen %s;", px, py, ink ? fg : bg, got)
          }
        }
      }
    }
    END { if (bad) printf "%d pixels differ:%s", bad, list }')
  [ -z "$E2E_SEEN" ]
}

# Checks that the last screenshot shows a text (see e2e_text_matches).
e2e_expect_text() {
  e2e_text_matches "$@" ||
    e2e_fail "text \"$5\" at ($1, $2) in $3 on $4 (shot $(basename "$E2E_SHOT")): $E2E_SEEN"
}

# Waits for a text to show: e2e_wait_text SECONDS x y fg bg text.
e2e_wait_text() {
  local limit=$1
  shift
  e2e_wait_until "$limit" "text \"$5\" at ($1, $2)" e2e_text_matches "$@"
}

# ---------------------------------------------------------------- library dialogs

# Allegro's mode-selection dialog on the 320x240 safe mode, as it is laid
# out here: a box framed from (3, 40) to (314, 197), the driver list at x 22
# to 180 and the mode list at x 203 to 285, rows of 8 pixels from y 69; the
# selected row of each list is filled white.
E2E_DIALOG_WHITE=255,255,255

# True when the last screenshot shows the mode-selection dialog; sets
# E2E_DIALOG_DRIVER and E2E_DIALOG_MODE to the selected rows (from 0).
e2e_mode_dialog_read() {
  E2E_DIALOG_DRIVER=""
  E2E_DIALOG_MODE=""
  if [ "$E2E_SHOT_W" != 320 ] || [ "$E2E_SHOT_H" != 240 ]; then
    E2E_SEEN="a ${E2E_SHOT_W}x$E2E_SHOT_H window, not the 320x240 dialog"
    return 1
  fi
  local result
  result=$(awk -v W=320 -v white="$E2E_DIALOG_WHITE" '
    { i = NR - 1; x = i % W; y = int(i / W); on = ($0 == white) }
    on && (y == 40 || y == 197) && x >= 3 && x <= 314 { frame++ }
    on && (x == 3 || x == 314) && y > 40 && y < 197 { frame++ }
    on && y >= 69 && y < 69 + 8 * 7 && x >= 22 && x <= 180 { driver[int((y - 69) / 8)]++ }
    on && y >= 69 && y < 69 + 8 * 8 && x >= 203 && x <= 285 { mode[int((y - 69) / 8)]++ }
    END {
      d = 0; for (k = 0; k < 7; k++) if (driver[k] > driver[d]) d = k
      m = 0; for (k = 0; k < 8; k++) if (mode[k] > mode[m]) m = k
      print frame, d, m
    }' "${E2E_SHOT%.xwd}.txt")
  local frame
  read -r frame E2E_DIALOG_DRIVER E2E_DIALOG_MODE <<<"$result"
  # The whole frame: two rows of 312 pixels and two columns of 156.
  if [ "$frame" != $((2 * 312 + 2 * 156)) ]; then
    E2E_SEEN="no dialog box frame ($frame of $((2 * 312 + 2 * 156)) frame pixels white)"
    return 1
  fi
  E2E_SEEN="the dialog with driver row $E2E_DIALOG_DRIVER and mode row $E2E_DIALOG_MODE selected"
}

# True when the dialog shows with the given driver and mode rows selected.
e2e_mode_dialog_is() {
  e2e_mode_dialog_read || return 1
  [ "$E2E_DIALOG_DRIVER" = "$1" ] && [ "$E2E_DIALOG_MODE" = "$2" ]
}

# Waits for the mode-selection dialog with the given rows selected (driver
# rows: 0 Autodetect, 1 Auto fullscreen, 2 Auto windowed, ...; mode rows:
# 0 320x200, 1 320x240, 2 640x400, 3 640x480, ...).
e2e_expect_mode_dialog() {
  e2e_wait_until "${3:-10}" "the mode dialog with driver row $1 and mode row $2 selected" e2e_mode_dialog_is "$1" "$2"
}

# Waits for the library's message box (xmessage, started by the game) and
# checks its text, then closes it with Return. Without xmessage the library
# prints the text instead: then the game's output must hold it.
e2e_expect_message() {
  local text=$1 limit start=$EPOCHREALTIME box cmdline
  limit=$(e2e_scaled "${2:-10}")
  while :; do
    box=$(pgrep -P "$E2E_GAME_PID" -x xmessage 2>/dev/null | head -n 1)
    if [ -n "$box" ]; then
      cmdline=$(tr '\0' ' ' <"/proc/$box/cmdline" 2>/dev/null)
      case "$cmdline" in
        *"$text"*) ;;
        *) e2e_fail "message box: expected \"$text\", seen: $cmdline" ;;
      esac
      local win
      win=$(timeout "$(e2e_scaled 5)" xdotool search --sync --onlyvisible --name '^xmessage$' 2>/dev/null | head -n 1)
      [ -n "$win" ] || e2e_fail "the message box process runs but shows no window"
      e2e_log "message box shows \"$text\""
      xdotool windowfocus --sync "$win" key Return 2>/dev/null || e2e_fail "could not close the message box"
      return 0
    fi
    if ! e2e_game_running; then
      grep -qF "$text" "$E2E_GAME_DIR/stdout" "$E2E_GAME_DIR/stderr" ||
        e2e_fail "the game ended without a message box and without \"$text\" in its output"
      e2e_log "message printed: \"$text\""
      return 0
    fi
    e2e_before "$start" "$limit" || e2e_fail "no message box within ${limit}s"
    sleep 0.05
  done
}

# Adds section "network" with server 127.0.0.1 to a config.ini that the game
# wrote itself, so that the next run talks to 127.0.0.1 only.
e2e_config_add_network() {
  local file="$E2E_GAME_DIR/config.ini" server
  server=$(e2e_ini_get "$file" network server)
  [ "$server" = 127.0.0.1 ] && return 0
  [ -z "$server" ] || e2e_fail "config.ini names another lobby server: $server"
  printf '\n[network]\nserver = 127.0.0.1\n' >>"$file"
}

# ---------------------------------------------------------------- the title menu

# The title menu's items: value, y, selected x and text, other x and text.
E2E_TITLE_ITEMS=(
  "0|168|104|* START GAME *|120|START GAME"
  "1|176|112|* WAR ROOM *|128|WAR ROOM"
  "2|184|128|* EXIT *|144|EXIT"
)

# Writes the frame that the title menu shows with an item selected (0 START
# GAME, 1 WAR ROOM, 2 EXIT), drawn from the game's own data/title.pcx and
# data/c64font.pcx: the picture, the darkened panel with its frame, the items.
e2e_title_expected() {
  local selection=$1 out=$2 data="$E2E_GAME_DIR/data" work="$E2E_DIR/title-expected"
  mkdir -p "$work"
  [ -s "$work/picture" ] || e2e_pcx_indices "$data/title.pcx" >"$work/picture"
  [ -s "$work/palette" ] || e2e_pcx_palette "$data/title.pcx" >"$work/palette"
  [ -s "$work/font" ] || e2e_pcx_indices "$data/c64font.pcx" >"$work/font"
  local dark light
  dark=$(e2e_pcx_makecol "$data/title.pcx" 0 0 0)
  light=$(e2e_pcx_makecol "$data/title.pcx" 255 255 255)
  printf '%s\n' "${E2E_TITLE_ITEMS[@]}" |
    awk -v sel="$selection" -v dark="$dark" -v light="$light" -v lw="$E2E_LOGICAL_W" -v lh="$E2E_LOGICAL_H" \
        -v picture="$work/picture" -v palette="$work/palette" -v font="$work/font" '
      function text(x, y, s, fg, bg,   i, c, g, gx, gy, dx, dy, v) {
        for (i = 1; i <= length(s); i++) {
          c = index(chars, substr(s, i, 1)) + 31
          g = c - 32; gx = 1 + 9 * (g % 16); gy = 1 + 9 * int(g / 16)
          for (dy = 0; dy < 8; dy++) for (dx = 0; dx < 8; dx++) {
            v = glyph[(gy + dy) * fw + gx + dx]
            if (v != 0 && v != 255) frame[(y + dy) * lw + x + dx] = fg
            else if (bg >= 0) frame[(y + dy) * lw + x + dx] = bg
          }
          x += 8
        }
      }
      BEGIN {
        for (c = 32; c < 127; c++) chars = chars sprintf("%c", c)
        getline line < picture; split(line, size, " "); pw = size[1]
        n = 0; while ((getline v < picture) > 0) { if (n % pw < lw && int(n / pw) < lh) frame[int(n / pw) * lw + n % pw] = v; n++ }
        n = 0; while ((getline v < palette) > 0) pal[n++] = v
        getline line < font; split(line, size, " "); fw = size[1]
        n = 0; while ((getline v < font) > 0) glyph[n++] = v
        FS = "|"
      }
      { item[NR - 1] = $0 }
      END {
        for (y = 160; y <= 196; y++) for (x = 96 + y % 2; x <= 224; x += 2) frame[y * lw + x] = dark
        for (x = 95; x <= 225; x++) { frame[159 * lw + x] = light; frame[197 * lw + x] = light }
        for (y = 159; y <= 197; y++) { frame[y * lw + 95] = light; frame[y * lw + 225] = light }
        for (k = 0; k < 3; k++) {
          split(item[k], f, "|")
          if (k == sel) text(f[3], f[2], f[4], 0, 15)
          else text(f[5], f[2], f[6], 15, -1)
        }
        for (i = 0; i < lw * lh; i++) print ((i in frame) ? pal[frame[i]] : pal[0])
      }' >"$out"
}

# Gives "r,g,b" of an entry of the title picture's palette.
e2e_title_colour() {
  local file="$E2E_DIR/title-palette"
  [ -s "$file" ] || e2e_pcx_palette "$E2E_GAME_DIR/data/title.pcx" >"$file"
  sed -n "$(($1 + 1))p" "$file"
}

# True when the screenshot's frame shows the title menu with an item
# selected: the background of the selected text (entry 15) fills the blank
# cell after its "*", and in the other rows that cell shows the darkened
# panel instead.
e2e_title_shows() {
  local selection=$1 bg entry v y sx
  [ -n "${E2E_TITLE_BG:-}" ] || E2E_TITLE_BG=$(e2e_title_colour 15)
  bg=$E2E_TITLE_BG
  E2E_SEEN=""
  for entry in "${E2E_TITLE_ITEMS[@]}"; do
    IFS='|' read -r v y sx _ <<<"$entry"
    if [ "$v" = "$selection" ]; then
      [ "$(e2e_cell_count $((sx + 8)) "$y" "$bg" 4)" = 64 ] || { E2E_SEEN="item $v not selected"; return 1; }
    else
      [ "$(e2e_cell_count $((sx + 8)) "$y" "$bg" 4)" -lt 64 ] || { E2E_SEEN="item $v looks selected"; return 1; }
    fi
  done
}

# Waits for the title menu with an item selected, then checks the whole
# frame against the picture, panel and items drawn from the data files.
e2e_expect_title() {
  local selection=${1:-0}
  local expected="$E2E_DIR/title-expected/frame-$selection.txt"
  e2e_wait_until "${2:-10}" "the title menu with item $selection selected" e2e_title_shows "$selection"
  [ -s "$expected" ] || e2e_title_expected "$selection" "$expected"
  e2e_expect_frame "$expected" "title menu, item $selection selected" 4
}

# True when the frame shows the War Room's name prompt: the red OK and
# CANCEL buttons on the field colour. The prompt empties the key buffer
# before it first draws, so the keys sent once it shows all reach it, and
# none sent before: type the name only after this.
e2e_name_prompt_shows() {
  local field red
  field=$(e2e_game_colour 0)
  red=$(e2e_game_colour 13)
  e2e_lp 100 124
  e2e_colour_near "$E2E_RGB" "$red" || { E2E_SEEN="OK at (100, 124) is $E2E_RGB"; return 1; }
  e2e_lp 172 124
  e2e_colour_near "$E2E_RGB" "$red" || { E2E_SEEN="CANCEL at (172, 124) is $E2E_RGB"; return 1; }
  e2e_lp 20 20
  e2e_colour_near "$E2E_RGB" "$field" || { E2E_SEEN="field at (20, 20) is $E2E_RGB"; return 1; }
  e2e_lp 4 150
  e2e_colour_near "$E2E_RGB" "$field" || { E2E_SEEN="field at (4, 150) is $E2E_RGB"; return 1; }
}

e2e_wait_name_prompt() { e2e_wait_until "${1:-10}" "the War Room's name prompt" e2e_name_prompt_shows; }

# ---------------------------------------------------------------- the lobby screen

# Defines the checks and steps of the War Room's screens (drawn in the
# library's built-in font), for the scenarios that enter it: the palette
# colours field, grey, red, white and black; build_gui_font; gui_text_matches,
# log_line_is, wait_log_line, user_is, wait_user, input_line_is,
# name_prompt_shows, lobby_shows; say, enter_war_room and enter_lobby.
e2e_lobby_screen_helpers() {
  field=$(e2e_game_colour 0)
  grey=$(e2e_game_colour 2)
  red=$(e2e_game_colour 13)
  white=$(e2e_game_colour 14)
  black=$(e2e_game_colour 15)

  GUI_FONT="$E2E_DIR/gui-font.txt"

  # Writes the glyphs of the library's built-in font, which the lobby draws with.
  build_gui_font() {
    local cxx tool="$E2E_DIR/gui-font"
    for cxx in "${CXX:-}" c++ g++ clang++; do
      [ -n "$cxx" ] && command -v "$cxx" >/dev/null || continue
      # shellcheck disable=SC2046
      if "$cxx" -O2 -std=c++17 -o "$tool" "$E2E_HARNESS_DIR/gui_font_glyphs.cpp" \
          $(pkg-config --cflags --libs allegro) 2>"$E2E_DIR/gui-font.log"; then
        "$tool" >"$GUI_FONT" && [ "$(wc -l <"$GUI_FONT")" = 760 ] && return 0
      fi
    done
    e2e_fail "could not build the built-in font reader: $(tail -n 3 "$E2E_DIR/gui-font.log")"
  }

  # True when the last screenshot shows a text in the built-in font at logical
  # (x, y): ink in fg, the rest of each cell in bg. Only glyph rows r0 to r1
  # (default 0 to 7) are compared: the user list marks its selected item with
  # dotted lines over the first and last rows.
  gui_text_matches() {
    local x=$1 y=$2 fg=$3 bg=$4 text=$5 r0=${6:-0} r1=${7:-7}
    E2E_SEEN=$(printf '%s\n' "$text" | awk -v x0="$x" -v y0="$y" -v fg="$fg" -v bg="$bg" -v lw="$E2E_LOGICAL_W" \
        -v r0="$r0" -v r1="$r1" -v font="$GUI_FONT" -v frame="$(e2e_logical_file)" '
      function far(a, b,   p, q, i, d) {
        if (split(a, p, ",") != 3 || split(b, q, ",") != 3) return 1
        for (i = 1; i <= 3; i++) { d = p[i] - q[i]; if (d < -8 || d > 8) return 1 }
        return 0
      }
      BEGIN {
        for (c = 32; c < 127; c++) chars = chars sprintf("%c", c)
        n = 0; while ((getline line < font) > 0) rows[n++] = line
        n = 0; while ((getline v < frame) > 0) seen[n++] = v
      }
      {
        for (i = 1; i <= length($0); i++) {
          g = index(chars, substr($0, i, 1)) - 1; if (g < 0) g = 0
          for (dy = r0; dy <= r1; dy++) for (dx = 0; dx < 8; dx++) {
            ink = substr(rows[8 * g + dy], dx + 1, 1) == "#"
            px = x0 + 8 * (i - 1) + dx; py = y0 + dy
            if (far(seen[py * lw + px], ink ? fg : bg)) {
              bad++
              if (bad <= 3) list = list sprintf(" (%d,%d) expected %s seen %s;", px, py, ink ? fg : bg, seen[py * lw + px])
            }
          }
        }
      }
      END { if (bad) printf "%d pixels differ:%s", bad, list }')
    [ -z "$E2E_SEEN" ]
  }

  # The text box's line n (from 0) shows a text, white on dark grey.
  log_line_is() { gui_text_matches 4 $((4 + 8 * $1)) "$white" "$grey" "$2"; }
  wait_log_line() { e2e_wait_until "${3:-10}" "log line $1 \"$2\"" log_line_is "$1" "$2"; }

  # The user list's item n shows a name: the first item is the selected one,
  # drawn white on black.
  user_is() {
    if [ "$1" = 0 ]; then
      gui_text_matches 246 2 "$white" "$black" "$2" 1 6
    else
      gui_text_matches 246 $((2 + 8 * $1)) "$black" "$white" "$2"
    fi
  }
  wait_user() { e2e_wait_until "${3:-10}" "user $1 \"$2\"" user_is "$1" "$2"; }

  # The input line shows the text followed by the cursor cell (white) and
  # then only the dark grey of the line.
  input_line_is() {
    local n=${#1}
    gui_text_matches 0 192 "$white" "$grey" "$1" || return 1
    [ "$(e2e_cell_count $((8 * n)) 192 "$white")" = 64 ] || { E2E_SEEN="no cursor after \"$1\""; return 1; }
    [ "$(e2e_cell_count $((8 * n + 8)) 192 "$grey")" = 64 ] || { E2E_SEEN="more after \"$1\""; return 1; }
  }

  # The name prompt: the field colour, the red OK and CANCEL buttons, the label.
  name_prompt_shows() {
    e2e_name_prompt_shows || return 1
    gui_text_matches 96 84 "$white" "$black" "NAME: "
  }

  # The lobby screen: text box, user list with its frame, input line.
  lobby_shows() {
    e2e_lp 100 100
    e2e_colour_near "$E2E_RGB" "$grey" || { E2E_SEEN="text box at (100, 100) is $E2E_RGB"; return 1; }
    e2e_lp 300 100
    e2e_colour_near "$E2E_RGB" "$white" || { E2E_SEEN="user list at (300, 100) is $E2E_RGB"; return 1; }
    e2e_lp 236 100
    e2e_colour_near "$E2E_RGB" "$black" || { E2E_SEEN="list frame at (236, 100) is $E2E_RGB"; return 1; }
    e2e_lp 100 196
    e2e_colour_near "$E2E_RGB" "$grey" || { E2E_SEEN="input line at (100, 196) is $E2E_RGB"; return 1; }
    log_line_is 0 "Welcome to the War Room!"
  }

  # Types a line in the lobby and sends it with Enter.
  say() {
    e2e_type "$1"
    e2e_key Return
  }

  enter_war_room() {
    e2e_key Down
    e2e_expect_title 1
    e2e_key Return
    e2e_wait_until 10 "the name prompt" name_prompt_shows
  }

  enter_lobby() {
    enter_war_room
    e2e_type "$1"
    e2e_key Tab Return
    e2e_wait_until 10 "the lobby screen" lobby_shows
    input_line_is "" || e2e_fail "the input line is not empty with the cursor: $E2E_SEEN"
  }
}

# ---------------------------------------------------------------- the lobby server

E2E_LOBBY_PID=""

e2e_lobby_log_has() { grep -q -- "$1" "$E2E_DIR/server.log"; }

# Starts the real lobby server on 127.0.0.1 port 36927, logging to
# $E2E_DIR/server.log. Another run may still hold the port for a moment:
# it tries up to $1 times (default 20), a second apart.
e2e_lobby_start() {
  local bin=${KESTMOOR_BUILD:-}/server/kestmoor-lobby try
  [ -x "$bin" ] || e2e_fail "no lobby server at $bin"
  for try in $(seq "${1:-20}"); do
    "$bin" --bind 127.0.0.1 --port 36927 >"$E2E_DIR/server.log" 2>&1 &
    E2E_LOBBY_PID=$!
    until e2e_lobby_log_has "listening on\|cannot listen" || ! kill -0 "$E2E_LOBBY_PID" 2>/dev/null; do
      sleep 0.05
    done
    e2e_lobby_log_has "listening on 127.0.0.1 port 36927" && return 0
    wait "$E2E_LOBBY_PID" 2>/dev/null
    E2E_LOBBY_PID=""
    e2e_log "port 36927 is taken (try $try)"
    sleep 1
  done
  e2e_fail "the lobby server cannot listen on 127.0.0.1 port 36927"
}

# Stops the lobby server when it runs.
e2e_lobby_stop() {
  [ -n "$E2E_LOBBY_PID" ] || return 0
  kill "$E2E_LOBBY_PID" 2>/dev/null
  wait "$E2E_LOBBY_PID" 2>/dev/null
  E2E_LOBBY_PID=""
}

# Waits up to $2 seconds (default 10) for the server log to show $1.
e2e_wait_lobby_log() {
  local start=$EPOCHREALTIME limit
  limit=$(e2e_scaled "${2:-10}")
  until e2e_lobby_log_has "$1"; do
    e2e_before "$start" "$limit" || e2e_fail "the server log shows no \"$1\": $(tail -n 5 "$E2E_DIR/server.log")"
    sleep 0.1
  done
}
