#pragma once
// The facts about the running build and the logo geometry live with the brand kit.
#include "ui/brand/Brand.h"
