#!/bin/sh
# Without a display the program says so in one line on stderr and ends with exit code 0.
program="$1"
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" 2>&1 >/dev/null)
code=$?
lines=$(printf '%s\n' "$err" | grep -c .)
if [ "$code" -ne 0 ] || [ "$lines" -ne 1 ] || ! printf '%s' "$err" | grep -q 'no usable display'; then
    echo "exit code $code, stderr:"; printf '%s\n' "$err"
    exit 1
fi
echo "1 passed, 0 failed"
