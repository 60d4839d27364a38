"""The 32-bit product as built: its PE header."""
import struct

from harness.winehost import X86

IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x20


def coff_header(path):
    """(machine, characteristics) of a PE file."""
    data = path.read_bytes()
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    assert data[pe_offset:pe_offset + 4] == b"PE\0\0"
    machine, _, _, _, _, _, characteristics = struct.unpack_from("<HHIIIHH", data, pe_offset + 4)
    return machine, characteristics


def test_the_x86_program_is_large_address_aware():
    machine, characteristics = coff_header(X86 / "proxyzelka.exe")
    assert machine == IMAGE_FILE_MACHINE_I386
    assert characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE
