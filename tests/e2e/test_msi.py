"""The MSI of the x86 build on a till of its own, as Group Policy and Intune run it: msiexec /i ... /qn
with ORIGINS and METRICAS, the files, the start at log-on and the Start-menu entry with the installed
options, the metrics folder, options that the program would refuse, a major upgrade from an older MSI
that keeps the options and starts the program again, and msiexec /x, which takes back what the
install wrote and leaves the metrics folder."""
import concurrent.futures
import json
import re
import shutil
import subprocess

import pytest

from harness.httpclient import request
from harness.origin_cases import REFUSED_ORIGINS
from harness.records import count, start_record
from harness.release import PRODUCT_NAME, PUBLISHER, VERSION
from harness.simulator import Terminal
from harness.till import (ADMIN, CHROME_LOCAL, DEFAULT_FOLDER, EVENT_SOURCE_KEY, FOREIGN, POLICIES, POS, RUN_KEY,
                          Till, answers_ping, browser_policies, ping, policies_for, set_policy)
from harness.winehost import ARCH, ARCH_X86, PROGRAM, ROOT, wait_until, win_path

pytestmark = pytest.mark.skipif(ARCH is not ARCH_X86, reason="the MSI packs the x86 product")

MSI = ARCH.build / f"proxyzelka-{VERSION}-x86.msi"
HELPER = ARCH.build / "proxyzelka-setup-helper.exe"
SIMULATOR = ARCH.build / "dllZelkaLatente.dll"
ICON = ARCH.build / "src" / "tray" / "icon" / "proxyzelka.ico"
OLDER_VERSION = "1.1.0"
INSTALLED = rf'"{DEFAULT_FOLDER}\proxyzelka.exe"'
OTHER_FOLDER = r"C:\Caja\ZELKA"
METRICS_FOLDER = rf"C:\ProgramData\{PRODUCT_NAME}\metricas"
PRODUCT_KEY = rf"HKLM\Software\{PRODUCT_NAME}"
# The install failed and was rolled back: Windows' msiexec says 1603, Wine's 1627; the low 8 bits of
# the exit status keep either.
INSTALL_FAILED = {1603 & 0xFF, 1627 & 0xFF}


@pytest.fixture(scope="module")
def till(display, tmp_path_factory):
    host = Till(display, tmp_path_factory.mktemp("till"), MSI)
    yield host
    host.wine.close()


def msiexec(till, *arguments):
    return till.run("msiexec", *arguments, timeout=till.wine.arch.start_seconds * 4)


def install(till, msi, *properties):
    status, output = msiexec(till, "/i", win_path(msi), "/qn", *properties)
    assert status == 0, output


def uninstall(till, msi):
    status, output = msiexec(till, "/x", win_path(msi), "/qn")
    assert status == 0, output


@pytest.fixture
def clean_till(till):
    """The till; what a test started is ended, and whatever it installed is uninstalled after it."""
    yield till
    for process in till.started:
        process.stop()
    till.started.clear()
    if till.run_value() is not None:
        uninstall(till, MSI)
    for folder in (DEFAULT_FOLDER, OTHER_FOLDER, METRICS_FOLDER):
        shutil.rmtree(till.unix(folder), ignore_errors=True)


@pytest.fixture(scope="module")
def older_msi(tmp_path_factory):
    """An MSI of an older version from the same source, whose program is this build's with a few bytes
    appended, so that a replaced file shows."""
    folder = tmp_path_factory.mktemp("older")
    (folder / PROGRAM.name).write_bytes(PROGRAM.read_bytes() + b"older version")
    shutil.copy2(HELPER, folder / HELPER.name)
    shutil.copy2(ICON, folder / ICON.name)
    msi = folder / f"proxyzelka-{OLDER_VERSION}-x86.msi"
    subprocess.run(["wixl", "-a", "x86", "-D", f"Version={OLDER_VERSION}", "-D", f"ProductName={PRODUCT_NAME}",
                    "-D", f"Publisher={PUBLISHER}", "-D", "Payload=.", "-D", f"Icon={ICON.name}", "-o", msi.name,
                    str(ROOT / "installer" / "proxyzelka.wxs")], cwd=folder, check=True, capture_output=True)
    return msi


