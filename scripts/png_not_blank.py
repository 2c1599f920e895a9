#!/usr/bin/env python3
"""Says whether a PNG screenshot shows something: counts dark pixels.

Usage: png_not_blank.py FILE [MIN_DARK_PIXELS]. Exit 0 when at least
MIN_DARK_PIXELS (default 500) pixels are dark, 1 otherwise. Reads 8-bit RGB
or RGBA PNGs, as headless Chromium writes them.
"""
import struct
import sys
import zlib


def pixels(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG file')
    pos, idat = 8, b''
    width = height = channels = None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IHDR':
            width, height, depth, color = struct.unpack('>IIBB', body[:10])
            if depth != 8 or color not in (2, 6):
                raise ValueError('only 8-bit RGB or RGBA PNGs are read')
            channels = 3 if color == 2 else 4
        elif kind == b'IDAT':
            idat += body
        elif kind == b'IEND':
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    prev = bytearray(stride)
    rows = []
    for y in range(height):
        start = y * (stride + 1)
        ftype, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 0xFF
            elif ftype == 2:
                line[i] = (line[i] + b) & 0xFF
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(line)
        prev = line
    return width, height, channels, rows


def main():
    path = sys.argv[1]
    need = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    width, height, channels, rows = pixels(path)
    dark = 0
    for line in rows:
        for x in range(0, width * channels, channels):
            if line[x] < 100 and line[x + 1] < 100 and line[x + 2] < 100:
                dark += 1
    print('%s: %dx%d, %d dark pixels' % (path, width, height, dark))
    return 0 if dark >= need else 1


if __name__ == '__main__':
    sys.exit(main())
