// Prints everything CompileChunk tells about each .lua file of a tree, with
// its facts: the chunk's digest or the error, and every fact in full, so
// that two builds can be shown to tell the same (diff their outputs).
//
// usage: facts_dump DIR...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "luac50/diagnostics.h"
#include "luac50/luac.h"

#include "fnv1a.h"

namespace {

void Print(const luac50::Spot& s) { std::printf(" %d:%d+%d", s.line, s.column, s.length); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; i++)
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i]))
      if (entry.is_regular_file() && entry.path().extension() == ".lua")
        files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    luac50::ScriptFacts facts;
    const luac50::CompileResult r =
        luac50::CompileChunk(text, "@" + path.generic_string(), luac50::Layout::kClassic32,
                             false, &facts);
    std::printf("== %s ok=%d chunk=%016llx\n", path.generic_string().c_str(), r.ok ? 1 : 0,
                static_cast<unsigned long long>(Fnv1a64(r.chunk)));
    if (!r.ok)
      std::printf("error %d:%d %s | %s | %s\n", r.line, r.column, r.message.c_str(),
                  r.text.c_str(), r.note.c_str());
    for (std::size_t i = 0; i < facts.names.size(); i++)
      std::printf("name %zu %s\n", i, facts.names[i].c_str());
    for (const luac50::Unused& u : facts.unused) {
      std::printf("unused %u %d %d", u.name, static_cast<int>(u.kind), u.is_function ? 1 : 0);
      Print(u.at);
      std::printf("\n");
    }
    for (const luac50::GlobalRead& g : facts.reads) {
      std::printf("read %u", g.name);
      Print(g.at);
      std::printf("\n");
    }
    for (const luac50::CloseLocal& c : facts.close) std::printf("close %u %u\n", c.read, c.name);
    for (std::uint32_t a : facts.assigned) std::printf("assigned %u\n", a);
  }
  return 0;
}
