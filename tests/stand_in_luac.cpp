// A stand-in for the Lua 5.0 compiler, for tests: `stand_in_luac -o OUT IN`.
// It writes a valid chunk of `return "IN's bytes"` to OUT (StandInChunk). A script
// containing "FAIL" makes it print an error and exit 1; one containing
// "NOCHUNK" makes it exit 0 without writing. When STAND_IN_LOG names a file,
// each run appends one line: its arguments, hex-encoded, separated by blanks.
// When STAND_IN_WAIT_FOR names a file, each run on a script that is not empty
// waits, after logging, until that file exists (a test's "go"), or a minute
// has passed: then it fails. STAND_IN_SLEEP_MS makes each such run sleep that
// long first (a slow compiler).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "stand_in_chunk.h"

int main(int argc, char** argv) {
  if (const char* log = std::getenv("STAND_IN_LOG")) {
    std::ofstream out(log, std::ios::app | std::ios::binary);
    for (int i = 1; i < argc; ++i) {
      if (i > 1) out << ' ';
      for (unsigned char c : std::string(argv[i])) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        out << hex;
      }
    }
    out << '\n';
  }
  if (argc != 4 || std::string(argv[1]) != "-o") {
    std::fprintf(stderr, "stand_in_luac: usage: stand_in_luac -o OUT IN\n");
    return 2;
  }
  std::ifstream probe(argv[3], std::ios::binary | std::ios::ate);
  const bool empty = probe && probe.tellg() == 0;
  if (const char* sleep = std::getenv("STAND_IN_SLEEP_MS"); sleep && *sleep && !empty)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep)));
  if (const char* go = std::getenv("STAND_IN_WAIT_FOR"); go && *go && !empty) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::ifstream(go)) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "stand_in_luac: no %s after a minute\n", go);
        return 3;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "stand_in_luac: cannot open %s\n", argv[3]);
    return 1;
  }
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (script.find("FAIL") != std::string::npos) {
    std::fprintf(stderr, "stand_in_luac: %s:1: '=' expected near `FAIL'\n", argv[3]);
    return 1;
  }
  if (script.find("NOCHUNK") != std::string::npos) return 0;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << varnel::testing::StandInChunk(script);
  return out.good() ? 0 : 1;
}
