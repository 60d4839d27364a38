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

# Ctrl-C ends the script at once, in whichever step it comes: bash runs a trap only once the
# command in the foreground has returned (a Wine step can take long: the first boot of a prefix),
# but a `wait` returns at the signal, so every step runs as a job that the script waits for.
answer=$(mktemp)
stop() {
  local running
  mapfile -t running < <(jobs -p)
  kill -9 "${running[@]}" 2>/dev/null || true
  wait 2>/dev/null || true  # quietly: bash would report each job that it killed
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -f "$answer"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step() { "$@" & wait $!; }

# What a Wine command prints, in $reply: through a file, as bash would hold the signal while it
# reads a command's output from a pipe.
ask_wine() {
  step "$wine" "$@" </dev/null >"$answer" 2>/dev/null
  reply=$(tr -d '\r' <"$answer")
}

if [ -z "${DISPLAY:-}" ]; then
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  read -r -u "$display_fd" number
  export DISPLAY=:$number
fi

step "$wine" wineboot --init </dev/null >/dev/null 2>&1
ask_wine cmd /c echo %USERPROFILE%\\log.txt
log_windows=$reply
ask_wine winepath -u "$log_windows"
log_linux=$(realpath -m "$reply")
echo "ZELKA proxy under Wine (display $DISPLAY); log: $log_windows, on Linux $log_linux (Ctrl-C to stop)"
# The launcher's job ends the program (and its supervised child) when the launcher is killed.
step "$wine" "$build/$arch/tests/tools/launch.exe" -- "$build/$arch/proxyzelka.exe" "$@" </dev/null || true
