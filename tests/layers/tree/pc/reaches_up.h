#pragma once
// A header of the lowest layer that includes the run skeleton: the include
// check must refuse it.
#include "app/run.h"
