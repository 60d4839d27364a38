"""The signed release: make dist with a code-signing certificate of a throwaway CA, its password in a
file, and a time-stamp authority on 127.0.0.1 signs every Windows file that it ships with SHA-256
Authenticode and a time stamp (the program, the simulator, the installer and the uninstaller that an
install writes), each verified against those CAs with osslsigncode; the signed program still runs
and links its debug file, and the password is on no command line and in no log. Without a
certificate the release is the build's own, and one line says that it is unsigned. The release is
packed again from this build's modules into folders of the tests, not built again."""
import os
import re
import shutil
import subprocess
import zipfile

import pytest

from harness.httpclient import request
from harness.release import VERSION, binutil
from harness.signing import TimeStampAuthority, code_signing
from harness.till import DEFAULT_FOLDER, UNINSTALL_KEY, Till
from harness.winehost import ARCH_X86, X86

SETUP = f"proxyzelka-{VERSION}-x86-setup.exe"
ARCHIVE = f"proxyzelka-{VERSION}-x86.zip"
MSI = f"proxyzelka-{VERSION}-x86.msi"
PROGRAM, SIMULATOR = "proxyzelka.exe", "dllZelkaLatente.dll"
ZIPPED = {PROGRAM: PROGRAM, SIMULATOR: f"simulador-solo-pruebas/{SIMULATOR}"}
SETTINGS = ("ZELKA_SIGN_PFX", "ZELKA_SIGN_PASSWORD_FILE", "ZELKA_TIMESTAMP_URL", "ZELKA_SIGN_PKCS11_MODULE",
            "ZELKA_SIGN_PKCS11_ENGINE", "ZELKA_SIGN_CERTS", "ZELKA_SIGN_KEY", "ZELKA_DIST_DIR")
# The files that make dist signs: the program, the simulator and the setup helper, the uninstaller,
# the installer and the MSI.
SIGNED_FILES = 6


class Release:
    """make dist's folder, made by the build with the given settings; osslsigncode is recorded on
    its way: the arguments of every call, a line each."""

    def __init__(self, folder, settings, succeeds=True):
        self.folder = folder / "dist"
        recorder = folder / "bin" / "osslsigncode"
        recorder.parent.mkdir()
        self.calls_file = folder / "osslsigncode-calls.txt"
        recorder.write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.calls_file}"\n'
                            f'exec "{shutil.which("osslsigncode")}" "$@"\n')
        recorder.chmod(0o755)
        environment = {name: value for name, value in os.environ.items() if name not in SETTINGS}
        environment.update(settings, ZELKA_DIST_DIR=str(self.folder),
                           PATH=f"{recorder.parent}{os.pathsep}{os.environ['PATH']}")
        built = subprocess.run(["ninja", "-v", "-C", str(X86), "dist"], env=environment, capture_output=True, text=True)
        self.log = built.stdout + built.stderr
        assert (built.returncode == 0) == succeeds, self.log
        if not succeeds:
            return
        self.zipped = folder / "zip"
        with zipfile.ZipFile(self.folder / ARCHIVE) as archive:
            archive.extractall(self.zipped)

    def calls(self):
        return self.calls_file.read_text().splitlines() if self.calls_file.exists() else []

    def windows_files(self):
        return {SETUP: self.folder / SETUP, MSI: self.folder / MSI,
                **{name: self.zipped / path for name, path in ZIPPED.items()}}


@pytest.fixture(scope="module")
def authorities(tmp_path_factory):
    """The code-signing certificate with its CA, and the running time-stamp authority with its CA."""
    folder = tmp_path_factory.mktemp("pki")
    signing = code_signing(folder)
    stamps = TimeStampAuthority(folder)
    yield signing, stamps
    stamps.close()


@pytest.fixture(scope="module")
def signed(authorities, tmp_path_factory):
    signing, stamps = authorities
    return Release(tmp_path_factory.mktemp("signed"), {
        "ZELKA_SIGN_PFX": str(signing.pfx), "ZELKA_SIGN_PASSWORD_FILE": str(signing.password_file),
        "ZELKA_TIMESTAMP_URL": stamps.url})


def verify(path, ca, tsa_ca):
    checked = subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca), "-TSA-CAfile", str(tsa_ca), "-in", str(path)],
                             capture_output=True, text=True)
    return checked.returncode, checked.stdout + checked.stderr


def assert_signed(path, authorities):
    signing, stamps = authorities
    status, output = verify(path, signing.ca, stamps.ca)
    assert status == 0, output
    # osslsigncode aligns its report differently for an MSI and a PE file.
    aligned = re.sub(r" +:", ":", output)
    for line in ("Message digest algorithm: SHA256", "Subject: /CN=ZELKA proxy test publisher",
                 "Timestamp Server Signature verification: ok", "Signature verification: ok"):
        assert line in aligned, (line, output)
    # The same file against a CA that did not issue its certificate.
    status, output = verify(path, stamps.ca, stamps.ca)
    assert status != 0, output


