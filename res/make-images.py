#!/usr/bin/env python3
"""Draws the program's pictures: res/app.ico, res/banner.bmp and res/banner-large.bmp.

The files are committed, so a build never needs Python. Run this only to change them:

    python3 res/make-images.py          # writes the three files next to this script

Standard library only (struct, zlib). Shapes are drawn as coverage functions sampled on a
sub-pixel grid, which gives smooth edges at every icon size. The output is deterministic.

app.ico    icon group: 16, 24, 32, 48, 64 and 128 px as 32-bit BGRA bitmaps with an AND mask,
           256 px as PNG. A red heart crossed by a white pulse line on a dark blue tile.
banner.bmp 289 x 32 px, 24-bit, bottom-up: a blue gradient with a faint monitor grid and a
           green pulse wave. The banner at 96 dpi (100 % display scaling).
banner-large.bmp
           the same banner drawn at twice the size (578 x 64 px), which the program scales
           down to its banner control at larger display scalings (up to 200 %), so the banner
           stays as sharp as the dialog around it.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
BANNER_WIDTH, BANNER_HEIGHT = 289, 32
BANNER_LARGE_SCALE = 2

# One heartbeat of the pulse line across the icon, in units of the icon's side.
ICON_PULSE = ((0.10, 0.56), (0.34, 0.56), (0.42, 0.36), (0.51, 0.76),
              (0.60, 0.26), (0.67, 0.56), (0.90, 0.56))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def over(dst, src_rgb, coverage):
    """Porter-Duff 'over' of a colour with the given coverage onto an RGBA pixel (floats)."""
    r, g, b, a = dst
    out_a = coverage + a * (1.0 - coverage)
    if out_a <= 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    blend = [(s * coverage + d * a * (1.0 - coverage)) / out_a
             for s, d in zip(src_rgb, (r, g, b))]
    return (blend[0], blend[1], blend[2], out_a)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def polyline_distance(px, py, points):
    return min(segment_distance(px, py, *points[i], *points[i + 1])
               for i in range(len(points) - 1))


def coverage(inside, x, y, grid):
    """Share of a pixel's sub-samples for which inside(sx, sy) holds."""
    hits = 0
    for j in range(grid):
        for i in range(grid):
            if inside(x + (i + 0.5) / grid, y + (j + 0.5) / grid):
                hits += 1
    return hits / (grid * grid)


# ---------------------------------------------------------------- icon

def icon_pixels(size):
    """Rows top to bottom of (r, g, b, a) bytes."""
    grid = 4 if size <= 64 else 3
    radius = size * 0.2
    line_half = max(0.75, size * 0.035)
    pulse = [(x * size, y * size) for x, y in ICON_PULSE]

    def in_tile(x, y):
        cx = min(max(x, radius), size - radius)
        cy = min(max(y, radius), size - radius)
        return math.hypot(x - cx, y - cy) <= radius

    def in_heart(x, y):
        # (u^2 + v^2 - 1)^3 - u^2 v^3 <= 0, scaled to the middle of the tile.
        u = (x - size * 0.5) / (size * 0.33)
        v = (size * 0.50 - y) / (size * 0.33) + 0.1
        return (u * u + v * v - 1.0) ** 3 - u * u * v ** 3 <= 0.0

    def on_pulse(x, y):
        return polyline_distance(x, y, pulse) <= line_half

    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            pixel = (0.0, 0.0, 0.0, 0.0)
            tile = coverage(in_tile, x, y, grid)
            if tile > 0.0:
                shade = y / max(1, size - 1)
                pixel = over(pixel, mix((30, 62, 150), (8, 22, 74), shade), tile)
                heart = coverage(in_heart, x, y, grid)
                if heart > 0.0:
                    pixel = over(pixel, mix((240, 70, 84), (176, 20, 44), shade), heart * tile)
                line = coverage(on_pulse, x, y, grid)
                if line > 0.0:
                    pixel = over(pixel, (255, 255, 255), line * tile)
            row.append(tuple(int(round(c)) for c in pixel[:3]) + (int(round(pixel[3] * 255)),))
        rows.append(row)
    return rows


def icon_bitmap_entry(rows):
    """A 32-bit BGRA DIB with its AND mask, as stored inside an .ico file."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(xor) + bytes(mask)


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png_bytes(rows):
    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for pixel in row:
            raw += bytes(pixel)
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + png_chunk(b"IEND", b""))


def ico_bytes(sizes):
    images = []
    for size in sizes:
        rows = icon_pixels(size)
        images.append((size, png_bytes(rows) if size >= 256 else icon_bitmap_entry(rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256 in the directory
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + b"".join(data for _, data in images)


# ---------------------------------------------------------------- banner

def banner_pulse():
    """Heartbeats along the banner, in 96-dpi pixels: a flat base with a spike every 72 px."""
    base = BANNER_HEIGHT * 0.62
    points = [(0.0, base)]
    for start in range(18, BANNER_WIDTH, 72):
        points += [(start, base), (start + 5, base - 3), (start + 10, base),
                   (start + 14, base), (start + 18, base - 17), (start + 23, base + 8),
                   (start + 27, base), (start + 36, base), (start + 43, base - 5),
                   (start + 50, base)]
    points.append((float(BANNER_WIDTH), base))
    return points


def banner_pixels(scale=1):
    """The banner drawn `scale` times its 96-dpi size: every shape and line grows with it."""
    grid = 3
    width, height = BANNER_WIDTH * scale, BANNER_HEIGHT * scale
    pulse = [(x * scale, y * scale) for x, y in banner_pulse()]

    def on_pulse(x, y):
        return polyline_distance(x, y, pulse) <= 1.0 * scale

    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            colour = mix((10, 28, 84), (36, 100, 184), x / (width - 1))
            colour = mix(colour, (4, 12, 40), 0.35 * y / (height - 1))
            if (x // scale) % 12 == 0 or (y // scale) % 8 == 4:
                colour = mix(colour, (120, 170, 230), 0.18)
            pixel = over((*colour, 1.0), (110, 255, 150), coverage(on_pulse, x, y, grid))
            row.append(tuple(int(round(c)) for c in pixel[:3]))
        rows.append(row)
    return rows


def bmp24_bytes(rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        pixels += line + bytes(stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return file_header + info + bytes(pixels)


def main():
    with open(os.path.join(HERE, "app.ico"), "wb") as f:
        f.write(ico_bytes(ICON_SIZES))
    with open(os.path.join(HERE, "banner.bmp"), "wb") as f:
        f.write(bmp24_bytes(banner_pixels()))
    with open(os.path.join(HERE, "banner-large.bmp"), "wb") as f:
        f.write(bmp24_bytes(banner_pixels(BANNER_LARGE_SCALE)))


if __name__ == "__main__":
    main()
