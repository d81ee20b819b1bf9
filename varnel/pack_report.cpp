/*
 * Folds the events of a run into a RunRecord, then turns that record into the text for people, one
 * JSON document or GitHub workflow commands, and into the exit status. Take() has to see the
 * Finished event before a record filled from events is reported, because the counts, problems and
 * elapsed time come with it. The builders below read the record without changing it and return
 * strings, so their order does not matter. ClosingLine, PlanText and PrunedText serve both the
 * text and the GitHub output, so a change of their wording shows in both. Text from scripts and
 * paths goes through the JSON or percent escapers before it enters a structured format.
 */
#include "pack_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace varnel {

// Stale files are gathered one by one from ScriptDone events in the order these arrive; the sort
// waits for Finished, when the list is complete. Other events leave the record as it is.
void RunRecord::Take(const PackEvent& event) {
  if (const auto* done = std::get_if<event::ScriptDone>(&event)) {
    if (done->outcome == Outcome::kStale) stale.push_back({done->path, done->reason});
  } else if (const auto* finished = std::get_if<event::Finished>(&event)) {
    result = finished->result;
    std::sort(stale.begin(), stale.end());
  }
}

// Finished carries the whole result, so that one is worth moving; other events go to the overload
// above, which copies the little it needs.
void RunRecord::Take(PackEvent&& event) {
  if (auto* finished = std::get_if<event::Finished>(&event)) {
    result = std::move(finished->result);
    std::sort(stale.begin(), stale.end());
  } else {
    Take(static_cast<const PackEvent&>(event));
  }
}

// Hundredths are cut, not rounded, and a negative time counts as 0: 1057 ms gives 1 and 57 / 10 =
// 5, printed "1.05 s", and 1999 ms gives "1.99 s".
std::string Seconds(std::chrono::milliseconds elapsed) {
  const long long ms = std::max<long long>(0, elapsed.count());
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%02lld s", ms / 1000, (ms % 1000) / 10);
  return text;
}

// Zero takes the plural: "0 problems".
std::string CountOf(int64_t count, const char* singular, const char* plural) {
  return GroupedNumber(count) + " " + (count == 1 ? singular : plural);
}

namespace {

// The length of the valid UTF-8 sequence at the start of `text`, 0 when there is none.
size_t Utf8Length(std::string_view text) {
  // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers; hence
  // the cast. `text` must not be empty, since the first byte is read unchecked.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length;
  // The second byte usually spans 0x80 to 0xBF; four lead bytes narrow that range below, which is
  // why it is checked apart from the later bytes.
  unsigned min_second = 0x80, max_second = 0xBF;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could start only overlong forms of ASCII, so they fall through to the final
  // else, as do continuation bytes without a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) min_second = 0xA0;  // no overlong forms
    if (lead == 0xED) max_second = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) min_second = 0x90;
    if (lead == 0xF4) max_second = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid. For the two bytes E2 82 at the end the
  // caller gets 0 twice, once for each byte.
  if (text.size() < length) return 0;
  if (byte(1) < min_second || byte(1) > max_second) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

// The characters a GitHub workflow command escapes: in its message, and in
// a property's value.
using Escaped = std::array<bool, 256>;
// Evaluated at compile time into a table indexed by the unsigned byte, so testing a character is a
// single lookup.
constexpr Escaped EscapedOf(std::string_view characters) {
  Escaped escaped{};
  for (char c : characters) escaped[static_cast<unsigned char>(c)] = true;
  return escaped;
}
// '%' must be among them: otherwise a literal "%0A" in a message would be read back as a line
// break.
constexpr Escaped kGithubData = EscapedOf("%\r\n");
// In a command's property list ':' and ',' are delimiters, so a path holding one would end its
// value early.
constexpr Escaped kGithubProperty = EscapedOf("%\r\n:,");

// `text` at the end of `out`, each character that `escaped` marks written
// as "%XX"; the runs between them in one append each.
void AppendPercentEscaped(std::string& out, std::string_view text, const Escaped& escaped) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // `at` is the start of what is not yet written. For "a%b" the first round appends "a" and "%25"
  // and moves on to 2; the second appends "b" and stops at the end.
  for (size_t at = 0; at < text.size();) {
    size_t next = at;
    while (next < text.size() && !escaped[static_cast<unsigned char>(text[next])]) ++next;
    out.append(text.substr(at, next - at));
    if (next == text.size()) break;
    const auto c = static_cast<unsigned char>(text[next]);
    // These three characters have no terminating null, so the append below passes their size.
    const char code[] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(code, sizeof code);
    at = next + 1;
  }
}

