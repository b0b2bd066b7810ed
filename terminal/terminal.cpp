#include "terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/run.h"
#include "host/message_text.h"
#include "host/signals.h"
#include "pc/pc.h"
#include "pc/scanout.h"
#include "sound/audio_sdl.h"
#include "terminal_draw/fire_band.h"
#include "terminal_draw/terminal_graphics.h"
#include "terminal_draw/terminal_keys.h"
#include "terminal_draw/terminal_query.h"

namespace {
constexpr int fallback_columns = 80;
constexpr int fallback_rows = 24;

// Alternate screen, cursor hidden, no autowrap (the last cell of a line
// must not scroll); then the screen cleared (clear_screen_sequence).
constexpr char enter_modes[] = "\x1b[?1049h\x1b[?25l\x1b[?7l";
// CAN first: it cancels an escape code that a signal cut in half. Then
// colours reset, autowrap and cursor back, main screen back.
constexpr char leave_sequence[] = "\x18\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char cancel_escape[] = "\x18";  // CAN, as above

// How long the terminal has to answer our questions before it is taken
// for one that draws in cells. A terminal answers at once; this is for a
// slow link.
constexpr int reply_wait_ms = 400;
// Without a size in pixels, a cell is taken as this many (the common
// 8x16) when graphics are asked for by name.
constexpr int assumed_cell_width = 8, assumed_cell_height = 16;
// The longest start of an answer kept for the rest to come (kitty's, the
// longest, is some 40 bytes).
constexpr size_t longest_unfinished_answer = 256;
// How long the end screen's picture may take to reach the terminal.
constexpr int end_picture_wait_ms = 3000;

// How long a write waits for a terminal that takes nothing (a stalled
// connection, a hung terminal window) before that output is given up.
constexpr int stalled_write_ms = 1000;

// What a crash needs to put the terminal back. Set while the terminal is in
// raw mode and cleared when it is restored; no other state lives between
// runs.
struct TerminalRestore {
  volatile sig_atomic_t active = 0;
  termios saved{};  // the settings found at start
  volatile sig_atomic_t output = STDOUT_FILENO;  // where the picture goes (see TerminalSession::output)
  volatile sig_atomic_t kitty_images = 0;        // kitty images of ours may stand: delete them
};
TerminalRestore restore_state;
volatile sig_atomic_t window_resized = 0;  // set by SIGWINCH

// Async-signal-safe, as the standard does not promise std::chrono's clocks are.
long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes `size` bytes to the terminal at `fd`, waiting for room as long as
// it keeps taking them, but no more than stalled_write_ms at a time it
// takes nothing; with `give_way`, not past a stop signal either. False when
// the terminal has not taken them all. Async-signal-safe: poll, write and
// clock_gettime only.
bool write_to_terminal(int fd, const char* bytes, size_t size, bool give_way) {
  long long deadline = monotonic_ms() + stalled_write_ms;
  while (size > 0) {
    if (give_way && stop_signal()) return false;
    const ssize_t n = ::write(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<size_t>(n);
      deadline = monotonic_ms() + stalled_write_ms;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    const long long left = deadline - monotonic_ms();
    if (left <= 0) return false;
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
  return true;
}

// Async-signal-safe: write_to_terminal, sigprocmask and tcsetattr only.
// SIGTTOU is held back meanwhile: ended while in the background (a stopped
// job killed from the shell), the settings still go back instead of the
// process stopping once more on its way out. A terminal that takes nothing
// loses the leave sequence, but still gets its settings back.
void restore_terminal_now(void* = nullptr) {
  if (!restore_state.active) return;
  restore_state.active = 0;
  // Kitty's images go while the screen they stand on is still up.
  if (restore_state.kitty_images) {
    write_to_terminal(restore_state.output, cancel_escape, sizeof cancel_escape - 1, false);
    write_to_terminal(restore_state.output, kitty_delete_images, sizeof kitty_delete_images - 1, false);
  }
  restore_state.kitty_images = 0;
  write_to_terminal(restore_state.output, leave_sequence, sizeof leave_sequence - 1, false);
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &before);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &restore_state.saved);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void on_resize(int) { window_resized = 1; }

void terminal_size(int& columns, int& rows) {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  } else {
    columns = fallback_columns;
    rows = fallback_rows;
  }
}

// The size of the terminal's text area in pixels, as the kernel has it;
// 0 where the terminal does not say.
std::pair<int, int> window_pixels() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {0, 0};
  return {size.ws_xpixel, size.ws_ypixel};
}

