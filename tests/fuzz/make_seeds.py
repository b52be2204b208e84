#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers in tests/fuzz to tests/data/fuzz/<name>/seeds/.

    tests/fuzz/make_seeds.py

Each seed is one file named after its content's SHA-1; the formats are those the fuzzers read
(see tests/fuzz/<name>_properties.h). The minisign seeds are made from the real-minisign fixtures
in tests/data/updates/minisign. Running it again rewrites the same files.
"""

from __future__ import annotations

import base64
import hashlib
import io
import json
import shutil
import tarfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
OUT = ROOT / "tests" / "data" / "fuzz"
MINISIGN = ROOT / "tests" / "data" / "updates" / "minisign"


def write(name: str, seeds: list[bytes]) -> None:
    folder = OUT / name / "seeds"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for seed in seeds:
        (folder / hashlib.sha1(seed).hexdigest()).write_bytes(seed)


# ---- The update manifest ---------------------------------------------------------------------

def manifest_seeds() -> list[bytes]:
    entry = {"url": "https://storage.kelu.example/kelu-0.2.0.tar.gz", "signature": "c2ln"}
    manifests = [
        {"version": "0.2.0", "notes": "Fixes", "pub_date": "2025-01-31T12:00:00Z",
         "platforms": {"linux-x86_64-app": entry, "linux-x86_64": entry}},
        {"version": "v0.2.0-beta.1+build.5", "platforms": {"linux-x86_64": entry}},
        {"name": "1.0.0", "url": entry["url"], "signature": "c2ln",
         "pub_date": "2024-02-29t23:59:60.5+01:00"},
        {"version": "0.2.0", "platforms": {"darwin-x86_64": entry}},
        {"version": "0.2.0", "notes": None, "pub_date": None, "platforms": None,
         "url": entry["url"], "signature": "c2ln"},
    ]
    seeds = [json.dumps(m).encode() for m in manifests]
    seeds.append(b"\xef\xbb\xbf" + seeds[0])
    seeds.append(b'{"version":"0.2.0","url":"not a url","signature":"s"}')
    seeds.append(b'{"version":"0.2.0","pub_date":"2025-01-31","url":"https://x/","signature":"s"}')
    seeds.append(b'{"version":"01.2.3","url":"https://x/","signature":"s"} {}')
    return seeds


# ---- Minisign ---------------------------------------------------------------------------------

def minisign_seeds() -> list[bytes]:
    def b64(data: bytes) -> bytes:
        return base64.b64encode(data)

    payload = (MINISIGN / "payload.bin").read_bytes()
    seeds = [b"\0" + b64((MINISIGN / key).read_bytes()) for key in ("a.pub", "b.pub")]
    for signature in sorted(MINISIGN.glob("*.minisig")):
        text = signature.read_bytes()
        seeds.append(b"\1" + b64(text))
        seeds.append(b"\2" + b64(text) + b"\n" + payload)
        seeds.append(b"\2" + b64(text.replace(b"\n", b"\r\n")) + b"\n" + payload)
    return seeds


# ---- Package archives -------------------------------------------------------------------------

def tar(entries: list[tuple], fmt: int = tarfile.USTAR_FORMAT) -> bytes:
    """entries: (kind, path, data-or-target[, mode]); kinds "f", "d", "l", "h" (hard link),
    "c" (character device), "p" (fifo)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as archive:
        for kind, path, data, *mode in entries:
            info = tarfile.TarInfo(path)
            info.mtime = 1700000000
            info.mode = mode[0] if mode else (0o755 if kind == "d" else 0o644)
            body = None
            if kind == "f":
                body = io.BytesIO(data)
                info.size = len(data)
            else:
                info.type = {"d": tarfile.DIRTYPE, "l": tarfile.SYMTYPE, "h": tarfile.LNKTYPE,
                             "c": tarfile.CHRTYPE, "p": tarfile.FIFOTYPE}[kind]
                if kind in "lh":
                    info.linkname = data
            archive.addfile(info, body)
    data = out.getvalue()
    # The end-of-archive blocks, without the padding of the last record.
    end = data.rstrip(b"\0")
    return end + b"\0" * (-len(end) % 512 + 1024)


