// The program that run_program_test.cpp runs. Its first argument names what
// it does:
//   args A...       writes each further argument as "<A>\n" to standard output
//   streams N CODE  writes N bytes 'o' to standard output and N bytes 'e' to
//                   standard error, in turns of 1000, and exits with CODE
//   stdin           copies standard input to standard output
//   cat FILE        writes FILE (relative to its current folder) to standard output
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes as they are, not text with CR LF line ends.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("<%s>\n", argv[i]);
    return 0;
  }
  if (mode == "streams" && argc == 4) {
    long left = std::atol(argv[2]);
    const std::string out(1000, 'o'), err(1000, 'e');
    while (left > 0) {
      size_t n = left < 1000 ? static_cast<size_t>(left) : 1000;
      std::fwrite(out.data(), 1, n, stdout);
      std::fflush(stdout);
      std::fwrite(err.data(), 1, n, stderr);
      std::fflush(stderr);
      left -= static_cast<long>(n);
    }
    return std::atoi(argv[3]);
  }
  if (mode == "stdin") {
    std::cout << std::cin.rdbuf();
    return 0;
  }
  if (mode == "cat" && argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) return 2;
    std::cout << in.rdbuf();
    return 0;
  }
  std::fprintf(stderr, "run_program_child: unknown mode\n");
  return 100;
}
