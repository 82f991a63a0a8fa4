"""The Python bindings: lens values, displace and undisplace, the render,
and clear errors for bad arguments."""
import numpy as np
import pytest

import quorvel_lens as ql


@pytest.fixture
def lens():
    l = ql.Lens()
    l.position = (128.0, 96.0)
    return l


def ramp(h, w, channels=3, seed=0):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, size=(h, w, channels), dtype=np.uint8)


def test_values_start_as_the_program_and_round_trip(lens):
    fresh = ql.Lens()
    assert fresh.position == (214.0, 214.0)
    assert fresh.focus_size == (29.0, 29.0)
    assert fresh.shoulders == (100.0, 100.0, 100.0, 100.0)
    assert fresh.magnification == pytest.approx(3.0, rel=1e-5)
    assert fresh.scoop == pytest.approx(0.3)
    assert fresh.view_distance == 512.0

    lens.magnification = 5.0
    lens.focus_size = (40.0, 20.0)
    lens.shoulders = (10.0, 20.0, 30.0, 40.0)
    lens.scoop = 0.0
    lens.fold = (3.0, -2.0)
    assert lens.magnification == pytest.approx(5.0, rel=1e-5)
    assert lens.focus_size == (40.0, 20.0)
    assert lens.shoulders == (10.0, 20.0, 30.0, 40.0)
    assert lens.fold == (3.0, -2.0)
    # left, top, right, bottom around the focus
    assert lens.bounds == (128 - 20 - 10, 96 - 10 - 20, 128 + 20 + 30, 96 + 10 + 40)
    lens.shoulders = 7
    assert lens.shoulders == (7.0,) * 4


def test_displace_magnifies_the_focus_and_leaves_the_outside(lens):
    x, y = lens.position
    pts = np.array([[x, y], [x + 4, y - 2], [x + 500, y]])
    seen = lens.displace(pts)
    assert seen.shape == (3, 2) and seen.dtype == np.float64
    np.testing.assert_allclose(seen[0], (x, y), atol=1e-3)
    np.testing.assert_allclose(seen[1], (x + 12, y - 6), atol=1e-2)  # magnification 3
    np.testing.assert_array_equal(seen[2], pts[2])
    # Any real dtype is taken, and an empty set gives an empty result.
    np.testing.assert_allclose(lens.displace(pts.astype(np.float32)), seen, atol=1e-3)
    np.testing.assert_allclose(lens.displace(pts.astype(np.int32)), seen, atol=1e-3)
    assert lens.displace(np.zeros((0, 2))).shape == (0, 2)


def test_undisplace_inverts_displace_across_the_lens(lens):
    xs, ys = np.meshgrid(np.linspace(20, 236, 37), np.linspace(10, 182, 29))
    pts = np.column_stack([xs.ravel(), ys.ravel()])
    back = lens.undisplace(lens.displace(pts), tolerance=1e-4, max_iterations=50)
    assert np.abs(back - pts).max() < 0.05


def test_render_leaves_the_outside_and_shows_the_lens_layer_in_the_focus(lens):
    base = np.full((192, 256, 3), 40, np.uint8)
    layer = np.full((96, 128, 3), 200, np.uint8)  # another resolution: stretched
    out = lens.render(base, layer)
    assert out.shape == base.shape and out.dtype == np.uint8
    x0, y0, x1, y1 = lens.bounds
    assert (out[:, : int(x0) - 1] == 40).all()
    assert (out[int(y1) + 2 :, :] == 40).all()
    assert (out[96, 128] == 200).all()
    # RGBA in, RGBA out with alpha 255; the inputs are not touched.
    base4 = ramp(192, 256, 4)
    copy = base4.copy()
    out4 = lens.render(base4, None)
    assert out4.shape == (192, 256, 4) and (out4[..., 3] == 255).all()
    np.testing.assert_array_equal(base4, copy)


