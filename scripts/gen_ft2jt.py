#!/usr/bin/env python3
"""Writes resources/FT2JT.dat, the simplified-to-traditional character map, from OpenCC's character table.

Source: the "opencc" command of Debian's opencc package with its s2t configuration (libopencc-data's
STCharacters table). Every double-byte GBK character that is a CJK ideograph goes through it alone on a line, so
only the character table applies, never a phrase.

Format: one line per simplified character, in GBK: the traditional character (2 bytes), the simplified character
(2 bytes), then CR LF (the reader skips lines of four bytes or fewer). Lines are in GBK code order, so the file is
the same on every run of the same table.

Rule for one-to-many entries, where no context can tell which traditional form is meant: OpenCC lists a simplified
character's traditional forms with the usual one first, and the first is taken (发 becomes 發, not 髮; 干 becomes
幹; 后 becomes 後, right in 以后 and wrong in 皇后). A character whose first form is itself (面) gets no line, and
so does one whose traditional form GBK cannot hold.

Run: scripts/gen_ft2jt.py [output]   (needs: apt-get install opencc)
"""

import os
import subprocess
import sys
import unicodedata


def gbk_ideographs():
    """(GBK bytes, character) of every double-byte GBK character that is a CJK ideograph, in GBK code order."""
    out = []
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            if trail == 0x7F:
                continue
            raw = bytes([lead, trail])
            try:
                ch = raw.decode("gbk")
            except UnicodeDecodeError:
                continue
            if len(ch) == 1 and unicodedata.name(ch, "").startswith("CJK"):
                out.append((raw, ch))
    return out


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                            "resources", "FT2JT.dat")
    chars = gbk_ideographs()
    text = "".join(ch + "\n" for _, ch in chars)
    converted = subprocess.run(["opencc", "-c", "s2t.json"], input=text.encode("utf-8"), stdout=subprocess.PIPE,
                               check=True).stdout.decode("utf-8").split("\n")
    lines = []
    for (simplified_gbk, simplified), traditional in zip(chars, converted):
        if len(traditional) != 1 or traditional == simplified:
            continue
        try:
            traditional_gbk = traditional.encode("gbk")
        except UnicodeEncodeError:
            continue
        if len(traditional_gbk) == 2:
            lines.append(traditional_gbk + simplified_gbk + b"\r\n")
    with open(out, "wb") as f:
        f.writelines(lines)
    print("%d pairs written to %s" % (len(lines), out))


if __name__ == "__main__":
    main()
