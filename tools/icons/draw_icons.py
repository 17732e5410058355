#!/usr/bin/env python3
"""Draws the Pelsor app icon and writes every icon file the desktop host ships.

The icon is a rounded square with a teal-to-indigo gradient carrying a bold white
"P" whose stem ends in a bookmark notch. Shapes are described as signed distance
functions in unit coordinates (0..1 across the rounded square, y pointing down),
then rasterised with 4x4 supersampling wherever a pixel is close to an edge.

Run from the repository root:  python3 tools/icons/draw_icons.py
Only the standard library is used and the output is byte-for-byte reproducible.
"""

import functools
import math
import os
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GRID = 4  # supersampling grid per pixel (GRID x GRID samples)
GAMMA = 2.2  # samples are averaged in (approximately) linear light

# Palette (sRGB, 0..1).
TEAL = (0.05, 0.66, 0.64)
INDIGO = (0.20, 0.17, 0.55)
PAPER = (1.0, 1.0, 1.0)
SHADOW = (0.03, 0.04, 0.16)

CORNER_RADIUS = 0.225

# The "P" in unit coordinates: a stem ending in a bookmark notch, and a D-shaped bowl.
STEM_LEFT, STEM_WIDTH = 0.31, 0.16
TOP, FOOT = 0.20, 0.82
NOTCH_DEPTH = 0.085
BOWL_BOTTOM = 0.615
BOWL_RIGHT = 0.7225
BOWL_STROKE = 0.135

# --- signed distance primitives (negative inside) ------------------------------------

def sd_box(x, y, x0, y0, x1, y1):
    dx = max(x0 - x, x - x1)
    dy = max(y0 - y, y - y1)
    outside = math.hypot(max(dx, 0.0), max(dy, 0.0))
    return outside + min(max(dx, dy), 0.0)


def sd_round_box(x, y, x0, y0, x1, y1, r):
    return sd_box(x, y, x0 + r, y0 + r, x1 - r, y1 - r) - r


