// The tray menu's two labels, from the page's text table.
#pragma once

#include <string>

#include "page/page_language.h"

namespace kestrow::desktop {

struct MenuLabels {
  std::string open;
  std::string quit;
};

MenuLabels menu_labels(PageLanguage language);

}  // namespace kestrow::desktop
