"""The virtual display that the Wine test suites share for their whole run."""
import pytest

from harness.winehost import Display


@pytest.fixture(scope="session")
def display():
    screen = Display()
    yield screen
    screen.close()
