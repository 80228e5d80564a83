#!/usr/bin/python3
# Merges font files that each cover part of one family (for instance a Latin and a Cyrillic
# subset) into one WOFF2 file.
#   merge_fonts.py OUT.woff2 IN...
import sys
from fontTools import merge
from fontTools.ttLib import TTFont


def main(out, inputs):
    merger = merge.Merger()
    # The merger reads files from disk; WOFF2 inputs are decompressed first.
    import tempfile, os
    with tempfile.TemporaryDirectory() as tmp:
        plain = []
        for i, path in enumerate(inputs):
            font = TTFont(path)
            font.flavor = None
            p = os.path.join(tmp, f"part{i}.ttf")
            font.save(p)
            plain.append(p)
        font = merger.merge(plain) if len(plain) > 1 else TTFont(plain[0])
        font.flavor = "woff2"
        font.save(out)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: merge_fonts.py OUT.woff2 IN...")
    main(sys.argv[1], sys.argv[2:])