// Encodes and writes the pictures on a thread of its own, one at a time:
// a picture handed over while another is still on its way replaces the
// one waiting, if any, so that a terminal that falls behind is shown fewer
// frames, never late ones, and the run's frames and keys go on.
class PictureWriter {
 public:
  // `clear` clears the screen in the terminal's black.
  PictureWriter(GraphicsProtocol protocol, int fd, std::string clear)
      : encoder_(protocol), fd_(fd), clear_(std::move(clear)), thread_([this] { work(); }) {}
  ~PictureWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  PictureWriter(const PictureWriter&) = delete;
  PictureWriter& operator=(const PictureWriter&) = delete;

  // `clear` first clears the screen (a new size).
  void submit(IndexedPicture picture, const PicturePlace& place, bool clear) {
    {
      std::lock_guard lock(mutex_);
      if (waiting_ && waiting_->clear) clear = true;  // a skipped picture's clear still has to happen
      waiting_ = Job{std::move(picture), place, clear};
      ++submitted_;
    }
    wake_.notify_all();
  }

  // Waits up to `ms` for every picture handed over to be written (or
  // skipped); false when time ran out or a stop signal came.
  bool wait_written(int ms) {
    std::unique_lock lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (finished_ < submitted_) {
      const auto now = std::chrono::steady_clock::now();
      if (stop_signal() || now >= until) return false;
      // In steps, so that a stop signal is seen.
      done_.wait_until(lock, std::min(until, now + std::chrono::milliseconds(50)));
    }
    return true;
  }

  // The reason the encoder failed, once it has; it then writes nothing more.
  std::string failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  struct Job {
    IndexedPicture picture;
    PicturePlace place;
    bool clear;
  };

  void work() {
    std::string out;
    bool lost = false;  // a picture was cut off: cancel what it left open
    for (;;) {
      std::optional<Job> job;
      uint64_t taken = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || waiting_; });
        if (stopping_) return;
        job = std::move(waiting_);
        waiting_.reset();
        taken = submitted_;
      }
      out.clear();
      if (lost) out += cancel_escape;
      if (job->clear) out += clear_;
      std::string error;
      const IndexedPicture scaled = scale_picture(job->picture, job->place.width, job->place.height);
      const bool made = failure().empty() && encoder_.encode(scaled, job->place, out, error);
      if (made) lost = !write_to_terminal(fd_, out.data(), out.size(), true);
      std::lock_guard lock(mutex_);
      if (!made && failure_.empty()) failure_ = error;
      finished_ = taken;
      done_.notify_all();
    }
  }

  GraphicsEncoder encoder_;
  const int fd_;
  const std::string clear_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::optional<Job> waiting_;  // the next picture to write
  uint64_t submitted_ = 0, finished_ = 0;
  bool stopping_ = false;
  std::string failure_;
  std::thread thread_;  // last: it starts once the rest is ready
};

// How the run draws in the terminal.
enum class Drawing { cells, sixel, kitty };

// What the terminal answers when asked: the replies read within
// reply_wait_ms (or until the device attributes close them), every byte
// read in the meantime taken out of the input.
TerminalReplies ask_terminal(int output, int keys_fd) {
  if (!write_to_terminal(output, graphics_query.data(), graphics_query.size(), true)) return {};
  std::string answers;
  const long long until = monotonic_ms() + reply_wait_ms;
  TerminalReplies replies;
  while (!replies.complete && !stop_signal()) {
    const long long left = until - monotonic_ms();
    if (left <= 0) break;
    pollfd waiting{keys_fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 50)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0 || !(waiting.revents & POLLIN)) continue;
    char bytes[512];
    const ssize_t n = ::read(keys_fd, bytes, sizeof bytes);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;
    }
    answers.append(bytes, static_cast<size_t>(n));
    replies = read_replies(answers);
  }
  return replies;
}

