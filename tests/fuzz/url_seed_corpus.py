#!/usr/bin/env python3
"""Writes every input (and base) of the WPT URL table as one file of a libFuzzer seed corpus."""
import hashlib
import json
import pathlib
import sys


def main() -> None:
    table, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    texts = set()
    for case in json.loads(table.read_text(encoding="utf-8")):
        if isinstance(case, dict):
            texts.add(case["input"])
            if case.get("base"):
                texts.add(case["base"])
    for text in texts:
        # The fuzzer reads its first byte as the choice of base; 0 means none.
        data = b"\0" + text.encode("utf-8", "surrogatepass")
        (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
    print(f"{len(texts)} seed inputs in {out}")


if __name__ == "__main__":
    main()
