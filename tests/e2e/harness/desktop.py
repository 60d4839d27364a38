"""The desktop as a person and the shell see it: the program's tray windows (through the traycontrol
tool), Wine's notification area, the mouse (xdotool) and screenshots (ImageMagick)."""
import os
import re
import subprocess

from harness.winehost import ARCH, TRAYCONTROL

TITLED_WINDOW = ARCH.tool("titledwindow")
# The tile behind the PIN pad in the program's icon.
ICON_BLUE = (0x1E, 0x5A, 0xA8)
PIXEL = re.compile(r"^(\d+),(\d+): \((\d+),(\d+),(\d+)")


class TooltipWatch:
    def __init__(self, desktop, text, seconds):
        self.seconds = seconds
        self.output = desktop.folder / "waittooltip.txt"
        with open(self.output, "wb") as out:
            self.process = subprocess.Popen([str(desktop.wine.loader), str(TRAYCONTROL), "waittooltip", text,
                                             str(seconds)], env=desktop.wine.env, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=subprocess.DEVNULL)

    def seen(self):
        self.process.wait(timeout=self.seconds + 120)
        return self.output.read_bytes().decode("utf-8").split() == ["seen"]


class Desktop:
    def __init__(self, wine, display, folder):
        self.wine = wine
        self.folder = folder
        self.folder.mkdir(parents=True, exist_ok=True)
        self.x_env = dict(os.environ, DISPLAY=display.name)

    def control(self, *arguments):
        """The lines that traycontrol prints."""
        output = self.folder / "traycontrol.txt"
        with open(output, "wb") as out:
            subprocess.run([str(self.wine.loader), str(TRAYCONTROL), *arguments], env=self.wine.env,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL, timeout=60)
        return output.read_bytes().decode("utf-8").splitlines()

    def command_salir(self):
        """Sends the menu's "Salir" command, the third after "Estado" and "Informe para soporte", as a
        chosen entry does."""
        return self.control("command", "3")

    def entries(self):
        """Per tray window: "entry" while the notification area holds its entry, else "no entry"."""
        return self.control("status")

    def tooltips(self):
        return self.control("tooltips")

    def watch_tooltip(self, text, seconds):
        """Starts looking, in the background, for a visible tooltip window (a notification's balloon
        is one) that holds the text; seen() tells whether one showed within the seconds."""
        return TooltipWatch(self, text, seconds)

    def menus(self):
        return [tuple(map(int, line.split())) for line in self.control("menus")]

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *map(str, arguments)], env=self.x_env, check=True, timeout=30)

    def move_to(self, x, y):
        self.xdotool("mousemove", x, y)

    def click(self, x, y, button):
        self.xdotool("mousemove", x, y, "click", button)

    def park_mouse(self):
        """Away from the tray, so that no tooltip or menu stays open for the next test."""
        self.move_to(900, 700)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", str(path)], env=self.x_env, check=True, timeout=60)
        return path

    def icon_box(self):
        """The screen box (left, top, right, bottom) of our icon's picture in Wine's notification
        area, or None while the area or the picture is not shown."""
        area = self.control("trayarea")
        if not area:
            return None
        left, top, right, bottom = map(int, area[0].split())
        shot = self.screenshot(self.folder / "desktop.png")
        pixels = subprocess.run(["convert", str(shot), "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
                                 "+repage", "txt:-"], capture_output=True, text=True, check=True).stdout
        blue = [(left + int(m[1]), top + int(m[2])) for m in map(PIXEL.match, pixels.splitlines())
                if m and all(abs(int(value) - expected) <= 8 for value, expected in zip(m.groups()[2:], ICON_BLUE))]
        if len(blue) < 20:
            return None
        xs, ys = [x for x, _ in blue], [y for _, y in blue]
        return min(xs), min(ys), max(xs) + 1, max(ys) + 1

    def icon_centre(self):
        left, top, right, bottom = self.icon_box()
        return (left + right) // 2, (top + bottom) // 2
