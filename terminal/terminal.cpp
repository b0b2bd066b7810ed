#include "terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/run.h"
#include "app/signals.h"
#include "fire/fire.h"
#include "pc/pc.h"
#include "pc/scanout.h"

namespace {
constexpr int band_top = fire_geometry::band_first_screen_row;  // screen rows 25..171
constexpr int band_height = FireBuffer::shown_rows;
constexpr int band_width = vga::screen_width;
// The band's shape on a 4:3 monitor: 320 wide by 147 * 1.2 high, as the
// ratio 800:441.
constexpr int band_aspect_width = 800;
constexpr int band_aspect_height = 441;
constexpr uint64_t unknown_cell = ~uint64_t{0};
constexpr uint8_t ctrl_c = 0x03;
constexpr uint8_t ctrl_z = 0x1A;
constexpr uint8_t escape = 0x1B;
constexpr uint16_t enter_key = 0x1C0D;
constexpr uint16_t escape_key = 0x011B;
constexpr uint16_t extended_key = 0xE000;  // arrows, function keys: no character
constexpr int fallback_columns = 80;
constexpr int fallback_rows = 24;

// Alternate screen, cursor hidden, no autowrap (the last cell of a line
// must not scroll); then the screen cleared (clear_sequence).
constexpr char enter_modes[] = "\x1b[?1049h\x1b[?25l\x1b[?7l";
// Without colours the band is drawn in these, darkest first, one a cell.
constexpr std::string_view shading_ramp = " .:-=+*#%@";
// CAN first: it cancels an escape code that a signal cut in half. Then
// colours reset, autowrap and cursor back, main screen back.
constexpr char leave_sequence[] = "\x18\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// What a crash needs to put the terminal back. Set while the terminal is in
// raw mode and cleared when it is restored; no other state lives between
// runs.
struct TerminalRestore {
  volatile sig_atomic_t active = 0;
  termios saved{};  // the settings found at start
};
TerminalRestore restore_state;
volatile sig_atomic_t window_resized = 0;  // set by SIGWINCH

// Async-signal-safe: write, sigprocmask and tcsetattr only. SIGTTOU is
// held back meanwhile: ended while in the background (a stopped job killed
// from the shell), the settings still go back instead of the process
// stopping once more on its way out.
void restore_terminal_now(void* = nullptr) {
  if (!restore_state.active) return;
  restore_state.active = 0;
  ssize_t ignored = ::write(STDOUT_FILENO, leave_sequence, sizeof leave_sequence - 1);
  (void)ignored;
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &before);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &restore_state.saved);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void on_resize(int) { window_resized = 1; }

bool write_all(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// SGR 0, the background black in the terminal's colours (the terminal's own
// background without colours), the whole screen cleared.
std::string clear_sequence(ColourDepth depth) {
  if (depth == ColourDepth::none) return "\x1b[0m\x1b[2J";
  return "\x1b[0;" + sgr_colour(depth, ColourLayer::background, terminal_colour(depth, 0)) + "m\x1b[2J";
}

struct TerminalSession {
  struct sigaction previous_resize {};
  bool resize_hooked = false;
  int crash_hook = -1;
  // The keys are read through a description of the terminal of our own,
  // non-blocking: a read never waits, whatever the modes the terminal is
  // in. A shell that takes the terminal from a stopped job puts back line
  // mode, and once continued a read may resume before raw mode is set
  // again. The description shared with the shell keeps its flags. Where the
  // terminal cannot be opened again, standard input is read once poll says
  // something waits.
  int keys_fd = STDIN_FILENO;
  std::string enter_sequence;  // enter_modes and the screen cleared in the terminal's colours

  bool enter(std::string& error) {
    if (!take(error)) return false;
    if (const char* name = ::ttyname(STDIN_FILENO)) {
      const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) keys_fd = fd;
    }
    crash_hook = add_crash_hook(restore_terminal_now, nullptr);
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, &previous_resize);
    resize_hooked = true;
    catch_suspend_signals();
    return true;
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
    write_all(enter_sequence);
    return true;
  }

  // What the keyboard has sent since the last call, up to `size` bytes; 0
  // when nothing waits.
  ssize_t read_keys(char* bytes, size_t size) const {
    pollfd waiting{keys_fd, POLLIN, 0};
    if (::poll(&waiting, 1, 0) != 1 || !(waiting.revents & POLLIN)) return 0;
    return ::read(keys_fd, bytes, size);
  }

  void leave() {
    restore_terminal_now();
    if (keys_fd != STDIN_FILENO) ::close(keys_fd);
    keys_fd = STDIN_FILENO;
    remove_crash_hook(crash_hook);
    crash_hook = -1;
    if (resize_hooked) {
      ::sigaction(SIGWINCH, &previous_resize, nullptr);
      release_suspend_signals();
    }
    resize_hooked = false;
  }

  TerminalSession() = default;
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  ~TerminalSession() { leave(); }
};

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

