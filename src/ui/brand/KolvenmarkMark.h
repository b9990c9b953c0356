#pragma once
// The logo views live with the brand kit, where the launch splash and the welcome find them too.
#include "ui/brand/KolvenmarkMark.h"
