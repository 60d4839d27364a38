"""The terminal simulator (our own dllZelkaLatente.dll) as the tests drive it: its settings file,
read at each call, its call journal, and folders holding a copy of the program with or without it."""
import json
import shutil

from harness.winehost import ARCH, ARCH_X86, PROGRAM, win_path

SIMULATOR = ARCH.build / "dllZelkaLatente.dll"
SIMULATOR_WITHOUT_PINPAD = ARCH.build / "tests" / "simulator-without-pinpad" / "dllZelkaLatente.dll"
SIMULATOR_WITHOUT_VERSION = ARCH.build / "tests" / "simulator-without-version" / "dllZelkaLatente.dll"
# The simulator in each calling convention the binding takes: a 32-bit library may export __stdcall
# or __cdecl functions; x64 has one convention.
CONVENTIONS = ({"stdcall": SIMULATOR, "cdecl": ARCH.build / "tests" / "simulator-cdecl" / "dllZelkaLatente.dll"}
               if ARCH is ARCH_X86 else {"x64": SIMULATOR})
CAPACITY = 524288


class Terminal:
    """The simulator's settings and journal files in a folder of the test."""

    def __init__(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        self.settings_path = folder / "settings.txt"
        self.journal_path = folder / "journal.txt"
        self.configure()

    def environment(self):
        return {"ZELKA_SIM_SETTINGS": win_path(self.settings_path), "ZELKA_SIM_JOURNAL": win_path(self.journal_path)}

    def configure(self, **settings):
        """ZELKA_SIM_<NAME>=value for each setting, the window off unless asked for; clears the journal."""
        values = {"WINDOW": "0", **{name.upper(): str(value) for name, value in settings.items()}}
        self.settings_path.write_text("".join(f"ZELKA_SIM_{name}={value}\n" for name, value in values.items()))
        self.journal_path.unlink(missing_ok=True)

    def journal(self):
        if not self.journal_path.exists():
            return []
        return [json.loads(line) for line in self.journal_path.read_text().splitlines()]

    def calls(self):
        """(export, arguments) of each call, texts as bytes."""
        return [(entry["export"], [bytes.fromhex(a) if isinstance(a, str) else a for a in entry["arguments"]])
                for entry in self.journal() if entry["event"] == "call"]


def program_folder(folder, library=None, program=PROGRAM):
    """A folder with a copy of the program, and of the given library as dllZelkaLatente.dll."""
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy2(program, folder / program.name)
    if library is not None:
        shutil.copy2(library, folder / "dllZelkaLatente.dll")
    return folder / program.name
