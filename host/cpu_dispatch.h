#pragma once
// Which version of the hot loops a run takes: the one the environment
// variable FIREINTRO_SIMD=reference|portable|sse2|avx2 names when this CPU
// runs it, else the best one it runs. The choice goes into the machine
// (`Pc::simd`); the core reads no setting of its own.
#include <string>

#include "pc/simd_path.h"

SimdPath simd_path_for_run();

// What is wrong with FIREINTRO_SIMD, as one line saying which path runs
// instead ("FIREINTRO_SIMD='avx9' is not one of ...; taking avx2"); empty
// when it is unset or names a path this CPU runs.
std::string simd_setting_problem();

// The same for a given setting (null: unset) on a CPU that runs the paths
// `runs` says it does.
using SimdPathRuns = bool (*)(SimdPath);
SimdPath simd_path_for_setting(const char* setting, SimdPathRuns runs);
std::string simd_setting_problem_for(const char* setting, SimdPathRuns runs);
