#!/usr/bin/python3
"""Renders a lens figure from two pictures and marks where a few points are seen.

    lens_figure.py BASE.png LENS.png OUT.png [--at X,Y] [--magnification M]

Without PIL installed, pass .npy files instead of pictures.
"""
import argparse
import sys

import numpy as np

import quorvel_lens


def read(path):
    if path.endswith(".npy"):
        return np.load(path)
    from PIL import Image
    return np.asarray(Image.open(path).convert("RGB"))


def write(path, pixels):
    if path.endswith(".npy"):
        np.save(path, pixels)
    else:
        from PIL import Image
        Image.fromarray(pixels).save(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("base")
    parser.add_argument("lens")
    parser.add_argument("out")
    parser.add_argument("--at", default=None, help="X,Y of the lens (default: the middle)")
    parser.add_argument("--magnification", type=float, default=3.0)
    args = parser.parse_args()

    base, layer = read(args.base), read(args.lens)
    lens = quorvel_lens.Lens()
    h, w = base.shape[:2]
    lens.position = tuple(map(float, args.at.split(","))) if args.at else (w / 2, h / 2)
    lens.magnification = args.magnification
    lens.focus_size = (w / 12, h / 12)
    lens.shoulders = min(w, h) / 6

    frame = lens.render(base, layer)

    # The focus corners, and where they are seen: mark them in red.
    x, y = lens.position
    fw, fh = lens.focus_size
    corners = np.array([[x - fw / 2, y - fh / 2], [x + fw / 2, y - fh / 2],
                        [x - fw / 2, y + fh / 2], [x + fw / 2, y + fh / 2]])
    seen = lens.displace(corners)
    for sx, sy in np.rint(seen).astype(int):
        frame[max(sy - 2, 0):sy + 3, max(sx - 2, 0):sx + 3] = (255, 0, 0)
    # Going back through the lens lands on the corners again.
    back = lens.undisplace(seen)
    print("focus corners", corners.tolist())
    print("seen at", np.round(seen, 2).tolist())
    print("largest round-trip error %.4f px" % np.abs(back - corners).max())

    write(args.out, frame)
    return 0


if __name__ == "__main__":
    sys.exit(main())