// A multiplexer between us and the terminal passes no graphics on.
bool behind_multiplexer() {
  const char* term = std::getenv("TERM");
  const std::string_view name = term ? term : "";
  return std::getenv("TMUX") || std::getenv("STY") || name.starts_with("screen") || name.starts_with("tmux");
}

// The terminal taken for a run: raw mode, the hooks that give it back, the
// picture on it, and the keys read from it.
struct TerminalSession {
  TerminalSession(const TerminalAbilities& abilities, TerminalGraphics asked)
      : terminal(abilities),
        graphics_asked(asked),
        enter_sequence(enter_modes + clear_screen_sequence(abilities.colours)) {}
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  ~TerminalSession() { leave(); }

  const TerminalAbilities terminal;
  const TerminalGraphics graphics_asked;
  const std::string enter_sequence;  // enter_modes and the screen cleared in the terminal's colours
  struct sigaction previous_resize {};
  bool resize_hooked = false;
  bool suspend_hooked = false;
  int crash_hook = -1;
  // The keys are read through a description of the terminal of our own,
  // non-blocking: a read never waits, whatever the modes the terminal is
  // in. A shell that takes the terminal from a stopped job puts back line
  // mode, and once continued a read may resume before raw mode is set
  // again. The description shared with the shell keeps its flags. Where the
  // terminal cannot be opened again, standard input is read once poll says
  // something waits.
  int keys_fd = STDIN_FILENO;
  // The picture goes out through a non-blocking description of our own in
  // the same way, so that a terminal that takes nothing holds the run up
  // for stalled_write_ms at most. Where the terminal cannot be opened
  // again, standard output is written, which waits as long as the terminal
  // does, until a signal.
  int output = STDOUT_FILENO;
  TerminalPicture shown;  // what the terminal shows now
  // A picture was given up part way: the next cancels the escape code it
  // may have cut short, and is drawn whole.
  bool picture_lost = false;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(vga::frame_buffer_size);
  int columns = 0, rows = 0;
  int frames_to_skip = 0;  // drawing fell behind the run's frame rate
  Drawing drawing = Drawing::cells;
  TerminalReplies replies;                 // what the terminal said when asked
  std::optional<PicturePlace> place;       // where the picture goes, in graphics
  std::unique_ptr<PictureWriter> writer;   // in graphics
  bool clear_before_picture = false;       // the place changed: the old picture goes
  std::string graphics_note;               // why graphics stopped, said after the run
  std::string signal_note;                 // a signal handler that failed, said after the run
  std::string answer_begun;                // the start of a terminal's answer the last read cut short

  // The run goes on without what failed (resizes followed, Ctrl+Z): the
  // first reason is said once the shell has its screen back.
  void note_signal_failure(const std::string& failure) {
    if (!failure.empty() && signal_note.empty()) signal_note = failure;
  }