// Mean colour of the pixels [x0, x1) x [y0, y1).
uint32_t mean_colour(const uint32_t* pixels, int x0, int x1, int y0, int y1) {
  uint32_t r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint32_t c = pixels[y * vga::screen_width + x];
      r += (c >> 16) & 0xFF;
      g += (c >> 8) & 0xFF;
      b += c & 0xFF;
      ++n;
    }
  return ((r / n) << 16) | ((g / n) << 8) | (b / n);
}

void append_colour(std::string& out, ColourDepth depth, ColourLayer layer, uint32_t colour) {
  out += "\x1b[" + sgr_colour(depth, layer, colour) + "m";
}

uint32_t blend(uint32_t a, uint32_t b) {
  return (((a >> 16 & 0xFF) + (b >> 16 & 0xFF)) / 2) << 16 | (((a >> 8 & 0xFF) + (b >> 8 & 0xFF)) / 2) << 8 |
         ((a & 0xFF) + (b & 0xFF)) / 2;
}

// The shading character for a colour's brightness (ITU-R BT.601 weights).
char shade(uint32_t c) {
  const uint32_t luma = (299 * (c >> 16 & 0xFF) + 587 * (c >> 8 & 0xFF) + 114 * (c & 0xFF)) / 1000;
  return shading_ramp[luma * shading_ramp.size() / 256];
}

// How the band is drawn on a terminal: two pixel rows a cell as '▀' in two
// colours; on a terminal that is not UTF-8 one row a cell as a space in the
// background colour; without colours one row a cell as a shading character.
enum class BandStyle { half_blocks, coloured_spaces, shading };

BandStyle band_style(const TerminalAbilities& terminal) {
  if (terminal.colours == ColourDepth::none) return BandStyle::shading;
  return terminal.characters == CharacterSet::utf8 ? BandStyle::half_blocks : BandStyle::coloured_spaces;
}
}  // namespace

TerminalKeys terminal_keys(std::string_view bytes) {
  TerminalKeys result;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    if (byte == ctrl_c) {
      result.interrupt = true;
      break;
    }
    if (byte == ctrl_z) {
      result.suspend = true;
      break;
    }
    if (byte == escape) {
      if (i + 1 >= bytes.size()) {
        result.keys.push_back(escape_key);
      } else if (bytes[i + 1] == '[' || bytes[i + 1] == 'O') {
        // CSI: parameters and intermediates up to a final byte 40h..7Eh;
        // SS3: one byte after the O.
        size_t j = i + 2;
        if (bytes[i + 1] == '[')
          while (j < bytes.size() && (static_cast<uint8_t>(bytes[j]) < 0x40 || static_cast<uint8_t>(bytes[j]) > 0x7E))
            ++j;
        i = std::min(j, bytes.size() - 1);
        result.keys.push_back(extended_key);
      } else {
        ++i;  // Alt plus a key
        result.keys.push_back(extended_key);
      }
      continue;
    }
    if (byte >= 0xC0) {  // a UTF-8 lead byte: skip its continuation bytes
      while (i + 1 < bytes.size() && (static_cast<uint8_t>(bytes[i + 1]) & 0xC0) == 0x80) ++i;
      result.keys.push_back(extended_key);
      continue;
    }
    result.keys.push_back(byte == '\r' || byte == '\n' ? enter_key : byte);
  }
  return result;
}

BandPlace place_band(int columns, int rows) {
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  // Each cell holds two square pixels; the band is 800:441 in pixels.
  int width = std::min(columns, 2 * rows * band_aspect_width / band_aspect_height);
  width = std::max(width, 1);
  int height = (width * band_aspect_height + band_aspect_width) / (2 * band_aspect_width);
  height = std::clamp(height, 1, rows);
  return {(columns - width) / 2, (rows - height) / 2, width, height};
}

