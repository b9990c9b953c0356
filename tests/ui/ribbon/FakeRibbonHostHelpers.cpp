#include "FakeRibbonHostHelpers.h"