  bool enter(std::string& error) {
    if (const char* name = ::ttyname(STDOUT_FILENO)) {
      const int fd = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) output = fd;
    }
    restore_state.output = output;
    if (!take(error)) return false;
    if (const char* name = ::ttyname(STDIN_FILENO)) {
      const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) keys_fd = fd;
    }
    crash_hook = add_crash_hook(restore_terminal_now, nullptr);
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGWINCH, &action, &previous_resize) == 0)
      resize_hooked = true;
    else
      note_signal_failure(std::string("cannot follow the terminal's resizes: ") + std::strerror(errno));
    const std::string suspend_failure = catch_suspend_signals();
    suspend_hooked = suspend_failure.empty();
    note_signal_failure(suspend_failure);
    terminal_size(columns, rows);
    choose_drawing();
    return true;
  }

  // Asks the terminal what it draws, unless the choice is made already, and
  // takes graphics where it has them and the picture fits.
  void choose_drawing() {
    if (graphics_asked == TerminalGraphics::cells) return;
    const bool automatic = graphics_asked == TerminalGraphics::automatic;
    if (automatic && behind_multiplexer()) return;
    replies = ask_terminal(output, keys_fd);
    // Whatever a terminal that did not understand the questions showed of
    // them goes.
    if (!write_all(enter_sequence)) lose_picture();
    Drawing chosen = Drawing::cells;
    if (graphics_asked == TerminalGraphics::sixel) chosen = Drawing::sixel;
    if (graphics_asked == TerminalGraphics::kitty) chosen = Drawing::kitty;
    if (automatic && replies.kitty) chosen = Drawing::kitty;
    if (automatic && !replies.kitty && replies.sixel &&
        (!replies.colour_registers || *replies.colour_registers >= 256))
      chosen = Drawing::sixel;
    if (chosen == Drawing::cells) return;
    drawing = chosen;
    if (!place_graphics()) {
      drawing = Drawing::cells;
      return;
    }
    writer = std::make_unique<PictureWriter>(chosen == Drawing::kitty ? GraphicsProtocol::kitty : GraphicsProtocol::sixel,
                                             output, clear_screen_sequence(terminal.colours));
    restore_state.kitty_images = chosen == Drawing::kitty;
  }

  // Where the picture goes at the terminal's size now; false when it does
  // not fit.
  bool place_graphics() {
    auto [width, height] = window_pixels();
    if ((width <= 0 || height <= 0) && replies.window_pixels) std::tie(width, height) = *replies.window_pixels;
    if ((width <= 0 || height <= 0) && replies.cell_pixels)
      std::tie(width, height) = std::pair{replies.cell_pixels->first * columns, replies.cell_pixels->second * rows};
    if ((width <= 0 || height <= 0) && graphics_asked != TerminalGraphics::automatic)
      std::tie(width, height) = std::pair{assumed_cell_width * columns, assumed_cell_height * rows};
    const auto largest = drawing == Drawing::sixel ? replies.largest_sixel : std::nullopt;
    const std::optional<PicturePlace> now = place_picture(columns, rows, width, height, largest);
    if (now != place) clear_before_picture = true;
    place = now;
    return place.has_value();
  }

  // Raw: bytes as typed, no echo, no signals from keys (Ctrl+C is read as
  // 03h, Ctrl+Z as 1Ah), and a read that returns at once when nothing
  // waits. The settings found are kept to be put back, unless they are
  // still our own: continued after a SIGSTOP, nobody gave the terminal back.
  bool take(std::string& error) {
    termios raw{};
    if (::tcgetattr(STDIN_FILENO, &raw) != 0) {
      error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
      return false;
    }
    if (!restore_state.active) restore_state.saved = raw;
    raw = restore_state.saved;
    restore_state.active = 1;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // Taken from the background, the change stops us until the shell puts
    // us in front; the SIGCONT that comes then cuts it off: try again, or
    // the terminal stays cooked and every read waits for a whole line;
    // unless the run was asked to end meanwhile.
    while (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0 && errno == EINTR && !stop_signal()) {
    }
    if (!write_all(enter_sequence)) lose_picture();
    return true;
  }

  // The whole of `text` on the terminal, unless it takes nothing for
  // stalled_write_ms or a stop signal comes.
  bool write_all(const std::string& text) const { return write_to_terminal(output, text.data(), text.size(), true); }

  void lose_picture() {
    picture_lost = true;
    shown = TerminalPicture{};
    clear_before_picture = true;
  }

  // Graphics given up (the encoder failed, the window became too small):
  // the run goes on in cells, and says why at its end.
  void stop_graphics(const std::string& why) {
    writer.reset();
    if (graphics_note.empty()) graphics_note = why + "; drawn in character cells from then on";
    drawing = Drawing::cells;
    lose_picture();
  }

  // In graphics, the end screen as a picture too, until a key is pressed.
  void show_end_picture(Run& run) {
    if (drawing == Drawing::cells || !writer) return;
    writer->submit(indexed_picture(run.pc.vga), *place, clear_before_picture);
    writer->wait_written(end_picture_wait_ms);
  }

  void hold_end_picture(Run& run) {
    if (drawing == Drawing::cells || !writer) return;
    for (;;) {
      check_stop_signal();
      if (take_suspend_request()) {
        suspend(run);
        show_end_picture(run);
      }
      pollfd waiting{keys_fd, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, 50);
      if (ready < 0 && errno != EINTR) return;  // no keys to wait for: leave as a key would
      if (ready != 1) continue;
      if (waiting.revents & (POLLHUP | POLLERR | POLLNVAL) && !(waiting.revents & POLLIN)) return;
      char bytes[256];
      const ssize_t n = ::read(keys_fd, bytes, sizeof bytes);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;  // the terminal went away
      if (n < 0) continue;
      const TerminalKeys keys = decode_keys(std::string_view(bytes, static_cast<size_t>(n)));
      if (keys.interrupt) throw Stopped{SIGINT};
      if (keys.suspend) {
        suspend(run);
        show_end_picture(run);
        continue;
      }
      if (!keys.keys.empty()) return;
    }
  }

  void leave() {
    writer.reset();  // no picture goes out once the terminal is given back
    restore_terminal_now();
    if (keys_fd != STDIN_FILENO) ::close(keys_fd);
    keys_fd = STDIN_FILENO;
    restore_state.output = STDOUT_FILENO;
    if (output != STDOUT_FILENO) ::close(output);
    output = STDOUT_FILENO;
    remove_crash_hook(crash_hook);
    crash_hook = -1;
    if (resize_hooked) ::sigaction(SIGWINCH, &previous_resize, nullptr);
    resize_hooked = false;
    if (suspend_hooked) note_signal_failure(release_suspend_signals());
    suspend_hooked = false;
  }

  // After each frame the intro draws: a suspend asked for or a continue
  // from outside, a new size, the picture, the keys.
  void frame(Run& run) {
    if (take_suspend_request()) suspend(run);
    if (take_continued()) take_again();  // stopped by someone else's SIGSTOP
    if (window_resized) {
      window_resized = 0;
      terminal_size(columns, rows);
      if (drawing != Drawing::cells && !place_graphics()) stop_graphics("the terminal is too small for the picture");
    }
    show(run);
    pass_keys(run);
  }

  // The frame drawn where it changed. A slow line (SSH) shows fewer frames
  // instead of slowing the fire: as many frames as the drawing took of the
  // run's pace go undrawn. Unpaced, every frame is drawn.
  void show(Run& run) {
    if (drawing != Drawing::cells) {
      if (std::string failed = writer->failure(); !failed.empty()) {
        stop_graphics(failed);
      } else {
        writer->submit(indexed_picture(run.pc.vga), *place, clear_before_picture);
        clear_before_picture = false;
        return;
      }
    }
    if (frames_to_skip > 0) {
      --frames_to_skip;
      return;
    }
    const auto start = Pacer::clock::now();
    scan_out_graphics(run.pc.vga, pixels.data());
    std::string picture = picture_lost ? cancel_escape : "";
    picture += draw_fire_band(shown, pixels.data(), columns, rows, terminal);
    picture_lost = false;
    if (!write_all(picture)) lose_picture();
    const Pacer::clock::duration period = run.pacer.period;
    if (period > Pacer::clock::duration::zero())
      frames_to_skip = static_cast<int>((Pacer::clock::now() - start) / period);
  }

  // What the keyboard sent, into the keyboard buffer. Ctrl+C read from the
  // raw terminal ends the run as the signal would; Ctrl+Z suspends it.
  void pass_keys(Run& run) {
    char bytes[256];
    ssize_t n;
    while ((n = read_keys(bytes, sizeof bytes)) > 0) {
      const TerminalKeys keys = decode_keys(std::string_view(bytes, static_cast<size_t>(n)));
      for (uint16_t key : keys.keys) push_key(run.pc.keyboard, key);
      if (keys.interrupt) throw Stopped{SIGINT};
      if (keys.suspend) suspend(run);
    }
  }

  // The keys in what was read, after what was left of an answer cut short
  // by the last read; the rest of an answer waits for the next, up to
  // longest_unfinished_answer bytes (beyond that it is no answer of ours).
  TerminalKeys decode_keys(std::string_view read) {
    answer_begun.append(read);
    TerminalKeys keys = terminal_keys(answer_begun);
    if (keys.unfinished > 0 && keys.unfinished <= longest_unfinished_answer)
      answer_begun.erase(0, answer_begun.size() - keys.unfinished);
    else
      answer_begun.clear();
    return keys;
  }

  // What the keyboard has sent since the last call, up to `size` bytes; 0
  // when nothing waits.
  ssize_t read_keys(char* bytes, size_t size) const {
    pollfd waiting{keys_fd, POLLIN, 0};
    if (::poll(&waiting, 1, 0) != 1 || !(waiting.revents & POLLIN)) return 0;
    return ::read(keys_fd, bytes, size);
  }

  // Suspended as any full-screen program is: the shell gets its terminal
  // back and the sound stops; once continued, raw mode again and the whole
  // picture drawn anew.
  void suspend(Run& run) {
    pause_device_sound(run, true);
    restore_terminal_now();
    note_signal_failure(suspend_now());
    take_continued();
    take_again();
    pause_device_sound(run, false);
  }

  void take_again() {
    std::string ignored;
    take(ignored);
    shown = TerminalPicture{};
    window_resized = 1;
    // Asked to end while waiting to be put in front: end before reading
    // keys from the background would stop us again.
    check_stop_signal();
  }
};
}  // namespace

