// A script's facts (luac50::ScriptFacts) as a compile gave them, or as the
// record keeps them, each form made from the other when first asked: a pack
// that finds a script as recorded reads no more of its facts than it needs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "luac50/diagnostics.h"

namespace varnel {

/// Shared between threads, and never changed once made.
class StoredFacts {
 public:
  explicit StoredFacts(luac50::ScriptFacts facts);
  /// The facts in `bytes`, as Bytes wrote them, inside `owner` (which it
  /// keeps): read only when asked for.
  StoredFacts(std::shared_ptr<const std::string> owner, std::string_view bytes);

  /// The same, with the names the script reads (`read_names`, as ReadNames).
  StoredFacts(std::shared_ptr<const std::string> owner, std::string_view bytes,
              std::vector<uint32_t> read_names);
  /// Only the bytes of `facts`, as Bytes writes them, and the names read: a
  /// compile's facts held until the warnings are weighed take six times the
  /// room.
  static std::shared_ptr<const StoredFacts> AsBytes(const luac50::ScriptFacts& facts);
  /// The names the script reads as globals or library fields, each once, by
  /// their number in its facts; null when not known (facts a record kept).
  const std::vector<uint32_t>* ReadNames() const {
    return read_names_ ? &*read_names_ : nullptr;
  }
  /// The script's names and its unused locals, read from its bytes (and
  /// nothing after them) in place of what the lists held; false when the
  /// facts are not held as bytes, or those do not read.
  bool NamesAndUnused(std::vector<std::string_view>* names,
                      std::vector<luac50::Unused>* unused) const;

  /// Bytes that do not read whole give no facts: the record's checksum
  /// makes them a writer's fault, and a script with no facts warns of nothing.
  const luac50::ScriptFacts& Facts() const;
  /// The facts, read into `*scratch` when they are held only as bytes
  /// (and not kept): what Facts gives, without the room to keep it.
  const luac50::ScriptFacts& Facts(luac50::ScriptFacts* scratch) const;
  /// The facts as the record writes them, each script's apart from the others'.
  std::string_view Bytes() const;
  /// The names the script assigns, read from whichever form there is, in
  /// place of what `*names` held; each stays good as long as this does.
  void Assigned(std::vector<std::string_view>* names) const;
  /// The start of Bytes() that says which names the script assigns (its
  /// names, then the assigned ones), or "" when the facts are not held as
  /// bytes: facts whose parts are the same assign the same names. `*room`
  /// is where it reads the names, its room used again from call to call.
  std::string_view AssignedPart(std::vector<std::string_view>* room) const;
  std::vector<std::string_view> Assigned() const {
    std::vector<std::string_view> names;
    Assigned(&names);
    return names;
  }

 private:
  mutable std::mutex mutex_;
  // apart, so that a record's many scripts whose facts are never read stay small
  mutable std::unique_ptr<const luac50::ScriptFacts> facts_;
  mutable std::shared_ptr<const std::string> owner_;
  mutable std::string_view bytes_;
  std::optional<std::vector<uint32_t>> read_names_;
};

}  // namespace varnel