def installed_files(till, folder=DEFAULT_FOLDER):
    folder = till.unix(folder)
    return sorted(path.name for path in folder.iterdir()) if folder.exists() else []


def start_menu_entries(till):
    """The MSI's Start-menu entries. Wine's msi takes ProgramMenuFolder from the installing user's
    profile also when ALLUSERS=1, where Windows takes the all-users Start menu: the entry is looked for
    in every profile, and test_the_start_menu_entry_is_for_every_user checks the package's choice."""
    drive = till.wine.prefix / "drive_c"
    menus = [drive / "ProgramData", *(drive / "users").glob("*/AppData/Roaming")]
    return [entry for menu in menus for entry in menu.glob(rf"Microsoft/Windows/Start Menu/Programs/{PRODUCT_NAME}.lnk")]


def shortcut_holds(till, *texts):
    [entry] = start_menu_entries(till)
    shortcut = entry.read_bytes()
    return all(text.encode("utf-16-le") in shortcut or text.encode("latin-1") in shortcut for text in texts)


def msi_table(msi, table):
    """The rows of one table of the package, as msiinfo exports them: a dict per row by column name."""
    lines = subprocess.run(["msiinfo", "export", str(msi), table], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def test_the_start_menu_entry_is_for_every_user():
    assert {"Property": "ALLUSERS", "Value": "1"} in msi_table(MSI, "Property")
    [entry] = msi_table(MSI, "Shortcut")
    assert (entry["Directory_"], entry["Name"], entry["Arguments"]) == ("ProgramMenuFolder", PRODUCT_NAME, "[RUNOPTIONS]")


def test_the_metrics_folder_is_made_by_the_helper_elevated():
    """Wine derives a file's access list from its Unix mode bits, so the tills' users' entry that the
    helper adds cannot be read back here: the package's call is checked instead, the helper run from
    the installed file in the install's elevated script (deferred, not impersonated), with the folder."""
    [action] = [row for row in msi_table(MSI, "CustomAction") if row["Action"] == "PrepareMetricsFolder"]
    deferred, elevated, from_installed_file = 0x400, 0x800, 0x12
    assert int(action["Type"]) & (deferred | elevated | 0x3F) == deferred | elevated | from_installed_file, action
    assert (action["Source"], action["Target"]) == ("SetupHelperFile", 'metrics-folder "[METRICAS]"')


@pytest.mark.parametrize("properties, options, allowed, refused, policies, metrics", [
    ((), "-origins= -reiniciar", [], [POS], [], None),
    ((f"ORIGINS={POS},null,http://localhost:8080", f"METRICAS={METRICS_FOLDER}"),
     f'-origins={POS},null,http://localhost:8080 -reiniciar -metricas "{METRICS_FOLDER}"',
     [POS, "null", "http://localhost:8080"], [FOREIGN], [POS, "http://localhost:8080"], METRICS_FOLDER),
    (("ORIGINS=*",), "-origins=* -reiniciar", [POS, FOREIGN], [], [], None),
], ids=["none given: programs only", "a list and a metrics folder", "every page"])
def test_silent_install_writes_the_options_the_program_starts_with_and_the_uninstall_takes_them_back(
        clean_till, tmp_path, properties, options, allowed, refused, policies, metrics):
    install(clean_till, MSI, *properties)
    assert installed_files(clean_till) == sorted([PROGRAM.name, HELPER.name])
    assert (clean_till.unix(DEFAULT_FOLDER) / PROGRAM.name).read_bytes() == PROGRAM.read_bytes()
    assert clean_till.run_value() == f"{INSTALLED} {options}"
    assert shortcut_holds(clean_till, rf"{DEFAULT_FOLDER}\proxyzelka.exe", options)
    assert browser_policies(clean_till) == policies_for(*policies)
    # The program's event source in the Application log, its texts in the program.
    assert clean_till.registry(EVENT_SOURCE_KEY) == {"EventMessageFile": rf"{DEFAULT_FOLDER}\proxyzelka.exe",
                                                     "TypesSupported": "0x7"}

    port = clean_till.check_serves_as_installed(DEFAULT_FOLDER, tmp_path / "program", allowed, refused)
    metrics_files = written_metrics(clean_till, metrics, port)
    for process in clean_till.started:
        process.stop()

    uninstall(clean_till, MSI)
    # The metrics folder stays, with the file that the collector reads.
    assert written_metrics(clean_till, metrics, port) == metrics_files
    assert not clean_till.unix(DEFAULT_FOLDER).exists()
    assert PRODUCT_NAME not in (clean_till.registry(RUN_KEY) or {})
    assert clean_till.registry(PRODUCT_KEY) is None
    assert start_menu_entries(clean_till) == []
    assert browser_policies(clean_till) == {}
    assert clean_till.registry(EVENT_SOURCE_KEY) is None


def written_metrics(till, folder, port):
    """The files in the metrics folder, which the program on port writes at its start: none without one."""
    if folder is None:
        assert not till.unix(METRICS_FOLDER).exists()
        return []
    written = till.unix(folder) / f"zelka_proxy_{port}.prom"
    assert wait_until(written.exists, timeout=30), installed_files(till, folder)
    assert f'zelka_proxy_info{{port="{port}",version="{VERSION}"}} 1\n' in written.read_text(encoding="utf-8")
    return installed_files(till, folder)


# The setup program drops blanks from a list; an MSI property cannot, and the program would read the
# rest of a list after a blank as no option of its own. A folder's final backslash would keep the
# closing quote of -metricas "<folder>" in the folder's name.
@pytest.mark.parametrize("option", [*(f"ORIGINS={case.origins}" for case in REFUSED_ORIGINS),
                                    f"ORIGINS={POS}, {FOREIGN}", "METRICAS=C:\\Metricas\\"])
def test_an_option_that_the_program_would_refuse_fails_the_install_and_leaves_nothing(clean_till, option):
    status, output = msiexec(clean_till, "/i", win_path(MSI), "/qn", option)
    assert status in INSTALL_FAILED, output
    assert clean_till.run_value() is None
    assert clean_till.registry(PRODUCT_KEY) is None
    assert installed_files(clean_till) == []
    assert not clean_till.unix(r"C:\Metricas").is_dir()


@pytest.fixture
def administrators_policies(clean_till):
    """The till; after the test, the policies that an administrator left (the MSI never removes them)."""
    yield clean_till
    for vendor in ("Google", "Microsoft"):
        clean_till.run("reg", "delete", rf"{POLICIES}\{vendor}", "/f")


def test_major_upgrade_waits_for_the_payment_at_the_pin_pad_keeps_the_origins_and_starts_the_program_again(
        administrators_policies, older_msi, tmp_path):
    """The older version takes a payment that stays 15 s at the PIN pad; the upgrade starts while it
    waits. The payment's answer reaches its client, then the program is ended, replaced and started
    again through the user's shell with the installed options. An administrator's own policy stays
    throughout. The simulator stands in for the maker's library that a till has beside the program."""
    clean_till = administrators_policies
    set_policy(clean_till, CHROME_LOCAL, "1", ADMIN)
    install(clean_till, older_msi, f"ORIGINS={POS}")
    shutil.copy2(SIMULATOR, clean_till.unix(DEFAULT_FOLDER) / SIMULATOR.name)
    terminal = Terminal(tmp_path / "terminal")
    terminal.configure(delay_ms=15000)
    older, port, _ = clean_till.start_installed(DEFAULT_FOLDER, tmp_path / "older", clean_till.run_options(),
                                                environment=terminal.environment())
    started_again = start_record("127.0.0.1:2704")
    earlier = count(started_again, clean_till.user_log())

    def operation():
        status, _, body = request(port, "GET", "/ZELKA/Operacion")
        return json.loads(body)["estado"] if status == 200 else None

    with concurrent.futures.ThreadPoolExecutor() as pool:
        payment = pool.submit(request, port, "POST", "/ZELKA/Pago", b'{"importe": "12.50", "numero": "F-0001"}',
                              timeout=120)
        assert wait_until(lambda: operation() == "en curso", timeout=10)
        upgrade = pool.submit(msiexec, clean_till, "/i", win_path(MSI), "/qn")
        status, _, body = payment.result()
        assert status == 200
        assert "<Estado>AUTORIZADA</Estado>" in body.decode("utf-16-le")
        status, output = upgrade.result()
        assert status == 0, output
    [waited] = re.findall(r"waited (\d+) s for operations at the PIN pad, ended [1-9]", output)
    assert int(waited) >= 5, output
    older.wait(timeout=30)
    assert (clean_till.unix(DEFAULT_FOLDER) / PROGRAM.name).read_bytes() == PROGRAM.read_bytes()
    assert clean_till.run_value() == f"{INSTALLED} -origins={POS} -reiniciar"
    # One product installed: the older one went with the upgrade.
    status, output = msiexec(clean_till, "/x", win_path(older_msi), "/qn")
    assert status != 0, output
    assert clean_till.run_value() == f"{INSTALLED} -origins={POS} -reiniciar"

    assert wait_until(lambda: count(started_again, clean_till.user_log()) == earlier + 1, timeout=60), \
        clean_till.user_log()[-2000:]
    assert wait_until(lambda: answers_ping(2704), timeout=30), clean_till.user_log()[-2000:]
    assert ping(2704, {"Origin": FOREIGN}) == (403, b"403 origin not allowed\n")
    assert browser_policies(clean_till) == {**policies_for(POS), CHROME_LOCAL: {"1": ADMIN, "2": POS}}

    uninstall(clean_till, MSI)
    assert clean_till.run_value() is None
    assert browser_policies(clean_till) == {rf"{POLICIES}\Google": {}, rf"{POLICIES}\Google\Chrome": {},
                                            CHROME_LOCAL: {"1": ADMIN}}


def test_an_upgrade_into_another_folder_stays_there_keeps_the_metrics_folder_and_takes_the_origins_it_names(
        clean_till, older_msi, tmp_path):
    install(clean_till, older_msi, f"INSTALLDIR={OTHER_FOLDER}", f"ORIGINS={POS}", f"METRICAS={METRICS_FOLDER}")
    assert installed_files(clean_till, OTHER_FOLDER) == sorted([PROGRAM.name, HELPER.name])
    assert clean_till.unix(METRICS_FOLDER).is_dir()
    # Gone since: the upgrade that keeps the folder makes it again.
    clean_till.unix(METRICS_FOLDER).rmdir()

    install(clean_till, MSI, "ORIGINS=http://localhost:8080")
    assert (clean_till.unix(OTHER_FOLDER) / PROGRAM.name).read_bytes() == PROGRAM.read_bytes()
    assert installed_files(clean_till) == []
    assert clean_till.run_value() == (rf'"{OTHER_FOLDER}\proxyzelka.exe" -origins=http://localhost:8080 -reiniciar '
                                      f'-metricas "{METRICS_FOLDER}"')
    assert browser_policies(clean_till) == policies_for("http://localhost:8080")
    _, port, _ = clean_till.start_installed(OTHER_FOLDER, tmp_path / "program", clean_till.run_options())
    # Beside the file of the copy that the upgrade started again on the default port.
    assert f"zelka_proxy_{port}.prom" in written_metrics(clean_till, METRICS_FOLDER, port)
