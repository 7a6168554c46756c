# Shared by scripts/test-windows and scripts/package-windows, sourced: running the cross-built
# programs under Wine, in a Wine prefix of their own beside the dependency cache, and keeping the
# cross-build tree in step with the dependency prefix.

wine_loader=/usr/lib/wine/wine64

# start_wine CACHE: sets up the environment and makes the Wine prefix once (its first start takes
# a while and must not race with tests started in parallel).
start_wine() {
  export WINEPREFIX=${OUTCROP_WINEPREFIX:-$1/wine}
  export WINEDEBUG=-all
  # The program opens the page with "cmd /c start"; under Wine that would reach a browser of the
  # machine running the tests. Without Wine's browser bridge the start does nothing.
  export WINEDLLOVERRIDES="winebrowser.exe=d"
  [ -x "$wine_loader" ] || { echo "no $wine_loader; install wine64"; return 1; }
  # The server, and the services Wine starts for the first program under it, outlive that program
  # and keep whatever it had open. Started here on /dev/null, they hold no later program's output:
  # a test list read through a pipe (the build asks each test program for one) would otherwise
  # not end until they do. One persistent server then serves the whole run, until stop_wine; one
  # that exits between two programs can drop the next one's first request.
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true  # one already running is kept
  "$wine_loader" wineboot --init </dev/null >/dev/null 2>&1 || return 1
}

# stop_wine: ends the server start_wine left running, and every program still under it.
stop_wine() {
  /usr/lib/wine/wineserver -k 2>/dev/null
  /usr/lib/wine/wineserver -w
  # A program that "cmd /c start" launched (the page's browser) can outlive the server and keep
  # the descriptors it inherited; any Windows program still running in this prefix is ended.
  local env pid
  [ -n "${WINEPREFIX:-}" ] || return 0
  for env in /proc/[0-9]*/environ; do
    pid=${env#/proc/}
    pid=${pid%/environ}
    { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qi '[.]exe\b' && kill -9 "$pid" 2>/dev/null
  done
  return 0
}

# drop_stale_cache DIR PREFIX: a build tree configured against another prefix (older pinned
# versions) keeps that prefix's package paths in its cache; it is configured afresh instead.
drop_stale_cache() {
  local cache=$1/CMakeCache.txt
  if [ -f "$cache" ] && ! grep -qx "OUTCROP_MINGW_PREFIX:PATH=$2" "$cache"; then
    rm -f "$cache"
  fi
}
