#include "record.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <type_traits>
#include <vector>

#include "names.h"

#define XXH_INLINE_ALL
#include "xxhash.h"

namespace varnel {
namespace {

// Every field ends in a NUL byte, which no path holds; the record ends in
// the hash of all that comes before it, so that a record cut short or
// changed is seen as damaged.
constexpr std::string_view kMagic = "varnel-record";
constexpr std::string_view kFormatVersion = "3";
constexpr size_t kChecksumDigits = 16;

char OutcomeLetter(Outcome outcome) {
  switch (outcome) {
    case Outcome::kCompiled: return 'c';
    case Outcome::kCopied: return 'k';
    default: return 'f';
  }
}

bool OutcomeOfLetter(std::string_view letter, Outcome* outcome) {
  if (letter == "c") *outcome = Outcome::kCompiled;
  else if (letter == "k") *outcome = Outcome::kCopied;
  else if (letter == "f") *outcome = Outcome::kFailed;
  else return false;
  return true;
}

class Writer {
 public:
  void Text(std::string_view text) {
    out_.append(text);
    out_ += '\0';
  }
  template <class N>
  void Number(N number) {
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
    (void)error;  // 24 digits hold any 64-bit number
    Text(std::string_view(digits, static_cast<size_t>(end - digits)));
  }
  std::string Finish() {
    char digits[kChecksumDigits + 1];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, HashBytes(out_), 16);
    (void)error;
    out_.append(kChecksumDigits - static_cast<size_t>(end - digits), '0');
    out_.append(digits, end);
    return std::move(out_);
  }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool Text(std::string_view* text) {
    const size_t end = rest_.find('\0');
    if (end == std::string_view::npos) return false;
    *text = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return true;
  }
  // What from_chars takes (a '-' only before a signed number), read in one
  // pass up to the field's NUL: the record holds many small numbers.
  template <class N>
  bool Number(N* number) {
    const char* p = rest_.data();
    const char* const end = p + rest_.size();
    bool negative = false;
    if constexpr (std::is_signed_v<N>) {
      if (p != end && *p == '-') {
        negative = true;
        ++p;
      }
    }
    using U = std::make_unsigned_t<N>;
    // the largest magnitude: N's maximum, or one more below zero
    const U limit = static_cast<U>(std::numeric_limits<N>::max()) + (negative ? 1u : 0u);
    U value = 0;
    const char* digits = p;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
      const U digit = static_cast<U>(*p - '0');
      if (value > (limit - digit) / 10) return false;
      value = static_cast<U>(value * 10 + digit);
    }
    if (p == digits || p == end || *p != '\0') return false;
    rest_.remove_prefix(static_cast<size_t>(p - rest_.data()) + 1);
    *number = negative ? static_cast<N>(U{0} - value) : static_cast<N>(value);
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }
  size_t Left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

// Facts follow a script's other fields: "-" for none, or "+" and then the
// names, the unused locals, the reads and the assigned names, each list led
// by its count; the last three name a name by its number in the first.
void WriteSpot(Writer& out, const luac50::Spot& at) {
  out.Number(at.line);
  out.Number(at.column);
  out.Number(at.length);
}

void WriteFacts(Writer& out, const std::shared_ptr<const luac50::ScriptFacts>& facts) {
  if (!facts) {
    out.Text("-");
    return;
  }
  out.Text("+");
  out.Number(facts->names.size());
  for (const std::string& name : facts->names) out.Text(name);
  out.Number(facts->unused.size());
  for (const luac50::Unused& unused : facts->unused) {
    WriteSpot(out, unused.at);
    out.Number(static_cast<int>(unused.kind));
    out.Number(unused.name);
    out.Number(unused.is_function ? 1 : 0);
  }
  out.Number(facts->reads.size());
  for (const luac50::GlobalRead& read : facts->reads) {
    out.Number(read.name);
    WriteSpot(out, read.at);
  }
  out.Number(facts->close.size());
  for (const luac50::CloseLocal& local : facts->close) {
    out.Number(local.read);
    out.Number(local.name);
  }
  out.Number(facts->assigned.size());
  for (uint32_t name : facts->assigned) out.Number(name);
}

bool ReadSpot(Reader& in, luac50::Spot* at) {
  return in.Number(&at->line) && in.Number(&at->column) && in.Number(&at->length);
}

bool ReadFacts(Reader& in, std::shared_ptr<const luac50::ScriptFacts>* facts) {
  std::string_view flag;
  if (!in.Text(&flag)) return false;
  if (flag == "-") return true;
  if (flag != "+") return false;
  auto made = std::make_shared<luac50::ScriptFacts>();
  luac50::ScriptFacts& out = *made;
  *facts = made;
  // An entry takes at least 2 bytes: a count reserves no more than the
  // bytes left can hold.
  auto most = [&in](size_t count) { return std::min(count, in.Left() / 2); };
  auto name = [&in, &out](uint32_t* number) {
    return in.Number(number) && *number < out.names.size();
  };
  size_t count = 0;
  if (!in.Number(&count)) return false;
  out.names.reserve(most(count));
  for (size_t i = 0; i < count; ++i) {
    std::string_view text;
    if (!in.Text(&text)) return false;
    out.names.emplace_back(text);
  }
  if (!in.Number(&count)) return false;
  out.unused.reserve(most(count));
  for (size_t i = 0; i < count; ++i) {
    luac50::Unused unused;
    int kind = 0, is_function = 0;
    if (!ReadSpot(in, &unused.at) || !in.Number(&kind) || kind < 0 ||
        kind > static_cast<int>(luac50::UnusedKind::kLoopVariable) || !name(&unused.name) ||
        !in.Number(&is_function) || is_function < 0 || is_function > 1)
      return false;
    unused.kind = static_cast<luac50::UnusedKind>(kind);
    unused.is_function = is_function == 1;
    out.unused.push_back(unused);
  }
  if (!in.Number(&count)) return false;
  out.reads.reserve(most(count));
  for (size_t i = 0; i < count; ++i) {
    luac50::GlobalRead read;
    if (!name(&read.name) || !ReadSpot(in, &read.at)) return false;
    out.reads.push_back(read);
  }
  if (!in.Number(&count)) return false;
  out.close.reserve(most(count));
  for (size_t i = 0; i < count; ++i) {
    luac50::CloseLocal local;
    // by read, each of a read that is there
    if (!in.Number(&local.read) || local.read >= out.reads.size() ||
        (!out.close.empty() && local.read < out.close.back().read) || !name(&local.name))
      return false;
    out.close.push_back(local);
  }
  if (!in.Number(&count)) return false;
  out.assigned.reserve(most(count));
  for (size_t i = 0; i < count; ++i) {
    uint32_t assigned = 0;
    if (!name(&assigned)) return false;
    out.assigned.push_back(assigned);
  }
  return true;
}

// Whether `relative` names a place inside the data folder: not empty, not
// rooted, no "." or ".." part. A record that names any other is not trusted.
bool Inside(std::string_view relative) {
  if (relative.empty() || relative.front() == '/' || relative.front() == kNativeSeparator ||
      (kNativeStyle == PathStyle::kWindows && relative.find(':') != std::string_view::npos))
    return false;
  const char* separators = kNativeStyle == PathStyle::kWindows ? "\\/" : "/";
  for (size_t start = 0;;) {
    const size_t end = relative.find_first_of(separators, start);
    const std::string_view part =
        relative.substr(start, end == std::string_view::npos ? end : end - start);
    if (part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    if (part.empty()) return false;
    start = end + 1;
  }
}

// What is left of the data folder's identity when its contents change.
FileIdentity FolderKey(const FileIdentity& identity) {
  return {0, 0, identity.device, identity.index};
}

}  // namespace

bool RecordedScript::operator==(const RecordedScript& other) const {
  return source_hash == other.source_hash && data == other.data && outcome == other.outcome &&
         (facts == nullptr) == (other.facts == nullptr) &&
         (!facts || *facts == *other.facts);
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
  Writer out;
  out.Text(kMagic);
  out.Text(kFormatVersion);
  out.Number(workspace_id.device);
  out.Number(workspace_id.index);
  out.Text(record.options);
  out.Number(record.folders.size());
  for (const std::string& folder : record.folders) out.Text(folder);
  out.Number(record.scripts.size());
  for (const auto& [relative, script] : record.scripts) {
    out.Text(relative);
    out.Number(script.source_hash);
    out.Number(script.data.size);
    out.Number(script.data.modified_ns);
    out.Number(script.data.device);
    out.Number(script.data.index);
    const char letter = OutcomeLetter(script.outcome);
    out.Text(std::string_view(&letter, 1));
    WriteFacts(out, script.facts);
  }
  return out.Finish();
}

Record DecodeRecord(std::string_view bytes, const FileIdentity& workspace_id) {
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
  if (!in.Text(&magic) || magic != kMagic || !in.Text(&version) || version != kFormatVersion ||
      !in.Number(&written_for.device) || !in.Number(&written_for.index) ||
      written_for != FolderKey(workspace_id))
    return {};
  std::string_view text;
  if (!in.Text(&text) || !in.Number(&count)) return {};
  record.options = text;
  for (size_t i = 0; i < count; ++i) {
    if (!in.Text(&text) || !Inside(text)) return {};
    record.folders.emplace(text);
  }
  if (!in.Number(&count)) return {};
  record.scripts.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string_view relative, letter;
    RecordedScript script;
    if (!in.Text(&relative) || !in.Number(&script.source_hash) || !in.Number(&script.data.size) ||
        !in.Number(&script.data.modified_ns) || !in.Number(&script.data.device) ||
        !in.Number(&script.data.index) || !in.Text(&letter) ||
        !OutcomeOfLetter(letter, &script.outcome) || !ReadFacts(in, &script.facts) ||
        !Inside(relative))
      return {};
    record.scripts.emplace(relative, std::move(script));
  }
  if (!in.AtEnd()) return {};
  return record;
}

Record Record::Load(Files& files, const Workspace& workspace) {
  Result<FileIdentity> folder = files.IdentifyFile(workspace.data_dir);
  if (!folder) return {};
  Result<std::string> bytes = files.ReadFile(RecordPath(workspace));
  if (!bytes) return {};
  return DecodeRecord(*bytes, FolderKey(*folder));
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
