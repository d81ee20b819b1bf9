#!/bin/sh
# Draws the program's icon: a crescent over a parcel on a night-blue ground.
# One 32x32 picture without transparency; varnel.ico holds it as a single
# 24-bit image (the Windows build embeds it as MAINICON), varnel.png is the
# same picture for Qt. varnel.svg draws it again on the same grid, for the
# Linux icon theme at every size (res/CMakeLists.txt renders those PNGs);
# change both together.
# Run from res/ with ImageMagick 6: sh make_icon.sh
set -e
convert -size 32x32 xc:'#1d3557' \
  -fill '#f4d35e' -draw 'circle 11,11 11,2' \
  -fill '#1d3557' -draw 'circle 15,8 15,0' \
  -fill '#c8813a' -draw 'rectangle 13,17 29,29' \
  -fill '#8d5524' -draw 'rectangle 13,17 29,20' \
  -fill '#f1e3c8' -draw 'rectangle 20,17 22,29' \
  -alpha off -type TrueColor -depth 8 PNG24:varnel.png
# ImageMagick writes icons with 32 bits per pixel, so the icon file is put
# together here: header, one directory entry, a 24-bit bottom-up bitmap and
# an all-opaque mask.
convert varnel.png -flip -depth 8 bgr:- | python3 -c '
import struct, sys
xor = sys.stdin.buffer.read()
assert len(xor) == 32 * 32 * 3
mask = bytes(32 * 4)
bmp = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 24, 0, len(xor) + len(mask), 0, 0, 0, 0) + xor + mask
sys.stdout.buffer.write(struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 24, len(bmp), 22) + bmp)
' > varnel.ico
