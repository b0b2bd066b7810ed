#pragma once
// The BSD random(3) calls, which Windows' C library lacks, as glibc has
// them: libadplug's DOSBox and MAME cores draw their rhythm noise from
// rand(), and glibc's rand() is random(), so on Windows both come from here
// and a core sounds as it does on Linux, sample for sample.
#include <cstddef>

extern "C" {
char* initstate(unsigned seed, char* state, size_t size);
char* setstate(char* state);
long random();
int rand();
void srand(unsigned seed);
}
