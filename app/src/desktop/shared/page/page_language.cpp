/*
 * Chooses English or Chinese from a language tag or from the locale variables, and hands back the
 * matching UTF-8 text table.
 */
#include "page/page_language.h"

#include <string>

#include "ascii.h"
#include "platform/env.h"

namespace kestrow::desktop {

PageLanguage page_language(std::string_view tag) {
  // Only a leading "zh" counts, in any case: "ZH_cn" is Chinese, but "en:zh" is English here,
  // unlike in environment_language.
  return ascii_lower(tag).starts_with("zh") ? PageLanguage::kChinese : PageLanguage::kEnglish;
}

const Utf8PageTexts& page_texts(PageLanguage language) {
  return language == PageLanguage::kChinese ? utf8_page_texts_zh : utf8_page_texts_en;
}

PageLanguage environment_language() {
  for (const char* name : {"LC_ALL", "LANG", "LANGUAGE"}) {
    const auto value = env_var(name);
    if (value && ascii_lower(*value).find("zh") != std::string::npos) return PageLanguage::kChinese;
  }
  return PageLanguage::kEnglish;
}

}  // namespace kestrow::desktop
