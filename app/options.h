#pragma once
// The command line, parsed in one place.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "look/look.h"
#include "pc/opl_cores.h"
#include "pc/vga.h"

// The frames a second the intro is made for (the VGA's refresh), and the
// most --fps takes.
inline constexpr int default_fps = vga::refresh_rate;
inline constexpr int max_fps = 1000;

// Where the end screen goes after the run: as text with colours on standard
// output, or nowhere. Automatic is ansi when standard output is a terminal.
enum class EndScreenOutput { automatic, ansi, none };

// How the terminal front end draws: as the terminal answers when asked
// (sixel or kitty's graphics, else cells), or as told.
enum class TerminalGraphics { automatic, sixel, kitty, cells };

struct Options {
  bool headless = false;
  bool help = false;
  bool version = false;
  // Frames a second for the fire and the zoom: the pace of the window, and
  // the nominal rate that offline sound and recordings are made at. The
  // headless run is unpaced unless --paced, or --fps with nothing to write.
  int fps = default_fps;
  bool fps_given = false;
  bool paced = true;
  bool no_sound = false;       // no card answers
  bool stats = false;          // print the run's pace and sound figures at the end
  bool verbose = false;        // the libraries' own messages reach standard error
  int volume = 100;            // percent
  std::string opl{default_opl_emulator};  // the FM chip's emulator
  std::string wav_path;        // (headless) the run's sound as a WAV file
  std::string dro_path;        // (headless) the chip's register writes, DOSBox Raw OPL
  std::vector<uint64_t> keys;  // a key after each of these frames, in order
  std::string dump_dir;        // empty: no dump
  bool terminal = false;       // draw in the terminal, not in a window
  TerminalGraphics terminal_graphics = TerminalGraphics::automatic;
  bool study = false;          // study mode in the window
  std::string record_path;     // empty: no recording
  Look look = Look::plain;     // the monitor's look in the window, saved pictures and recordings
  Scaling scaling = Scaling::sharp;  // from the picture to the size shown
  EndScreenOutput end_screen = EndScreenOutput::automatic;
};

struct ParseResult {
  std::optional<Options> options;  // empty on a bad command line
  std::string error;               // one line naming the bad option or value
};

// Reads the command line against the table of options that also makes the
// usage, so that what --help says and what is accepted cannot part.
ParseResult parse_options(const std::vector<std::string>& args);

// The text --help prints; its first line names the version.
std::string usage_text();

// The environment's settings for every run that hold a value the program
// does not know, one line each saying what is taken instead: FIREINTRO_SIMD.
// (The window reads its own: FIREINTRO_PRESENT, SDL_AUDIODRIVER.)
std::vector<std::string> unknown_settings();

// The text --version prints: the name, the version and the licence.
std::string version_text();
