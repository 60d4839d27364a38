"""scripts/symbolize: a crash report's module + offset frames named as functions, source files and
lines, from the debug files of the build that crashed."""
import http.client
import re
import subprocess

import pytest

from harness.httpclient import request
from harness.records import fault_head
from harness.release import binutil
from harness.winehost import ARCH, ARCH_X86, ROOT, X64, X86

SYMBOLIZE = ROOT / "scripts" / "symbolize"
# "function at path:line", what addr2line prints for a place that it found.
PLACE = re.compile(r"^(?:\(inlined by\) )?(?P<function>[^?].*) at (?P<path>/\S+):(?P<line>\d+)$")
# The build names its own sources under /proxyzelka.
SOURCES = "/proxyzelka/"
OWN_FRAME = re.compile(r"^\t(proxyzelka\.exe|dllZelkaLatente\.dll)\+0x[0-9a-f]+$")

# Places on the faulting thread's way from its start to the simulator's faulting write, innermost
# first: the function (any when None), its source file, and a text on the line named (for a caller,
# the line of its call).
PAYMENT_CRASH_PATH = [
    ("crashIfAsked", "simulator/simulator.cpp", "*nowhere = 1"),
    ("fnDllOperPinPad", "simulator/simulator.cpp", "bufferCall("),
    (None, "src/terminal/binding.cpp", "callExport("),
]
if ARCH is ARCH_X86:
    # The x86 call thunk keeps a frame of its own, between the export and the binding.
    PAYMENT_CRASH_PATH.insert(2, ("zelka_invoke_words", "src/terminal/export_call_x86.cpp", "asm("))
else:
    # x64 unwinds from tables to the thread's start; an x86 report follows saved frame pointers,
    # which the prebuilt threads library under std::future does not keep: there the walk ends in it.
    PAYMENT_CRASH_PATH.append(("runThreadBody", "src/win32/thread.cpp", "(*body)()"))


def symbolize(report, *debug_files):
    return subprocess.run([str(SYMBOLIZE), *map(str, debug_files)], input=report, capture_output=True,
                          text=True, check=True).stdout


def frames(output):
    """Each frame line of the output with the places printed under it."""
    found = []
    for line in output.splitlines():
        if line.startswith("\t\t"):
            found[-1][1].append(line.strip())
        elif line.startswith("\t"):
            found.append((line, []))
    return found


def source_line(file, number):
    return (ROOT / file).read_text().splitlines()[number - 1]


def test_crash_report_of_a_payment_in_the_log_names_the_functions_on_its_way(start_proxy):
    proxy = start_proxy(environment={"ZELKA_SIM_CRASH": "fnDllOperPinPad", "ZELKA_SIM_WINDOW": "0"})
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        request(proxy.port, "POST", "/ZELKA/Pago", b'{"importe": "1", "numero": "2"}')
    assert proxy.process.wait() == 1
    log = proxy.log()
    assert re.search(fault_head(b"writing"), log), log
    log = log.decode("utf-8")

    output = symbolize(log, ARCH.build / "proxyzelka.debug", ARCH.build / "dllZelkaLatente.debug")
    assert [line for line in output.splitlines() if not line.startswith("\t\t")] == log.splitlines()
    reported = frames(output)
    assert reported, output
    for frame, places in reported:
        if OWN_FRAME.match(frame):
            assert places and all(PLACE.match(place) for place in places), (frame, places)
        else:
            assert places == [], frame

    # The first frame is the faulting instruction itself: the simulator's write through a null pointer.
    first_frame, first_places = reported[0]
    innermost = PLACE.match(first_places[0])
    assert first_frame.startswith("\tdllZelkaLatente.dll+") and innermost["function"].startswith("crashIfAsked"), output
    assert "*nowhere = 1" in source_line("simulator/simulator.cpp", int(innermost["line"])), output

    named = (PLACE.match(place) for _, places in reported for place in places)
    for function, file, text in PAYMENT_CRASH_PATH:
        place = next((place for place in named if place["path"] == SOURCES + file
                      and (function is None or place["function"].startswith(function))), None)
        assert place, f"{function} in {file} is not where expected in:\n{output}"
        assert text in source_line(file, int(place["line"])), (function, place["line"])


@pytest.mark.parametrize("folder", [X86, X64], ids=["x86", "x64"])
def test_frame_in_the_entry_names_main_in_both_builds(folder):
    debug_file = folder / "proxyzelka.debug"
    main = int(re.search(r"^([0-9a-f]+) T _?main$", binutil("nm", debug_file), re.MULTILINE).group(1), 16)
    base = int(re.search(r"^ImageBase\s+([0-9a-f]+)$", binutil("objdump", "--private-headers", debug_file),
                         re.MULTILINE).group(1), 16)
    # A return address one byte into main: its call is main's first byte.
    report = f"proxyzelka panic: a test\n\tproxyzelka.exe+{main - base + 1:#x}\n\tkernel32.dll+0x1234\n"
    [(_, places), (_, others)] = frames(symbolize(report, debug_file))
    place = PLACE.match(places[-1])
    assert (place["function"], place["path"]) == ("main", SOURCES + "src/app/main.cpp")
    assert "main(" in source_line("src/app/main.cpp", int(place["line"]))
    assert others == []
