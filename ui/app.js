"use strict";

const I18N = {
  en: {
    pairingTitle: "Pairing",
    paired: "This computer is paired.",
    notPaired: "This computer is not paired yet.",
    pendingHint: "Enter this code in the cloud console to finish pairing:",
    pendingExpires: "Code expires at {time}.",
    begin: "Start pairing",
    unbind: "Unbind this computer",
    sessionTitle: "Session",
    sessionActive: "A control session is active on this computer.",
    sessionIdle: "No active session.",
    endSession: "End current session (this computer only)",
    updateTitle: "Updates",
    updateNotChecked: "Not checked yet.",
    updateUpToDate: "You are on the latest version.",
    updateAvailable: "A new version is available.",
    updateForced: "An update is required before new sessions can start.",
    updateAhead: "This version is newer than the published one.",
    updateHint:
      "Updates are checked automatically at startup and every hour. An active session is never interrupted.",
    settingsTitle: "Settings",
    autostartLabel: "Start Kestrow when I sign in",
    autostartHint:
      "When on, Kestrow starts quietly in the system tray after you sign in. You can turn this off at any time.",
    exit: "Quit Kestrow",
    closeHint: "Closing the window keeps Kestrow running in the system tray.",
    closeHintMinimize: "There is no system tray here: closing the window minimizes Kestrow, which keeps running.",
    closeHintHide: "There is no system tray here: closing the window hides Kestrow, which keeps running; start Kestrow again to see it.",
    badgePaired: "Paired",
    badgeNotPaired: "Not paired",
    version: "Version {v}",
    errorPrefix: "Something went wrong: ",
    codeLabel: "Pairing code {code}",
    menuOpen: "Open Kestrow",
    menuQuit: "Quit",
  },
  zh: {
    pairingTitle: "配对",
    paired: "这台电脑已配对。",
    notPaired: "这台电脑还没有配对。",
    pendingHint: "把这个短码填到云端控制台，即可完成配对：",
    pendingExpires: "短码过期时间：{time}。",
    begin: "发起配对",
    unbind: "解绑这台电脑",
    sessionTitle: "会话",
    sessionActive: "当前有一个接管会话正在这台电脑上进行。",
    sessionIdle: "当前没有进行中的会话。",
    endSession: "结束当前会话（只结束本机）",
    updateTitle: "更新",
    updateNotChecked: "还没有检查过更新。",
    updateUpToDate: "已经是最新版本。",
    updateAvailable: "有新版本可用。",
    updateForced: "需要先更新，才能开始新会话。",
    updateAhead: "本机版本比已发布版本更新。",
    updateHint: "启动时和每小时自动检查更新；进行中的会话绝不会被更新打断。",
    settingsTitle: "设置",
    autostartLabel: "登录时自动启动 Kestrow",
    autostartHint: "打开后，每次登录电脑 Kestrow 会安静地在系统托盘里运行；随时可以关掉。",
    exit: "退出 Kestrow",
    closeHint: "关掉窗口不会退出，Kestrow 会继续在系统托盘里运行。",
    closeHintMinimize: "这里没有系统托盘：关掉窗口会把 Kestrow 最小化，它会继续运行。",
    closeHintHide: "这里没有系统托盘：关掉窗口会把 Kestrow 隐藏，它会继续运行；再次启动 Kestrow 即可看到它。",
    badgePaired: "已配对",
    badgeNotPaired: "未配对",
    version: "版本 {v}",
    errorPrefix: "出错了：",
    codeLabel: "配对短码 {code}",
    menuOpen: "打开主窗口",
    menuQuit: "退出",
  },
};

const POLL_MS = 2000;

const lang = (navigator.language || "en").toLowerCase().startsWith("zh") ? "zh" : "en";
document.documentElement.lang = lang === "zh" ? "zh-CN" : "en";
const T = I18N[lang];

const $ = (id) => document.getElementById(id);
// The shell injects the bridge before any page script runs.
const invoke = (name, args) => window.kestrowBridge.invoke(name, args);

function t(key) {
  return Object.prototype.hasOwnProperty.call(T, key) ? T[key] : "";
}

function applyStaticText() {
  for (const el of document.querySelectorAll("[data-i18n]")) {
    el.textContent = t(el.dataset.i18n);
  }
  $("btnBegin").textContent = t("begin");
  $("btnUnbind").textContent = t("unbind");
  $("btnEndSession").textContent = t("endSession");
  $("btnExit").textContent = t("exit");
}

// Two errors can be shown at once: the last failed action or switch change, which stays until
// the person acts again, and the last failed status read, which the next good read takes away.
const errors = { action: "", status: "" };

// The controls in page order, for handing the focus on.
const CONTROLS = ["btnBegin", "btnUnbind", "btnEndSession", "chkAutostart", "btnExit"];

function usable(el) {
  return !el.disabled && el.closest("[hidden]") === null;
}

// The first usable control after `el` in the page, or from the top again past the last.
function controlAfter(el) {
  const controls = CONTROLS.map($).filter(usable);
  const after = controls.find(
    (c) => el.compareDocumentPosition(c) & Node.DOCUMENT_POSITION_FOLLOWING,
  );
  return after || controls[0] || null;
}

// What had the focus before the error box took it, to have it back when the box goes.
let focusBeforeError = null;

// Qt's web engine announces no live region: an error is read because it takes the focus.
function focusError() {
  const box = $("errorBox");
  if (document.activeElement !== box) focusBeforeError = document.activeElement;
  box.focus();
}

