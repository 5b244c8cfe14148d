#pragma once

#include "Notation.h"

// Present RGB value of a system colour index, taken from the application's
// palette; black for an index that names no system colour.
TColor SystemColor(int index);

// Resolves a TColor (system colour references included) to a QColor.
class QColor;
QColor ToQColor(TColor color);
