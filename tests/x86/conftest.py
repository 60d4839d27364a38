"""The x86 product under 32-bit Wine, which runs here through an emulator: about a minute per
process start, so the tests share few program starts and send one request at a time unless a test
is about two at once. The helpers of the x64 end-to-end tests serve here too."""
import pathlib
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))

from display_fixture import display  # noqa: E402,F401
from winehost import ARCH_X86, BUILD, WINESERVER, Wine  # noqa: E402


@pytest.fixture(scope="session")
def fresh_prefix(display):
    """A 32-bit prefix just made, copied for each use: making one costs minutes under the emulator."""
    prefix = BUILD / "wineprefix-x86"
    host = Wine(display, prefix=prefix, arch=ARCH_X86, session=False, boot=False)
    # The registry reaches its files when the prefix's server ends, once its last process has.
    try:
        subprocess.run([str(WINESERVER), "-w"], env=host.env, timeout=300)
    except subprocess.TimeoutExpired:
        host.close()
    return prefix


@pytest.fixture(scope="session")
def copy_prefix(fresh_prefix, tmp_path_factory):
    def copy(name):
        target = tmp_path_factory.mktemp(name) / "prefix"
        shutil.copytree(fresh_prefix, target, symlinks=True)
        return target

    return copy


@pytest.fixture(scope="session")
def wine32(display, copy_prefix):
    host = Wine(display, prefix=copy_prefix("operations"), arch=ARCH_X86, boot=False)
    yield host
    host.close()
