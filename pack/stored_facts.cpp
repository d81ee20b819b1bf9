#include "stored_facts.h"

#include <algorithm>
#include <memory>

#include "record_bytes.h"

namespace varnel {
namespace record_bytes {
namespace {

// An unused local's kind and whether it is a function, a byte each.
template <class Out>
void WriteUnusedKind(Out& out, luac50::UnusedKind kind, bool is_function) {
  out.Byte(static_cast<char>(kind));
  out.Byte(is_function ? 1 : 0);
}

bool ReadUnusedKind(Reader& in, luac50::UnusedKind* kind, bool* is_function) {
  char read_kind = 0, function = 0;
  if (!in.Byte(&read_kind) ||
      static_cast<unsigned char>(read_kind) >
          static_cast<unsigned char>(luac50::UnusedKind::kLoopVariable) ||
      !in.Byte(&function) || (function != 0 && function != 1))
    return false;
  *kind = static_cast<luac50::UnusedKind>(read_kind);
  *is_function = function == 1;
  return true;
}

// A script's facts follow its other fields: a byte 0 for none, or 1 and
// then the facts as a text of their own (so that each script's can be read
// apart from the others', and written again as they were read): the
// script's names, its assigned names, its unused locals, its reads and the
// locals spelt close to them, each list led by its count; the lists after
// the first name a name by its number in it.
//
// The spots of a list are written each from the one before (the first from
// line 0 at offset 0), as a lead number, the column, then what the lead
// says is there: the lead is the line's difference (zigzag-coded) times 4,
// plus 2 when the line begins elsewhere (its offset's difference follows,
// signed), plus 1 when the length is not the name's (it follows). Most
// reads on a line after the one before take 4 bytes, name and all. A
// spot's line, column, length and line's offset are never negative (one
// that were would be written as 0).
class SpotWriter {
 public:
  template <class Out>
  void operator()(Out& out, const luac50::Spot& at, size_t name_size) {
    const luac50::Spot now{std::max(at.line, 0), std::max(at.column, 0), std::max(at.length, 0),
                           std::max(at.line_at, 0)};
    const int64_t lines = int64_t{now.line} - last_.line;
    const uint64_t zigzag = (static_cast<uint64_t>(lines) << 1) ^ static_cast<uint64_t>(lines >> 63);
    const bool moved = now.line_at != last_.line_at;
    const bool own_length = static_cast<size_t>(now.length) != name_size;
    out.Number(zigzag << 2 | (moved ? 2u : 0u) | (own_length ? 1u : 0u));
    out.Number(static_cast<uint64_t>(now.column));
    if (moved) out.Signed(int64_t{now.line_at} - last_.line_at);
    if (own_length) out.Number(static_cast<uint64_t>(now.length));
    last_ = now;
  }

