"""Fresh interpreters for the tests that meet the package as a script does (their environment:
``conftest.child_environment``): started, optionally sent Ctrl-C once they say where they
are, and read back through the JSON line that they print last."""

from __future__ import annotations

import json
import signal
import subprocess
import sys
import textwrap
from pathlib import Path
from typing import Optional

CHILD_TIMEOUT = 120


def start_child(script: str, env: dict, cwd: Path) -> subprocess.Popen:
    """A fresh interpreter running ``script`` (dedented), its output piped."""
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script)], env=env, cwd=cwd,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish_child(child: subprocess.Popen, interrupt_after: Optional[str] = None) -> dict:
    """Waits for ``child`` to end (Ctrl-C first, once it has printed the line
    ``interrupt_after``), asserts that it ended well and answers its last line's JSON."""
    try:
        if interrupt_after is not None:
            assert child.stdout is not None
            assert child.stdout.readline().strip() == interrupt_after
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=CHILD_TIMEOUT)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    return json.loads(out.strip().splitlines()[-1])


def run_child(script: str, env: dict, cwd: Path) -> dict:
    """The last line's JSON of a fresh interpreter that ran ``script`` to its end."""
    return finish_child(start_child(script, env, cwd))