def test_render_agrees_with_itself_for_every_layout(lens):
    base = ramp(120, 160, 3, seed=1)
    layer = ramp(240, 320, 3, seed=2)
    out = lens.render(base, layer)
    # A non-contiguous view and a four-channel copy of the same pixels.
    wide = np.zeros((120, 320, 3), np.uint8)
    wide[:, ::2] = base
    np.testing.assert_array_equal(lens.render(wide[:, ::2], layer), out)
    rgba = np.concatenate([layer, np.zeros((240, 320, 1), np.uint8)], axis=2)
    np.testing.assert_array_equal(lens.render(base, rgba), out)
    # Rendering again gives the same frame, also into a given array.
    np.testing.assert_array_equal(lens.render(base, layer), out)
    into = np.zeros_like(base)
    assert lens.render(base, layer, out=into) is into
    np.testing.assert_array_equal(into, out)
    # A view with padded rows is written row by row.
    padded = np.zeros((120, 170, 3), np.uint8)
    lens.render(base, layer, out=padded[:, :160])
    np.testing.assert_array_equal(padded[:, :160], out)
    assert (padded[:, 160:] == 0).all()


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda l: l.displace(np.zeros((3, 3))), ValueError, r"shape \(N, 2\), got \(3, 3\)"),
        (lambda l: l.displace(np.zeros(4)), ValueError, r"shape \(N, 2\), got \(4,\)"),
        (lambda l: l.displace(np.array([["a", "b"]])), TypeError, "real numbers"),
        (lambda l: l.displace(np.zeros((2, 2), complex)), TypeError, "complex128"),
        (lambda l: l.undisplace(np.zeros((2, 3))), ValueError, r"shape \(N, 2\)"),
        (lambda l: l.undisplace(np.zeros((2, 2)), tolerance=0), ValueError, "tolerance"),
        (lambda l: l.undisplace(np.zeros((2, 2)), max_iterations=0), ValueError, "max_iterations"),
        (lambda l: l.render(np.zeros((8, 8, 3), np.float32)), TypeError, "base must have dtype uint8, got float32"),
        (lambda l: l.render(np.zeros((8, 8), np.uint8)), ValueError, r"base must have shape \(H, W, 3\)"),
        (lambda l: l.render(np.zeros((8, 8, 2), np.uint8)), ValueError, r"got \(8, 8, 2\)"),
        (lambda l: l.render(np.zeros((0, 8, 3), np.uint8)), ValueError, "base is empty"),
        (lambda l: l.render(np.zeros((8, 8, 3), np.uint8), np.zeros((8, 8, 3), np.int16)), TypeError, "lens_layer"),
        (lambda l: l.render(np.zeros((8, 8, 3), np.uint8), np.zeros((8, 0, 4), np.uint8)), ValueError, "lens_layer is empty"),
        (lambda l: l.render("picture"), TypeError, "base must have dtype uint8, got <U7"),
        (lambda l: l.render(np.zeros((8, 8, 3), np.uint8), out=np.zeros((8, 8, 4), np.uint8)), ValueError,
         r"out must have the shape of base, \(8, 8, 3\), got \(8, 8, 4\)"),
        (lambda l: l.render(np.zeros((8, 8, 3), np.uint8), out=np.zeros((8, 8, 3))), TypeError, "out must .* uint8"),
        (lambda l: l.render(np.zeros((8, 8, 3), np.uint8), out=np.zeros((8, 8, 3), np.uint8)[:, ::-1]), ValueError,
         "contiguous rows"),
        (lambda l: l.render(np.zeros((8, 8, 3), np.uint8), out=np.broadcast_to(np.zeros(3, np.uint8), (8, 8, 3))),
         ValueError, "writeable"),
        (lambda l: setattr(l, "magnification", 0.5), ValueError, "at least 1"),
        (lambda l: setattr(l, "magnification", float("nan")), ValueError, "magnification"),
        (lambda l: setattr(l, "focus_size", (0, 10)), ValueError, "focus width"),
        (lambda l: setattr(l, "shoulders", (1, 2, 3)), ValueError, "four"),
        (lambda l: setattr(l, "shoulders", -1), ValueError, "shoulder width"),
        (lambda l: setattr(l, "scoop", 1.5), ValueError, "scoop"),
        (lambda l: setattr(l, "position", (float("inf"), 0)), ValueError, "position x"),
        (lambda l: setattr(l, "threads", 0), ValueError, "threads"),
        (lambda l: setattr(l, "position", (1, 2, 3)), TypeError, ""),
    ],
)
def test_bad_arguments_raise_clear_errors(lens, call, error, message):
    with pytest.raises(error, match=message):
        call(lens)
    # The lens is still usable afterwards.
    assert lens.render(np.zeros((4, 4, 3), np.uint8)).shape == (4, 4, 3)