def section(module, name, work):
    """The bytes of one section of a PE module."""
    dump = work / "section"
    binutil("objcopy", f"--dump-section={name}={dump}", module, work / "copy")
    return dump.read_bytes()


@pytest.mark.parametrize("name", [SETUP, MSI, PROGRAM, SIMULATOR])
def test_every_windows_file_of_the_release_is_signed_and_time_stamped(signed, authorities, name):
    assert_signed(signed.windows_files()[name], authorities)


def test_the_signed_release_holds_the_same_files_and_its_modules_still_link_their_debug_files(signed, authorities, tmp_path):
    assert sorted(path.name for path in signed.folder.iterdir()) == sorted(
        [SETUP, MSI, ARCHIVE, "proxyzelka.debug", "dllZelkaLatente.debug"])
    for debug_file in ("proxyzelka.debug", "dllZelkaLatente.debug"):
        assert (signed.folder / debug_file).read_bytes() == (X86 / debug_file).read_bytes()
    # Signed after stripping: the same sections, the debug link among them, and the link's bytes.
    for name in (PROGRAM, SIMULATOR):
        module = signed.windows_files()[name]
        assert binutil("objdump", "--section-headers", module).split("Sections:")[1] == \
            binutil("objdump", "--section-headers", X86 / name).split("Sections:")[1]
        assert section(module, ".gnu_debuglink", tmp_path) == section(X86 / name, ".gnu_debuglink", tmp_path)
    # Every file of the release went through its own time stamp.
    _, stamps = authorities
    assert stamps.requests == SIGNED_FILES



def test_the_msi_packs_the_signed_program_and_setup_helper(signed, authorities, tmp_path):
    subprocess.run(["msiextract", "-C", str(tmp_path), str(signed.folder / MSI)], check=True, capture_output=True)
    packed = {path.name: path for path in tmp_path.rglob("*.exe")}
    assert sorted(packed) == sorted([PROGRAM, "proxyzelka-setup-helper.exe"])
    for path in packed.values():
        assert_signed(path, authorities)


def test_the_password_is_on_no_command_line_and_in_no_log(signed, authorities):
    signing, stamps = authorities
    calls = signed.calls()
    assert len(calls) == SIGNED_FILES, calls
    for call in calls:
        assert f"-readpass {signing.password_file}" in call and f"-ts {stamps.url}" in call and "-h sha256" in call, call
        assert signing.password not in call, call
    assert signing.password not in signed.log
    assert [line for line in signed.log.splitlines() if line.startswith("Signing the release files")] == [
        f"Signing the release files with {signing.pfx}, time-stamped by {stamps.url}"]


def test_a_certificate_that_cannot_be_opened_stops_the_release(authorities, tmp_path):
    signing, _ = authorities
    wrong_password = tmp_path / "wrong-password.txt"
    wrong_password.write_text("not " + signing.password)
    release = Release(tmp_path, {"ZELKA_SIGN_PFX": str(signing.pfx), "ZELKA_SIGN_PASSWORD_FILE": str(wrong_password)},
                      succeeds=False)
    assert "osslsigncode could not sign" in release.log and "Wrong password?" in release.log, release.log
    assert not (release.folder / SETUP).exists()
    assert signing.password not in release.log


def test_an_unsigned_release_says_so_in_one_line_and_is_the_builds_own(tmp_path):
    release = Release(tmp_path, {})
    assert [line for line in release.log.splitlines() if "unsigned" in line] == [
        "The release files are unsigned: ZELKA_SIGN_PFX (or ZELKA_SIGN_PKCS11_MODULE) is not set"]
    assert release.calls() == []
    assert (release.folder / SETUP).read_bytes() == (X86 / SETUP).read_bytes()
    assert (release.folder / MSI).read_bytes() == (X86 / MSI).read_bytes()
    for name, path in release.windows_files().items():
        if name not in (SETUP, MSI):
            assert path.read_bytes() == (X86 / name).read_bytes(), name


def test_an_install_writes_a_signed_uninstaller_and_a_signed_program_that_runs(signed, authorities, display, tmp_path):
    till = Till(display, tmp_path, signed.folder / SETUP, arch=ARCH_X86)
    try:
        till.install()
        folder = till.unix(DEFAULT_FOLDER)
        for name in ("uninstall.exe", PROGRAM):
            assert_signed(folder / name, authorities)
        assert (folder / PROGRAM).read_bytes() == signed.windows_files()[PROGRAM].read_bytes()

        program, port, _ = till.start_installed(DEFAULT_FOLDER, tmp_path / "program")
        assert request(port, "GET", "/ZELKA/Ping")[::2] == (200, b"Pong")
        till.uninstall()
        program.wait(timeout=30)
        assert till.registry(UNINSTALL_KEY) is None and not folder.exists()
    finally:
        for process in till.started:
            process.stop()
        till.wine.close()