std::string PercentEscape(std::string_view text, const Escaped& escaped) {
  std::string out;
  AppendPercentEscaped(out, text, escaped);
  return out;
}

}  // namespace

namespace {

// The most bytes PutJsonString writes for `text`: each byte escaped as
// \u00XX, and the quotes.
size_t MostJsonBytes(std::string_view text) { return 2 + 6 * text.size(); }

// Copies without any check of room and writes no terminator; the caller must have sized the
// buffer. Returning the new end lets calls be nested, each writing where the last one stopped.
char* Put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// `text` as a JSON string at `at`, where there is room for MostJsonBytes;
// returns the end. Runs of plain ASCII are copied whole; escapes and UTF-8
// checks only where they are needed.
char* PutJsonString(char* at, std::string_view text) {
  // the bytes that go as they are: printable ASCII but for '"' and '\\'
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    // 0x7F counts as plain too: JSON requires escapes only for characters below 0x20, the quote
    // and the backslash.
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return plain;
  }();
  // Whether any of the 8 bytes of `word` is not plain: each test is
  // exact for the word as a whole.
  auto any_not_plain = [](uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    // Subtracts n from each byte and looks for a high bit that appears: 0x1F - 0x20 leaves 0xFF,
    // while 0x41 - 0x20 leaves 0x21. A borrow can mark the neighbouring byte wrongly, but only
    // when some byte really was below n, so zero or not zero is a sound answer while the position
    // of the bit is not.
    auto below = [](uint64_t w, uint64_t n) { return (w - kOnes * n) & ~w & kHighs; };
    // XOR with a word full of quotes turns each quote into 0, which is the one value below 1; the
    // backslash is found the same way. Bytes from 0x80 up are caught by the first term, as below()
    // leaves them out.
    return (word & kHighs) | below(word, 0x20) | below(word ^ (kOnes * '"'), 1) |
           below(word ^ (kOnes * '\\'), 1);
  };
  *at++ = '"';
  // Everything before `i` has been written, and each round advances it by at least one byte.
  size_t i = 0;
  while (i < text.size()) {
    size_t plain = i;
    // Skips eight plain bytes at a time while a full word remains. It stops before the first word
    // with a special byte, and the byte loop after it finds the exact place and handles a tail
    // shorter than 8.
    for (uint64_t word; plain + 8 <= text.size(); plain += 8) {
      // memcpy reads the word at any alignment, which a cast of the pointer would not allow.
      std::memcpy(&word, text.data() + plain, 8);
      if (any_not_plain(word)) break;
    }
    while (plain < text.size() && kPlain[static_cast<unsigned char>(text[plain])]) ++plain;
    at = Put(at, text.substr(i, plain - i));
    i = plain;
    // The text may end with a plain run; reading text[i] then would go past its end.
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      default:
        break;
    }
    if (escape) {
      at = Put(at, escape);
      ++i;
      continue;
    }
    if (c < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      at = Put(at, "\\u00");
      *at++ = kHex[c >> 4];
      *at++ = kHex[c & 0xF];
      ++i;
      continue;
    }
    // Only bytes from 0x80 up get here, since the rest of ASCII was copied as plain or escaped
    // above.
    const size_t length = Utf8Length(text.substr(i));
    if (length == 0) {
      // Just one byte is skipped, so a valid character right after a broken one is still found and
      // kept.
      at = Put(at, "\\ufffd");
      ++i;
    } else {
      at = Put(at, text.substr(i, length));
      i += length;
    }
  }
  *at++ = '"';
  return at;
}

}  // namespace

// Grows `out` to the worst case, writes in place and cuts back to what was used: "a" and a line
// feed get 14 bytes and use 5. `text` must not point into `out`, because the resize may move its
// buffer.
void AppendJsonString(std::string& out, std::string_view text) {
  const size_t size = out.size();
  out.resize(size + MostJsonBytes(text));
  char* end = PutJsonString(out.data() + size, text);
  out.resize(static_cast<size_t>(end - out.data()));
}

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJsonString(out, text);
  return out;
}

std::string GithubData(std::string_view text) { return PercentEscape(text, kGithubData); }

std::string GithubProperty(std::string_view text) { return PercentEscape(text, kGithubProperty); }

