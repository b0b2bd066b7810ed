// Deliberately wrong: the virtual PC reaching up into the run skeleton. The
// build must refuse it, since pc/ links nothing above itself and so does
// not see app/'s headers (the test LayerRule.AWrongWayIncludeIsACompileError).
#include "app/run.h"
