#!/bin/sh
# The cursors of the real program as a real X server holds them, on screens
# scaled by 2 and by 1.5: for the pencil (Draw curve), the cross-hair (Draw
# line), the eye-dropper (Pick colour) and the lens cursor over the lens's
# middle, cursor_probe reads the picture and hot spot through XFixes and
# checks that the picture is drawn at the screen's device pixels and that
# the hot spot lies on the pen's tip or the picture's middle.
set -eu
program=$1
probe=$2

if [ -z "${SMOKE_INSIDE_X:-}" ]; then
    SMOKE_INSIDE_X=1 exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
fi

unset QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
# Settings and the edit journal of these runs alone.
export XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data"
failed=0

# check SCALE SIDE AIM WHAT: the cursor shown now.
check() {
    if "$probe" "$3" "$2" "$work/cursor.pam"; then
        echo "cursors: $4 at scale $1 aims right"
    else
        echo "cursors: $4 at scale $1 is wrong"
        failed=1
    fi
}

for scale in 2 1.5; do
    side=$(awk -v s="$scale" 'BEGIN { v = 32 * s; print (v == int(v)) ? v : int(v) + 1 }')
    QT_SCALE_FACTOR=$scale "$program" >"$work/out" 2>"$work/log" &
    pid=$!
    wid=""
    for _ in $(seq 1 300); do
        wid=$(xdotool search --onlyvisible --name "Quorvel Layers Demo" 2>/dev/null | head -n 1 || true)
        [ -n "$wid" ] && break
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "cursors: the program ended before showing its window"; cat "$work/log"; exit 1
        fi
        sleep 0.2
    done
    [ -n "$wid" ] || { echo "cursors: no window appeared"; exit 1; }
    sleep 1.5
    # No window manager runs here: give the window the focus and type through XTEST.
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    # The lens starts in the middle of the picture: its cursor aims with its middle.
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
    sleep 0.5
    check "$scale" "$side" centre "the lens cursor"

    # A tool from the Tools menu, by the keys: Alt, to Tools, open it (on
    # Activate lens), down to the tool.
    for tool in "1 tip pencil" "2 centre cross-hair" "4 tip eye-dropper"; do
        set -- $tool
        xdotool key alt
        sleep 0.3
        xdotool key Right
        sleep 0.3
        xdotool key Down
        sleep 0.3
        for _ in $(seq 1 "$1"); do
            xdotool key Down
            sleep 0.1
        done
        xdotool key Return
        sleep 0.3
        # Over the picture, away from the lens.
        xdotool mousemove $((X + WIDTH / 4)) $((Y + HEIGHT / 2 + 37))
        sleep 0.5
        check "$scale" "$side" "$2" "the $3"
    done

    xdotool key ctrl+q
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "cursors: Ctrl+Q did not quit the program"; exit 1
    fi
    wait "$pid" || { echo "cursors: the program failed"; cat "$work/log"; exit 1; }
    pid=""
done
exit "$failed"
