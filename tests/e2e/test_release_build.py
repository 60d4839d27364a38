"""The release build: the executable's version resource; debug information moved out of the shipped
modules into separate debug files that they link to, and the DLLs that the program loads at its
start, checked on both builds; the 32-bit program's PE header; and the release folder that make dist
copies."""
import collections
import re
import struct
import subprocess
import zipfile
import zlib

import pytest

from harness.release import DESCRIPTION, PRODUCT_NAME, PUBLISHER, VERSION, binutil
from harness.winehost import X64, X86

MODULES = [(folder / module, folder / debug_file)
           for folder in (X86, X64)
           for module, debug_file in (("proxyzelka.exe", "proxyzelka.debug"),
                                      ("dllZelkaLatente.dll", "dllZelkaLatente.debug"))]


def version_resource(executable):
    """The FILEVERSION/PRODUCTVERSION lines and the string table of the VERSIONINFO resource, as windres
    decompiles it."""
    script = binutil("windres", "--input", executable, "--output-format", "rc")
    block = script[script.index("VERSIONINFO"):]
    numbers = dict(re.findall(r"^ (FILEVERSION|PRODUCTVERSION) ([\d, ]+)$", block, re.MULTILINE))
    strings = dict(re.findall(r'^\s+VALUE "(\w+)", "([^"]*)"$', block, re.MULTILINE))
    return numbers, strings


def test_product_version_resource_comes_from_the_project_version():
    numbers, strings = version_resource(X86 / "proxyzelka.exe")
    four_numbers = ", ".join([*VERSION.split("."), "0"])
    assert numbers == {"FILEVERSION": four_numbers, "PRODUCTVERSION": four_numbers}
    assert strings == {"CompanyName": PUBLISHER, "FileDescription": DESCRIPTION, "FileVersion": VERSION,
                       "InternalName": "proxyzelka", "OriginalFilename": "proxyzelka.exe",
                       "ProductName": PRODUCT_NAME, "ProductVersion": VERSION}


def section_names(module):
    return re.findall(r"^\s*\d+ (\S+)", binutil("objdump", "--section-headers", module), re.MULTILINE)


@pytest.mark.parametrize("module, debug_file", MODULES, ids=lambda path: f"{path.parent.name}/{path.name}")
def test_module_is_stripped_and_links_its_debug_file(module, debug_file, tmp_path):
    sections = section_names(module)
    assert ".text" in sections and ".gnu_debuglink" in sections, sections
    assert not [name for name in sections if name.startswith(".debug")], sections
    assert binutil("objdump", "--syms", module).split("SYMBOL TABLE:")[1].split() == ["no", "symbols"]

    # The link: the debug file's name, zero-padded to a multiple of 4, then its CRC-32.
    link = tmp_path / "link"
    binutil("objcopy", f"--dump-section=.gnu_debuglink={link}", module, tmp_path / "copy")
    data = link.read_bytes()
    name = data[:data.index(b"\0")]
    assert name.decode() == debug_file.name
    assert int.from_bytes(data[-4:], "little") == zlib.crc32(debug_file.read_bytes())

    debug_sections = section_names(debug_file)
    assert {".debug_info", ".debug_line"} <= set(debug_sections), debug_sections


# What the supervising process calls: the system, the C runtime, and Winsock, which Boost.Asio starts
# in every process. The DLLs that only the supervised copy calls (user32, shell32, bcrypt, version,
# advapi32) are delay-loaded: they load there, at their first call. (GNU ld leaves the header's entry
# for the delay-load descriptors empty; the tray, journal and library tests see those DLLs at work.)
LOADED_AT_START = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll"}


IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x20

CoffHeader = collections.namedtuple("CoffHeader", "offset machine sections optional_size characteristics")


def coff_header(data):
    """A PE file's COFF header: where it starts (at its signature) and the fields these tests read."""
    (offset,) = struct.unpack_from("<I", data, 0x3C)
    assert data[offset:offset + 4] == b"PE\0\0"
    machine, sections, _, _, _, optional_size, characteristics = struct.unpack_from("<HHIIIHH", data, offset + 4)
    return CoffHeader(offset, machine, sections, optional_size, characteristics)


def test_the_x86_program_is_large_address_aware():
    header = coff_header((X86 / "proxyzelka.exe").read_bytes())
    assert header.machine == IMAGE_FILE_MACHINE_I386
    assert header.characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE


def imported_dlls(module):
    """The DLLs in a PE module's import directory, which load with the process, in lower case."""
    data = module.read_bytes()
    header = coff_header(data)
    sections, optional_size = header.sections, header.optional_size
    optional = header.offset + 24
    directories = optional + {0x10B: 96, 0x20B: 112}[struct.unpack_from("<H", data, optional)[0]]
    section_table = [struct.unpack_from("<8xIIII", data, optional + optional_size + 40 * i) for i in range(sections)]

    def offset(rva):
        return next(raw + rva - start for size, start, raw_size, raw in section_table
                    if start <= rva < start + max(size, raw_size))

    names = set()
    descriptor = struct.unpack_from("<I", data, directories + 8)[0]
    # Descriptors of five fields, the DLL's name the fourth, up to one of zeros.
    while any(fields := struct.unpack_from("<5I", data, offset(descriptor))):
        name = data[offset(fields[3]):]
        names.add(name[:name.index(b"\0")].decode().lower())
        descriptor += 20
    return names


@pytest.mark.parametrize("folder", [X86, X64], ids=lambda folder: folder.name)
def test_program_loads_at_its_start_only_what_the_supervising_process_calls(folder):
    assert imported_dlls(folder / "proxyzelka.exe") == LOADED_AT_START


def test_release_folder_holds_the_installers_a_zip_of_the_same_files_and_the_debug_files():
    subprocess.run(["ninja", "-C", str(X86.parent / "x86"), "dist"], check=True, capture_output=True)
    dist = X86 / "dist"
    setup, msi = f"proxyzelka-{VERSION}-x86-setup.exe", f"proxyzelka-{VERSION}-x86.msi"
    archive = f"proxyzelka-{VERSION}-x86.zip"
    assert sorted(path.name for path in dist.iterdir()) == sorted(
        [setup, msi, archive, "proxyzelka.debug", "dllZelkaLatente.debug"])
    for package in (setup, msi):
        assert (dist / package).read_bytes() == (X86 / package).read_bytes(), package
    for debug_file in ("proxyzelka.debug", "dllZelkaLatente.debug"):
        assert (dist / debug_file).read_bytes() == (X86 / debug_file).read_bytes()
    with zipfile.ZipFile(dist / archive) as files:
        contents = {entry.filename: files.read(entry) for entry in files.infolist() if not entry.is_dir()}
    assert contents == {"proxyzelka.exe": (X86 / "proxyzelka.exe").read_bytes(),
                        "simulador-solo-pruebas/dllZelkaLatente.dll": (X86 / "dllZelkaLatente.dll").read_bytes()}
