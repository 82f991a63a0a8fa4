#!/bin/sh
# The tiled save beside GDAL's own copy of the same file, in the same minutes.
#
#   bench/peer_tiled_save.sh [BUILD_DIR] [RUNS]
#
# Each round runs, one after the other: the program's save of the 20000 x
# 20000 layer of bench_tiled_saving ("tiledSave"), GDAL's CreateCopy of the
# same file in the same process with every core ("gdalCopy/allCores"), and
# gdal_translate on that file with the saver's creation options and
# GDAL_NUM_THREADS=ALL_CPUS, each output synced. The layer is made once in
# a kept folder (TILED_SAVE_DIR, default /tmp/quorvel-tiled-save). At the end
# the minimum and median of every figure are printed, and the save's median
# against gdal_translate's. BEFORE_BENCH names another build's
# bench_tiled_saving, whose save runs in each round too ("tiledSaveBefore").
set -eu
build=${1:-build/test}
runs=${2:-3}
bench="$build/bench/bench_tiled_saving"
dir=${TILED_SAVE_DIR:-/tmp/quorvel-tiled-save}
mkdir -p "$dir"
export TILED_SAVE_DIR="$dir"
export QT_QPA_PLATFORM=offscreen
out="$dir/peer-$(date +%s).txt"
: >"$out"

# The saver's options for an RGB Deflate original of 256-pixel tiles.
options="-co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 -co COMPRESS=DEFLATE -co BIGTIFF=IF_SAFER \
-co INTERLEAVE=PIXEL -co PHOTOMETRIC=RGB -co COPY_SRC_OVERVIEWS=YES -co NUM_THREADS=ALL_CPUS"

ms() { date +%s%N | cut -c1-13; }

i=1
while [ "$i" -le "$runs" ]; do
    if [ -n "${BEFORE_BENCH:-}" ]; then
        "$BEFORE_BENCH" --benchmark_filter='tiledSave' --benchmark_format=csv 2>/dev/null |
            awk -F, -v r="$i" '/^"tiledSave/ { print r, "tiledSaveBefore", $3 }' >>"$out"
    fi
    "$bench" --benchmark_filter='tiledSave|gdalCopy' --benchmark_format=csv 2>/dev/null |
        awk -F, -v r="$i" '/^"(tiledSave|gdalCopy)/ { gsub(/"/, "", $1); sub(/\/.*/, "", $1); print r, $1, $3 }' >>"$out"
    rm -f "$dir/translated.tif"
    start=$(ms)
    GDAL_NUM_THREADS=ALL_CPUS gdal_translate -q $options "$dir/original.tif" "$dir/translated.tif"
    sync -d "$dir/translated.tif" 2>/dev/null || sync
    end=$(ms)
    echo "$i gdal_translate $((end - start))" >>"$out"
    i=$((i + 1))
done

echo "round figure ms" && cat "$out"
echo
awk '{ v[$2] = v[$2] " " $3 }
     END { for (k in v) print k, v[k] }' "$out" | while read -r name values; do
    set -- $(printf '%s\n' $values | sort -n)
    n=$#
    min=$1
    eval "median=\${$(((n + 1) / 2))}"
    echo "$name: min $min ms, median $median ms over $n"
    echo "$name $median" >>"$out.medians"
done
awk '{ m[$1] = $2 } END { if (m["gdal_translate"] > 0)
     printf "tiledSave / gdal_translate (medians): %.2f\n", m["tiledSave"] / m["gdal_translate"] }' "$out.medians"
rm -f "$out.medians"
