#!/usr/bin/env python3
"""Installs the built launcher into a temporary prefix with `cmake --install` and checks the tree
a desktop sees: the desktop entry (desktop-file-validate, its keys), the icons in the hicolor
sizes, `--status` run from the installed executable against a feed on 127.0.0.1, and the class of
the installed launcher's real window (the suite runs on an X display of its own) against StartupWMClass.

usage: install_test.py <build-dir>
"""
import configparser, http.server, os, signal, socketserver, struct, subprocess, sys, tempfile, threading, time
import unittest

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
APP_ID = "com.quornelith.launcher"
MANIFEST = b'{"version":"3.1.0","game":{"macos-universal":{"file":"g.tgz","url":"http://127.0.0.1:1/g.tgz","size":1,"sha256":"00"}}}'


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is no PNG image" % path)
    return struct.unpack(">II", head[16:24])


def stop_group(proc, grace=3.0):
    """Ends the process group `proc` leads: SIGTERM, a grace period, then SIGKILL."""
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            pass


class Feed(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(MANIFEST)))
        self.end_headers()
        self.wfile.write(MANIFEST)

    def log_message(self, *a):
        pass


class InstalledLauncher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="qn-install-")
        cls.prefix = os.path.join(cls.work, "prefix with space")
        out = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], capture_output=True, text=True)
        if out.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + out.stdout + out.stderr)
        cls.exe = os.path.join(cls.prefix, "bin", "quor-nelith-launcher")
        cls.entry_path = os.path.join(cls.prefix, "share", "applications", APP_ID + ".desktop")
        cls.entry = configparser.ConfigParser(interpolation=None, strict=True)
        cls.entry.optionxform = str
        cls.entry.read(cls.entry_path, encoding="utf-8")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.work], check=True)

    def test_desktop_entry_is_valid_and_names_the_installed_launcher(self):
        out = subprocess.run(["desktop-file-validate", self.entry_path], capture_output=True, text=True)
        self.assertEqual((out.returncode, out.stdout + out.stderr), (0, ""))
        e = self.entry["Desktop Entry"]
        self.assertEqual(e["Type"], "Application")
        self.assertEqual(e["Name"], "Quor Nelith Launcher")
        self.assertIn("Game", e["Categories"].split(";"))
        self.assertEqual(e["Icon"], APP_ID)
        self.assertEqual(e["Terminal"], "false")
        # A quoted absolute path (the prefix holds a blank), the value's backslashes doubled.
        self.assertEqual(e["Exec"], '"%s"' % self.exe)
        self.assertEqual(e["TryExec"], self.exe)
        self.assertTrue(os.access(self.exe, os.X_OK))
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "lib", "quor-nelith-launcher", "quor-nelith-window.so")))

    def test_icons_in_the_hicolor_sizes(self):
        theme = os.path.join(self.prefix, "share", "icons", "hicolor")
        for size in (32, 64, 128, 256, 512):
            path = os.path.join(theme, "%dx%d" % (size, size), "apps", APP_ID + ".png")
            self.assertEqual(png_size(path), (size, size), path)
        with open(os.path.join(theme, "scalable", "apps", APP_ID + ".svg"), "rb") as f:
            self.assertIn(b"<svg", f.read())

    def test_status_from_the_installed_tree(self):
        server = socketserver.TCPServer(("127.0.0.1", 0), Feed)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            feed = "http://127.0.0.1:%d/api/releases/latest" % server.server_address[1]
            home = os.path.join(self.work, "home")
            env = dict(os.environ, QUOR_NELITH_HOME=home, QUOR_RELEASE_FEED=feed)
            out = subprocess.run([self.exe, "--status"], env=env, capture_output=True, text=True, timeout=60)
        finally:
            server.shutdown()
            server.server_close()
        self.assertEqual((out.returncode, out.stderr), (0, ""))
        self.assertEqual(out.stdout, "data      %s\nfeed      %s\ninstalled none\nlatest    3.1.0\n" % (home, feed))

    def test_window_class_matches_the_entry(self):
        # The suite runs on an X display of its own (tests/support/bounded_suite.py --x).
        env = dict(os.environ, QUOR_NELITH_HOME=os.path.join(self.work, "home-window"),
                   QUOR_RELEASE_FEED="http://127.0.0.1:1/")
        launcher = subprocess.Popen([self.exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    start_new_session=True)
        try:
            classes = set()
            deadline = time.monotonic() + 60
            while not classes and time.monotonic() < deadline and launcher.poll() is None:
                time.sleep(0.2)
                tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
                for line in tree.splitlines():
                    if '"Quor Nelith"' in line:  # the window's title
                        window = line.split()[0]
                        prop = subprocess.run(["xprop", "-id", window, "WM_CLASS"], env=env, capture_output=True,
                                              text=True).stdout
                        # WM_CLASS(STRING) = "instance", "Class"
                        if "=" in prop:
                            classes.add(prop.split("=", 1)[1].split(",")[-1].strip().strip('"'))
            self.assertEqual(classes, {self.entry["Desktop Entry"]["StartupWMClass"]},
                             "no window seen" if not classes else "")
        finally:
            stop_group(launcher)
            launcher.stderr.close()

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
