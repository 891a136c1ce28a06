#pragma once
// The program's resource table: dialog templates 100 and 102, string 101, icon 128 and
// bitmaps 130 and 131.
#include "platform/gui/Resources.h"

// The table, with its images made available to the toolkit. Register it with
// AfxRegisterResources before the first window is made.
const ResourceTable* VeltranoResources();
