"""Running the GLib main loop in tests that drive real GTK or WebKit objects in-process."""

import time

from gi.repository import GLib


def run_until(predicate, timeout: float) -> bool:
    """Runs the main loop until predicate() holds or timeout seconds pass; returns predicate()."""
    deadline = time.monotonic() + timeout
    context = GLib.MainContext.default()
    while not predicate():
        if time.monotonic() >= deadline:
            return bool(predicate())
        context.iteration(False)
        time.sleep(0.002)
    return True
