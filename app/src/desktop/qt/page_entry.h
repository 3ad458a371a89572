// The window's page (web view, page scheme, command bridge) lives in a library of its own,
// loaded the first time the window is shown: a start that never opens the window never loads
// the web engine nor starts its processes.
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace kestrow::desktop {

// Runs one native command: the page's command name and argument JSON in, the bridge's reply
// JSON out ({"ok":true,"value":...} or {"ok":false,"error":"..."}).
using CommandCall = std::function<QString(const QString& name, const QString& args)>;

}  // namespace kestrow::desktop

extern "C" {

// Makes the web view showing the page, a child of `parent`; the call stays the shell's.
using KestrowPageCreate = QWidget* (*)(QWidget* parent, const kestrow::desktop::CommandCall* call);
inline constexpr char kKestrowPageCreateSymbol[] = "kestrow_page_create";
}
