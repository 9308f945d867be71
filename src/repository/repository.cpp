#include "repository/repository.hpp"

namespace corvane {

void resolve_repository_paths(RunState&, const std::vector<std::string>&, std::size_t) {
  // Repository paths are counted by the run but not resolved yet.
}

}  // namespace corvane