 private:
  luac50::Spot last_;
};

// The most bytes WriteFacts can take for `facts`: a number 10 bytes, a spot
// 4 numbers, an unused local's kind 2 bytes.
size_t MostFactsBytes(const luac50::ScriptFacts* facts) {
  size_t most = 5 * 10;
  for (const std::string& name : facts->names) most += 10 + name.size();
  return most + 10 * facts->assigned.size() + (10 + 40 + 2) * facts->unused.size() +
         (10 + 40) * facts->reads.size() + 20 * facts->close.size();
}

// Writes at `at`, where there is room for MostFactsBytes; returns the end.
char* WriteFacts(char* at, const luac50::ScriptFacts* facts) {
  Unchecked out(at);
  out.Number(facts->names.size());
  for (const std::string& name : facts->names) out.Text(name);
  auto name_size = [facts](uint32_t name) {
    return name < facts->names.size() ? facts->names[name].size() : 0;
  };
  out.Number(facts->assigned.size());
  for (uint32_t name : facts->assigned) out.Number(name);
  out.Number(facts->unused.size());
  SpotWriter unused_spot;
  for (const luac50::Unused& unused : facts->unused) {
    out.Number(unused.name);
    unused_spot(out, unused.at, name_size(unused.name));
    WriteUnusedKind(out, unused.kind, unused.is_function);
  }
  out.Number(facts->reads.size());
  SpotWriter read_spot;
  for (const luac50::GlobalRead& read : facts->reads) {
    out.Number(read.name);
    read_spot(out, read.at, name_size(read.name));
  }
  out.Number(facts->close.size());
  for (const luac50::CloseLocal& local : facts->close) {
    out.Number(local.read);
    out.Number(local.name);
  }
  return out.End();
}

// Reads spots as SpotWriter wrote them.
class SpotReader {
 public:
  bool operator()(Reader& in, luac50::Spot* at, size_t name_size) {
    uint64_t lead = 0;
    int64_t line_at = last_.line_at;
    if (!in.Number(&lead) || !in.Number(&at->column)) return false;
    const uint64_t zigzag = lead >> 2;
    const auto lines = static_cast<int64_t>((zigzag >> 1) ^ (~(zigzag & 1) + 1));
    const int64_t line = last_.line + lines;
    if ((lead & 2) != 0) {
      int64_t moved = 0;
      if (!in.Signed(&moved)) return false;
      line_at += moved;
    }
    if ((lead & 1) != 0) {
      if (!in.Number(&at->length)) return false;
    } else if (name_size > static_cast<size_t>(std::numeric_limits<int>::max())) {
      return false;
    } else {
      at->length = static_cast<int>(name_size);
    }
    constexpr int64_t kMost = std::numeric_limits<int>::max();
    if (line < 0 || line > kMost || line_at < 0 || line_at > kMost) return false;
    at->line = static_cast<int>(line);
    at->line_at = static_cast<int>(line_at);
    last_ = *at;
    return true;
  }