// These names are values in the JSON report, so renaming one changes what its readers see. A value
// that matches no case is called "file".
const char* KindName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kCompile:
      return "compile";
    case ProblemKind::kFile:
      return "file";
    case ProblemKind::kFolder:
      return "folder";
    case ProblemKind::kCompiler:
      return "compiler";
    case ProblemKind::kWorkspace:
      return "workspace";
  }
  return "file";
}

const char* ModeName(PackMode mode, bool watch) {
  // Checked first because a watched run is recorded with the mode kPack and would otherwise be
  // called "pack".
  if (watch) return "watch";
  switch (mode) {
    case PackMode::kPack:
      return "pack";
    case PackMode::kCheck:
      return "check";
    case PackMode::kDryRun:
      return "dry-run";
    case PackMode::kVerify:
      return "verify";
  }
  return "pack";
}

namespace {

// "3 files a pack would change".
std::string StaleCount(size_t count) {
  return CountOf(static_cast<int64_t>(count), "file", "files") + " a pack would change";
}

}  // namespace

// The number of problems is given even when it is 0; warnings are mentioned only when there are
// some.
std::string ProblemsAndWarnings(size_t problems, size_t warnings) {
  std::string text = CountOf(static_cast<int64_t>(problems), "problem", "problems");
  if (warnings > 0) text += ", " + CountOf(static_cast<int64_t>(warnings), "warning", "warnings");
  return text;
}

std::string ProblemsText(const std::vector<Problem>& problems, size_t shown,
                         const std::vector<Problem>& warnings) {
  const size_t count = problems.size() + warnings.size();
  if (count == 0) return "";
  std::string out = "varnel-pack: ";
  // With warnings alone the heading leaves problems out, instead of opening with "0 problems".
  if (problems.empty())
    out += CountOf(static_cast<int64_t>(warnings.size()), "warning", "warnings");
  else
    out += ProblemsAndWarnings(problems.size(), warnings.size());
  // One limit covers both lists. With 3 problems, 9 warnings and `shown` 10, the heading says "3
  // problems, 9 warnings, the first 10" and the listing holds the 3 problems and 7 warnings. A
  // limit of 0 leaves just the heading.
  if (shown < count) out += ", the first " + GroupedNumber(static_cast<int64_t>(shown));
  out += ":\n";
  const size_t described = std::min(count, shown);
  // Treats the two vectors as one list without copying: with 3 problems, index 4 is warnings[1].
  auto at = [&](size_t i) -> const Problem& {
    return i < problems.size() ? problems[i] : warnings[i - problems.size()];
  };
  size_t room = out.size();
  for (size_t i = 0; i < described; ++i) {
    const Problem& p = at(i);
    // An estimate that saves reallocations; if it is too low the string still grows by itself. The
    // length is held at 0 or more, as a negative one cast to size_t would ask for an enormous
    // buffer.
    room += 96 + p.file.size() + p.message.size() + p.check.size() + 2 * p.excerpt.size() +
            static_cast<size_t>(std::max(p.length, 0)) + p.note.size() + p.details.size();
  }
  out.reserve(room);
  for (size_t i = 0; i < described; ++i) {
    AppendProblem(out, at(i), true);
    out += '\n';
  }
  return out;
}

std::string PlanText(const std::vector<PlanLine>& plan) {
  std::string out;
  for (const PlanLine& line : plan) {
    switch (line.action) {
      case PlanLine::Action::kCopy:
        out += "copy " + line.from + " -> " + line.to + "\n";
        break;
      case PlanLine::Action::kSkip:
        out += "skip " + line.from + "\n";
        break;
      case PlanLine::Action::kCompile:
        out += "compile " + line.from + "\n";
        break;
    }
  }
  return out;
}

std::string PrunedText(const std::vector<Pruned>& pruned) {
  std::string out;
  for (const Pruned& item : pruned) {
    // An empty source marks a folder. The last two actions do not use `why`: their wording speaks
    // of a missing source in either case.
    const bool folder = item.source.empty();
    const char* why = folder ? "emptied" : "its source is gone";
    switch (item.action) {
      case Pruned::Action::kDeleted:
        out += item.data + ": deleted: " + why + "\n";
        break;
      case Pruned::Action::kToDelete:
        out += item.data + ": would be deleted: " + why + "\n";
        break;
      case Pruned::Action::kKept:
        out += item.data + ": kept: its source is gone, but it was changed after the last pack\n";
        break;
      case Pruned::Action::kLeft:
        out += item.data + ": kept: its source is gone (use --prune to remove it)\n";
        break;
    }
  }
  return out;
}

