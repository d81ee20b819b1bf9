// Compiler throughput: compiles and dumps (classic layout) every .lua file of
// a tree in memory, in one process and one thread, and prints MB/s of script
// text (1 MB = 10^6 bytes). Files are read before the clock starts.
//
// usage: compile_bench [--rounds R] [--digests FILE] DIR
//
// --digests first writes one line per script, "PATH SIZE FNV1A64" of its
// chunk, untimed, so two builds can be shown to write the same bytes. Exit status 1 when any
// script fails to compile.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "luac50/luac.h"

#include "fnv1a.h"

namespace {

struct Script {
  std::string path;  // relative to DIR; the chunk name is "@" + path
  std::string text;
};

std::vector<Script> ReadTree(const std::string& dir) {
  std::vector<Script> scripts;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".lua") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Script s;
    s.path = std::filesystem::relative(entry.path(), dir).generic_string();
    s.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    scripts.push_back(std::move(s));
  }
  std::sort(scripts.begin(), scripts.end(),
            [](const Script& a, const Script& b) { return a.path < b.path; });
  return scripts;
}

struct Round {
  double seconds = 0;      // wall
  double cpu_seconds = 0;  // processor time of the process (one thread)
  std::size_t chunk_bytes = 0;
  int failures = 0;
};

// The timed work. Not inlined, so `valgrind --toggle-collect=*CompileAll*`
// counts it alone.
[[gnu::noinline]] Round CompileAll(const std::vector<Script>& scripts) {
  Round round;
  auto start = std::chrono::steady_clock::now();
  std::clock_t cpu_start = std::clock();
  for (const Script& s : scripts) {
    try {
      std::unique_ptr<luac50::Proto> f = luac50::Compile(s.text, "@" + s.path);
      round.chunk_bytes += luac50::Dump(*f, luac50::Layout::kClassic32, false).size();
    } catch (const luac50::CompileError& e) {
      if (round.failures++ == 0) std::fprintf(stderr, "compile_bench: %s\n", e.what());
    }
  }
  round.cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return round;
}

// One line per script: "PATH SIZE FNV1A64" of its chunk, or "PATH failed".
bool WriteDigests(const std::vector<Script>& scripts, const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return false;
  for (const Script& s : scripts) {
    try {
      std::string chunk = luac50::Dump(*luac50::Compile(s.text, "@" + s.path),
                                       luac50::Layout::kClassic32, false);
      std::fprintf(out, "%s %zu %016llx\n", s.path.c_str(), chunk.size(),
                   static_cast<unsigned long long>(Fnv1a64(chunk)));
    } catch (const luac50::CompileError&) {
      std::fprintf(out, "%s failed\n", s.path.c_str());
    }
  }
  return std::fclose(out) == 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Usage() {
  std::fprintf(stderr, "usage: compile_bench [--rounds R] [--digests FILE] DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string digests_path;
  std::string dir;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else if (a == "--digests" && i + 1 < argc)
      digests_path = argv[++i];
    else if (dir.empty() && a[0] != '-')
      dir = a;
    else
      return Usage();
  }
  if (dir.empty() || rounds < 1) return Usage();

  std::vector<Script> scripts = ReadTree(dir);
  std::size_t text_bytes = 0;
  for (const Script& s : scripts) text_bytes += s.text.size();
  if (scripts.empty()) {
    std::fprintf(stderr, "compile_bench: no .lua file under %s\n", dir.c_str());
    return 1;
  }

  if (!digests_path.empty() && !WriteDigests(scripts, digests_path)) {
    std::perror(digests_path.c_str());
    return 1;
  }

  std::vector<double> rates;
  std::vector<double> cpu_rates;
  Round first;
  for (int r = 0; r < rounds; r++) {
    Round round = CompileAll(scripts);
    if (r == 0) first = round;
    rates.push_back(static_cast<double>(text_bytes) / 1e6 / round.seconds);
    cpu_rates.push_back(static_cast<double>(text_bytes) / 1e6 / round.cpu_seconds);
  }

  std::printf("%zu scripts, %.2f MB of text, %zu bytes of chunks, %d failed\n", scripts.size(),
              static_cast<double>(text_bytes) / 1e6, first.chunk_bytes, first.failures);
  std::printf("MB/s of processor time: median %.1f, min %.1f, max %.1f\n", Median(cpu_rates),
              *std::min_element(cpu_rates.begin(), cpu_rates.end()),
              *std::max_element(cpu_rates.begin(), cpu_rates.end()));
  std::printf("MB/s of wall time: median %.1f, min %.1f, max %.1f over %d rounds (", Median(rates),
              *std::min_element(rates.begin(), rates.end()),
              *std::max_element(rates.begin(), rates.end()), rounds);
  for (std::size_t i = 0; i < rates.size(); i++) std::printf(i ? " %.1f" : "%.1f", rates[i]);
  std::printf(")\n");
  return first.failures ? 1 : 0;
}
