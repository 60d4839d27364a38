#!/usr/bin/env bash
# Runs the program (the x86 product under 32-bit Wine; ZELKA_ARCH=x64 for the x64 build) in the
# foreground until Ctrl-C, on a virtual display when there is none. Options are passed on to the
# program (e.g. -port 8080).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELKA_BUILD:-$root/build}
arch=${ZELKA_ARCH:-x86}
case $arch in
  x86) wine=/usr/lib/wine/wine; export WINEPREFIX=$build/wineprefix-x86 WINEARCH=win32 ;;
  x64) wine=/usr/lib/wine/wine64; export WINEPREFIX=$build/wineprefix WINEARCH=win64 ;;
  *) echo "ZELKA_ARCH must be x86 or x64, not $arch" >&2; exit 2 ;;
esac
export WINEDEBUG=-all LC_ALL=C.UTF-8

pids=()
stop() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  /usr/lib/wine/wineserver -k 2>/dev/null || true
}
trap stop INT TERM EXIT

if [ -z "${DISPLAY:-}" ]; then
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  read -r -u "$display_fd" number
  export DISPLAY=:$number
fi

"$wine" wineboot --init </dev/null >/dev/null 2>&1
log_windows=$("$wine" cmd /c echo %USERPROFILE%\\log.txt </dev/null 2>/dev/null | tr -d '\r')
log_linux=$(realpath -m "$("$wine" winepath -u "$log_windows" </dev/null 2>/dev/null)")
echo "ZELKA proxy under Wine (display $DISPLAY); log: $log_windows, on Linux $log_linux (Ctrl-C to stop)"
# The launcher's job ends the program (and its supervised child) when the launcher is killed.
"$wine" "$build/$arch/tests/tools/launch.exe" -- "$build/$arch/proxyzelka.exe" "$@" </dev/null &
pids+=($!)
wait "${pids[-1]}" || true
