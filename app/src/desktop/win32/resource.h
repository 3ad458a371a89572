/* The resources of kestrow.exe, named once for the resource script and the code. */
#pragma once

/* The icon group Explorer, the taskbar, the tray and the window show. */
#define KESTROW_ICON_GROUP 1
