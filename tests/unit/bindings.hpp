// What the unit tables of the editor share: the updates of a bind.
#pragma once

#include <string>
#include <vector>

#include "binding/profile_edit.hpp"
#include "support.hpp"

namespace corvane::testing {

// The two keys of a binding of each of `names`, as a run writes them
// (the views point into `names`, which must outlive the updates).
inline std::vector<KeyUpdate> bindings(const std::vector<std::string>& names) {
  std::vector<KeyUpdate> u;
  for (const std::string& n : names) {
    u.push_back({n, "SCC_Aux_Path", kAux});
    u.push_back({n, "SCC_Project_Name", "Tandrell Project"});
  }
  return u;
}

}  // namespace corvane::testing
