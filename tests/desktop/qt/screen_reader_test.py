#!/usr/bin/python3
# The window as a screen reader meets it: the real program under Xvfb with a tray (trayer) and a
# window manager (jwm), on a session bus of its own with the accessibility bus up and the screen
# reader flag set as a screen reader sets it, read through AT-SPI. The test sets no variable that
# switches accessibility on: the program has to do that itself.
#   screen_reader_test.py <path/to/kestrow>
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

KESTROW = os.path.abspath(sys.argv[1])
ACCESSIBILITY_VARIABLES = [
    "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "QT_ACCESSIBILITY",
    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "NO_AT_BRIDGE",
]
CLEARED = ACCESSIBILITY_VARIABLES + [
    "LC_ALL", "LANG", "LANGUAGE", "LC_MESSAGES", "KESTROW_HEADLESS", "QTWEBENGINE_CHROMIUM_FLAGS",
    "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
]

LANGUAGES = [
    {
        "lang": "en_US.UTF-8",
        "headings": ["Kestrow", "Pairing", "Session", "Updates", "Settings"],
        "buttons": ["Start pairing", "Unbind this computer",
                    "End current session (this computer only)", "Quit Kestrow"],
        "checkbox": "Start Kestrow when I sign in",
        "code": "Pairing code ",
        "error": "Something went wrong: store error: remove ",
    },
    {
        "lang": "zh_CN.UTF-8",
        "headings": ["Kestrow", "配对", "会话", "更新", "设置"],
        "buttons": ["发起配对", "解绑这台电脑", "结束当前会话（只结束本机）", "退出 Kestrow"],
        "checkbox": "登录时自动启动 Kestrow",
        "code": "配对短码 ",
        "error": "出错了：store error: remove ",
    },
]

JWM_CONFIG = '<?xml version="1.0"?>\n<JWM>\n  <Key mask="A" key="F4">close</Key>\n</JWM>\n'


def wait_for(what, limit, step=0.25):
    deadline = time.monotonic() + limit
    while True:
        value = what()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


