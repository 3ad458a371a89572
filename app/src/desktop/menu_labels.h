// The tray menu's two labels, in the language the environment asks for.
#pragma once

#include <string>

namespace kestrow::desktop {

struct MenuLabels {
  std::string open;
  std::string quit;
};

// Chinese when LC_ALL, LANG or LANGUAGE contains "zh" (any case); a variable without it does
// not end the search. English otherwise.
MenuLabels menu_labels();

}  // namespace kestrow::desktop
