#include "record.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "names.h"

#define XXH_INLINE_ALL
#include "xxhash.h"

namespace varnel {
namespace {

// The record begins with its name and its format version, each ending in a
// NUL byte, as every version's does; then its fields in binary: numbers as
// LEB128 (a signed one zigzag-coded first), a text as its length and its
// bytes, a source hash as 8 bytes, least significant first. It ends in the
// hash of all that comes before it, as 16 hexadecimal digits, so that a
// record cut short or changed is seen as damaged.
constexpr std::string_view kMagic = "varnel-record";
constexpr std::string_view kFormatVersion = "8";
constexpr size_t kChecksumDigits = 16;

char OutcomeLetter(Outcome outcome) {
  switch (outcome) {
    case Outcome::kCompiled: return 'c';
    case Outcome::kCopied: return 'k';
    default: return 'f';
  }
}

bool OutcomeOfLetter(char letter, Outcome* outcome) {
  if (letter == 'c') *outcome = Outcome::kCompiled;
  else if (letter == 'k') *outcome = Outcome::kCopied;
  else if (letter == 'f') *outcome = Outcome::kFailed;
  else return false;
  return true;
}

class Writer {
 public:
  // `room`: what it is likely to take; it grows by that much at a time, up
  // to 64 KB.
  explicit Writer(size_t room) : step_(std::clamp<size_t>(room, 64, kStep)) {
    out_.reserve(room);
  }
  void Byte(char byte) {
    *Room(1) = byte;
    used_ += 1;
  }
  void Number(uint64_t number) {
    char* const start = Room(10);
    char* p = start;
    for (; number >= 0x80; number >>= 7) *p++ = static_cast<char>((number & 0x7f) | 0x80);
    *p++ = static_cast<char>(number);
    used_ += static_cast<size_t>(p - start);
  }
  void Signed(int64_t number) {
    Number((static_cast<uint64_t>(number) << 1) ^ static_cast<uint64_t>(number >> 63));
  }
  void Text(std::string_view text) {
    Number(text.size());
    Put(text);
  }
  void Hash(uint64_t hash) {
    char* p = Room(8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(hash >> (8 * i));
    used_ += 8;
  }
  void Field(std::string_view text) {
    Put(text);
    Byte('\0');
  }
  // What is written so far, and writing anew from the start.
  std::string_view Written() const { return {data_, used_}; }
  void Restart() { used_ = 0; }
  std::string Finish() {
    out_.resize(used_);
    char digits[kChecksumDigits + 1];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, HashBytes(out_), 16);
    (void)error;
    out_.append(kChecksumDigits - static_cast<size_t>(end - digits), '0');
    out_.append(digits, end);
    return std::move(out_);
  }