class Session:
    """Xvfb, jwm, trayer, a session bus and the accessibility bus; ends what it started."""

    def __init__(self, root):
        self.root = root
        self.groups = []
        self.display = self._xvfb()
        env = self.env()
        with open(os.path.join(root, "jwmrc"), "w") as f:
            f.write(JWM_CONFIG)
        self._start(["jwm", "-f", os.path.join(root, "jwmrc")], env)
        self._start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                     "--width", "200", "--height", "32"], env)
        bus = self._start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env,
                          stdout=subprocess.PIPE)
        self.bus = bus.stdout.readline().decode().strip()
        assert self.bus, "no session bus"
        self._start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], self.env())
        assert wait_for(lambda: self.gdbus(
            "call", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.NameHasOwner", "org.a11y.Bus").startswith("(true"),
            20), "no accessibility bus launcher"
        # What a screen reader does when it starts, before any application it reads.
        self.gdbus("call", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                   "org.freedesktop.DBus.Properties.Set", "org.a11y.Status",
                   "ScreenReaderEnabled", "<true>")
        flag = self.gdbus("call", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                          "--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.Status",
                          "ScreenReaderEnabled")
        assert "true" in flag, f"screen reader flag not set: {flag}"
        time.sleep(1)  # the tray claims its selection

    def _xvfb(self):
        for n in range(400 + os.getpid() % 200, 1000):
            if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
                continue
            proc = self._start(["Xvfb", f":{n}", "-screen", "0", "1280x900x24", "-nolisten",
                                "tcp"], dict(os.environ))
            if wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}") or proc.poll() is not None,
                        10) and proc.poll() is None:
                return f":{n}"
        raise AssertionError("no free X display")

    def _start(self, args, env, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        proc = subprocess.Popen(args, env=env, stderr=subprocess.DEVNULL, start_new_session=True,
                                **kwargs)
        self.groups.append(proc)
        return proc

    def env(self):
        env = {k: v for k, v in os.environ.items() if k not in CLEARED}
        env["DISPLAY"] = self.display
        if getattr(self, "bus", None):
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return env

    def gdbus(self, *args):
        out = subprocess.run(["gdbus", args[0], "--session", *args[1:]], env=self.env(),
                             capture_output=True, text=True, timeout=20)
        return out.stdout.strip()

    def stop(self):
        for proc in reversed(self.groups):
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait(5)


class Kestrow:
    def __init__(self, session, root, lang):
        self.home = os.path.join(root, "home")
        for d in ("home", "config", "data", "run"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        os.chmod(os.path.join(root, "run"), 0o700)
        # Removing it fails: a later unbind reports the store error.
        os.makedirs(os.path.join(self.home, "credential.json"))
        self.port = free_port()
        env = session.env()
        env.update({
            "HOME": root, "KESTROW_HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "XDG_DATA_HOME": os.path.join(root, "data"),
            "XDG_RUNTIME_DIR": os.path.join(root, "run"),
            "KESTROW_PORT": str(self.port), "LANG": lang,
        })
        # Qt's web engine refuses to run as root with its sandbox on; the program never sets it.
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        assert not any(v in env for v in ACCESSIBILITY_VARIABLES)
        self.proc = subprocess.Popen([KESTROW], env=env, cwd=root, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)

    def status(self):
        url = f"http://127.0.0.1:{self.port}/api/local/status"
        with urllib.request.urlopen(url, timeout=5) as reply:
            return json.load(reply)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(5)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Imported once the test's own buses exist: the library finds the accessibility bus on first use.
pyatspi = None


def nodes(root):
    """Every node below `root`, read afresh: the page replaces nodes whose text changes."""
    out, todo = [], [root]
    while todo:
        node = todo.pop()
        try:
            out.append(node)
            todo.extend(c for c in node if c is not None)
        except Exception:  # a node that went away while walking
            continue
    return out


def safe(read, default=None):
    try:
        return read()
    except Exception:
        return default


def text_of(node):
    """The node's name and its text, then its descendants': what a screen reader would read."""
    parts = []
    for n in nodes(node):
        parts.append(safe(lambda: n.name, "") or "")
        parts.append(safe(lambda: n.queryText().getText(0, -1), "") or "")
    return " ".join(p for p in parts if p)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and safe(lambda: app.get_process_id()) == pid:
            return app
    return None


def page_nodes(pid):
    """The nodes of the program's page once it shows the status, else nothing."""
    app = application(pid)
    if app is None:
        return None
    found = nodes(app)
    docs = [n for n in found if safe(lambda: n.getRole()) == pyatspi.ROLE_DOCUMENT_WEB]
    if not docs:
        return None
    page = nodes(docs[0])
    versions = [n for n in page if safe(lambda: n.name, "").startswith(("Version ", "版本 "))
                or (safe(lambda: n.queryText().getText(0, -1), "") or "").startswith(
                    ("Version ", "版本 "))]
    return page if versions else None


def named(page, role):
    return [n for n in page if safe(lambda: n.getRole()) == role]


def focused(pid):
    page = page_nodes(pid) or []
    for n in page:
        if safe(lambda: n.getState().contains(pyatspi.STATE_FOCUSED), False):
            return n
    return None


def press_space(pid, name):
    """Focuses the named button through AT-SPI and presses Space on the keyboard."""
    buttons = [b for b in named(page_nodes(pid) or [], pyatspi.ROLE_PUSH_BUTTON) if b.name == name]
    assert buttons, f"no button {name!r}"
    assert buttons[0].queryComponent().grabFocus(), f"{name!r} did not take the focus"
    assert wait_for(lambda: (f := focused(pid)) is not None and f.name == name, 10), \
        f"{name!r} is not focused"
    pyatspi.Registry.generateKeyboardEvent(0x20, None, pyatspi.KEY_SYM)  # XK_space


def listen(events, kinds):
    """Records (event type, text of the source) for the given event kinds until stopped."""
    from gi.repository import Atspi

    def record(event):
        events.append((event.type, event.detail1, text_of(event.source)))

    listener = Atspi.EventListener.new(record)
    for kind in kinds:
        listener.register(kind)
    return listener


def pump(seconds, until=lambda: False):
    from gi.repository import GLib
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not until():
        while context.pending():
            context.iteration(False)
        time.sleep(0.05)


def check_language(session, lang):
    root = tempfile.mkdtemp(prefix="kestrow-screen-reader-")
    program = Kestrow(session, root, lang["lang"])
    pid = program.proc.pid
    try:
        page = wait_for(lambda: page_nodes(pid), 60, step=0.5)
        assert application(pid) is not None, "the program is not on the accessibility bus"
        assert page, "the page is not on the accessibility bus (or shows no status)"

        headings = [h.name for h in named(page, pyatspi.ROLE_HEADING)]
        assert sorted(headings) == sorted(lang["headings"]), headings
        buttons = [b.name for b in named(page, pyatspi.ROLE_PUSH_BUTTON)]
        assert sorted(buttons) == sorted(lang["buttons"]), buttons
        boxes = named(page, pyatspi.ROLE_CHECK_BOX)
        assert [b.name for b in boxes] == [lang["checkbox"]], [b.name for b in boxes]
        # The first windowed start registers start at sign-in: the box is ticked.
        assert wait_for(lambda: any(
            b.getState().contains(pyatspi.STATE_CHECKED)
            for b in named(page_nodes(pid) or [], pyatspi.ROLE_CHECK_BOX)), 10), "box not ticked"

        # Start pairing disables itself: the focus goes to the code, read digit by digit.
        press_space(pid, lang["buttons"][0])
        def on_code():
            f = focused(pid)
            return f is not None and f.name.startswith(lang["code"]) and f
        code_node = wait_for(on_code, 15)
        assert code_node, f"focus after Start pairing: {safe(lambda: focused(pid).name)}"
        code = program.status()["pending_code"]
        assert code_node.name == lang["code"] + " ".join(code), code_node.name

        # A failed unbind: the error is read because a focus event arrives on it.
        events = []
        listener = listen(events, ["focus:", "object:state-changed:focused"])
        press_space(pid, lang["buttons"][1])
        seen = lambda: any(lang["error"] in text and "Is a directory" in text
                           for kind, on, text in events if kind == "focus:" or on == 1)
        pump(15, seen)
        listener.deregister("focus:")
        listener.deregister("object:state-changed:focused")
        assert seen(), f"no focus event on the error: {events}"
        print(f"{lang['lang']}: ok ({len(page)} nodes; code read as {code_node.name!r})")
    finally:
        program.stop()
        shutil.rmtree(root, ignore_errors=True)


def main():
    global pyatspi
    root = tempfile.mkdtemp(prefix="kestrow-a11y-bus-")
    session = Session(root)
    failed = False
    try:
        # The library reads the bus from the environment on first use.
        os.environ.update({"DISPLAY": session.display, "DBUS_SESSION_BUS_ADDRESS": session.bus})
        for name in ACCESSIBILITY_VARIABLES:
            os.environ.pop(name, None)
        import pyatspi as atspi
        pyatspi = atspi
        for lang in LANGUAGES:
            try:
                check_language(session, lang)
            except Exception:
                failed = True
                traceback.print_exc()
    finally:
        session.stop()
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
