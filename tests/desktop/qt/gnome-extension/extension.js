// Test only: the compositor's view of the windows and the actions a person would take with
// mouse and keyboard, on the session bus as app.kestrow.TestShell.
const { Gio, GLib, Shell } = imports.gi;
const Main = imports.ui.main;

const IFACE = `<node><interface name="app.kestrow.TestShell">
  <method name="Windows"><arg type="s" direction="out"/></method>
  <method name="Launch"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  <method name="Close"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  <method name="Focus"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  <method name="Minimize"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  <method name="Env"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
</interface></node>`;

// There is no input here, so the shell's own clock may still read zero; a launch or action at
// time zero would only ask for attention.
function now() {
  const time = global.get_current_time();
  return time !== 0 ? time : Math.max(1, Math.floor(GLib.get_monotonic_time() / 1000) % 0xffffffff);
}

// The windows of programs, bottom to top: not the shell's own window on XWayland.
function windows() {
  const all = global.get_window_actors().map(actor => actor.meta_window)
    .filter(w => w.get_wm_class_instance() !== 'gnome-shell');
  return global.display.sort_windows_by_stacking(all);
}

function find(id) {
  return windows().find(w => w.get_wm_class() === id || w.get_wm_class_instance() === id);
}

class Probe {
  enable() {
    this._object = Gio.DBusExportedObject.wrapJSObject(IFACE, this);
    this._object.export(Gio.DBus.session, '/app/kestrow/TestShell');
    this._name = Gio.bus_own_name(Gio.BusType.SESSION, 'app.kestrow.TestShell',
                                  Gio.BusNameOwnerFlags.NONE, null, null, null);
    // The shell starts in the overview, which keeps the focus from the windows.
    if (Main.layoutManager._startingUp)
      Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
    else
      Main.overview.hide();
  }

  disable() {
    this._object.unexport();
    Gio.bus_unown_name(this._name);
  }

  Windows() {
    const tracker = Shell.WindowTracker.get_default();
    const stack = windows();
    return JSON.stringify(stack.map((w, i) => {
      const app = tracker.get_window_app(w);
      return {
        wm_class: w.get_wm_class(),
        instance: w.get_wm_class_instance(),
        title: w.get_title(),
        x11: w.get_client_type() === 1,
        app: app ? app.get_id() : '',
        minimized: w.minimized,
        focused: w.has_focus(),
        top: i === stack.length - 1,
      };
    }));
  }

  Launch(id) {
    const app = Shell.AppSystem.get_default().lookup_app(id);
    if (!app) return false;
    app.launch(now(), -1, Shell.AppLaunchGpu.APP_PREF);
    return true;
  }

  Close(id) {
    const w = find(id);
    if (!w) return false;
    w.delete(now());
    return true;
  }

  Focus(id) {
    const w = find(id);
    if (!w) return false;
    w.activate(now());
    return true;
  }

  Minimize(id) {
    const w = find(id);
    if (!w) return false;
    w.minimize();
    return true;
  }

  Env(name) {
    return GLib.getenv(name) || '';
  }
}

function init() {
  return new Probe();
}
