// The luac50 program: the reference Lua 5.0.3 luac's command line, with
// Varnel's --version, and output that could not be written reported.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "luac50/luac.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace luac50 {

namespace {

const char* const kProgName = "luac";
const char* const kDefaultOutput = "luac.out";

// Why a write to standard output failed, when it did and errno told.
int stdout_error = 0;

struct ExitRequest {
  int status;
};

// The one list of options, for both a usage error and -h.
void PrintOptions(std::FILE* out) {
  std::fprintf(out,
               "usage: %s [options] [filenames].  Available options are:\n"
               "  -        process stdin\n"
               "  -l       list\n"
               "  -o name  output to file `name' (default is \"%s\")\n"
               "  -p       parse only\n"
               "  -s       strip debug information\n"
               "  -v       show version information\n"
               "  --version           show Varnel's version of this program, and exit\n"
               "  --layout=classic32  write 32-bit chunks: int 4, size_t 4, Instruction 4,\n"
               "                      number 8, little endian (the default; what 32-bit\n"
               "                      Windows programs load)\n"
               "  --layout=lp64       write 64-bit Linux chunks: size_t 8, Instruction 8\n"
               "  -h, --help          show this help\n"
               "  --       stop handling options\n",
               kProgName, kDefaultOutput);
}

void Usage(const char* message) {
  if (message[0] == '-')
    std::fprintf(stderr, "%s: unrecognized option `%s'\n", kProgName, message);
  else
    std::fprintf(stderr, "%s: %s\n", kProgName, message);
  PrintOptions(stderr);
  throw ExitRequest{EXIT_FAILURE};
}

void Help() { PrintOptions(stdout); }

[[noreturn]] void Fatal(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgName, message.c_str());
  throw ExitRequest{EXIT_FAILURE};
}

[[noreturn]] void CannotOutput(const char* what, const std::string& output) {
  std::fprintf(stderr, "%s: cannot %s output file %s: %s\n", kProgName, what, output.c_str(),
               std::strerror(errno));
  throw ExitRequest{EXIT_FAILURE};
}

[[noreturn]] void CannotRead(const char* name) {
  const char* reason = std::strerror(errno);
  Fatal(std::string("cannot read ") + name + ": " + reason);
}

// Reads all of in, expecting `expected` bytes (the size of the file; 0 when
// not known): read at once into a buffer of that size, then on to the end,
// in case the file grew. False (errno set) on a read error.
bool ReadAll(std::FILE* in, std::string& out, std::size_t expected) {
  out.resize(expected);
  std::size_t got = expected ? std::fread(out.data(), 1, expected, in) : 0;
  out.resize(got);
  if (got == expected) {
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) out.append(buf, n);
  }
  return !std::ferror(in);
}

std::unique_ptr<Proto> Load(const char* filename, Layout layout) {
  std::string text;
  std::string chunk_name;
  if (filename == nullptr) {
    chunk_name = "=stdin";
    if (!ReadAll(stdin, text, 0)) CannotRead("stdin");
  } else {
    chunk_name = std::string("@") + filename;
    struct stat st;
    bool known = stat(filename, &st) == 0;
    // a folder opens on POSIX and then fails to read; on Windows it does
    // not open: both say so
    if (known && S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      CannotRead(filename);
    }
    std::FILE* in = std::fopen(filename, "rb");
    if (in == nullptr) CannotRead(filename);
    // the whole file is read with one call: no buffer of the stream's own
    std::setvbuf(in, nullptr, _IONBF, 0);
    std::size_t size = known && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
    bool read = ReadAll(in, text, size);
    int read_errno = errno;
    std::fclose(in);
    errno = read_errno;
    if (!read) CannotRead(filename);
  }
  // a precompiled chunk (first byte ESC) is loaded as it is
  if (!text.empty() && text[0] == '\x1b') return Undump(text, chunk_name.substr(1), layout);
  return Compile(text, chunk_name);
}

