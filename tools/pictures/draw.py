#!/usr/bin/env python3
"""Writes the program's resource pictures (resources/images/*.svg) in one plain style.

Each picture is named as the screens ask for it; the size in points is the size the screens
show it at. Run it again after changing a picture: python3 tools/pictures/draw.py
"""
import os
import sys

BLUE = "#2b6fd6"
BLUE_DARK = "#1d4f9e"
NAVY = "#0b3a91"
GRAY = "#b9c1cc"
GRAY_DARK = "#8a94a3"
LINE = "#d5dde6"
PANEL = "#ffffff"
PAGE = "#f3f7f9"
INK = "#33475b"
GREEN = "#2faa5a"
RED = "#d9453b"
ORANGE = "#f0932b"
FONT = "WenQuanYi Micro Hei, sans-serif"

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "images")
pictures = {}


def svg(name, w, h, body):
    pictures[name] = (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{w:g}" height="{h:g}" '
        f'viewBox="0 0 {w:g} {h:g}">\n{body}\n</svg>\n')


def rrect(x, y, w, h, r, fill, stroke=None, sw=1):
    s = f' stroke="{stroke}" stroke-width="{sw:g}"' if stroke else ""
    return f'<rect x="{x:g}" y="{y:g}" width="{w:g}" height="{h:g}" rx="{r:g}" fill="{fill}"{s}/>'


def text(x, y, size, fill, content, anchor="middle", weight="normal"):
    return (f'<text x="{x:g}" y="{y:g}" font-family="{FONT}" font-size="{size:g}" '
            f'font-weight="{weight}" fill="{fill}" text-anchor="{anchor}" '
            f'dominant-baseline="central">{content}</text>')


# ----- buttons: a flat rounded face; pressed is darker, disabled is grey
def button(name, w, h, fill, r=5):
    svg(name, w, h, rrect(0.5, 0.5, w - 1, h - 1, r, fill, shade(fill), 1))


def shade(color):
    return {BLUE: BLUE_DARK, BLUE_DARK: NAVY, GRAY: GRAY_DARK, PANEL: LINE, "#e9eef4": GRAY,
            RED: "#a8322a", GREEN: "#23844a", NAVY: "#06245c"}.get(color, INK)


def state_buttons(base, w, h, normal, pressed_suffix, disabled_suffix=None, r=5):
    button(base, w, h, normal, r)
    button(base + pressed_suffix, w, h, shade(normal), r)
    if disabled_suffix:
        button(base + disabled_suffix, w, h, GRAY, r)


def back_button(name, fill):
    w, h = 61, 31
    path = f"M11,0.5 H{w - 5.5} a5,5 0 0 1 5,5 V{h - 5.5} a5,5 0 0 1 -5,5 H11 L0.8,{h / 2:g} Z"
    svg(name, w, h, f'<path d="{path}" fill="{fill}" stroke="{shade(fill)}"/>')


back_button("bt_normal_back", BLUE)
back_button("bt_press_back", BLUE_DARK)
button("bt_normal_bg", 61, 31, BLUE)
button("bt_press_bg", 61, 31, BLUE_DARK)
button("backup_normal", 76, 31, BLUE)
button("backup_press", 76, 31, BLUE_DARK)
for base in ("select_all_btn", "send_btn", "del_btn"):
    fill = RED if base == "del_btn" else BLUE
    state_buttons(base, 93, 39, fill, "_hover", "_disable")
state_buttons("transfer_list_btn", 310, 50, BLUE, "_hover")
button("retry_btn", 171.5, 41, "#e9eef4")
button("retry_btn_hover", 171.5, 41, GRAY)
button("cancel_btn", 171.5, 41, NAVY)
button("cancel_btn_hover", 171.5, 41, "#06245c")
button("search_bluetooch", 180, 50, PANEL)
state_buttons("search_tryagain", 180, 50, PANEL, "_press")
state_buttons("search_cancel", 180, 50, PANEL, "_press")

