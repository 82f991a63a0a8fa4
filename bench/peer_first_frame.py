#!/usr/bin/python3
"""The peers of bench_tiled_view's firstFrame, timed the same way: the
40000 x 40000 COG that bench makes (kept in the temp folder) opened and its
first 1920 x 1080 frame drawn at fit, three rounds, min / median.

  qgis  QGIS's headless sequential render of the layer at 1920 x 1080, from
        opening the layer to the finished picture (python3-qgis; skipped
        when it is missing).
  gdal  GDAL's RasterIO of the same 1080 x 1080 picture (the whole layer
        into a 1080 x 1080 RGB buffer, so GDAL reads the overview the same
        way QGIS does: the coarsest at least as fine as the picture),
        from opening the file to the pixels. Called through libgdal, as
        Python's Dataset.ReadRaster calls it.

Run bench_tiled_view once first (it makes the file):
  build/test/bench/bench_tiled_view --benchmark_filter=firstFrame
  bench/peer_first_frame.py [--rounds N] [--warmup N] [--only qgis|gdal] [FILE]
A warm-up round each, not counted, first: QGIS loads its providers on its
first open, as the view's process starts its tile workers on its first.
"""

import argparse
import ctypes
import ctypes.util
import os
import statistics
import sys
import tempfile
import time

SIDE = 40000
SCREEN = (1920, 1080)


def report(name, times, note):
    ms = [t * 1e3 for t in times]
    print(f"{name:<6} min {min(ms):7.1f} ms  median {statistics.median(ms):7.1f} ms  "
          f"runs {' '.join(f'{m:.1f}' for m in ms)}  ({note})", flush=True)


def gdal_rounds(path, rounds, warmup):
    name = ctypes.util.find_library("gdal")
    if not name:
        print("gdal   skipped: libgdal not found")
        return
    gdal = ctypes.CDLL(name)
    gdal.GDALOpen.restype = ctypes.c_void_p
    gdal.GDALOpen.argtypes = [ctypes.c_char_p, ctypes.c_int]
    gdal.GDALClose.argtypes = [ctypes.c_void_p]
    gdal.GDALGetRasterXSize.argtypes = [ctypes.c_void_p]
    gdal.GDALGetRasterYSize.argtypes = [ctypes.c_void_p]
    gdal.GDALGetRasterBand.restype = ctypes.c_void_p
    gdal.GDALGetRasterBand.argtypes = [ctypes.c_void_p, ctypes.c_int]
    gdal.GDALGetOverviewCount.argtypes = [ctypes.c_void_p]
    gdal.GDALGetOverview.restype = ctypes.c_void_p
    gdal.GDALGetOverview.argtypes = [ctypes.c_void_p, ctypes.c_int]
    gdal.GDALGetRasterBandXSize.argtypes = [ctypes.c_void_p]
    gdal.GDALDatasetRasterIO.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                         ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                         ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int]
    gdal.GDALAllRegister()
    side = SCREEN[1]
    buffer = ctypes.create_string_buffer(side * side * 3)
    times = []
    level = None
    for _ in range(warmup + rounds):
        start = time.perf_counter()
        ds = gdal.GDALOpen(path.encode(), 0)
        if not ds:
            print("gdal   skipped: cannot open", path)
            return
        w, h = gdal.GDALGetRasterXSize(ds), gdal.GDALGetRasterYSize(ds)
        # Pixel-interleaved RGB, as Dataset.ReadRaster(buf_xsize, buf_ysize) gives.
        err = gdal.GDALDatasetRasterIO(ds, 0, 0, 0, w, h, buffer, side, side, 1, 3, None, 3, 3 * side, 1)
        gdal.GDALClose(ds)
        times.append(time.perf_counter() - start)
        if err != 0:
            print("gdal   failed: RasterIO error", err)
            return
        if level is None:
            # The overview GDAL's rule takes: the coarsest no coarser than the buffer.
            ds = gdal.GDALOpen(path.encode(), 0)
            band = gdal.GDALGetRasterBand(ds, 1)
            sizes = [gdal.GDALGetRasterBandXSize(gdal.GDALGetOverview(band, i))
                     for i in range(gdal.GDALGetOverviewCount(band))]
            gdal.GDALClose(ds)
            fine = [s for s in sizes if s >= side]
            level = min(fine) if fine else w
    report("gdal", times[warmup:], f"{side}x{side} RGB from the {level}-px level")


def qgis_rounds(path, rounds, warmup):
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    # The file has no georeference: QGIS's provider says so on every open.
    os.environ.setdefault("CPL_LOG", os.devnull)
    try:
        from qgis.core import (QgsApplication, QgsMapRendererSequentialJob, QgsMapSettings, QgsRasterLayer)
        from qgis.PyQt.QtCore import QSize
    except ImportError as e:
        print(f"qgis   skipped: python3-qgis is not installed ({e})")
        return
    app = QgsApplication([], False)
    app.initQgis()
    times = []
    try:
        for _ in range(warmup + rounds):
            start = time.perf_counter()
            layer = QgsRasterLayer(path, "cog")
            if not layer.isValid():
                print("qgis   skipped: cannot open", path)
                return
            settings = QgsMapSettings()
            settings.setLayers([layer])
            settings.setDestinationCrs(layer.crs())
            settings.setOutputSize(QSize(*SCREEN))
            settings.setExtent(layer.extent())
            job = QgsMapRendererSequentialJob(settings)
            job.start()
            job.waitForFinished()
            image = job.renderedImage()
            times.append(time.perf_counter() - start)
            if image.width() != SCREEN[0]:
                print("qgis   failed: picture of", image.width(), "x", image.height())
                return
            del job, layer
        from qgis.core import Qgis
        report("qgis", times[warmup:], f"{SCREEN[0]}x{SCREEN[1]} sequential render, QGIS {Qgis.version()}")
    finally:
        app.exitQgis()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("file", nargs="?", default=os.path.join(tempfile.gettempdir(), "bench_cog_40000.tif"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--only", choices=["qgis", "gdal"])
    args = parser.parse_args()
    if not os.path.isfile(args.file):
        print(f"skipped: {args.file} is missing; bench_tiled_view --benchmark_filter=firstFrame makes it")
        return 0
    if args.only in (None, "gdal"):
        gdal_rounds(args.file, args.rounds, args.warmup)
    if args.only in (None, "qgis"):
        qgis_rounds(args.file, args.rounds, args.warmup)
    return 0


if __name__ == "__main__":
    sys.exit(main())
