#pragma once
// The identity kit lives with the other views' shared pieces.
#include "ui/brand/Brand.h"
