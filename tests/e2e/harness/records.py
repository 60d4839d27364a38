"""Patterns of the program's log records."""
import re

from harness.winehost import ARCH, ARCH_X86

PREFIX = rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
STAMP = rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"


def own_record(text):
    """A record of the program's own: newline, stamp, blank, text, two newlines."""
    return re.compile(PREFIX + rb"\n" + STAMP + rb" " + re.escape(text) + rb"\n\n")


def own_record_texts(log):
    """The texts of the log's records, in order, when every record is one of the program's own
    one-line records; None when the log holds anything else."""
    texts, end = [], 0
    for record in re.finditer(PREFIX + rb"\n" + STAMP + rb" ([^\n]*)\n\n", log):
        if record.start() != end:
            return None
        texts.append(record.group(1))
        end = record.end()
    return texts if end == len(log) else None


def start_record(address):
    return own_record(b"ZELKA proxy version 1.2.0 listening on " + address.encode())


def count(pattern, log):
    return len(pattern.findall(log))


def fault_head(access):
    """The first line of the crash report of a memory fault, access being b"writing" or b"executing".
    The emulator that runs 32-bit programs here hands Wine no trap number, so Wine names every fault
    in 32-bit code an illegal instruction: on x86 the exception's name is not checked."""
    violation = rb"access violation 0xc0000005 at 0x[0-9a-f]+, " + access + rb" address 0x[0-9a-f]+\n"
    if ARCH is ARCH_X86:
        return rb"proxyzelka fault: (?:" + violation + rb"|illegal instruction 0xc000001d at 0x[0-9a-f]+\n)"
    return rb"proxyzelka fault: " + violation
