#!/usr/bin/env bash
# Draws the launcher's emblem (a dark-gold disc with a serif "Q", transparent corners) and writes every
# icon file next to this script: icon.png (256x256 RGBA, the executable's and the window's icon), the
# packaging sizes 32x32.png, 128x128.png, 128x128@2x.png, icon.ico (the 256 PNG) and
# icon.icns. Needs ImageMagick and python3. Run it again after changing the drawing and commit the outputs.
set -euo pipefail
cd "$(dirname "$0")"
convert_bin=${CONVERT:-convert}

# Drawn at 1024 and scaled down, so the edges are smooth at every size.
"$convert_bin" -size 1024x1024 xc:none \
  -fill '#3a2a0c' -draw 'circle 512,512 512,16' \
  -fill '#b8892e' -draw 'circle 512,512 512,56' \
  -fill '#5c4214' -draw 'circle 512,512 512,96' \
  -fill '#d9b35a' -draw 'circle 512,512 512,112' \
  -fill '#4a3410' -draw 'circle 512,512 512,128' \
  -font DejaVu-Serif-Bold -pointsize 620 -fill '#e8c772' -stroke '#2a1e08' -strokewidth 10 \
  -gravity center -annotate +0+10 'Q' \
  -define png:exclude-chunks=date,time PNG32:tmp-master.png
"$convert_bin" tmp-master.png -resize 256x256 -define png:color-type=6 -define png:bit-depth=8 -define png:exclude-chunks=date,time PNG32:icon.png
"$convert_bin" tmp-master.png -resize 512x512 -define png:exclude-chunks=date,time PNG32:tmp-512.png

for size in 32 128 256; do
  "$convert_bin" icon.png -resize "${size}x${size}" -define png:color-type=6 -define png:exclude-chunks=date,time PNG32:"tmp-${size}.png"
done
mv tmp-32.png 32x32.png
mv tmp-128.png 128x128.png
mv tmp-256.png 128x128@2x.png

# ICO: one member, icon.png itself (width and height stored as 0); it is also the executable's icon
# resource, whose group holds exactly this one 256x256 image.
# ICNS: the 'icns' header and one PNG entry each: ic07 (128), ic08 (256), ic09 (512).
python3 - <<'PY'
import struct

def png_size(data):
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    return struct.unpack('>II', data[16:24])

members = [open('icon.png', 'rb').read()]
header = struct.pack('<HHH', 0, 1, len(members))
offset = 6 + 16 * len(members)
directory = b''
for data in members:
    w, h = png_size(data)
    directory += struct.pack('<BBBBHHII', w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open('icon.ico', 'wb') as out:
    out.write(header + directory + b''.join(members))

entries = [(kind, open(name, 'rb').read())
           for kind, name in ((b'ic07', '128x128.png'), (b'ic08', 'icon.png'), (b'ic09', 'tmp-512.png'))]
body = b''.join(kind + struct.pack('>I', 8 + len(data)) + data for kind, data in entries)
with open('icon.icns', 'wb') as out:
    out.write(b'icns' + struct.pack('>I', 8 + len(body)) + body)
PY
rm -f tmp-master.png tmp-512.png