def sd_disk(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def sd_half_plane(x, y, ax, ay, bx, by):
    """Signed distance to the line through a and b; swapping a and b flips the sign."""
    nx, ny = ay - by, bx - ax
    length = math.hypot(nx, ny)
    return ((x - ax) * nx + (y - ay) * ny) / length


# --- the scene -----------------------------------------------------------------------

class Letter:
    """The "P", with its edges snapped to whole pixels so that small sizes stay crisp."""

    def __init__(self, span):
        def snap(u):
            return round(u * span) / span

        def snap_width(u):
            return max(1, round(u * span)) / span

        stem_px = max(1, round(STEM_WIDTH * span))
        self.x0 = snap(STEM_LEFT)
        self.x1 = self.x0 + stem_px / span
        self.top, self.foot = snap(TOP), snap(FOOT)
        # A stem under three pixels wide has no room for a notch that reads as one.
        self.notch = snap_width(NOTCH_DEPTH) if stem_px >= 3 else 0.0
        bottom = snap(BOWL_BOTTOM)
        self.cy = (self.top + bottom) / 2
        self.radius = (bottom - self.top) / 2
        self.cx = snap(BOWL_RIGHT) - self.radius  # centre of the bowl's round end
        self.inner_r = self.radius - snap_width(BOWL_STROKE)

    def sd(self, x, y):
        stem = sd_box(x, y, self.x0, self.top, self.x1, self.foot)
        mid = (self.x0 + self.x1) / 2
        apex = self.foot - self.notch
        # The notch is the wedge below both edges of an inverted V.
        notch = max(sd_half_plane(x, y, mid, apex, self.x0, self.foot),
                    sd_half_plane(x, y, self.x1, self.foot, mid, apex))
        stem = max(stem, -notch)

        # Only the right half of each round end counts, so nothing pokes out past the stem.
        def d_shape(x0, r):
            return min(sd_box(x, y, x0, self.cy - r, self.cx, self.cy + r),
                       max(sd_disk(x, y, self.cx, self.cy, r), self.cx - x))

        # The counter starts a little inside the stem so no seam is left where they meet.
        bowl = max(d_shape(self.x0, self.radius), -d_shape(self.x1 - 0.01, self.inner_r))
        return min(stem, bowl)


def mix(a, b, t):
    return tuple(p + (q - p) * t for p, q in zip(a, b))


def smoothstep(e0, e1, v):
    t = min(max((v - e0) / (e1 - e0), 0.0), 1.0)
    return t * t * (3 - 2 * t)


def shade(letter, x, y):
    """Returns (rgb, alpha, distance to the nearest hard edge) at unit point (x, y)."""
    tile = sd_round_box(x, y, 0.0, 0.0, 1.0, 1.0, CORNER_RADIUS)
    if tile > 0:
        return (0.0, 0.0, 0.0), 0.0, tile

    # Diagonal gradient, with a soft light from the top-left corner.
    t = smoothstep(-0.1, 1.1, 0.35 * x + 0.65 * y)
    rgb = mix(TEAL, INDIGO, t)
    glow = 0.10 * max(0.0, 1.0 - math.hypot(x - 0.2, y - 0.1) / 0.8)
    rgb = mix(rgb, (1.0, 1.0, 1.0), glow)

    # Soft drop shadow below the letter.
    shadow = letter.sd(x - 0.012, y - 0.03)
    rgb = mix(rgb, SHADOW, 0.30 * (1.0 - smoothstep(-0.02, 0.06, shadow)))

    inside = letter.sd(x, y)
    if inside < 0:
        # Paper white with a faint cool tint towards the foot.
        rgb = mix(PAPER, (0.90, 0.94, 0.98), smoothstep(0.2, 0.9, y) * 0.6)
    return rgb, 1.0, min(-tile, abs(inside))


# --- rasteriser ----------------------------------------------------------------------

def render(size):
    """Returns the icon at size x size as rows of RGBA bytes (straight alpha)."""
    margin = round(size / 16)
    span = size - 2 * margin
    pixel = 1.0 / span  # one pixel in unit coordinates
    letter = Letter(span)
    offsets = [(i + 0.5) / GRID for i in range(GRID)]
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            ux = (px + 0.5 - margin) * pixel
            uy = (py + 0.5 - margin) * pixel
            rgb, alpha, edge = shade(letter, ux, uy)
            # Samples lie within 0.53 px of the centre; if no edge is nearer, one will do.
            if edge > 0.75 * pixel:
                samples = [(rgb, alpha)]
            else:
                samples = [shade(letter, (px + ox - margin) * pixel, (py + oy - margin) * pixel)[:2]
                           for oy in offsets for ox in offsets]
            # Average coverage-weighted colour in linear light, then un-premultiply.
            a = sum(s[1] for s in samples) / len(samples)
            if a <= 0:
                row += b"\0\0\0\0"
                continue
            out = [(sum(s[0][k] ** GAMMA * s[1] for s in samples) / len(samples) / a) ** (1 / GAMMA)
                   for k in range(3)]
            row += bytes(min(255, int(v * 255 + 0.5)) for v in out + [a])
        rows.append(bytes(row))
    return rows


# --- file formats --------------------------------------------------------------------

def png_bytes(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    # Filter type 0 on every row: flat regions compress well enough as they are.
    raw = b"".join(b"\0" + r for r in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico_bytes(images):
    """images: list of (size, png). Each entry embeds the PNG as-is."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size  # 0 means 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def icns_bytes(entries):
    """entries: list of (four-char type, png)."""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


@functools.lru_cache(maxsize=None)
def png(size):
    return png_bytes(render(size))


def main():
    outputs = {
        "32x32.png": png(32),
        "128x128.png": png(128),
        "128x128@2x.png": png(256),
        "icon.ico": ico_bytes([(s, png(s)) for s in (16, 24, 32, 48, 64, 256)]),
        "icon.icns": icns_bytes([(b"icp4", png(16)), (b"icp5", png(32)), (b"icp6", png(64)),
                                 (b"ic07", png(128)), (b"ic08", png(256)), (b"ic09", png(512))]),
    }
    os.makedirs(os.path.join(ROOT, "icons"), exist_ok=True)
    for name, data in outputs.items():
        with open(os.path.join(ROOT, "icons", name), "wb") as f:
            f.write(data)
        print(f"icons/{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
