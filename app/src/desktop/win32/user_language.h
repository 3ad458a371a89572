// The language of the user's Windows interface, for the window and the tray menu alike.
#pragma once

#include "page/page_language.h"

namespace kestrow::desktop {

PageLanguage user_language();

}  // namespace kestrow::desktop
