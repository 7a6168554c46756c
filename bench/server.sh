# Shared by bench/run and bench/scenes, sourced with $build set: starts the Release program on
# port 8080 in a scratch working folder, with a browser launcher that does nothing, and stops it.
# Sets $work (removed on exit) and $pid.
work=$(mktemp -d)
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
pid=""
stop_server() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  pid=""
}
trap 'stop_server; rm -rf "$work"' EXIT

port_open() { (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; }

# Refuses to start when something already listens on 8080 (another program's answers would be
# measured), and checks that the program that answers is the one started here.
start_server() {
  if port_open; then echo "port 8080 is in use by another program; run again when it is free"; exit 1; fi
  (cd "$work" && PATH="$work/bin:$PATH" OUTCROP_MODE=release exec "$build/outcrop" >/dev/null 2>"$work/stderr") &
  pid=$!
  for _ in $(seq 100); do
    if port_open; then
      kill -0 "$pid" 2>/dev/null && return 0
      break
    fi
    sleep 0.1
  done
  echo "outcrop did not start:"; cat "$work/stderr"; exit 1
}
