#!/usr/bin/env python3
"""Scores body detection on a checkout of the public article-extraction
benchmark (its html/*.html.gz pages, ground-truth.json and evaluate.py).

    tools/score_article_benchmark.py CHECKOUT [--cli build/moling-cli]

Fetches nothing and writes nothing into the checkout: the pages run through
`moling-cli extract --body --text --utf8-out`, the answers go to a scratch
folder as the JSON evaluate.py reads, and evaluate.py runs there. Pages with
no body found are listed on standard error and count as empty answers.
"""
import argparse
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("checkout", type=Path)
    ap.add_argument("--cli", type=Path,
                    default=Path(__file__).resolve().parent.parent / "build/moling-cli")
    ap.add_argument("--keep", type=Path, help="also write the answers to this JSON file")
    ap.add_argument("--n-bootstrap", default="100")
    args = ap.parse_args()

    truth = json.loads((args.checkout / "ground-truth.json").read_text(encoding="utf-8"))
    answers, missing = {}, []
    for key in sorted(truth):
        page = gzip.decompress((args.checkout / "html" / f"{key}.html.gz").read_bytes())
        run = subprocess.run([str(args.cli), "extract", "--body", "--text", "--utf8-out", "-"],
                             input=page, capture_output=True)
        if run.returncode != 0:
            missing.append(key)
        answers[key] = {"articleBody": run.stdout.decode("utf-8", "replace")}
    for key in missing:
        print(f"no body: {key}", file=sys.stderr)
    print(f"pages: {len(truth)}, no body found: {len(missing)}", file=sys.stderr)

    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        shutil.copy(args.checkout / "ground-truth.json", scratch)
        (scratch / "output").mkdir()
        (scratch / "output" / "moling.json").write_text(json.dumps(answers, ensure_ascii=False),
                                                        encoding="utf-8")
        if args.keep:
            args.keep.write_text(json.dumps(answers, ensure_ascii=False), encoding="utf-8")
        sys.exit(subprocess.run([sys.executable, str(args.checkout.resolve() / "evaluate.py"),
                                 "--n-bootstrap", args.n_bootstrap], cwd=scratch).returncode)


if __name__ == "__main__":
    main()
