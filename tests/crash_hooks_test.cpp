// The work a crash handler does before the process dies: the hooks run
// newest first (what was set up last is undone first), each once, and a
// hook removed does not run.
#include <gtest/gtest.h>

#include <string>

#include "host/signals.h"

namespace {
std::string ran;  // the hooks' marks, in the order they ran
void mark(void* context) { ran += *static_cast<const char*>(context); }
}  // namespace

TEST(CrashHooks, RunNewestFirstOnceEachAndNotOnceRemoved) {
  static const char a = 'a', b = 'b', c = 'c';
  ran.clear();
  const int slot_a = add_crash_hook(mark, const_cast<char*>(&a));
  const int slot_b = add_crash_hook(mark, const_cast<char*>(&b));
  const int slot_c = add_crash_hook(mark, const_cast<char*>(&c));
  ASSERT_GE(slot_a, 0);
  ASSERT_GE(slot_b, 0);
  ASSERT_GE(slot_c, 0);
  remove_crash_hook(slot_b);
  run_crash_hooks();
  EXPECT_EQ(ran, "ca");
  run_crash_hooks();  // a second way out finds nothing left to do
  EXPECT_EQ(ran, "ca");
}

TEST(CrashHooks, SlotsRunOutAndComeBack) {
  static const char x = 'x';
  ran.clear();
  int slots = 0;
  while (add_crash_hook(mark, const_cast<char*>(&x)) >= 0) ++slots;
  EXPECT_EQ(slots, 8);
  run_crash_hooks();
  EXPECT_EQ(ran, std::string(8, 'x'));
  EXPECT_GE(add_crash_hook(mark, const_cast<char*>(&x)), 0) << "run hooks free their slots";
  run_crash_hooks();
}
