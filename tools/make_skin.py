#!/usr/bin/python3
"""Draws Telvana's default skin: Skinz/default/{Bitmaps,Icons,OsdIcons} and skin.ini.

Every picture is our own, drawn here from shapes, so the skin needs nothing
but this script (no image library). Pictures are 24-bit bottom-up BMP files,
the format the OSD and the control panel read.

Transparency: a picture drawn with its transparency flag loses every pixel of
the colour of its first stored pixel (the bottom-left one). Every picture here
keeps CLEAR (magenta) in that corner and wherever the video is meant to show
through: around the round icons, beside the menu panels and in the "video
window" that the menu backgrounds leave open on the right.

Usage: make_skin.py OUTPUT_FOLDER   (writes OUTPUT_FOLDER/Skinz/default)
"""

import os
import struct
import sys

CLEAR = (255, 0, 255)
PANEL = (0x21, 0x31, 0x41)        # the OSD's built-in background (BG_COLOR)
PANEL_LIGHT = (0x42, 0x62, 0x82)
FRAME = (0xE0, 0xE8, 0xF0)
WHITE = (255, 255, 255)
GREY = (0x70, 0x78, 0x80)
RED = (0xD0, 0x20, 0x20)
GREEN = (0x20, 0xB0, 0x30)
YELLOW = (0xE8, 0xC8, 0x10)
BLUE = (0x20, 0x50, 0xD8)