std::string draw_fire_band(TerminalPicture& shown, const uint32_t* pixels, int columns, int rows,
                           const TerminalAbilities& terminal) {
  const ColourDepth depth = terminal.colours;
  const BandStyle style = band_style(terminal);
  std::string out;
  if (shown.columns != columns || shown.rows != rows || shown.colours != depth ||
      shown.characters != terminal.characters) {
    out += clear_sequence(depth);
    shown.columns = columns;
    shown.rows = rows;
    shown.colours = depth;
    shown.characters = terminal.characters;
    shown.cells.assign(static_cast<size_t>(columns) * rows, unknown_cell);
  }
  const BandPlace band = place_band(columns, rows);
  const int pixel_rows = 2 * band.rows;
  uint32_t fg = 0, bg = 0;
  bool colours_known = false;
  for (int cy = 0; cy < band.rows; ++cy) {
    int cursor_x = -1;  // column the cursor stands at, -1 when unknown
    for (int cx = 0; cx < band.columns; ++cx) {
      const int x0 = cx * band_width / band.columns;
      const int x1 = std::max(x0 + 1, (cx + 1) * band_width / band.columns);
      uint32_t half[2];
      for (int h = 0; h < 2; ++h) {
        const int py = 2 * cy + h;
        const int y0 = band_top + py * band_height / pixel_rows;
        const int y1 = std::max(y0 + 1, band_top + (py + 1) * band_height / pixel_rows);
        half[h] = mean_colour(pixels, x0, x1, y0, y1);
      }
      // The cell as the terminal shows it: upper and lower colour at its
      // depth, or the one colour, or the shading character.
      uint32_t upper = 0, lower = 0;
      if (style == BandStyle::half_blocks) {
        upper = terminal_colour(depth, half[0]);
        lower = terminal_colour(depth, half[1]);
      } else if (style == BandStyle::coloured_spaces) {
        lower = terminal_colour(depth, blend(half[0], half[1]));
      } else {
        lower = static_cast<uint8_t>(shade(blend(half[0], half[1])));
      }
      const uint64_t cell = (uint64_t{upper} << 24) | lower;
      const int column = band.left + cx, row = band.top + cy;
      uint64_t& was = shown.cells[static_cast<size_t>(row) * columns + column];
      if (was == cell) continue;
      was = cell;
      if (cursor_x != column) out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
      if (style == BandStyle::half_blocks) {
        if (!colours_known || fg != upper) append_colour(out, depth, ColourLayer::foreground, upper);
        if (!colours_known || bg != lower) append_colour(out, depth, ColourLayer::background, lower);
        fg = upper;
        bg = lower;
        colours_known = true;
        out += "▀";
      } else if (style == BandStyle::coloured_spaces) {
        if (!colours_known || bg != lower) append_colour(out, depth, ColourLayer::background, lower);
        bg = lower;
        colours_known = true;
        out += ' ';
      } else {
        out += static_cast<char>(lower);
      }
      cursor_x = column + 1 < columns ? column + 1 : -1;
    }
  }
  return out;
}

bool stdio_is_terminal() { return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO); }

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

  using clock = std::chrono::steady_clock;
  const auto period = options.paced ? std::chrono::duration_cast<clock::duration>(
                                          std::chrono::duration<double>(1.0 / options.fps))
                                    : clock::duration::zero();
  TerminalSession session;
  session.enter_sequence = enter_modes + clear_sequence(terminal.colours);
  TerminalPicture shown;
  std::vector<uint32_t> pixels(vga::frame_buffer_size);
  int columns = 0, rows = 0;
  int frames_to_skip = 0;  // drawing fell behind the run's frame rate

  FrontEnd front;
  // Sound plays where an audio device opens, as in the window.
  front.sound = SoundOutput::device;
  front.open = [&](Run&, std::string& error) {
    if (!session.enter(error)) return false;
    terminal_size(columns, rows);
    return true;
  };
  // Suspended as any full-screen program is: the shell gets its terminal
  // back and the sound stops; once continued, raw mode again and the whole
  // picture drawn anew.
  auto take_terminal_again = [&] {
    std::string ignored;
    session.take(ignored);
    shown = TerminalPicture{};
    window_resized = 1;
    // Asked to end while waiting to be put in front: end before reading
    // keys from the background would stop us again.
    check_stop_signal();
  };
  auto suspend = [&](Run& run) {
    pause_sdl_audio(run.device_sound, true);
    restore_terminal_now();
    suspend_now();
    take_continued();
    take_terminal_again();
    pause_sdl_audio(run.device_sound, false);
  };
  front.show_frame = [&](Run& run) {
    if (take_suspend_request()) suspend(run);
    if (take_continued()) take_terminal_again();  // stopped by someone else's SIGSTOP
    if (window_resized) {
      window_resized = 0;
      terminal_size(columns, rows);
    }
    if (frames_to_skip > 0) {
      --frames_to_skip;
    } else {
      const auto start = clock::now();
      scan_out_graphics(run.pc.vga, pixels.data());
      write_all(draw_fire_band(shown, pixels.data(), columns, rows, terminal));
      // A slow line (SSH) shows fewer frames instead of slowing the fire.
      if (period > clock::duration::zero()) frames_to_skip = static_cast<int>((clock::now() - start) / period);
    }
    char bytes[256];
    ssize_t n;
    while ((n = session.read_keys(bytes, sizeof bytes)) > 0) {
      const TerminalKeys keys = terminal_keys(std::string_view(bytes, static_cast<size_t>(n)));
      // Ctrl+C read from the raw terminal ends the run as the signal would.
      for (uint16_t key : keys.keys) push_key(run.pc.keyboard, key);
      if (keys.interrupt) throw Stopped{SIGINT};
      if (keys.suspend) suspend(run);
    }
  };
  // The shell's screen is back before a recording's last seconds are encoded.
  front.ended = [&](Run&) { session.leave(); };
  front.close = [&](Run&) { session.leave(); };
  return run_front_end(options, front);
}
