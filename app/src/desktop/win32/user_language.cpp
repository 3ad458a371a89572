/*
 * Maps the user's Windows interface language, by its locale name, onto a page language, with
 * English as the fallback.
 */
#include "user_language.h"

#include <windows.h>

#include <array>

#include "platform/utf16_win.h"

namespace kestrow::desktop {

PageLanguage user_language() {
  std::array<wchar_t, LOCALE_NAME_MAX_LENGTH> name{};
  // A zero return means no locale name was produced.
  if (::LCIDToLocaleName(::GetUserDefaultUILanguage(), name.data(), static_cast<int>(name.size()),
                         0) == 0) {
    return PageLanguage::kEnglish;
  }
  return page_language(to_utf8(name.data()).value_or(""));
}

}  // namespace kestrow::desktop
