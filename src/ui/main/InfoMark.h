#pragma once
// The information marks moved beside the brand helpers, where every view library reaches them.
#include "ui/brand/InfoMark.h"
