"""What the end-to-end tests drive the program with: Wine and its display, the desktop, the terminal
simulator, HTTP clients, the log's records, browsers, the installer's till and the release's facts."""
