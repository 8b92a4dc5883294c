#!/bin/sh
# Draws the demo scenario's pictures with ImageMagick (package imagemagick): three news backgrounds and the
# login background. The results are committed; run again only to change them.
set -eu
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
draw() {  # file, size, top colour, bottom colour, text
  convert -size "$2" "gradient:$3-$4" -font "$font" -fill '#E4E4F0' -gravity center -pointsize 72 \
    -annotate +0+0 "$5" -strip -quality 70 "$1"
}
draw news/1.jpg 1280x720 '#2B3A67' '#0A0A0C' 'Season of Embers'
draw news/2.jpg 1280x720 '#5B2333' '#0A0A0C' 'Velmorra Tournament'
draw news/3.jpg 1280x720 '#1F4E45' '#0A0A0C' 'Patch 1.2.0'
draw images/login-background.jpg 1390x816 '#23233A' '#0A0A0C' 'Quorvel'