std::string StaleText(const std::vector<StaleFile>& stale, size_t shown) {
  std::string out;
  // The heading appears only when the limit cuts the list, so a full listing is nothing but "PATH:
  // reason" lines.
  if (shown < stale.size())
    out = "varnel-pack: " + StaleCount(stale.size()) + ", the first " +
          GroupedNumber(static_cast<int64_t>(shown)) + ":\n";
  for (size_t i = 0; i < stale.size() && i < shown; ++i)
    out += stale[i].path + ": " + stale[i].reason + "\n";
  return out;
}

std::string ClosingLine(const RunRecord& run) {
  const PackResult& r = run.result;
  const std::string problems = ProblemsAndWarnings(r.problems.size(), r.warnings.size());
  const std::string time = Seconds(r.elapsed);
  // Comes before the mode, so an interrupted dry run gets a closing line too, though a finished
  // one has none.
  if (r.Interrupted()) {
    // Until the listing has ended there is no total to measure progress against.
    if (!r.listed) return "interrupted while listing scripts";
    // The cap keeps the number left from going below 0. With 40 done of 100 the line reads
    // "interrupted after 40 of 100 scripts (60 left)".
    const int32_t done = std::min(r.done, r.scripts);
    return "interrupted after " + GroupedNumber(done) + " of " +
           CountOf(r.scripts, "script", "scripts") + " (" + GroupedNumber(r.scripts - done) +
           " left)";
  }
  switch (run.mode) {
    case PackMode::kPack:
      // Chunks found only in data/ are named only when there are some.
      return "packed " + CountOf(r.scripts, "script", "scripts") + " (" +
             GroupedNumber(r.compiled) + " compiled, " + GroupedNumber(r.copied) + " copied, " +
             (r.kept > 0 ? GroupedNumber(r.kept) + " kept, " : std::string()) +
             GroupedNumber(r.written) + " written, " + problems + ") in " + time;
    case PackMode::kCheck:
      return "checked " + CountOf(r.scripts, "script", "scripts") + ", " + problems + " in " + time;
    case PackMode::kVerify: {
      // Up to date only when nothing stood in the way of telling.
      const std::string head = run.stale.empty() && r.problems.empty()
                                   ? std::string(kDataFolder) + " is up to date"
                                   : CountOf(static_cast<int64_t>(run.stale.size()),
                                             "file would change", "files would change");
      return head + " (verified " + CountOf(r.scripts, "script", "scripts") + ", " + problems +
             " in " + time + ")";
    }
    case PackMode::kDryRun:
      break;
  }
  return "";
}

std::string LeftOutLine(const PackResult& result) {
  if (result.left_out <= 0) return "";
  const bool one = result.left_out == 1;
  return CountOf(result.left_out, "file", "files") + " ending in .LUA or .Lua " +
         (one ? "was" : "were") + " left out: the extension must be exactly .lua (-n lists " +
         (one ? "it" : "them") + ")";
}

