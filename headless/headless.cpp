#include "headless/headless.h"

#include "app/run.h"

int run_headless(const Options& options) {
  // Nothing is shown and no key comes but the scripted ones: the skeleton
  // dumps, renders and records each frame as it comes.
  FrontEnd front;
  front.sound = SoundOutput::offline;
  return run_front_end(options, front);
}