 private:
  // Room for `bytes` more after what is written. The string grows a step at
  // a time, so that only what is about to be written is ever zeroed.
  char* Room(size_t bytes) {
    if (room_ - used_ < bytes) Grow(bytes);
    return data_ + used_;
  }
  [[gnu::noinline]] void Grow(size_t bytes) {
    out_.resize(std::max(out_.size() + step_, used_ + bytes));
    data_ = out_.data();
    room_ = out_.size();
  }
  void Put(std::string_view bytes) {
    if (bytes.empty()) return;
    std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  static constexpr size_t kStep = 64 * 1024;
  size_t step_;
  std::string out_;
  char* data_ = nullptr;  // out_'s
  size_t room_ = 0;       // out_'s size
  size_t used_ = 0;       // the bytes of out_ written; the rest is room
};

// Every read checks what is left first, and fails rather than reads past it.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  // The header's fields: text up to a NUL byte.
  bool Field(std::string_view* text) {
    const size_t end = rest_.find('\0');
    if (end == std::string_view::npos) return false;
    *text = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return true;
  }
  bool Byte(char* byte) {
    if (rest_.empty()) return false;
    *byte = rest_.front();
    rest_.remove_prefix(1);
    return true;
  }
  // Fails on a number of more than 64 bits, or one with needless bytes.
  bool Number(uint64_t* number) {
    if (!rest_.empty() && static_cast<unsigned char>(rest_.front()) < 0x80) {  // most are
      *number = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      return true;
    }
    if (rest_.size() >= 2 && static_cast<unsigned char>(rest_[1]) < 0x80 && rest_[1] != 0) {
      // two bytes: most of the rest
      *number = (static_cast<unsigned char>(rest_[0]) & 0x7fu) |
                static_cast<uint64_t>(static_cast<unsigned char>(rest_[1])) << 7;
      rest_.remove_prefix(2);
      return true;
    }
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (rest_.empty()) return false;
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      if (shift == 63 && byte > 1) return false;
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (byte < 0x80) {
        if (byte == 0 && shift > 0) return false;
        *number = value;
        return true;
      }
    }
    return false;
  }
  template <class N>
  bool Number(N* number) {
    uint64_t value = 0;
    if (!Number(&value) || value > std::numeric_limits<N>::max()) return false;
    *number = static_cast<N>(value);
    return true;
  }
  template <class N>
  bool Signed(N* number) {
    uint64_t coded = 0;
    if (!Number(&coded)) return false;
    const auto value = static_cast<int64_t>((coded >> 1) ^ (~(coded & 1) + 1));
    if (value < std::numeric_limits<N>::min() || value > std::numeric_limits<N>::max())
      return false;
    *number = static_cast<N>(value);
    return true;
  }
  bool Text(std::string_view* text) {
    size_t size = 0;
    if (!Number(&size) || size > rest_.size()) return false;
    *text = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return true;
  }
  bool Hash(uint64_t* hash) {
    if (rest_.size() < 8) return false;
    *hash = 0;
    for (int i = 0; i < 8; ++i)
      *hash |= static_cast<uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(8);
    return true;
  }
  // A count of entries of at least `least` bytes each, no more than what is
  // left can hold: a damaged one fails here, before anything is reserved.
  bool Count(size_t least, size_t* count) {
    return Number(count) && *count <= rest_.size() / least;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// An unused local's kind and whether it is a function, a byte each.
void WriteUnusedKind(Writer& out, luac50::UnusedKind kind, bool is_function) {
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
  void operator()(Writer& out, const luac50::Spot& at, size_t name_size) {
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

void WriteFacts(Writer& out, const luac50::ScriptFacts* facts) {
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
}

// A script's warnings follow its facts, when it has facts: a byte 0 for
// none, or 1 and a text of their own: its silenced lines (each a line and
// the checks named), then its entries, each a kind, a name and a spot
// (written as the facts' are), then for an unused local its kind and
// whether it is a function, for the others a text.
void WriteWarnings(Writer& out, const ScriptWarnings* warnings) {
  out.Number(warnings->quiet.size());
  for (const auto& [line, checks] : warnings->quiet) {
    out.Signed(line);
    out.Number(checks.size());
    for (const std::string& check : checks) out.Text(check);
  }
  out.Number(warnings->entries.size());
  SpotWriter spot;
  for (const ScriptWarnings::Entry& entry : warnings->entries) {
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

// The names and the assigned names of facts that Bytes wrote, the rest
// left unread.
bool ReadNames(Reader& in, std::vector<std::string_view>* names,
               std::vector<uint32_t>* assigned) {
  size_t count = 0;
  if (!in.Count(1, &count)) return false;
  names->resize(count);
  for (std::string_view& name : *names)
    if (!in.Text(&name)) return false;
  if (!in.Count(1, &count)) return false;
  assigned->resize(count);
  for (uint32_t& name : *assigned)
    if (!in.Number(&name) || name >= names->size()) return false;
  return true;
}

bool ReadFacts(Reader& in, luac50::ScriptFacts& out) {
  std::vector<std::string_view> names;
  if (!ReadNames(in, &names, &out.assigned)) return false;
  out.names.assign(names.begin(), names.end());
  // a name's number, of one of the script's names
  auto name = [&in, &out](uint32_t* number) {
    return in.Number(number) && *number < out.names.size();
  };
  size_t count = 0;
  // An unused local takes at least 5 bytes, a read 3, a close local 2.
  if (!in.Count(5, &count)) return false;
  out.unused.resize(count);
  SpotReader unused_spot;
  for (luac50::Unused& unused : out.unused)
    if (!name(&unused.name) || !unused_spot(in, &unused.at, out.names[unused.name].size()) ||
        !ReadUnusedKind(in, &unused.kind, &unused.is_function))
      return false;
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

// Whether `relative` names a place inside the data folder: not empty, not
// rooted, no "." or ".." part. A record that names any other is not trusted.
bool Inside(std::string_view relative) {
  auto separator = [](char c) {
    return c == '/' || c == kNativeSeparator || (kNativeStyle == PathStyle::kWindows && c == '\\');
  };
  if (relative.empty() || separator(relative.front())) return false;
  // one pass: each part's length so far, and whether it is all dots
  size_t part = 0;
  bool dots = true;
  for (const char c : relative) {
    if (kNativeStyle == PathStyle::kWindows && c == ':') return false;
    if (separator(c)) {
      if (part == 0 || (dots && part <= 2)) return false;  // "a//b", "./", "../"
      part = 0;
      dots = true;
      continue;
    }
    ++part;
    dots = dots && c == '.';
  }
  return !(dots && part >= 1 && part <= 2);  // the last part: empty (a folder's) or a name
}

// What is left of the data folder's identity when its contents change.
FileIdentity FolderKey(const FileIdentity& identity) {
  return {0, 0, identity.device, identity.index};
}

}  // namespace

StoredFacts::StoredFacts(luac50::ScriptFacts facts)
    : facts_(std::make_unique<const luac50::ScriptFacts>(std::move(facts))) {}

StoredFacts::StoredFacts(std::shared_ptr<const std::string> owner, std::string_view bytes)
    : owner_(std::move(owner)), bytes_(bytes) {}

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
    // written where the thread wrote the last ones, then copied at their size
    thread_local Writer out(4096);
    out.Restart();
    WriteFacts(out, &*facts_);
    owner_ = std::make_shared<const std::string>(out.Written());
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
  thread_local std::vector<std::string_view> all;
  thread_local std::vector<uint32_t> numbers;
  Reader in(bytes_);
  if (!ReadNames(in, &all, &numbers)) return;
  for (uint32_t name : numbers) names->push_back(all[name]);
}

bool RecordedScript::operator==(const RecordedScript& other) const {
  return source_hash == other.source_hash && data == other.data && outcome == other.outcome &&
         (facts == nullptr) == (other.facts == nullptr) &&
         (!facts || facts == other.facts || facts->Bytes() == other.facts->Bytes());
}

std::string RecordPath(const Workspace& workspace) {
  std::string data = workspace.data_dir;
  while (data.size() > 1 && (data.back() == kNativeSeparator || data.back() == '/'))
    data.pop_back();
  return NormalizeDir(FolderOf(data)) + kRecordName;
}

uint64_t HashBytes(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

std::string ChunkOptions(Files& files, bool strip, const std::string& program) {
  std::string options = strip ? "strip " : "debug ";
  if (program.empty()) return options + "built-in " + VARNEL_VERSION;
  Result<FileIdentity> identity = files.IdentifyFile(program);
  if (!identity) return {};
  return options + "program " + program + " " + std::to_string(identity->size) + " " +
         std::to_string(identity->modified_ns);
}

std::string EncodeRecord(const Record& record, const FileIdentity& workspace_id) {
  // Room for a script with many facts: growing the string would copy it,
  // and a large string's new pages cost more than its bytes, while room not
  // used costs nothing. (Measuring the facts first would cost a walk over
  // all of them.)
  const size_t room = 4096 + record.options.size() + 64 * record.folders.size() +
                      1024 * record.scripts.size();
  Writer out(room);
  Writer section(1024);  // each script's warnings in turn
  out.Field(kMagic);
  out.Field(kFormatVersion);
  out.Number(workspace_id.device);
  out.Number(workspace_id.index);
  out.Text(record.options);
  out.Text(record.lint_key);
  out.Number(record.lint_outside.size());
  for (const auto& [relative, names] : record.lint_outside) {
    out.Text(relative);
    out.Number(names.size());
    for (const std::string& name : names) out.Text(name);
  }
  out.Number(record.folders.size());
  for (const std::string& folder : record.folders) out.Text(folder);
  out.Number(record.scripts.size());
  for (const auto& [relative, script] : record.scripts) {
    out.Text(relative);
    out.Hash(script.source_hash);
    out.Number(script.data.size);
    out.Signed(script.data.modified_ns);
    out.Number(script.data.device);
    out.Number(script.data.index);
    out.Byte(OutcomeLetter(script.outcome));
    out.Byte(script.facts ? 1 : 0);
    if (!script.facts) continue;
    out.Text(script.facts->Bytes());
    out.Byte(script.warnings ? 1 : 0);
    if (!script.warnings) continue;
    section.Restart();
    WriteWarnings(section, script.warnings.get());
    out.Text(section.Written());
  }
  return out.Finish();
}

Record DecodeRecord(std::shared_ptr<const std::string> owner, const FileIdentity& workspace_id) {
  const std::string_view bytes = *owner;
  if (bytes.size() < kChecksumDigits) return {};
  const std::string_view body = bytes.substr(0, bytes.size() - kChecksumDigits);
  const std::string_view sum = bytes.substr(body.size());
  uint64_t expected = 0;
  auto [end, error] = std::from_chars(sum.data(), sum.data() + sum.size(), expected, 16);
  if (error != std::errc() || end != sum.data() + sum.size() || expected != HashBytes(body))
    return {};
  Reader in(body);
  Record record;
  std::string_view magic, version;
  FileIdentity written_for;
  size_t count = 0;
  if (!in.Field(&magic) || magic != kMagic || !in.Field(&version) || version != kFormatVersion ||
      !in.Number(&written_for.device) || !in.Number(&written_for.index) ||
      written_for != FolderKey(workspace_id))
    return {};
  std::string_view text;
  std::string_view lint_key;
  if (!in.Text(&text) || !in.Text(&lint_key)) return {};
  record.options = text;
  record.lint_key = lint_key;
  // A script found only in the data folder takes at least 2 bytes, a name 1.
  if (!in.Count(2, &count)) return {};
  for (size_t i = 0; i < count; ++i) {
    size_t names = 0;
    if (!in.Text(&text) || !Inside(text) || !in.Count(1, &names)) return {};
    std::vector<std::string>& assigned = record.lint_outside[std::string(text)];
    for (size_t n = 0; n < names; ++n) {
      std::string_view name;
      if (!in.Text(&name)) return {};
      assigned.emplace_back(name);
    }
  }
  if (record.lint_outside.size() != count || !in.Count(1, &count)) return {};
  for (size_t i = 0; i < count; ++i) {
    if (!in.Text(&text) || !Inside(text)) return {};
    record.folders.emplace(text);
  }
  // A script takes at least 15 bytes.
  if (!in.Count(15, &count)) return {};
  record.scripts.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string_view relative;
    char letter = 0, flag = 0;
    RecordedScript script;
    if (!in.Text(&relative) || !in.Hash(&script.source_hash) || !in.Number(&script.data.size) ||
        !in.Signed(&script.data.modified_ns) || !in.Number(&script.data.device) ||
        !in.Number(&script.data.index) || !in.Byte(&letter) ||
        !OutcomeOfLetter(letter, &script.outcome) || !Inside(relative) || !in.Byte(&flag) ||
        (flag != 0 && flag != 1))
      return {};
    auto [it, added] = record.scripts.emplace(relative, std::move(script));
    if (!added) return {};
    if (flag == 0) continue;
    // The facts are read when they are asked for; the warnings now, as a
    // pack in which nothing changed gives them all.
    std::string_view facts;
    if (!in.Text(&facts) || !in.Byte(&flag) || (flag != 0 && flag != 1)) return {};
    it->second.facts = std::make_shared<const StoredFacts>(owner, facts);
    if (flag == 0) continue;
    std::string_view warnings;
    if (!in.Text(&warnings)) return {};
    Reader warnings_in(warnings);
    auto made = std::make_shared<ScriptWarnings>();
    if (!ReadWarnings(warnings_in, made.get())) return {};
    it->second.warnings = std::move(made);
  }
  if (!in.AtEnd()) return {};
  return record;
}

Record Record::Load(Files& files, const Workspace& workspace) {
  Result<FileIdentity> folder = files.IdentifyFile(workspace.data_dir);
  if (!folder) return {};
  Result<std::string> bytes = files.ReadFile(RecordPath(workspace));
  if (!bytes) return {};
  return DecodeRecord(std::make_shared<const std::string>(std::move(*bytes)), FolderKey(*folder));
}

Result<> Record::Save(Files& files, const Workspace& workspace) const {
  Result<FileIdentity> folder = files.IdentifyFile(workspace.data_dir);
  if (!folder) return folder.error();
  return files.WriteFileAtomic(RecordPath(workspace), EncodeRecord(*this, FolderKey(*folder)));
}

const RecordedScript* Record::Unchanged(const std::string& relative, const std::string& with,
                                        uint64_t source_hash, const FileIdentity& data) const {
  if (with.empty() || with != options) return nullptr;
  auto it = scripts.find(relative);
  if (it == scripts.end()) return nullptr;
  const RecordedScript& script = it->second;
  if (script.outcome == Outcome::kFailed || script.source_hash != source_hash ||
      script.data != data)
    return nullptr;
  return &script;
}

OrphanState Record::Judge(Files& files, const Workspace& workspace,
                          const std::string& relative) const {
  Result<FileIdentity> now = files.IdentifyFile(workspace.data_dir + relative);
  if (now.missing()) return OrphanState::kGone;
  auto it = scripts.find(relative);
  if (!now || it == scripts.end() || it->second.data != *now) return OrphanState::kChanged;
  return OrphanState::kAsLeft;
}

}  // namespace varnel