// The small parts are joined as strings, while the problems, which can be many, are written
// through raw pointers into a reused buffer. No limit applies here: every problem and warning is
// included, whatever --summary says.
std::string JsonReport(const RunRecord& run) {
  const PackResult& r = run.result;
  std::string out = "{\"mode\":" + JsonString(ModeName(run.mode, run.watch));
  out += ",\"scripts\":" + std::to_string(r.scripts);
  out += ",\"compiled\":" + std::to_string(r.compiled);
  out += ",\"copied\":" + std::to_string(r.copied);
  out += ",\"kept\":" + std::to_string(r.kept);
  out += ",\"failed\":" + std::to_string(r.failed);
  out += ",\"written\":" + std::to_string(r.written);
  out += ",\"warnings\":" + std::to_string(r.warnings.size());
  out += ",\"left_out\":" + std::to_string(r.left_out);
  out += ",\"problems\":[";
  // Errors and warnings share the "problems" array, errors first, and "severity" tells them apart;
  // the "warnings" field before it is only their number.
  const size_t count = r.problems.size() + r.warnings.size();
  auto problem = [&r](size_t i) -> const Problem& {
    return i < r.problems.size() ? r.problems[i] : r.warnings[i - r.problems.size()];
  };
  // room for all of it, unless much is escaped: the report can be tens of MB
  size_t room = out.size() + 256;
  for (size_t i = 0; i < count; ++i) {
    const Problem& p = problem(i);
    room += 192 + p.file.size() + p.message.size() + p.check.size() + p.compiled_as.size() +
            p.details.size() + p.note.size();
  }
  out.reserve(room);
  // Each problem is written whole into `entry`, with room for its text
  // escaped throughout, then added to the report in one piece.
  std::string entry;
  // A line or column of 0 or less means there is none to give, and becomes null.
  auto number = [](char* at, int value) {
    if (value <= 0) return Put(at, "null");
    return std::to_chars(at, at + 16, value).ptr;  // 16 digits hold any int
  };
  // a JSON string, or null when empty
  auto text = [](char* at, const std::string& text) {
    return text.empty() ? Put(at, "null") : PutJsonString(at, text);
  };
  for (size_t i = 0; i < count; ++i) {
    const Problem& p = problem(i);
    // The 256 covers the keys, punctuation, both numbers, the severity and the kind. Put() checks
    // nothing, so any field added to an entry must be counted here as well, or the writes run past
    // the buffer.
    const size_t most = 256 + MostJsonBytes(p.file) + MostJsonBytes(p.check) +
                        MostJsonBytes(p.message) + MostJsonBytes(p.compiled_as) +
                        MostJsonBytes(p.details) + MostJsonBytes(p.note);
    // The buffer only grows, at least doubling, so later entries mostly reuse it. Its size is
    // room, not the length of the entry; `at` marks where the text ends.
    if (entry.size() < most) entry.resize(std::max(most, 2 * entry.size()));
    // Fetched anew for each entry, since the resize above may have moved the buffer.
    char* at = entry.data();
    if (i > 0) *at++ = ',';
    at = text(Put(at, "{\"file\":"), p.file);
    at = number(Put(at, ",\"line\":"), p.line);
    at = number(Put(at, ",\"column\":"), p.column);
    at = Put(at, p.severity == Severity::kWarning ? ",\"severity\":\"warning\",\"check\":"
                                                  : ",\"severity\":\"error\",\"check\":");
    at = text(at, p.check);
    // Unlike the optional texts, an empty message stays an empty string and does not become null.
    at = PutJsonString(Put(at, ",\"message\":"), p.message);
    at = PutJsonString(Put(at, ",\"kind\":"), KindName(p.kind));
    at = text(Put(at, ",\"compiled_as\":"), p.compiled_as);
    at = text(Put(at, ",\"details\":"), p.details);
    at = text(Put(at, ",\"note\":"), p.note);
    *at++ = '}';
    out.append(entry.data(), static_cast<size_t>(at - entry.data()));
  }
  out += ']';
  // "stale" is there for every verify, even as an empty array, and "plan" likewise for every dry
  // run; "pruned" appears only when it has entries, so readers must treat it as optional.
  if (run.mode == PackMode::kVerify) {
    out += ",\"stale\":[";
    for (size_t i = 0; i < run.stale.size(); ++i) {
      if (i > 0) out += ',';
      out += "{\"file\":" + JsonString(run.stale[i].path) +
             ",\"reason\":" + JsonString(run.stale[i].reason) + "}";
    }
    out += ']';
  }
  if (!r.pruned.empty()) {
    out += ",\"pruned\":[";
    for (size_t i = 0; i < r.pruned.size(); ++i) {
      const Pruned& item = r.pruned[i];
      if (i > 0) out += ',';
      const char* action = item.action == Pruned::Action::kDeleted    ? "deleted"
                           : item.action == Pruned::Action::kToDelete ? "to delete"
                           : item.action == Pruned::Action::kKept     ? "kept"
                                                                      : "left";
      // A folder has no source of its own and gets null.
      out += "{\"action\":" + JsonString(action) + ",\"file\":" + JsonString(item.data) +
             ",\"source\":" + (item.source.empty() ? std::string("null") : JsonString(item.source)) + "}";
    }
    out += ']';
  }
  if (run.mode == PackMode::kDryRun) {
    out += ",\"plan\":[";
    for (size_t i = 0; i < r.plan.size(); ++i) {
      const PlanLine& line = r.plan[i];
      if (i > 0) out += ',';
      // Only a copy has two paths, "from" and "to"; the other actions name their one path "file".
      switch (line.action) {
        case PlanLine::Action::kCopy:
          out += "{\"action\":\"copy\",\"from\":" + JsonString(line.from) +
                 ",\"to\":" + JsonString(line.to) + "}";
          break;
        case PlanLine::Action::kSkip:
          out += "{\"action\":\"skip\",\"file\":" + JsonString(line.from) + "}";
          break;
        case PlanLine::Action::kCompile:
          out += "{\"action\":\"compile\",\"file\":" + JsonString(line.from) + "}";
          break;
      }
    }
    out += ']';
  }
  out += ",\"interrupted\":" + std::string(r.Interrupted() ? "true" : "false");
  out += ",\"elapsed_ms\":" + std::to_string(r.elapsed.count());
  // Line breaks inside strings are escaped, so this is the document's only raw one, and a watch
  // can print one document per line.
  out += "}\n";
  return out;
}

