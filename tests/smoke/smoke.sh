#!/bin/sh
# Starts the real program in a real X server, checks that its window shows a
# picture, quits it with Ctrl+Q and expects a clean exit; then does the same
# with two files on the command line and checks that the window's title names
# the base layer and that both layers are in the picture.
set -eu
program=$1

if [ -z "${SMOKE_INSIDE_X:-}" ]; then
    SMOKE_INSIDE_X=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

unset QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program's settings (window place, recent files) stay in here.
export XDG_CONFIG_HOME="$work/config"
shot="$work/shot.png"
log="$work/log"
out="$work/out"

# run TITLE [FILE...]: starts the program, waits for a window titled TITLE,
# checks that it is not blank, leaves the screenshot in $shot and quits.
run() {
    title=$1
    shift
    "$program" "$@" >"$out" 2>"$log" &
    pid=$!

    wid=""
    for _ in $(seq 1 300); do
        wid=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1 || true)
        [ -n "$wid" ] && break
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "smoke: the program ended before showing its window"; cat "$log"; exit 1
        fi
        sleep 0.2
    done
    if [ -z "$wid" ]; then
        echo "smoke: no window titled '$title' appeared"; kill "$pid"; cat "$log"; exit 1
    fi

    sleep 1.5
    echo "smoke: window $wid titled '$(xdotool getwindowname "$wid")'"
    import -window "$wid" "$shot"
    deviation=$(convert "$shot" -colorspace Gray -format "%[fx:standard_deviation]" info:)
    echo "smoke: screenshot deviation $deviation"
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
    # Nothing on standard output in normal use.
    if [ -s "$out" ]; then
        echo "smoke: the program wrote to standard output:"; cat "$out"; exit 1
    fi
}

# How many pixels of the screenshot have exactly this colour.
count() {
    convert "$shot" -format %c histogram:info:- | awk -v c="$1" 'toupper($0) ~ c { n += $1 } END { print n + 0 }'
}

run "Quorvel Layers Demo"

# Two solid layers: the base layer fills the picture, the lens shows the other.
convert -size 600x400 xc:"#2060A0" "$work/blue base.png"
convert -size 300x300 xc:"#E0C020" "$work/yellow.tif"
run "blue base.png - Quorvel Layers Demo" "$work/blue base.png" "$work/yellow.tif"
base=$(count "#2060A0")
lens=$(count "#E0C020")
echo "smoke: $base pixels of the base layer, $lens of the lens layer"
if [ "$base" -lt 20000 ] || [ "$lens" -lt 500 ]; then
    echo "smoke: the picture does not show both layers"; exit 1
fi
