import os
import subprocess

import pytest

LUMITINT = os.environ.get("LUMITINT_PATH", "lumitint")
HFCONVERT = os.environ.get("HFCONVERT_PATH", "hfconvert")
EXAMPLES = os.environ.get("LUMITINT_EXAMPLES",
                          os.path.join(os.path.dirname(__file__), "..", "..", "examples"))


def run(*args, cwd=None):
    """Runs a program; returns (status, stdout, stderr)."""
    p = subprocess.run([str(a) for a in args], capture_output=True, cwd=cwd)
    return p.returncode, p.stdout, p.stderr


@pytest.fixture
def examples():
    return EXAMPLES
