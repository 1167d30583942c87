#!/bin/sh
# Runs a command on an X display of its own (Xvfb + openbox) and ends everything it started
# (see tests/support/bounded_suite.py).
exec python3 "$(dirname "$0")/../support/bounded_suite.py" --x "$@"
