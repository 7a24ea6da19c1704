"""Shared by the package's tests: the dmgratio command, run in a directory of its own."""

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"


def binary():
    path = Path(os.environ.get("DMGRATIO_BINARY", ROOT / "build" / "release" / "dmgratio"))
    if not path.is_file():
        pytest.fail(f"the dmgratio command is not built at {path} (set DMGRATIO_BINARY)")
    return path


def batch_binary():
    """dmgratio-batch, built beside the dmgratio command (or DMGRATIO_BATCH)."""
    default = binary().parent / "batch" / "dmgratio-batch"
    path = Path(os.environ.get("DMGRATIO_BATCH", default))
    if not path.is_file():
        pytest.fail(f"dmgratio-batch is not built at {path} (set DMGRATIO_BATCH)")
    return path


class Command:
    """What one run of the command over a data file leaves: output, log, status."""

    def __init__(self, out, log, status):
        self.out, self.log, self.status = out, log, status


def run_command(directory, name):
    """Runs dmgratio in `directory` on the data file `name` there."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    run = subprocess.run([str(binary())], input=f"'{name}'\n".encode(), cwd=directory,
                         capture_output=True, env=env, timeout=60)
    log = (Path(directory) / "LOG08").read_bytes() if (Path(directory) / "LOG08").exists() else b""
    return Command(run.stdout.decode("latin-1"), log.decode("latin-1"), run.returncode)


def command_lines(assessment):
    """The command's standard output for an assessment: warning records, then the result."""
    lines = [f"**HOUKAI**{storey:12d}\r\n" for storey in assessment.collapsed_storeys]
    return "".join(lines) + assessment.result + "\r\n"


def data_text(heights, displacements, accelerations, areas, weights, n=None):
    """A data file holding these values, each float written so that it reads back exactly."""
    def line(values):
        # Eight to a record, well within the 1024-character limit.
        texts = [repr(float(v)) for v in values]
        return "".join(" ".join(texts[k:k + 8]) + "\n" for k in range(0, max(len(texts), 1), 8))
    count = len(heights) if n is None else n
    return (f"{count}\n" + line(heights) + line(displacements) + line(accelerations) + line(areas)
            + line(weights))