# ----- bars, backgrounds and panels
svg("title", 320, 44, rrect(0, 0, 320, 44, 0, NAVY) + f'<rect y="43" width="320" height="1" fill="{BLUE_DARK}"/>')
svg("bg", 320, 416, rrect(0, 0, 320, 416, 0, PAGE))
# The overlay draws its own label, bar and cancel button over the panel.
svg("download_bg", 320, 155, rrect(0, 0, 320, 155, 0, NAVY) +
    f'<rect y="154" width="320" height="1" fill="{BLUE_DARK}"/>')
svg("transfer_list_btn_bg", 320, 48, rrect(0, 0, 320, 48, 0, "#e9eef4") +
    f'<rect width="320" height="1" fill="{LINE}"/>')
svg("transfer_table_head", 300, 31.5, rrect(0, 4, 300, 24, 12, "#e2e9f1"))
svg("tr_middle_split", 280, 3, f'<rect y="1" width="280" height="1" fill="{LINE}"/>'
    f'<rect y="2" width="280" height="1" fill="#ffffff"/>')
for name, h in (("middle_backgroud1", 134), ("middle_backgroud2", 46), ("middle_backgroud3", 46)):
    svg(name, 300, h, rrect(0.5, 0.5, 299, h - 1, 6, PANEL, LINE))
for name in ("middle_backgroud2_press", "middle_backgroud3_press"):
    svg(name, 300, 46, rrect(0.5, 0.5, 299, 45, 6, "#e2e9f1", LINE))
button("middle_logout", 300, 44, RED, 6)
button("middle_logoout_press", 300, 44, "#a8322a", 6)
svg("tr_middle_backgroud1", 320, 86, rrect(0, 0, 320, 86, 0, PANEL) +
    f'<rect y="85" width="320" height="1" fill="{LINE}"/>')
# Dark, so the panel's white line of text reads on it.
svg("search_fail_bg", 260, 340, rrect(0.5, 0.5, 259, 339, 10, NAVY, BLUE_DARK))
svg("transfer_alert_bg", 254, 289, rrect(0.5, 0.5, 253, 288, 10, NAVY, BLUE_DARK) +
    f'<rect x="1" y="40" width="252" height="1" fill="{BLUE}"/>')
svg("tr_photo_edit_downbg", 320, 116, rrect(0, 0, 320, 116, 0, "#e9eef4"))
svg("tr_photo_edit_username", 275, 45, rrect(0.5, 0.5, 274, 44, 6, PANEL, LINE))
svg("tr_photo_edit_sel", 150, 40, rrect(0.5, 0.5, 149, 39, 6, BLUE, BLUE_DARK))
svg("tr_photo_edit_seldown", 150, 40, rrect(0.5, 0.5, 149, 39, 6, BLUE_DARK, NAVY))
svg("netbox_login_userinput", 310, 100, rrect(0.5, 0.5, 309, 99, 6, PANEL, LINE) +
    f'<rect x="1" y="49.5" width="308" height="1" fill="{LINE}"/>')
svg("netbox_login_verifyinput", 310, 50, rrect(0.5, 0.5, 309, 49, 6, PANEL, LINE))
svg("backup_tip", 320, 222, rrect(0, 0, 320, 222, 0, "#0b3a91ee") +
    text(160, 80, 18, "#ffffff", "开启相册备份") +
    text(160, 112, 13, "#c9d8f5", "照片会自动备份到网盘"))


# ----- small marks
def check(name, size, on, round_=False):
    r = size / 2 if round_ else 4
    face = rrect(1, 1, size - 2, size - 2, r, BLUE if on else PANEL, BLUE_DARK if on else GRAY_DARK, 1.5)
    mark = (f'<path d="M{size * .26:g},{size * .52:g} L{size * .43:g},{size * .69:g} '
            f'L{size * .75:g},{size * .33:g}" fill="none" stroke="#ffffff" '
            f'stroke-width="{size / 9:g}" stroke-linecap="round" stroke-linejoin="round"/>') if on else ""
    svg(name, size, size, face + mark)


check("guide_check_bg", 30, False)
check("guide_check_withselcet", 30, True)
check("backup_choose_bg", 22, False)
check("backup_choose", 22, True)
check("edit_select_n", 25.5, False, True)
check("edit_select", 25.5, True, True)
check("syn_selected", 24, True, True)