def unpack_seeds() -> list[bytes]:
    bundle = [("d", "kelu/", ""), ("f", "kelu/bin/kelu", b"program", 0o755),
              ("d", "kelu/lib/kelu-desktop/web-extensions/", ""),
              ("f", "kelu/lib/kelu-desktop/web-extensions/libkelu-webext.so", b"so"),
              ("l", "kelu/lib/current", "kelu-desktop/web-extensions"),
              ("f", "kelu/share/applications/kelu.desktop", b"[Desktop Entry]\n")]
    return [
        tar(bundle),
        tar(bundle, tarfile.PAX_FORMAT),
        tar(bundle, tarfile.GNU_FORMAT),
        tar([("f", "kelu/bin/kelu", b"x"), ("f", "kelu/../../evil", b"x")]),
        tar([("f", "/etc/evil", b"x")]),
        tar([("f", "kelu/a", b"x"), ("f", "other/b", b"x")]),
        tar([("d", "kelu/d", ""), ("l", "kelu/d/up", "../.."), ("l", "kelu/esc", "d/up/x")]),
        tar([("l", "kelu/abs", "/etc/passwd")]),
        tar([("l", "kelu/via", "."), ("f", "kelu/via/x", b"x")]),
        tar([("f", "kelu/a", b"x"), ("h", "kelu/b", "kelu/a")]),
        tar([("c", "kelu/dev", ""), ("p", "kelu/fifo", "")]),
        tar([("f", "kelu/setuid", b"x", 0o6777), ("d", "kelu/ro", "", 0o555),
             ("f", "kelu/ro/f", b"x", 0o000)]),
        tar([("f", "kelu/f", b"x"), ("d", "kelu/f", "")]),
        tar([("l", "kelu/loop1", "loop2"), ("l", "kelu/loop2", "loop1")]),
        tar([("f", "kelu/" + "n" * 200 + "/" + "m" * 200, b"long", 0o644)], tarfile.PAX_FORMAT),
    ]


# ---- The bundle tree model --------------------------------------------------------------------

def bundle_tree_seeds() -> list[bytes]:
    trees = [
        "f bin/kelu\nd lib/kelu-desktop\nf lib/kelu-desktop/new.so\nl lib/current\tkelu-desktop/new.so\n",
        "d x/deep/inner\nf x/y\nl to_inner\tx/deep/inner\nl back\tto_inner/../../y\n"
        "l bundle\tto_inner/../../..\n",
        "d a/b/c\nl a/b/c/up\t../../..\nl a/b/c/esc\tup/../../../outside\n",
        "d d\nl l\td/\nf f\nl m\tf/\nl n\tf/.\n",
        "l a\tb\nl b\ta\nl s\ts\n",
        "".join(f"l l{i}\tl{i + 1}\n" for i in range(1, 41)) + "f l41\n",
        "d a\nl a/l1\t..\nd a/b\nl a/b/l2\t../l1/..\n",
        "f ./x/./y\nl z\t./x//y\nl w\tx/./y/\n",
    ]
    return [tree.encode() for tree in trees]


# ---- Deep links -------------------------------------------------------------------------------

def deep_link_seeds() -> list[bytes]:
    links = [
        "kelu://open?path=%2Fchat%2F42", "kelu:/chat/42", "kelu://host/chat/42?x=1#f",
        "kelu://open?path=//evil.example", "kelu://open?path=/%09/evil.example",
        "kelu://open?path=%5C%5Cevil.example", "kelu://open?path=/\\evil", "kelu://open?path=",
        "kelu://open?path=/", "kelu://open?path=/a+b%00c%FF", "kelu://open?path=/%E2%80%A8x",
        "kelu:///%2F%2Fevil.example", "KELU://open?path=/upper", "https://kelu.example/x",
        "/chat/42", "//evil.example", "/\t/evil.example", "/\\evil", "/@evil.example",
        "/%2e%2e/%2e%2e/x", "/\"+alert(1)+\"",
    ]
    return [link.encode() for link in links]


# ---- Page calls -------------------------------------------------------------------------------

def page_call_seeds() -> list[bytes]:
    # The first byte chooses the command in the order of app::command_table.
    calls = [
        (0, {"id": "chat-1", "title": "New message", "body": "a < b", "url": "https://x/"}),
        (0, {"id": "x", "title": "t", "body": "b", "url": None}),
        (0, {"id": "kelu-update-ready", "title": "t", "body": "b"}),
        (0, {"id": "download:/etc/passwd", "title": "t", "body": "b"}),
        (1, {"count": 3}), (1, {"count": 18446744073709551615}), (1, {"count": -5}),
        (1, {"count": 1.5}), (1, {"count": "7"}),
        (2, {"url": "https://kelu.example/"}), (2, {"url": ["x"]}),
        (3, {"id": "chat-1"}), (3, {}),
        (4, {}), (5, None), (6, [1, 2]),
    ]
    seeds = [bytes([command]) + json.dumps(args).encode() for command, args in calls]
    seeds.append(b'\0{"id":"\\ud83d","title":"\\ude00 tail","body":"\\ud83d\\ude00","url":null}')
    seeds.append(b'\0{"id":"a\\\\ud83d","title":"\\"","body":"\\u0000"}')
    seeds.append(b"\1" + b"[" * 64 + b"]" * 64)
    return seeds


def main() -> None:
    write("manifest", manifest_seeds())
    write("minisign", minisign_seeds())
    write("unpack", unpack_seeds())
    write("bundle_tree", bundle_tree_seeds())
    write("deep_link", deep_link_seeds())
    write("page_call", page_call_seeds())
    print(f"seeds written to {OUT}")


if __name__ == "__main__":
    main()
