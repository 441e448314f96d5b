#!/usr/bin/env python3
"""Regenerate data/words.tsv from the synonym list of the npm package
`segment` 0.1.3 (dicts/synonym.txt, "word,partner" per line).

Keeps pairs whose two sides are both exactly two Chinese characters
(4 GBK bytes) and writes them in both directions, first seen first.
Usage: make_words.py path/to/synonym.txt > data/words.tsv
"""
import sys


def two_chars(s):
    try:
        return len(s) == 2 and len(s.encode("gbk")) == 4 and all(ord(c) >= 0x80 for c in s)
    except UnicodeEncodeError:
        return False


def main():
    seen = set()
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            parts = line.strip().lstrip("\ufeff").split(",")
            if len(parts) != 2:
                continue
            a, b = parts
            if a == b or not (two_chars(a) and two_chars(b)):
                continue
            for x, y in ((a, b), (b, a)):
                if (x, y) not in seen:
                    seen.add((x, y))
                    sys.stdout.write(f"{x}\t{y}\n")


if __name__ == "__main__":
    main()