def badge(name, size, fill, glyph):
    svg(name, size, size, f'<circle cx="{size / 2:g}" cy="{size / 2:g}" r="{size / 2 - 1:g}" '
        f'fill="{fill}" stroke="#ffffff" stroke-width="2"/>' + glyph)


badge("syn_finished", 24, GREEN, '<path d="M6.5,12.5 L10.5,16.5 L17.5,8" fill="none" '
      'stroke="#ffffff" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/>')
badge("syn_failed", 24, RED, '<path d="M8,8 L16,16 M16,8 L8,16" stroke="#ffffff" '
      'stroke-width="2.6" stroke-linecap="round"/>')
svg("list_right", 14, 16, f'<path d="M4,2 L10.5,8 L4,14" fill="none" stroke="{GRAY_DARK}" '
    'stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>')
svg("transferPhotosel", 9, 9, f'<path d="M1,2 L8,2 L4.5,7.5 Z" fill="{BLUE}"/>')
svg("tr_middle_edit", 21, 21, f'<circle cx="10.5" cy="10.5" r="10" fill="{BLUE}"/>'
    '<path d="M6,15 L7,11.5 L13.5,5 L16,7.5 L9.5,14 Z" fill="#ffffff"/>')


def arrow_icon(name, fill, down):
    path = ("M9,3 V15 M4,10 L9,15 L14,10" if down else "M9,15 V3 M4,8 L9,3 L14,8")
    svg(name, 18, 18, f'<circle cx="9" cy="9" r="8.5" fill="{fill}"/>'
        f'<path d="{path}" fill="none" stroke="#ffffff" stroke-width="2" '
        'stroke-linecap="round" stroke-linejoin="round"/>')


arrow_icon("tr_message_in", GREEN, True)
arrow_icon("tr_message_out", BLUE, False)
svg("tr_bottom_phone", 14, 12, f'<rect x="4" y="0.5" width="6" height="11" rx="1.2" fill="{INK}"/>'
    '<rect x="5" y="1.8" width="4" height="7.4" fill="#ffffff"/>')
svg("tr_bottom_pc", 14, 12, f'<rect x="1" y="0.5" width="12" height="8" rx="1" fill="{INK}"/>'
    '<rect x="2" y="1.5" width="10" height="6" fill="#ffffff"/>'
    f'<rect x="4" y="10" width="6" height="1.5" fill="{INK}"/>')


def retry_icon(name, fill):
    svg(name, 39.5, 40, f'<circle cx="19.75" cy="20" r="15" fill="{fill}"/>'
        '<path d="M27,20 a7.25,7.25 0 1 1 -2.1,-5.1" fill="none" stroke="#ffffff" '
        'stroke-width="2.6" stroke-linecap="round"/>'
        '<path d="M26.5,10 L26.5,16 L20.5,16" fill="none" stroke="#ffffff" stroke-width="2.6" '
        'stroke-linecap="round" stroke-linejoin="round"/>')


retry_icon("retry", ORANGE)
retry_icon("retry_hover", "#c47419")

# ----- the progress bar: track, two caps and the stretched middle
svg("transfer_progress_bg", 65, 8, rrect(0.5, 0.5, 64, 7, 3.5, "#e2e9f1", LINE))
svg("transfer_progress_left", 3, 6, f'<path d="M3,0 A3,3 0 0 0 3,6 Z" fill="{BLUE}"/>')
svg("transfer_progress_right", 3, 6, f'<path d="M0,0 A3,3 0 0 1 0,6 Z" fill="{BLUE}"/>')
svg("transfer_progress", 1, 6, f'<rect width="1" height="6" fill="{BLUE}"/>')


# ----- avatars and their frames
def person(cx, cy, s, fill):
    return (f'<circle cx="{cx:g}" cy="{cy - s * .18:g}" r="{s * .2:g}" fill="{fill}"/>'
            f'<path d="M{cx - s * .36:g},{cy + s * .38:g} a{s * .36:g},{s * .3:g} 0 0 1 '
            f'{s * .72:g},0 Z" fill="{fill}"/>')


