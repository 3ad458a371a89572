// The program's language rules: the page's, which every window follows (Chinese for any Chinese
// variant, English otherwise; each platform only says where the language tag comes from), and
// the tray menu's, which reads the locale variables on every platform.
#pragma once

#include <string_view>

#include "page_texts.h"

namespace kestrow::desktop {

enum class PageLanguage { kEnglish, kChinese };

// From a language tag such as "zh-TW", "zh_CN.UTF-8", "en-GB" or "" (none: English).
PageLanguage page_language(std::string_view tag);
const Utf8PageTexts& page_texts(PageLanguage language);

// The tray menu's language, from the locale variables LC_ALL, LANG and LANGUAGE: Chinese when
// any of them contains "zh" anywhere, in any letter case ("en:zh", "ZH_TW"); a variable without
// it does not end the search. Windows rarely sets them, so its menu is then English.
PageLanguage environment_language();

}  // namespace kestrow::desktop
