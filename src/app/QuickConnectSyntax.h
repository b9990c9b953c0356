#pragma once
// The quick-connect syntax lives with the command palette, which reads the same addresses.
#include "palette/QuickConnectSyntax.h"