svg("tr_middle_head", 63, 63, rrect(0, 0, 63, 63, 8, "#dfe7f1") + person(31.5, 31.5, 63, "#9fb2c8"))
svg("tr_middle_head_press", 63, 63, rrect(0, 0, 63, 63, 8, "#c9d6e6") + person(31.5, 31.5, 63, "#7f95ae"))
svg("tr_middle_head_z", 63, 63, rrect(1, 1, 61, 61, 8, "none", "#ffffff", 2))
svg("trans_alert_icon_bg", 63, 63, rrect(1, 1, 61, 61, 8, "#ffffff22", "#ffffff", 2))
svg("tr_photo_edit_bg", 175, 175, rrect(0, 0, 175, 175, 0, "#dfe7f1") + person(87.5, 87.5, 175, "#9fb2c8"))
# The framer's frame: everything inside it becomes the avatar, so it marks the edge only
# (corner ticks over a thin border), never a smaller window.
svg("tr_photo_edit_merge", 320, 320,
    '<rect x="1" y="1" width="318" height="318" fill="none" stroke="#ffffff" stroke-opacity="0.8" '
    'stroke-width="2"/>'
    '<path d="M2,34 V2 H34 M286,2 H318 V34 M318,286 V318 H286 M34,318 H2 V286" fill="none" '
    'stroke="#ffffff" stroke-width="6"/>')
svg("upload_default_pic", 75, 56, rrect(0, 0, 75, 56, 4, "#dfe7f1") +
    f'<path d="M14,44 L30,26 L42,38 L50,30 L62,44 Z" fill="#9fb2c8"/><circle cx="52" cy="17" r="5" fill="#9fb2c8"/>')


# ----- the main page and the transfer home
def tile(name, w, h, fill, label, glyph):
    svg(name, w, h, rrect(0.5, 0.5, w - 1, h - 1, 8, fill, shade(fill)) + glyph +
        text(w * 0.62, h / 2, min(22, h / 3.5), "#ffffff", label))


def phones(x, y, s):
    return (f'<rect x="{x:g}" y="{y:g}" width="{s * .35:g}" height="{s * .6:g}" rx="3" fill="#ffffff"/>'
            f'<rect x="{x + s * .65:g}" y="{y:g}" width="{s * .35:g}" height="{s * .6:g}" rx="3" fill="#ffffff"/>'
            f'<path d="M{x + s * .38:g},{y + s * .3:g} H{x + s * .62:g}" stroke="#ffffff" stroke-width="2.5"/>')


def cloud(cx, cy, s, fill="#ffffff"):
    return (f'<path d="M{cx - s * .45:g},{cy + s * .2:g} a{s * .2:g},{s * .2:g} 0 0 1 {s * .1:g},-{s * .38:g} '
            f'a{s * .28:g},{s * .28:g} 0 0 1 {s * .5:g},-{s * .05:g} a{s * .2:g},{s * .2:g} 0 0 1 '
            f'{s * .3:g},{s * .43:g} Z" fill="{fill}"/>')


tile("middle_transfer", 306, 100, BLUE, "文件传输", phones(40, 25, 80))
tile("middle_transfer_press", 306, 100, BLUE_DARK, "文件传输", phones(40, 25, 80))
tile("middle_netbox", 306, 100, GREEN, "网盘", cloud(80, 55, 80))
tile("middle_netbox_press", 306, 100, "#23844a", "网盘", cloud(80, 55, 80))


def picture_glyph(cx, cy, s):
    return (f'<rect x="{cx - s / 2:g}" y="{cy - s * .38:g}" width="{s:g}" height="{s * .76:g}" rx="4" '
            f'fill="none" stroke="#ffffff" stroke-width="3"/>'
            f'<path d="M{cx - s * .38:g},{cy + s * .28:g} L{cx - s * .1:g},{cy - s * .05:g} '
            f'L{cx + s * .1:g},{cy + s * .15:g} L{cx + s * .22:g},{cy + s * .04:g} '
            f'L{cx + s * .38:g},{cy + s * .28:g} Z" fill="#ffffff"/>')


def film_glyph(cx, cy, s):
    return (f'<rect x="{cx - s / 2:g}" y="{cy - s * .34:g}" width="{s * .72:g}" height="{s * .68:g}" rx="4" '
            f'fill="#ffffff"/><path d="M{cx + s * .26:g},{cy:g} L{cx + s / 2:g},{cy - s * .25:g} '
            f'V{cy + s * .25:g} Z" fill="#ffffff"/>')


