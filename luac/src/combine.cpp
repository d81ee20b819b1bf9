// Combine: one main function `=(luac)' that runs several compiled chunks in turn.
#include "luac50/luac.h"
#include "opcodes.h"

namespace luac50 {

std::unique_ptr<Proto> Combine(std::vector<std::unique_ptr<Proto>> parts) {
  if (parts.size() == 1) return std::move(parts[0]);
  auto f = std::make_unique<Proto>();
  f->source = "=(luac)";
  f->max_stack_size = 1;
  int n = static_cast<int>(parts.size());
  for (int i = 0; i < n; i++) {
    f->protos.push_back(std::move(parts[i]));
    f->code.push_back(MakeABx(kOpClosure, 0, i));
    f->code.push_back(MakeABC(kOpCall, 0, 1, 1));
  }
  f->code.push_back(MakeABC(kOpReturn, 0, 1, 0));
  return f;
}

}  // namespace luac50
