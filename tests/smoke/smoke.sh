#!/bin/sh
# Starts the real program in a real X server, checks that its window shows a
# picture, quits it with Ctrl+Q and expects a clean exit.
set -eu
program=$1

if [ -z "${SMOKE_INSIDE_X:-}" ]; then
    SMOKE_INSIDE_X=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

unset QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb
shot=$(mktemp --suffix=.png)
log=$(mktemp)
trap 'rm -f "$shot" "$log"' EXIT

"$program" >"$log" 2>&1 &
pid=$!

wid=""
for _ in $(seq 1 300); do
    wid=$(xdotool search --onlyvisible --name "Quorvel Layers Demo" 2>/dev/null | head -n 1 || true)
    [ -n "$wid" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "smoke: the program ended before showing its window"; cat "$log"; exit 1
    fi
    sleep 0.2
done
if [ -z "$wid" ]; then
    echo "smoke: no window appeared"; kill "$pid"; cat "$log"; exit 1
fi

sleep 1.5
import -window "$wid" "$shot"
deviation=$(convert "$shot" -colorspace Gray -format "%[fx:standard_deviation]" info:)
echo "smoke: window $wid, screenshot deviation $deviation"
if ! awk -v d="$deviation" 'BEGIN { exit !(d > 0.01) }'; then
    echo "smoke: the window is blank"; kill "$pid"; exit 1
fi

# No window manager runs here: give the window the focus and type through XTEST.
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key ctrl+q
status=0
for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "smoke: Ctrl+Q did not quit the program"; kill "$pid"; cat "$log"; exit 1
fi
wait "$pid" || status=$?
echo "smoke: exit status $status"
[ "$status" -eq 0 ] || { cat "$log"; exit 1; }