int Run(int argc, char** argv) {
  bool listing = false;
  bool dumping = true;
  bool stripping = false;
  Layout layout = Layout::kClassic32;
  std::string output = kDefaultOutput;
  std::vector<const char*> args(argv, argv + argc);
  int i;
  for (i = 1; i < argc; i++) {
    std::string a = args[i] ? args[i] : "";
    if (a.empty() || a[0] != '-') break;
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "-") break;
    if (a == "-l") {
      listing = true;
    } else if (a == "-o") {
      const char* o = (i + 1 < argc) ? args[++i] : nullptr;
      if (o == nullptr || *o == 0) Usage("`-o' needs argument");
      output = o;
    } else if (a == "-p") {
      dumping = false;
    } else if (a == "-s") {
      stripping = true;
    } else if (a == "-v") {
      std::printf("Lua 5.0.3  Copyright (C) 1994-2006 Tecgraf, PUC-Rio\n");
      if (argc == 2) return EXIT_SUCCESS;
    } else if (a == "--version") {
      std::printf("luac50 (Varnel) %s\n", VARNEL_VERSION);
      return EXIT_SUCCESS;
    } else if (a == "-h" || a == "--help") {
      Help();
      return EXIT_SUCCESS;
    } else if (a == "--layout=lp64") {
      layout = Layout::kLp64;
    } else if (a == "--layout=classic32") {
      layout = Layout::kClassic32;
    } else {
      Usage(args[i]);
    }
  }
  std::vector<const char*> inputs(args.begin() + i, args.end());
  if (inputs.empty() && (listing || !dumping)) {
    dumping = false;
    inputs.push_back(kDefaultOutput);
  }
  if (inputs.empty()) Usage("no input files given");

  // every input is compiled before the output is opened
  std::vector<std::unique_ptr<Proto>> parts;
  try {
    for (const char* name : inputs)
      parts.push_back(Load(std::strcmp(name, "-") == 0 ? nullptr : name, layout));
  } catch (const CompileError& e) {
    Fatal(e.what());
  }
  std::unique_ptr<Proto> f = Combine(std::move(parts));
  if (listing) {
    std::string text = Listing(*f, layout);
    errno = 0;
    if ((std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
         std::fflush(stdout) != 0) &&
        stdout_error == 0)
      stdout_error = errno;
  }
  if (dumping) {
    std::string bytes = Dump(*f, layout, stripping);
    FILE* d = std::fopen(output.c_str(), "wb");
    if (d == nullptr) CannotOutput("open", output);
    std::setvbuf(d, nullptr, _IONBF, 0);  // the chunk is written with one call
    std::fwrite(bytes.data(), 1, bytes.size(), d);
    if (std::ferror(d)) CannotOutput("write", output);
    if (std::fclose(d) != 0) CannotOutput("close", output);
  }
  return EXIT_SUCCESS;
}

// Output that did not reach standard output (a full disk, a closed stream)
// fails the run; a stream closed from the start that nothing was written to
// loses nothing.
int CloseStdout(int status) {
  const bool failed = std::ferror(stdout) != 0;
  int error = stdout_error;
  errno = 0;
  if (std::fflush(stdout) != 0 && error == 0) error = errno;
  errno = 0;
  if (std::fclose(stdout) != 0 && errno != EBADF && error == 0) error = errno;
  if (!failed && error == 0) return status;
  std::fprintf(stderr, "%s: write error: %s\n", kProgName, std::strerror(error != 0 ? error : EIO));
  return EXIT_FAILURE;
}

}  // namespace

}  // namespace luac50

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
#if defined(__GLIBC__)
  // The process lives for one compile: memory it frees is kept for its next
  // allocations (the script's text for the chunk, a grown array for the next
  // one) instead of being given back to the system and faulted in again.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
  using namespace luac50;
  int status;
  try {
    status = Run(argc, argv);
  } catch (const ExitRequest& e) {
    status = e.status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgName, e.what());
    status = EXIT_FAILURE;
  }
  return CloseStdout(status);
}
