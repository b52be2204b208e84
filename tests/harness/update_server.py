"""Update packages, signatures and manifests for tests of the updater, served by https_site.Site.

Only the standard library and the tar, gzip and minisign commands are used.

    key = MinisignKey(folder)                          # minisign -G -W: an unencrypted key pair
    package = make_package(bundle_folder, folder / "kelu-0.2.0.tar.gz")
    signature = key.sign(package, version="0.2.0")     # Base64 of the .minisig file
    site.route("/latest.json", json_route(manifest("0.2.0", url, signature)))
    site.route("/kelu-0.2.0.tar.gz", file_route(package))
"""

from __future__ import annotations

import base64
import json
import os
import subprocess
from pathlib import Path
from typing import Optional

from https_site import Response


class MinisignKey:
    """A key pair made by the real minisign tool; pubkey_base64 is what the updater's settings hold."""

    def __init__(self, folder: os.PathLike | str, name: str = "update"):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.public = self.folder / f"{name}.pub"
        self.secret = self.folder / f"{name}.key"
        subprocess.run(["minisign", "-G", "-f", "-W", "-p", str(self.public), "-s", str(self.secret)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.pubkey_base64 = base64.b64encode(self.public.read_bytes()).decode("ascii")

    def sign(self, path: os.PathLike | str, version: Optional[str] = None, legacy: bool = False) -> str:
        """Signs the file; the trusted comment names the version when given. Returns the Base64
        of the signature file, as a manifest carries it."""
        path = Path(path)
        comment = f"timestamp:1700000000\tfile:{path.name}"
        if version is not None:
            comment += f"\tversion:{version}"
        signature = path.with_name(path.name + ".minisig")
        subprocess.run(["minisign", "-S", *(["-l"] if legacy else []), "-s", str(self.secret),
                        "-x", str(signature), "-t", comment, "-m", str(path)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return base64.b64encode(signature.read_bytes()).decode("ascii")


def make_package(bundle: os.PathLike | str, out: os.PathLike | str, top: str = "kelu") -> Path:
    """A gzip-compressed tar of the bundle folder, every entry under the top-level folder `top`."""
    bundle, out = Path(bundle), Path(out)
    subprocess.run(["tar", "czf", str(out), f"--transform=s,^\\.,{top},", "-C", str(bundle), "."],
                   check=True)
    return out


def platform_key(os_token: str = "linux", arch: Optional[str] = None, installer: bool = True) -> str:
    arch = arch or os.uname().machine
    return f"{os_token}-{arch}" + ("-app" if installer else "")


def manifest(version: str, url: str, signature: str, key: Optional[str] = None, **extra) -> dict:
    """A manifest offering one package for this machine's platform key."""
    return {"version": version, "notes": "test release", "pub_date": "2025-01-31T12:00:00Z",
            "platforms": {key or platform_key(): {"url": url, "signature": signature}}, **extra}


def json_route(document: dict, status: int = 200):
    body = json.dumps(document)
    return lambda request: Response(status, body, "application/json")


def file_route(path: os.PathLike | str, content: Optional[bytes] = None):
    data = Path(path).read_bytes() if content is None else content
    return lambda request: Response(200, data, "application/octet-stream")


def status_route(status: int):
    return lambda request: Response(status, b"" if status == 204 else b"nothing here", "text/plain")
