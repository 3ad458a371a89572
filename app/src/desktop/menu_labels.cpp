#include "menu_labels.h"

#include "platform/env.h"

namespace kestrow::desktop {

MenuLabels menu_labels() {
  for (const char* name : {"LC_ALL", "LANG", "LANGUAGE"}) {
    auto value = env_var(name);
    if (!value) continue;
    for (char& c : *value) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (value->find("zh") != std::string::npos) return {"打开主窗口", "退出"};
  }
  return {"Open Kestrow", "Quit"};
}

}  // namespace kestrow::desktop
