/*
 * Takes the tray's open and quit labels from the chosen language's page texts.
 */
#include "menu_labels.h"

namespace kestrow::desktop {

MenuLabels menu_labels(PageLanguage language) {
  const Utf8PageTexts& texts = page_texts(language);
  return {texts.menuOpen, texts.menuQuit};
}

}  // namespace kestrow::desktop