class Picture:
    """An RGB picture with the few shapes the skin needs; (0, 0) is top left."""

    def __init__(self, width, height, fill=CLEAR):
        self.width, self.height = width, height
        self.rows = [bytearray(bytes(fill[::-1]) * width) for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.rows[y][3 * x:3 * x + 3] = bytes(colour[::-1])

    def rect(self, x0, y0, x1, y1, colour):
        x0, x1 = max(0, x0), min(self.width, x1)
        line = bytes(colour[::-1]) * max(0, x1 - x0)
        for y in range(max(0, y0), min(self.height, y1)):
            self.rows[y][3 * x0:3 * x1] = line

    def gradient(self, x0, y0, x1, y1, top, bottom, radius=0, round_top=True, round_bottom=True):
        """A vertical gradient from `top` to `bottom`, corners rounded by `radius`."""
        height = max(1, y1 - y0 - 1)
        for y in range(y0, y1):
            t = (y - y0) / height
            colour = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
            dy = max(y0 + radius - y if round_top else 0, y - (y1 - 1 - radius) if round_bottom else 0, 0)
            inset = radius - int((radius * radius - dy * dy) ** 0.5) if radius and dy else 0
            self.rect(x0 + inset, y, x1 - inset, y + 1, colour)

    def frame(self, x0, y0, x1, y1, colour, thickness=1):
        self.rect(x0, y0, x1, y0 + thickness, colour)
        self.rect(x0, y1 - thickness, x1, y1, colour)
        self.rect(x0, y0, x0 + thickness, y1, colour)
        self.rect(x1 - thickness, y0, x1, y1, colour)

    def disc(self, cx, cy, r, colour, half=None):
        """A filled circle; half "lower" or "upper" keeps only that half."""
        for y in range(int(cy - r), int(cy + r) + 1):
            for x in range(int(cx - r), int(cx + r) + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
                    continue
                if half == "lower" and y < cy or half == "upper" and y > cy:
                    continue
                self.put(x, y, colour)

    def ball(self, cx, cy, r, colour):
        """A lit ball: the colour with a light spot up left."""
        self.disc(cx, cy, r, tuple(c // 2 for c in colour))
        self.disc(cx - r * 0.08, cy - r * 0.08, r * 0.88, colour)
        self.disc(cx - r * 0.35, cy - r * 0.35, r * 0.25, tuple(min(255, c + 110) for c in colour))

    def triangle(self, points, colour):
        (ax, ay), (bx, by), (cx, cy) = points
        for y in range(int(min(ay, by, cy)), int(max(ay, by, cy)) + 1):
            for x in range(int(min(ax, bx, cx)), int(max(ax, bx, cx)) + 1):
                d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by)
                d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy)
                d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay)
                negative = d1 < 0 or d2 < 0 or d3 < 0
                positive = d1 > 0 or d2 > 0 or d3 > 0
                if not (negative and positive):
                    self.put(x, y, colour)

    def line(self, x0, y0, x1, y1, colour, width=2):
        steps = int(max(abs(x1 - x0), abs(y1 - y0))) or 1
        for i in range(steps + 1):
            x = x0 + (x1 - x0) * i / steps
            y = y0 + (y1 - y0) * i / steps
            self.rect(int(x - width / 2), int(y - width / 2), int(x + width / 2) + 1, int(y + width / 2) + 1, colour)

    def text(self, x, y, text, colour, scale=2):
        for char in text:
            glyph = FONT.get(char.upper(), FONT["?"])
            for row, bits in enumerate(glyph):
                for column in range(3):
                    if bits & (4 >> column):
                        self.rect(x + column * scale, y + row * scale, x + (column + 1) * scale,
                                  y + (row + 1) * scale, colour)
            x += 4 * scale

    def save(self, path):
        stride = (3 * self.width + 3) & ~3
        padding = bytes(stride - 3 * self.width)
        pixels = b"".join(bytes(row) + padding for row in reversed(self.rows))
        header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
        with open(path, "wb") as file:
            file.write(header + info + pixels)


# A 3 x 5 font, one row a number (bit 4 left), for the labels on icons.
FONT = {
    "0": (7, 5, 5, 5, 7), "1": (2, 6, 2, 2, 7), "2": (7, 1, 7, 4, 7), "3": (7, 1, 3, 1, 7),
    "4": (5, 5, 7, 1, 1), "6": (7, 4, 7, 5, 7), "9": (7, 5, 7, 1, 7), ":": (0, 2, 0, 2, 0),
    "A": (2, 5, 7, 5, 5), "B": (6, 5, 6, 5, 6), "D": (6, 5, 5, 5, 6), "E": (7, 4, 6, 4, 7),
    "I": (7, 2, 2, 2, 7), "L": (4, 4, 4, 4, 7), "M": (5, 7, 7, 5, 5), "O": (7, 5, 5, 5, 7),
    "R": (6, 5, 6, 5, 5), "S": (7, 4, 7, 1, 7), "T": (7, 2, 2, 2, 2), "W": (5, 5, 7, 7, 5),
    "Y": (5, 5, 2, 2, 2), "Z": (7, 1, 2, 4, 7), "X": (5, 5, 2, 5, 5), "+": (0, 2, 7, 2, 0),
    "-": (0, 0, 7, 0, 0), " ": (0, 0, 0, 0, 0), "?": (7, 1, 2, 0, 2),
}

OSD_WIDTH, OSD_HEIGHT = 360, 288


def menu_background(title_colour):
    """A full-screen menu: title band, list panel on the left, the video window
    on the right and the colour-button band at the bottom, joined without
    gaps (a sliver of video between them would look like a fault); the rest
    shows video."""
    p = Picture(OSD_WIDTH, OSD_HEIGHT)
    p.gradient(6, 4, OSD_WIDTH - 6, 24, title_colour, PANEL, radius=6, round_bottom=False)
    p.gradient(6, 24, 226, 252, PANEL_LIGHT, PANEL)
    p.frame(232, 30, OSD_WIDTH - 6, 160, FRAME, 2)
    p.gradient(6, 252, OSD_WIDTH - 6, OSD_HEIGHT - 4, PANEL, PANEL_LIGHT, radius=6, round_top=False)
    return p


def bar_background(height):
    """An information bar over the lower part of the picture."""
    p = Picture(OSD_WIDTH, height)
    p.gradient(4, 2, OSD_WIDTH - 4, height - 2, PANEL_LIGHT, PANEL, radius=min(10, height // 3))
    p.rect(10, 3, OSD_WIDTH - 10, 4, FRAME)
    return p


def icon(width=32, height=32):
    return Picture(width, height)


def speaker(p, colour, crossed):
    p.rect(6, 12, 12, 20, colour)
    p.triangle(((11, 16), (20, 6), (20, 26)), colour)
    if crossed:
        p.line(4, 4, 28, 28, RED, 3)
    else:
        p.line(23, 11, 25, 16, colour, 2)
        p.line(25, 16, 23, 21, colour, 2)


def draw_timeshift(p, colour):
    p.disc(16, 16, 12, colour)
    p.disc(16, 16, 9, PANEL)
    p.rect(15, 9, 18, 17, colour)
    p.rect(15, 15, 23, 18, colour)


def draw_key(p, colour):
    p.disc(11, 16, 7, colour)
    p.disc(11, 16, 3, CLEAR)
    p.rect(17, 15, 29, 18, colour)
    p.rect(24, 18, 27, 23, colour)


def draw_stereo(p, colour):
    for x in (16, 32):
        p.disc(x, 16, 10, colour)
    for x in (16, 32):
        p.disc(x, 16, 6, PANEL)


def status_icons():
    """The TV information's icons: "_1" when the state is on, "_0" when off."""
    pictures = {}
    for state, colour in (("1", WHITE), ("0", GREY)):
        on = state == "1"
        drawings = {
            "mute": (32, lambda p: speaker(p, colour, crossed=on)),
            "timeshift": (32, lambda p: draw_timeshift(p, colour)),
            "record": (32, lambda p: p.disc(16, 16, 11, RED if on else GREY)),
            "key": (32, lambda p: draw_key(p, colour)),
            "stereo": (48, lambda p: draw_stereo(p, colour)),
        }
        for name, (width, draw) in drawings.items():
            p = icon(width, 32)
            draw(p)
            pictures[f"{name}_{state}"] = p
    for name, label in (("fmt43_1", "4:3"), ("fmt169_1", "16:9"), ("fmtwide_1", "WIDE"), ("fmtzoom_1", "ZOOM"),
                        ("Dolby_1", "DD")):
        p = icon(48, 32)
        p.frame(2, 4, 46, 28, WHITE, 2)
        p.text(24 - len(label) * 4 + 1, 11, label, WHITE)
        pictures[name] = p
    p = icon()
    speaker(p, WHITE, crossed=True)
    pictures["speaker_0"] = p
    return pictures


def play_speed_icons():
    pictures = {}

    def arrows(count, backwards, colour=WHITE):
        p = icon(48, 32)
        for i in range(count):
            x = 8 + i * 14
            if backwards:
                p.triangle(((x + 14, 6), (x + 14, 26), (x, 16)), colour)
            else:
                p.triangle(((x, 6), (x, 26), (x + 14, 16)), colour)
        return p

    pictures["playspeed_normal"] = arrows(1, False)
    pictures["playspeed_normal_back"] = arrows(1, True)
    pictures["playspeed_+1"] = arrows(2, False)
    pictures["playspeed_+2"] = arrows(3, False)
    pictures["playspeed_-1"] = arrows(2, True)
    pictures["playspeed_-2"] = arrows(3, True)
    p = arrows(1, False, GREY)
    p.text(28, 11, "S", WHITE)
    pictures["playspeed_slowmotion"] = p
    p = icon(48, 32)
    p.rect(15, 6, 21, 26, WHITE)
    p.rect(27, 6, 33, 26, WHITE)
    pictures["playspeed_pause"] = p
    return pictures


def osd_icons():
    pictures = {
        "OsdMainBg": menu_background(BLUE),
        "OsdTvBg": menu_background(BLUE),
        "OsdRadioBg": menu_background(GREEN),
        "OsdMovieBg": menu_background(RED),
        "OsdTimerBg": menu_background(YELLOW),
        "OsdTimerProgBg": menu_background(YELLOW),
        "OsdEpgBg": menu_background(PANEL_LIGHT),
        "OsdEpgDetailedBg": menu_background(PANEL_LIGHT),
        "OsdLangSelectBg": menu_background(GREY),
        "OsdTvInfoBg": bar_background(94),
        "OsdReplayBg": bar_background(47),
    }
    for name, colour in (("red", RED), ("green", GREEN), ("yellow", YELLOW), ("blue", BLUE)):
        p = icon(24, 24)
        p.ball(12, 12, 10, colour)
        pictures[f"{name}_ball"] = p
    pictures.update(status_icons())
    pictures.update(play_speed_icons())
    return pictures


# The control panel's buttons: skin name and size in pixels.
PANEL_BUTTONS = [("MINIMIZE", 14, 14), ("CLOSE", 14, 14)] + [
    (name, 40, 22) for name in ("UP", "OK", "DOWN", "OSD", "EPG", "INFO", "TIMER", "ZAP", "Aspect", "Fullscreen",
                                "AUDIO", "TXT", "TV", "Snapshot", "VidPid", "MODE", "SETTINGS")
] + [("Mute0", 22, 22), ("Mute1", 22, 22)] + [
    (name, 26, 22) for name in ("LAST", "FR", "PLAY", "PAUSE", "STOP", "FF", "NEXT", "REC")
]


def panel_bitmaps():
    pictures = {}
    p = Picture(400, 192, PANEL)
    p.gradient(0, 0, 400, 192, PANEL_LIGHT, PANEL)
    p.frame(0, 0, 400, 192, FRAME, 2)
    p.frame(6, 20, 232, 150, GREY)
    pictures["Background"] = p
    looks = {"n": (PANEL_LIGHT, PANEL, WHITE), "h": (FRAME, PANEL_LIGHT, WHITE), "d": (PANEL, PANEL_LIGHT, YELLOW)}
    for name, width, height in PANEL_BUTTONS:
        for state, (top, bottom, ink) in looks.items():
            p = Picture(width, height, CLEAR)
            p.gradient(0, 0, width, height, top, bottom, radius=min(5, height // 3))
            label = name[:3] if width > 20 else name[:1]
            p.text(max(2, (width - len(label) * 8) // 2 + 1), max(1, height // 2 - 5), label, ink)
            pictures[f"{name}_{state}"] = p
        mask = Picture(width, height, WHITE)
        mask.gradient(0, 0, width, height, (0, 0, 0), (0, 0, 0), radius=min(5, height // 3))
        pictures[f"{name}_m"] = mask
    return pictures


def panel_icons():
    timer = icon(16, 16)
    timer.disc(8, 8, 7, WHITE)
    timer.disc(8, 8, 5, PANEL)
    timer.rect(7, 4, 9, 9, WHITE)
    timer.rect(7, 7, 12, 9, WHITE)
    timeshift = icon(16, 16)
    timeshift.rect(3, 3, 6, 13, YELLOW)
    timeshift.rect(10, 3, 13, 13, YELLOW)
    return {"Timer_Icon": timer, "Timeshifting": timeshift}


SKIN_INI = """; Telvana's default skin. Colours are "red,green,blue" in decimal.
[OSD]
BG_COLOR=33,49,65
FG_COLOR=255,255,255
NOSIGNAL_BG_COLOR=33,49,65
BG_COLOR_TIMERDLG=33,49,65
BG_COLOR_DETAILSDLG=66,98,130
EPG_FRAME_COLOR=255,255,255
PROGESSBAR_FG_COLOR=33,49,65
PROGESSBAR_BG_COLOR=255,255,255
SCROLLBAR_COLOR=255,255,255
SELFRAME_COLOR=255,255,255

[DIALOG]
FG_COLOR=0,0,0
REC_COLOR=255,0,0
"""


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    skin = os.path.join(sys.argv[1], "Skinz", "default")
    for folder, pictures in (("OsdIcons", osd_icons()), ("Bitmaps", panel_bitmaps()), ("Icons", panel_icons())):
        os.makedirs(os.path.join(skin, folder), exist_ok=True)
        for name, picture in pictures.items():
            picture.save(os.path.join(skin, folder, name + ".bmp"))
    with open(os.path.join(skin, "skin.ini"), "w") as file:
        file.write(SKIN_INI)


if __name__ == "__main__":
    main()
