#!/bin/sh
# Draws the demo scenario's pictures with ImageMagick (package imagemagick): three news backgrounds and the
# login background, each a colour gradient with a soft glow and no text (the page writes its own titles over
# them). The results are committed; run again only to change them.
set -eu
cd "$(dirname "$0")"
draw() {  # file, size, top colour, bottom colour, glow colour, glow centre
  convert -size "$2" "gradient:$3-$4" \
    \( -size "$2" xc:none -fill "$5" -draw "circle $6 $(echo "$6" | awk -F, '{print $1+260","$2}')" -blur 0x120 \) \
    -compose screen -composite -strip -quality 80 "$1"
}
draw news/1.jpg 1280x720 '#2B3A67' '#0A0A0C' '#8a4b1c' 900,300
draw news/2.jpg 1280x720 '#5B2333' '#0A0A0C' '#3b4f8a' 950,260
draw news/3.jpg 1280x720 '#1F4E45' '#0A0A0C' '#6c7a2a' 880,340
draw images/login-background.jpg 1390x816 '#23233A' '#0A0A0C' '#3a2a5a' 695,300
