#pragma once

#include "Notation.h"
#include "Platform.h"

// Present RGB value of a system colour index: the system's own where the
// platform keeps one, else taken from the application's palette; black for an
// index that names no system colour.
TColor SystemColor(platform::Platform &platform, int index);

// Resolves a TColor (system colour references included) to a QColor.
class QColor;
QColor ToQColor(TColor color, const SystemColorLookup &lookup);
