"""Writes one card font as a plain TrueType file.

    make_font.py SOURCE DEST [WEIGHT]

SOURCE is a WOFF or WOFF2 file of the npm font packages. With WEIGHT, a
variable font is pinned to that weight first, so the output is a static face
that PDF and image writers can embed as it is.
"""
import sys

from fontTools.ttLib import TTFont


def main(argv):
    src, dst = argv[1], argv[2]
    font = TTFont(src)
    if len(argv) > 3:
        from fontTools.varLib import instancer

        weight = int(argv[3])
        font = instancer.instantiateVariableFont(font, {"wght": weight})
        font["OS/2"].usWeightClass = weight
    font.flavor = None
    font.save(dst)


if __name__ == "__main__":
    main(sys.argv)
