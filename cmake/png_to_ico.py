#!/usr/bin/env python3
"""Wraps a PNG picture in an icon file (one image, stored as PNG): png_to_ico.py IN.png OUT.ico"""
import struct
import sys

png = open(sys.argv[1], "rb").read()
if png[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("not a PNG file: " + sys.argv[1])
width, height = struct.unpack(">II", png[16:24])
entry = struct.pack("<BBBBHHII", width if width < 256 else 0, height if height < 256 else 0,
                    0, 0, 1, 32, len(png), 6 + 16)
data = struct.pack("<HHH", 0, 1, 1) + entry + png
with open(sys.argv[2] + ".tmp", "wb") as f:
    f.write(data)
import os
os.replace(sys.argv[2] + ".tmp", sys.argv[2])
