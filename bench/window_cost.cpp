// What the window costs the machine: the CPU time of the whole program, all
// its threads, over some seconds of fire at the default 70 frames a second
// and over as long of the end screen standing, each as a share of one core,
// on a virtual X server of its own; and what the X server spent meanwhile.
//   window_cost [--seconds N] PROGRAM [PROGRAM...]
// Each program is run in turn (a build before a change and one after, say),
// with --stats, whose lines are printed after its figures.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
// Neither sample of the fire is taken before this has passed, so start-up work stays out of the
// measured difference.
constexpr auto warm_up = 2s;       // the window open and the fire burning before counting
constexpr auto zoom_time = 2500ms;  // two keys: the zoom cut short, the end screen up

// utime + stime of a process or a thread, in clock ticks.
long long cpu_ticks(const std::string& stat_path) {
  // A process or thread that has gone leaves the stream unopened and the text empty, which then
  // counts as 0 ticks.
  std::ifstream in(stat_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the command's name in parentheses and may itself hold spaces or
  // parentheses, so fields are counted from the last closing one.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Two characters past the parenthesis stands field 3, the state letter, hence the count from 3
  // and the reading as strings. Fields 14 and 15 are the user and system time.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// A thread's name without its number: llvmpipe-3 counts as llvmpipe.
std::string thread_kind(const std::string& task_dir) {
  std::ifstream in(task_dir + "/comm");
  std::string name;
  std::getline(in, name);
  // Digits and hyphens go from the end in any mixture, and a name made of nothing else becomes
  // empty.
  while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-'))
    name.pop_back();
  return name;
}

// Running totals at one moment; only the difference of two samples means anything. Both maps are
// filled with the same task ids, which print_share relies on when it looks up a kind with at().
struct Sample {
  long long process = 0;
  long long server = 0;
  std::map<std::string, long long> threads;  // by task id
  std::map<std::string, std::string> kinds;
};

Sample sample(pid_t program, pid_t server) {
  Sample s;
  s.process = cpu_ticks("/proc/" + std::to_string(program) + "/stat");
  s.server = cpu_ticks("/proc/" + std::to_string(server) + "/stat");
  std::error_code error;
  // With the error code passed, a task directory that cannot be opened gives an empty range
  // instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(program) + "/task", error)) {
    const std::string id = task.path().filename();
    s.threads[id] = cpu_ticks(task.path().string() + "/stat");
    s.kinds[id] = thread_kind(task.path().string());
  }
  return s;
}

void print_share(const char* what, const Sample& a, const Sample& b, double seconds) {
  // At 100 ticks a second over 10 seconds a core has 1000 ticks, so this is 10, and a difference
  // of 250 ticks prints as 25.0%.
  const double core = static_cast<double>(sysconf(_SC_CLK_TCK)) * seconds / 100.0;  // ticks in 1% of a core
  std::map<std::string, std::pair<long long, int>> by_kind;
  for (const auto& [id, ticks] : b.threads) {
    auto& k = by_kind[b.kinds.at(id)];
    // A thread born between the samples counts from zero. One that ended in between is absent from
    // the second sample, so its time shows in the process total but under no kind.
    k.first += ticks - (a.threads.count(id) ? a.threads.at(id) : 0);
    ++k.second;
  }
  std::printf("  %-12s %5.1f%% of one core, all threads (", what, (b.process - a.process) / core);
  const char* separator = "";
  for (const auto& [kind, figures] : by_kind) {
    std::printf("%s%s x%d %.1f%%", separator, kind.c_str(), figures.second, figures.first / core);
    separator = ", ";
  }
  std::printf("); the X server %.1f%%\n", (b.server - a.server) / core);
}

// Polls for about ten seconds, since the program needs time to open its window; 0 when none came.
// Looking at the root's direct children is enough, as no window manager is started on this server
// to put frames around windows.
Window find_window(Display* display) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    Window root, parent, *children = nullptr, found = 0;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      // The name is allocated by Xlib, so it is freed whether or not it matches.
      if (XFetchName(display, children[i], &name) && name) {
        if (std::strcmp(name, "fireintro") == 0) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    if (found) return found;
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

// Fake keys go to whichever window has the focus, and with no window manager to hand it out the
// focus is set here first. The flush sends the requests at once, before the caller goes to sleep.
void press(Display* display, Window window, KeySym key) {
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  XFlush(display);
}

// Xlib's default handler ends the process on an error, yet a window may well vanish between being
// listed and being asked for its name.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// True means the child has been reaped as well, whatever its exit status, so its pid must not be
// signalled or waited for afterwards.
bool stopped_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A display number nobody uses.
int free_display() {
  // Starting at 150 to 199 by process id keeps simultaneous runs mostly apart: pid 1234 starts at
  // 184. Either a socket or a lock file marks a number as taken.
  for (int n = 150 + getpid() % 50; n < 400; ++n) {
    struct stat st {};
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n), lock = "/tmp/.X" + std::to_string(n) + "-lock";
    if (stat(socket.c_str(), &st) != 0 && stat(lock.c_str(), &st) != 0) return n;
  }
  return -1;
}

// Starts the server, connects, starts the program on it, samples the fire and then the end screen,
// and takes everything down again. True only when a window appeared and the program ended by
// itself within five seconds of the last key.
bool measure(const std::string& program_path, double seconds, const std::string& scratch) {
  const std::string display_name = ":" + std::to_string(free_display());
  const pid_t server = fork();
  if (server == 0) {
    // The kernel kills the server should this process die first, so none is left behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execlp("Xvfb", "Xvfb", display_name.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // Reached only when exec failed; _exit keeps the child from flushing its copy of the parent's
    // stdio buffers.
    _exit(127);
  }
  Display* display = nullptr;
  // The server accepts connections only some time after the fork, so connecting is retried for
  // about five seconds.
  for (int i = 0; i < 100 && !display; ++i) {
    std::this_thread::sleep_for(50ms);
    display = XOpenDisplay(display_name.c_str());
  }
  bool ok = false;
  const std::string stats_path = scratch + "/stats.txt";
  pid_t program = -1;
  if (display) {
    program = fork();
    if (program == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setenv("DISPLAY", display_name.c_str(), 1);
      // A driver chosen by the caller is kept; otherwise the dummy one spares the run a sound
      // device.
      setenv("SDL_AUDIODRIVER", std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "dummy", 1);
      // The program's standard error goes to a file, to be read back once it is over.
      if (!freopen(stats_path.c_str(), "w", stderr)) _exit(127);
      execl(program_path.c_str(), program_path.c_str(), "--stats", static_cast<char*>(nullptr));
      _exit(127);
    }
    const Window window = find_window(display);
    if (window) {
      const auto period = std::chrono::duration<double>(seconds);
      std::this_thread::sleep_for(warm_up);
      const Sample fire_start = sample(program, server);
      std::this_thread::sleep_for(period);
      const Sample fire_end = sample(program, server);
      press(display, window, XK_space);  // ends the fire
      press(display, window, XK_space);  // ends the zoom
      std::this_thread::sleep_for(zoom_time);
      // Sampled only after the zoom's time has passed, so that its work falls in neither period.
      const Sample end_start = sample(program, server);
      std::this_thread::sleep_for(period);
      const Sample end_end = sample(program, server);
      press(display, window, XK_a);
      ok = stopped_within(program, 5000ms);
      std::printf("%s\n", program_path.c_str());
      print_share("fire", fire_start, fire_end, seconds);
      print_share("end screen", end_start, end_end, seconds);
    } else {
      std::fprintf(stderr, "window_cost: no window from %s\n", program_path.c_str());
    }
    // After success stopped_within has already reaped the program. This branch also covers a
    // program that never showed a window.
    if (!ok) {
      kill(program, SIGKILL);
      waitpid(program, nullptr, 0);
    }
    // Closed while the server still runs, because Xlib treats a lost connection as fatal to the
    // process using it.
    XCloseDisplay(display);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::ifstream stats(stats_path);
  for (std::string line; std::getline(stats, line);)
    if (line.rfind("fireintro: ", 0) == 0) std::printf("  %s\n", line.c_str());
  // Otherwise the next program, if it failed to start, would have these lines printed as its own.
  std::filesystem::remove(stats_path);
  return ok;
}
}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else
      programs.push_back(argv[i]);
  }
  // atof gives 0 for text that is no number, so that ends here too.
  if (programs.empty() || seconds <= 0) {
    std::fprintf(stderr, "usage: window_cost [--seconds N] PROGRAM [PROGRAM...]\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_error);
  // mkdtemp writes the final name into this array, so it has to be writable and outlive every use
  // of scratch.
  char scratch_template[] = "/tmp/window-cost-XXXXXX";
  const char* scratch = mkdtemp(scratch_template);
  if (!scratch) return 1;
  bool ok = true;
  // The call stands left of the && so that a failure does not keep the later programs from being
  // measured.
  for (const std::string& program : programs) ok = measure(program, seconds, scratch) && ok;
  std::filesystem::remove_all(scratch);
  return ok ? 0 : 1;
}