std::string GithubReport(const RunRecord& run, size_t shown, bool quiet) {
  std::string out;
  const std::vector<Problem>& problems = run.result.problems;
  const std::vector<Problem>& warnings = run.result.warnings;
  const size_t count = problems.size() + warnings.size();
  // Each part is escaped on its own, as the whole would be: the escapes are
  // of single characters.
  auto number = [&out](std::string_view name, int value) {
    char digits[16];
    // to_chars writes no terminator, so the digits are appended as a range up to the end it
    // returns; 16 characters hold any 32-bit int.
    out.append(name).append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  auto data = [&out](std::string_view text) { AppendPercentEscaped(out, text, kGithubData); };
  // `text` between `before` and `after`, when there is any
  auto part = [&data](std::string_view before, const std::string& text,
                      std::string_view after = {}) {
    // Without a text its surroundings go too, so no empty "[]" or "note: " is left. The line
    // breaks in `before` are escaped as well, which keeps the command on one line.
    if (text.empty()) return;
    data(before);
    data(text);
    data(after);
  };
  for (size_t i = 0; i < count && i < shown; ++i) {
    const Problem& p = i < problems.size() ? problems[i] : warnings[i - problems.size()];
    out += p.severity == Severity::kWarning ? "::warning" : "::error";
    // Line and column are given only along with a file, and the column only along with a line:
    // "::error file=source/a.lua,line=3,col=5::" and then the message.
    if (!p.file.empty()) {
      out += " file=";
      AppendPercentEscaped(out, p.file, kGithubProperty);
      if (p.line > 0) number(",line=", p.line);
      if (p.line > 0 && p.column > 0) number(",col=", p.column);
    }
    // the message with what DescribeProblem puts on further lines (where it
    // was compiled, a compiler program's further output), its check, its note
    out += "::";
    data(p.message);
    part("\n(compiled as ", p.compiled_as, ")");
    part("\n", p.details);
    part(" [", p.check, "]");
    part("\nnote: ", p.note);
    out += '\n';
  }
  // The stale files have a limit of their own: with `shown` 10 there can be 10 problems and 10
  // stale files.
  for (size_t i = 0; i < run.stale.size() && i < shown; ++i)
    out += "::error file=" + GithubProperty(run.stale[i].path) +
           "::" + GithubData("a pack would change it: " + run.stale[i].reason) + "\n";
  // Both listings are put in front, the pruned files last, so the output runs: pruned, plan,
  // annotations, closing line.
  if (run.mode == PackMode::kDryRun) out = PlanText(run.result.plan) + out;
  out = PrunedText(run.result.pruned) + out;
  const std::string closing = ClosingLine(run);
  // An interruption is reported even when `quiet` is set, and as a warning, because the results
  // above it are incomplete.
  if (run.result.Interrupted())
    out += "::warning::" + GithubData("varnel-pack: " + closing) + "\n";
  else if (!quiet && !closing.empty())
    out += "::notice::" + GithubData("varnel-pack: " + closing) + "\n";
  return out;
}

// The order decides: an interrupted run gives 128 plus the signal, 130 for SIGINT (2), even if it
// had already found problems.
int ExitCodeOf(const RunRecord& run) {
  if (run.result.Interrupted()) return 128 + run.result.interrupt;
  if (!run.result.problems.empty()) return 1;
  if (run.warnings_fail && !run.result.warnings.empty()) return 1;
  // Either sign of a stale file is enough: the list gathered from the events or the count in the
  // result, which holds even for a record that took no ScriptDone events.
  if (run.mode == PackMode::kVerify && (!run.stale.empty() || run.result.stale > 0)) return 1;
  return 0;
}

}  // namespace varnel
