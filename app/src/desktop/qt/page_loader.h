// Finds and loads the page library, beside the desktop library itself.
#pragma once

#include "page_entry.h"
#include "result.h"

namespace kestrow::desktop {

Result<KestrowPageCreate> load_page_library();

}  // namespace kestrow::desktop
