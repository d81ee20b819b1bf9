#include "record.h"

#include <charconv>
#include <vector>

#include "names.h"
#include "record_bytes.h"

#define XXH_INLINE_ALL
#include "xxhash.h"

namespace varnel {
namespace {

using record_bytes::Reader;
using record_bytes::Writer;

// The record begins with its name and its format version, each ending in a
// NUL byte, as every version's does; then its fields in binary (see
// record_bytes.h). It ends in the hash of all that comes before it, as 16
// hexadecimal digits, so that a record cut short or changed is seen as
// damaged.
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
    record_bytes::WriteWarnings(section, *script.warnings);
    out.Text(section.Written());
  }
  std::string bytes = out.Take();
  char digits[kChecksumDigits + 1];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, HashBytes(bytes), 16);
  (void)error;
  bytes.append(kChecksumDigits - static_cast<size_t>(end - digits), '0');
  bytes.append(digits, end);
  return bytes;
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
    if (!record_bytes::ReadWarnings(warnings_in, made.get())) return {};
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