 private:
  luac50::Spot last_;
};

// The parts of facts that Bytes wrote, each read from where `in` is.

// The names, each a std::string or a std::string_view into the bytes, in
// place of what `*names` held (whose room a string keeps).
template <class Name>
bool ReadNameList(Reader& in, std::vector<Name>* names) {
  size_t count = 0;
  if (!in.Count(1, &count)) return false;
  names->resize(count);
  for (Name& name : *names) {
    std::string_view text;
    if (!in.Text(&text)) return false;
    name = text;
  }
  return true;
}

// The assigned names, each handed to `each` as its number, of one of `names`.
template <class Each>
bool ReadAssignedNumbers(Reader& in, size_t names, const Each& each) {
  size_t count = 0;
  if (!in.Count(1, &count)) return false;
  for (size_t i = 0; i < count; ++i) {
    uint32_t name = 0;
    if (!in.Number(&name) || name >= names) return false;
    each(name);
  }
  return true;
}

// The unused locals, of `names`.
template <class Name>
bool ReadUnusedList(Reader& in, const std::vector<Name>& names,
                    std::vector<luac50::Unused>* unused) {
  size_t count = 0;
  // An unused local takes at least 5 bytes.
  if (!in.Count(5, &count)) return false;
  unused->resize(count);
  SpotReader spot;
  for (luac50::Unused& local : *unused)
    if (!in.Number(&local.name) || local.name >= names.size() ||
        !spot(in, &local.at, names[local.name].size()) ||
        !ReadUnusedKind(in, &local.kind, &local.is_function))
      return false;
  return true;
}

// The names a script assigns, in place of what `*names` held, the rest left
// unread.
bool ReadAssigned(Reader& in, std::vector<std::string_view>* names) {
  // all the names first, then the assigned ones after them
  if (!ReadNameList(in, names)) return false;
  const size_t all = names->size();
  if (!ReadAssignedNumbers(in, all, [names](uint32_t name) { names->push_back((*names)[name]); }))
    return false;
  names->erase(names->begin(), names->begin() + static_cast<long>(all));
  return true;
}

bool ReadFacts(Reader& in, luac50::ScriptFacts& out) {
  out.assigned.clear();
  if (!ReadNameList(in, &out.names) ||
      !ReadAssignedNumbers(in, out.names.size(),
                           [&out](uint32_t name) { out.assigned.push_back(name); }) ||
      !ReadUnusedList(in, out.names, &out.unused))
    return false;
  // a name's number, of one of the script's names
  auto name = [&in, &out](uint32_t* number) {
    return in.Number(number) && *number < out.names.size();
  };
  // A read takes at least 3 bytes, a close local 2.
  size_t count = 0;
  if (!in.Count(3, &count)) return false;
  out.reads.resize(count);
  SpotReader read_spot;
  for (luac50::GlobalRead& read : out.reads)
    if (!name(&read.name) || !read_spot(in, &read.at, out.names[read.name].size())) return false;
  if (!in.Count(2, &count)) return false;
  out.close.resize(count);
  for (size_t i = 0; i < count; ++i) {
    luac50::CloseLocal& local = out.close[i];
    // by read, each of a read that is there
    if (!in.Number(&local.read) || local.read >= out.reads.size() ||
        (i > 0 && local.read < out.close[i - 1].read) || !name(&local.name))
      return false;
  }
  return in.AtEnd();
}

}  // namespace

bool ReadNamesAndUnused(std::string_view bytes, std::vector<std::string_view>* names,
                        std::vector<luac50::Unused>* unused) {
  Reader in(bytes);
  return ReadNameList(in, names) && ReadAssignedNumbers(in, names->size(), [](uint32_t) {}) &&
         ReadUnusedList(in, *names, unused);
}

std::string_view AssignedPart(std::string_view bytes, std::vector<std::string_view>* room) {
  Reader in(bytes);
  if (!ReadNameList(in, room) || !ReadAssignedNumbers(in, room->size(), [](uint32_t) {}))
    return {};
  return bytes.substr(0, bytes.size() - in.Left());
}

// A script's warnings follow its facts, when it has facts: a byte 0 for
// none, or 1 and a text of their own: its silenced lines (each a line and
// the checks named), then its entries, each a kind, a name and a spot
// (written as the facts' are), then for an unused local its kind and
// whether it is a function, for the others a text.
void WriteWarnings(Writer& out, const ScriptWarnings& warnings) {
  out.Number(warnings.quiet.size());
  for (const auto& [line, checks] : warnings.quiet) {
    out.Signed(line);
    out.Number(checks.size());
    for (const std::string& check : checks) out.Text(check);
  }
  out.Number(warnings.entries.size());
  SpotWriter spot;
  for (const ScriptWarnings::Entry& entry : warnings.entries) {
    out.Byte(static_cast<char>(entry.kind));
    out.Text(entry.name);
    spot(out, entry.at, entry.name.size());
    if (entry.kind == ScriptWarnings::Kind::kUnused) {
      WriteUnusedKind(out, entry.unused, entry.is_function);
    } else {
      out.Text(entry.text);
    }
  }
}

bool ReadWarnings(Reader& in, ScriptWarnings* made) {
  size_t count = 0;
  // A silenced line takes at least 2 bytes, a check's name 1, an entry 5.
  if (!in.Count(2, &count)) return false;
  for (size_t i = 0; i < count; ++i) {
    int line = 0;
    size_t checks = 0;
    if (!in.Signed(&line) || !in.Count(1, &checks)) return false;
    std::vector<std::string>& named = made->quiet[line];
    for (size_t c = 0; c < checks; ++c) {
      std::string_view check;
      if (!in.Text(&check)) return false;
      named.emplace_back(check);
    }
  }
  if (made->quiet.size() != count || !in.Count(5, &count)) return false;
  made->entries.resize(count);
  SpotReader spot;
  for (ScriptWarnings::Entry& entry : made->entries) {
    char kind = 0;
    std::string_view text;
    if (!in.Byte(&kind) || static_cast<unsigned char>(kind) > ScriptWarnings::kLastKind ||
        !in.Text(&text))
      return false;
    entry.kind = static_cast<ScriptWarnings::Kind>(kind);
    entry.name = text;
    if (!spot(in, &entry.at, entry.name.size())) return false;
    if (entry.kind == ScriptWarnings::Kind::kUnused) {
      if (!ReadUnusedKind(in, &entry.unused, &entry.is_function)) return false;
    } else {
      if (!in.Text(&text)) return false;
      entry.text = text;
    }
  }
  return in.AtEnd();
}

}  // namespace record_bytes

using record_bytes::MostFactsBytes;
using record_bytes::ReadFacts;
using record_bytes::ReadAssigned;
using record_bytes::Reader;
using record_bytes::WriteFacts;

StoredFacts::StoredFacts(luac50::ScriptFacts facts)
    : facts_(std::make_unique<const luac50::ScriptFacts>(std::move(facts))) {}

StoredFacts::StoredFacts(std::shared_ptr<const std::string> owner, std::string_view bytes)
    : owner_(std::move(owner)), bytes_(bytes) {}

StoredFacts::StoredFacts(std::shared_ptr<const std::string> owner, std::string_view bytes,
                         std::vector<uint32_t> read_names)
    : owner_(std::move(owner)), bytes_(bytes), read_names_(std::move(read_names)) {}

namespace {

// `facts` written into room for the most they can take, then copied at
// their size.
std::shared_ptr<const std::string> WrittenFacts(const luac50::ScriptFacts& facts) {
  const std::unique_ptr<char[]> room(new char[MostFactsBytes(&facts)]);
  const char* const end = WriteFacts(room.get(), &facts);
  return std::make_shared<const std::string>(room.get(), static_cast<size_t>(end - room.get()));
}

}  // namespace

std::shared_ptr<const StoredFacts> StoredFacts::AsBytes(const luac50::ScriptFacts& facts) {
  std::shared_ptr<const std::string> owner = WrittenFacts(facts);
  const std::string_view bytes = *owner;
  // each name read once: marked in words on the stack for most scripts
  const size_t names = facts.names.size();
  uint64_t few[64] = {};
  std::vector<uint64_t> many(names > 64 * 64 ? names / 64 + 1 : 0);
  uint64_t* const seen = many.empty() ? few : many.data();
  std::vector<uint32_t> read_names;
  read_names.reserve(std::min(names, facts.reads.size()));
  for (const luac50::GlobalRead& read : facts.reads) {
    const uint64_t bit = uint64_t{1} << (read.name % 64);
    if (read.name >= names || (seen[read.name / 64] & bit) != 0) continue;
    seen[read.name / 64] |= bit;
    read_names.push_back(read.name);
  }
  return std::make_shared<const StoredFacts>(std::move(owner), bytes, std::move(read_names));
}

bool StoredFacts::NamesAndUnused(std::vector<std::string_view>* names,
                                 std::vector<luac50::Unused>* unused) const {
  std::string_view bytes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!owner_) return false;
    bytes = bytes_;
  }
  return record_bytes::ReadNamesAndUnused(bytes, names, unused);
}

