/*
 * Picks the tray menu's open and quit labels from the locale variables, checked in a fixed order.
 */
#include "menu_labels.h"

#include "ascii.h"
#include "platform/env.h"

namespace kestrow::desktop {

MenuLabels menu_labels() {
  for (const char* name : {"LC_ALL", "LANG", "LANGUAGE"}) {
    const auto value = env_var(name);
    if (value && ascii_lower(*value).find("zh") != std::string::npos) return {"打开主窗口", "退出"};
  }
  return {"Open Kestrow", "Quit"};
}

}  // namespace kestrow::desktop
