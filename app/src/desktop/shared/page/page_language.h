// The page's language rule, the one every window and menu of the program follows: Chinese for
// any Chinese variant, English otherwise. Each platform only says where the language tag comes
// from.
#pragma once

#include <string_view>

#include "page_texts.h"

namespace kestrow::desktop {

enum class PageLanguage { kEnglish, kChinese };

// From a language tag such as "zh-TW", "zh_CN.UTF-8", "en-GB" or "" (none: English).
PageLanguage page_language(std::string_view tag);
const Utf8PageTexts& page_texts(PageLanguage language);

// From the locale variables LC_ALL, LANG and LANGUAGE (a list, colon-separated): Chinese when
// any tag in them is Chinese; a variable without one does not end the search.
PageLanguage environment_language();

}  // namespace kestrow::desktop
