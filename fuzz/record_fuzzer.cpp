// Fuzz target: a record's bytes after a valid header (written for the data
// folder {0, 0}), sealed with the right checksum: whatever it decodes to
// reads its facts without fault (alike as far as their unused locals when
// read apart), its facts are written and read back the same, and the
// record is written and read back the same. Seeds:
// fuzz/record-seeds/, records of small workspaces without their header and
// checksum.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"

using namespace varnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body("varnel-record\0" "8\0", 16);
  body += std::string(2, '\0');  // written for the folder {0, 0}
  body.append(reinterpret_cast<const char*>(data), size);
  char sum[17];
  std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(HashBytes(body)));
  auto bytes = std::make_shared<const std::string>(body + sum);
  const FileIdentity id{};
  Record record = DecodeRecord(bytes, id);
  for (const auto& [relative, script] : record.scripts) {
    if (!script.facts) continue;
    const luac50::ScriptFacts& facts = script.facts->Facts();
    (void)script.facts->Assigned();
    // as far as their unused locals, facts that read whole read the same
    std::vector<std::string_view> names;
    std::vector<luac50::Unused> unused;
    const bool begun = script.facts->NamesAndUnused(&names, &unused);
    if (!(facts == luac50::ScriptFacts()) &&
        (!begun || unused != facts.unused ||
         !std::equal(names.begin(), names.end(), facts.names.begin(), facts.names.end())))
      std::abort();
    // facts that read whole are written and read back the same
    StoredFacts again(facts);
    auto owner = std::make_shared<const std::string>(again.Bytes());
    if (!(StoredFacts(owner, *owner).Facts() == facts)) std::abort();
  }
  auto written = std::make_shared<const std::string>(EncodeRecord(record, id));
  Record back = DecodeRecord(written, id);
  if (!(back.scripts == record.scripts) || back.folders != record.folders ||
      back.options != record.options || back.lint_key != record.lint_key ||
      back.lint_outside != record.lint_outside)
    std::abort();
  for (const auto& [relative, script] : record.scripts) {
    const auto& other = back.scripts.at(relative).warnings;
    if ((script.warnings == nullptr) != (other == nullptr) ||
        (script.warnings && !(*script.warnings == *other)))
      std::abort();
  }
  return 0;
}