function showError(kind, err) {
  const before = errors[kind];
  errors[kind] = err === undefined || err === null || err === "" ? "" : String(err);
  const lines = [errors.action, errors.status].filter((e) => e !== "");
  const box = $("errorBox");
  const focused = document.activeElement === box;
  box.textContent = lines.map((e) => t("errorPrefix") + e).join("\n");
  box.hidden = lines.length === 0;
  // A poll that fails again the same way moves nothing.
  if (errors[kind] !== "" && errors[kind] !== before) {
    focusError();
  } else if (box.hidden && focused) {
    const back = focusBeforeError;
    focusBeforeError = null;
    const target =
      back && back !== document.body && usable(back) ? back : controlAfter(back || box);
    if (target) target.focus();
  }
}

function updateText(code) {
  switch (code) {
    case "not_checked":
      return t("updateNotChecked");
    case "up_to_date":
      return t("updateUpToDate");
    case "available":
      return t("updateAvailable");
    case "forced":
      return t("updateForced");
    case "ahead":
      return t("updateAhead");
    default:
      return String(code);
  }
}

function render(s) {
  $("version").textContent = t("version").replace("{v}", s.version);

  const badge = $("pairBadge");
  badge.textContent = s.paired ? t("badgePaired") : t("badgeNotPaired");
  badge.classList.toggle("on", s.paired === true);

  $("pairingState").textContent = s.paired ? t("paired") : t("notPaired");

  const pending = s.pending_code !== undefined && s.pending_code !== null && s.pending_code !== "";
  $("pendingBox").hidden = !pending;
  if (pending) {
    const code = String(s.pending_code);
    $("pendingCode").textContent = code;
    // Read digit by digit, not as one large number.
    const digits = [...code].join(" ");
    $("pendingCode").setAttribute("aria-label", t("codeLabel").replace("{code}", digits));
    const at = s.pending_expires_at;
    $("pendingExpiry").textContent = at
      ? t("pendingExpires").replace("{time}", new Date(at * 1000).toLocaleString())
      : "";
  }

  $("btnBegin").disabled = pending || s.paired === true;
  $("btnUnbind").disabled = !s.paired && !pending;

  $("sessionState").textContent = s.session_active ? t("sessionActive") : t("sessionIdle");
  $("btnEndSession").disabled = !s.session_active;

  $("updateState").textContent = updateText(s.update_verdict);
}

// A poll that hides or disables what has the focus (the code goes, another program pairs or
// unbinds) hands the focus on instead of dropping it; any other poll moves nothing.
function keepFocus(active) {
  if (!active || active === document.body || usable(active)) return;
  const target = controlAfter(active);
  if (target) target.focus();
}

function refresh() {
  return invoke("cmd_status").then(
    (s) => {
      const active = document.activeElement;
      render(s);
      keepFocus(active);
      showError("status");
    },
    (err) => showError("status", err),
  );
}

// Where the focus goes when an action's button disables itself: what the person needs next
// (the next usable control when that is not there).
const FOCUS_NEXT = {
  cmd_begin_pairing: { button: "btnBegin", next: "pendingCode" },
  cmd_unbind: { button: "btnUnbind", next: "btnBegin" },
  cmd_end_session: { button: "btnEndSession", next: null },
};

function handOnFocus(name) {
  const step = FOCUS_NEXT[name];
  const button = $(step.button);
  const active = document.activeElement;
  const lost =
    !active || active === document.body || active === button || active === $("errorBox");
  // Focus the person has moved elsewhere meanwhile stays where they put it.
  if (!button.disabled || !lost) return;
  const want = step.next ? $(step.next) : null;
  const target = want && usable(want) ? want : controlAfter(button);
  if (target) target.focus();
}

function act(name) {
  return invoke(name).then(
    (s) => {
      render(s);
      handOnFocus(name);
      showError("action");
      showError("status");
    },
    (err) => {
      showError("action", err);
      // Read again even when it is the error already shown: the person has just acted.
      focusError();
      refresh();
    },
  );
}

// What the desktop tells the page: its light or dark preference, and what closing the window
// does there ("tray", "minimize" or "hide").
function applyDesktop(desktop) {
  const root = document.documentElement;
  if (desktop.scheme === "dark" || desktop.scheme === "light") {
    root.dataset.scheme = desktop.scheme;
  } else {
    delete root.dataset.scheme;
  }
  const hints = { tray: "closeHint", minimize: "closeHintMinimize", hide: "closeHintHide" };
  const hint = document.querySelector("[data-close-hint]");
  hint.dataset.i18n = hints[desktop.close] || "closeHint";
  hint.textContent = t(hint.dataset.i18n);
}

function init() {
  applyStaticText();
  // Only the desktop shell tells the page about the desktop.
  if (typeof window.kestrowBridge.onDesktop === "function") {
    window.kestrowBridge.onDesktop(applyDesktop);
  }

  $("btnBegin").addEventListener("click", () => act("cmd_begin_pairing"));
  $("btnUnbind").addEventListener("click", () => act("cmd_unbind"));
  $("btnEndSession").addEventListener("click", () => act("cmd_end_session"));
  $("btnExit").addEventListener("click", () => {
    invoke("cmd_exit_app").catch(() => {});
  });

  const box = $("chkAutostart");
  invoke("cmd_get_autostart").then(
    (on) => {
      box.checked = on === true;
    },
    (err) => {
      box.checked = false;
      // Counted with the switch changes: the first status read must not take it away.
      showError("action", err);
    },
  );

  box.addEventListener("change", () => {
    invoke("cmd_set_autostart", { on: box.checked }).then(
      (now) => {
        box.checked = now === true;
        showError("action");
      },
      (err) => {
        showError("action", err);
        focusError();
        // The system's registration is the only truth for the box, not the user's click.
        invoke("cmd_get_autostart").then(
          (on) => {
            box.checked = on === true;
          },
          () => {},
        );
      },
    );
  });

  refresh().then(() => setInterval(refresh, POLL_MS));
}

init();
