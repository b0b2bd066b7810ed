// songc: compiles the song's text source into an HSC-Tracker module.
//   songc music/song.txt music/song.hsc
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "tools/song_compiler.h"

// Exit status is 2 for a wrong argument count, 1 when reading, compiling or writing fails, and 0
// on success.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: songc SOURCE.txt MODULE.hsc\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "songc: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream source;
  // An empty file sets failbit on `source`, not on `in`, and still reaches the compiler as an
  // empty string.
  source << in.rdbuf();
  try {
    const auto module = songc::compile_song(source.str());
    // Opening truncates the target, so this waits until compiling has succeeded: a songc::Error
    // leaves an earlier module intact.
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
    if (!out) {
      std::cerr << "songc: cannot write " << argv[2] << "\n";
      return 1;
    }
    std::cout << argv[2] << ": " << module.size() << " bytes\n";
  } catch (const songc::Error& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