bool stdio_is_terminal() { return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO); }

std::string describe_term(const TerminalEnvironment& environment) {
  if (environment.term.empty()) return "TERM is not set";
  return "TERM is " + in_quotes(environment.term);
}

int run_terminal(const Options& options, const std::string& notice) {
  if (!stdio_is_terminal()) {
    std::fprintf(stderr, "fireintro: the terminal front end needs a terminal on standard input and output; try --headless\n");
    return 1;
  }
  const TerminalEnvironment environment = read_terminal_environment();
  const TerminalAbilities terminal = terminal_abilities(environment);
  // A dumb terminal prints line after line: the band would scroll past as
  // escape codes. Nothing is drawn, nothing started.
  if (!terminal.moves_cursor) {
    // When the terminal was the way out of a missing window, say that too.
    const std::string no_window = notice.empty() ? "" : notice.substr(0, notice.find(';')) + ", and ";
    std::fprintf(stderr,
                 "fireintro: %sthe terminal front end needs a terminal that can move the cursor (%s); try --headless\n",
                 no_window.c_str(), describe_term(environment).c_str());
    return 1;
  }
  if (!notice.empty()) std::fprintf(stderr, "fireintro: %s\n", notice.c_str());

  TerminalSession session(terminal, options.terminal_graphics);
  FrontEnd front;
  // Sound plays where an audio device opens, as in the window.
  front.sound = SoundOutput::device;
  front.open_audio = open_sdl_audio_device;
  front.open = [&](Run&, std::string& error) { return session.enter(error); };
  front.show_frame = [&](Run& run) { session.frame(run); };
  // The shell's screen is back before a recording's last seconds are encoded.
  front.ended = [&](Run& run) {
    if (session.drawing == Drawing::cells)
      session.leave();
    else
      session.show_end_picture(run);
  };
  front.hold_end_screen = [&](Run& run) { session.hold_end_picture(run); };
  front.close = [&](Run&) { session.leave(); };
  const int code = run_front_end(options, front);
  if (!session.graphics_note.empty()) std::fprintf(stderr, "fireintro: %s\n", session.graphics_note.c_str());
  if (!session.signal_note.empty()) std::fprintf(stderr, "fireintro: %s\n", session.signal_note.c_str());
  return code;
}