def camera_glyph(cx, cy, s):
    return (f'<rect x="{cx - s / 2:g}" y="{cy - s * .3:g}" width="{s:g}" height="{s * .64:g}" rx="5" '
            f'fill="#ffffff"/><rect x="{cx - s * .18:g}" y="{cy - s * .42:g}" width="{s * .36:g}" '
            f'height="{s * .16:g}" rx="2" fill="#ffffff"/>'
            f'<circle cx="{cx:g}" cy="{cy + s * .02:g}" r="{s * .2:g}" fill="{ORANGE}"/>'
            f'<circle cx="{cx:g}" cy="{cy + s * .02:g}" r="{s * .11:g}" fill="#ffffff"/>')


def square_tile(name, w, h, fill, label, glyph):
    svg(name, w, h, rrect(0.5, 0.5, w - 1, h - 1, 8, fill, shade(fill)) + glyph +
        text(w / 2, h * 0.8, 15, "#ffffff", label))


square_tile("tr_middle_pic", 140, 112, BLUE, "发送照片", picture_glyph(70, 45, 44))
square_tile("tr_middle_pic_press", 140, 112, BLUE_DARK, "发送照片", picture_glyph(70, 45, 44))
square_tile("tr_middle_mov", 140, 112, GREEN, "发送视频", film_glyph(70, 45, 44))
square_tile("tr_middle_mov_press", 140, 112, "#23844a", "发送视频", film_glyph(70, 45, 44))
for name, fill in (("send_img", BLUE), ("send_img_hover", BLUE_DARK)):
    svg(name, 139.5, 67, rrect(0.5, 0.5, 138.5, 66, 8, fill, "#ffffff") + picture_glyph(38, 33.5, 34) +
        text(95, 33.5, 15, "#ffffff", "照片"))
for name, fill in (("send_video", GREEN), ("send_video_hover", "#23844a")):
    svg(name, 139.5, 67, rrect(0.5, 0.5, 138.5, 66, 8, fill, "#ffffff") + film_glyph(38, 33.5, 34) +
        text(95, 33.5, 15, "#ffffff", "视频"))


# A plain light pill: the screen writes "连接蓝牙" or "关闭蓝牙" over it in blue.
def bluetooth(name, pressed):
    svg(name, 64, 28, rrect(0.5, 0.5, 63, 27, 14, "#dfe7f1" if pressed else PANEL, "#6f8fca"))


bluetooth("tr_middle_connect", False)
bluetooth("tr_middle_connect_press", True)


def title_icon(name, fill, glyph):
    svg(name, 56, 31, rrect(0.5, 0.5, 55, 30, 5, fill, shade(fill)) + glyph)


gear = ('<circle cx="28" cy="15.5" r="7" fill="none" stroke="#ffffff" stroke-width="3" '
        'stroke-dasharray="3.2 2.3"/><circle cx="28" cy="15.5" r="4" fill="none" stroke="#ffffff" stroke-width="2"/>')
title_icon("head_setting", BLUE, gear)
title_icon("head_setting_press", BLUE_DARK, gear)
clock = ('<circle cx="30.5" cy="15.5" r="9" fill="none" stroke="#ffffff" stroke-width="2"/>'
         '<path d="M30.5,10 V15.5 L34.5,18" fill="none" stroke="#ffffff" stroke-width="2" stroke-linecap="round"/>')
svg("head_history_btn", 61, 31, rrect(0.5, 0.5, 60, 30, 5, BLUE, BLUE_DARK) + clock)
svg("head_history_btn_press", 61, 31, rrect(0.5, 0.5, 60, 30, 5, BLUE_DARK, NAVY) + clock)

svg("logo", 140, 140, rrect(0, 0, 140, 140, 28, BLUE) + phones(30, 40, 80) +
    text(70, 112, 16, "#ffffff", "Korvin快传", weight="bold"))
svg("netbox_login_logo", 135, 135, rrect(0, 0, 135, 135, 28, GREEN) + cloud(67.5, 62, 90) +
    text(67.5, 108, 16, "#ffffff", "网盘", weight="bold"))

