// The tray menu's language rule as cases, for the menu of every platform: which locale
// variables give the Chinese labels.
#pragma once

#include <optional>
#include <string>

namespace kestrow::testing {

struct MenuLabelCase {
  const char* name;
  std::optional<std::string> lc_all, lang, language;
  bool chinese;
};

inline const MenuLabelCase kMenuLabelCases[] = {
    {"none set", std::nullopt, std::nullopt, std::nullopt, false},
    {"LANG zh_CN", std::nullopt, "zh_CN.UTF-8", std::nullopt, true},
    {"LC_ALL C does not stop the search", "C", "zh_CN.UTF-8", std::nullopt, true},
    {"LANGUAGE list", std::nullopt, "en_US.UTF-8", "en:zh", true},
    {"capitals", "ZH_TW", std::nullopt, std::nullopt, true},
    {"zh inside a value", std::nullopt, std::nullopt, "en_US:x-zh-hans", true},
    {"english everywhere", "en_GB.UTF-8", "de_DE.UTF-8", "en", false},
    {"English only", "en_US.UTF-8", "de_DE.UTF-8", "fr", false},
    {"empty values", "", "", "", false},
    {"invalid UTF-8 is skipped", "zh\xff", std::nullopt, std::nullopt, false},
};

}  // namespace kestrow::testing