const luac50::ScriptFacts& StoredFacts::Facts(luac50::ScriptFacts* scratch) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (facts_) return *facts_;
  }
  // held only as bytes, which never change once there
  Reader in(bytes_);
  if (!ReadFacts(in, *scratch)) *scratch = {};
  return *scratch;
}

const luac50::ScriptFacts& StoredFacts::Facts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!facts_) {
    Reader in(bytes_);
    auto read = std::make_unique<luac50::ScriptFacts>();
    if (!ReadFacts(in, *read)) *read = {};
    facts_ = std::move(read);
  }
  return *facts_;
}

std::string_view StoredFacts::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!owner_) {
    owner_ = WrittenFacts(*facts_);
    bytes_ = *owner_;
  }
  return bytes_;
}

void StoredFacts::Assigned(std::vector<std::string_view>* names) const {
  names->clear();
  std::lock_guard<std::mutex> lock(mutex_);
  if (facts_) {
    for (uint32_t name : facts_->assigned) names->push_back(facts_->Name(name));
    return;
  }
  Reader in(bytes_);
  if (!ReadAssigned(in, names)) names->clear();
}

std::string_view StoredFacts::AssignedPart(std::vector<std::string_view>* room) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!owner_) return {};
  return record_bytes::AssignedPart(bytes_, room);
}

}  // namespace varnel