# ----- the device search and its panels
for i in range(1, 5):
    rings = "".join(
        f'<circle cx="15" cy="15" r="{r}" fill="none" stroke="{BLUE}" stroke-width="2" '
        f'stroke-opacity="{1 if k < i else 0.2}"/>' for k, r in enumerate((4, 8, 12)))
    svg(f"trans_dev_search{i}", 30, 30, f'<circle cx="15" cy="15" r="2" fill="{BLUE}"/>' + rings)
svg("search_title", 140, 64, f'<circle cx="55" cy="28" r="18" fill="none" stroke="{LINE}" stroke-width="5"/>'
    f'<path d="M68,41 L84,57" stroke="{LINE}" stroke-width="7" stroke-linecap="round"/>'
    f'<path d="M48,21 L62,35 M62,21 L48,35" stroke="{RED}" stroke-width="3.5" stroke-linecap="round"/>')
svg("device_guide", 300, 233, rrect(0.5, 0.5, 299, 232, 10, "#e9eef4", LINE) +
    f'<rect x="40" y="40" width="70" height="120" rx="8" fill="{BLUE}"/>'
    f'<rect x="190" y="40" width="70" height="120" rx="8" fill="{GREEN}"/>'
    f'<path d="M120,100 H180 M168,88 L180,100 L168,112" fill="none" stroke="{INK}" stroke-width="4" '
    'stroke-linecap="round" stroke-linejoin="round"/>' +
    text(150, 195, 15, INK, "连接同一无线网络，即可互传文件"))

# ----- file kinds: a page with a coloured band naming the kind
KINDS = {
    "7z": ORANGE, "rar": ORANGE, "zip": ORANGE,
    "avi": "#8e44ad", "mov": "#8e44ad", "mp4": "#8e44ad", "rmvb": "#8e44ad", "wmv": "#8e44ad",
    "vod": "#8e44ad", "xv": "#8e44ad",
    "bmp": GREEN, "img": GREEN, "jpg": GREEN, "png": GREEN,
    "mp3": "#e84393", "music": "#e84393",
    "doc": BLUE, "txt": GRAY_DARK, "html": "#16a085", "pdf": RED, "ppt": "#e67e22", "xls": "#27ae60",
}
for kind, color in KINDS.items():
    label = {"img": "IMG", "music": "♪", "vod": "▶"}.get(kind, kind.upper())
    size = 11 if len(label) <= 3 else 9
    svg(f"icon_{kind}", 40, 44,
        f'<path d="M4,1 H27 L36,10 V43 H4 Z" fill="#ffffff" stroke="{GRAY}" stroke-width="1.5"/>'
        f'<path d="M27,1 V10 H36" fill="#e9eef4" stroke="{GRAY}" stroke-width="1.5"/>'
        f'<rect x="1" y="22" width="30" height="15" rx="2" fill="{color}"/>' +
        text(16, 29.5, size, "#ffffff", label, weight="bold"))
svg("folder_icon", 71, 53, f'<path d="M3,6 a3,3 0 0 1 3,-3 H25 L31,9 H65 a3,3 0 0 1 3,3 V47 a3,3 0 0 1 -3,3 '
    f'H6 a3,3 0 0 1 -3,-3 Z" fill="#f6c343" stroke="#d9a520" stroke-width="1.5"/>'
    f'<rect x="3" y="15" width="65" height="35" rx="3" fill="#f9d36b"/>')

# ----- the drive: its home, tab bar, backup and pull-down pictures
for name, fill, label, glyph in (
        ("netbox_main_browse", BLUE, "浏览网盘", cloud(70, 55, 70)),
        ("netbox_main_backup", GREEN, "相册备份", picture_glyph(70, 50, 50)),
        ("netbox_main_photo", ORANGE, "拍照上传", camera_glyph(70, 52, 50))):
    svg(name, 320, 100, rrect(0, 0, 320, 100, 0, PANEL) + f'<rect y="99" width="320" height="1" fill="{LINE}"/>' +
        rrect(25, 15, 90, 70, 10, fill) + glyph + text(140, 50, 20, INK, label, "start"))
    svg(name + "_h", 320, 100, rrect(0, 0, 320, 100, 0, "#e2e9f1") + f'<rect y="99" width="320" height="1" fill="{LINE}"/>' +
        rrect(25, 15, 90, 70, 10, shade(fill) if fill != ORANGE else "#c47419") + glyph +
        text(140, 50, 20, INK, label, "start"))


