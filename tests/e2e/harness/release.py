"""The release's facts as the build takes them from CMakeLists.txt (the one place they are written),
and the binutils that read its Windows modules on Linux."""
import re
import subprocess

from harness.winehost import ROOT

_PROJECT = (ROOT / "CMakeLists.txt").read_text()
VERSION = re.search(r"^project\(proxyzelka VERSION (\S+)", _PROJECT, re.MULTILINE).group(1)
PRODUCT_NAME = re.search(r'^set\(PRODUCT_NAME "([^"]+)"\)', _PROJECT, re.MULTILINE).group(1)
PUBLISHER = re.search(r'^set\(PRODUCT_PUBLISHER "([^"]+)"\)', _PROJECT, re.MULTILINE).group(1)
DESCRIPTION = re.search(r'^project\(proxyzelka .*DESCRIPTION "([^"]+)"', _PROJECT, re.MULTILINE).group(1)


def binutil(tool, *arguments):
    """The output of a binutils tool (the MinGW one, which reads both x86 and x64 modules)."""
    return subprocess.run([f"x86_64-w64-mingw32-{tool}", *map(str, arguments)], capture_output=True,
                          text=True, check=True).stdout
