// The tray icon and its two-item menu.
#pragma once

#include <functional>

#include <QSystemTrayIcon>

#include "main_window.h"

namespace kestrow::desktop {

// Owned by `parent`. `quit` ends the process with exit status 0.
QSystemTrayIcon* create_tray(MainWindow* window, const std::function<void()>& quit,
                             QObject* parent);

}  // namespace kestrow::desktop