def tab(name, label, glyph_fn, on):
    color = BLUE if on else GRAY_DARK
    svg(name, 64, 48, rrect(0, 0, 64, 48, 0, "#e9eef4" if on else PANEL) + glyph_fn(color) +
        text(32, 39, 10, color, label))


def tab_cloud(c):
    return cloud(32, 20, 30, c)


def tab_picture(c):
    return (f'<rect x="21" y="8" width="22" height="17" rx="2" fill="none" stroke="{c}" stroke-width="2"/>'
            f'<path d="M23,23 L29,16 L33,20 L36,17 L41,23 Z" fill="{c}"/>')


def tab_camera(c):
    return (f'<rect x="20" y="10" width="24" height="16" rx="3" fill="{c}"/><rect x="27" y="7" width="10" height="4" fill="{c}"/>'
            '<circle cx="32" cy="18" r="4.5" fill="#ffffff"/>')


def tab_list(c):
    return "".join(f'<rect x="22" y="{y}" width="20" height="2.5" rx="1" fill="{c}"/>' for y in (9, 15, 21))


def tab_gear(c):
    return (f'<circle cx="32" cy="17" r="7" fill="none" stroke="{c}" stroke-width="3" stroke-dasharray="3.2 2.3"/>'
            f'<circle cx="32" cy="17" r="3.5" fill="none" stroke="{c}" stroke-width="2"/>')


for name, label, fn in (("tab_netbox", "网盘", tab_cloud), ("tab_photo_backup", "相册备份", tab_picture),
                        ("tab_upload_list", "上传列表", tab_list)):
    tab(name, label, fn, False)
    tab(name + "_s", label, fn, True)
tab("tab_take_photo", "拍照上传", tab_camera, False)
tab("tab_setting", "设置", tab_gear, False)

svg("backup_hide_normal", 37, 35.5, '<circle cx="18.5" cy="17.75" r="11" fill="#ffffff33" stroke="#ffffff" stroke-width="2"/>'
    '<path d="M14,13.25 L23,22.25 M23,13.25 L14,22.25" stroke="#ffffff" stroke-width="2.4" stroke-linecap="round"/>')
svg("backup_hide", 37, 35.5, '<circle cx="18.5" cy="17.75" r="11" fill="#ffffff88" stroke="#ffffff" stroke-width="2"/>'
    '<path d="M14,13.25 L23,22.25 M23,13.25 L14,22.25" stroke="#ffffff" stroke-width="2.4" stroke-linecap="round"/>')
svg("pulldown_refresh_downarrow", 15, 34, f'<path d="M7.5,2 V30 M2,24 L7.5,31 L13,24" fill="none" stroke="{GRAY_DARK}" '
    'stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"/>')
for name, label in (("pulldown_refresh_tips", "下拉可以刷新"), ("pulldown_refresh_release", "松开即可刷新"),
                    ("pulldown_refreshing", "正在刷新…")):
    svg(name, 73, 13, text(36.5, 6.8, 9.5, INK, label))

# ----- the start-up tour (its page dots are the page control's, not the pictures')
for i, (label, fill) in enumerate((("面对面传文件", BLUE), ("网盘随身带", GREEN), ("相册自动备份", ORANGE)), 1):
    svg(f"product_guide_{i}", 320, 460, rrect(0, 0, 320, 460, 0, fill) +
        f'<circle cx="160" cy="180" r="80" fill="#ffffff" fill-opacity="0.2"/>' +
        text(160, 180, 40, "#ffffff", str(i), weight="bold") + text(160, 320, 24, "#ffffff", label))


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, body in sorted(pictures.items()):
        with open(os.path.join(OUT, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(body)
    print(f"{len(pictures)} pictures in {os.path.normpath(OUT)}", file=sys.stderr)


if __name__ == "__main__":
    main()
