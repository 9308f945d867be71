// The walk of a directory tree and the project search of each directory.
#pragma once

#include <string_view>

#include "platform/fs.hpp"
#include "run/state.hpp"

namespace corvane {

// Walks the tree rooted at `root`, depth first and pre-order: each
// directory's project files are bound before its subdirectories are entered,
// and each subdirectory's tree is finished before the next one, all in the
// platform's listing order. Subdirectories whose names begin with "." and
// links are not entered; a root that is a link is followed.
void walk_directory(RunState& st, std::string_view root);

// Binds the project files among the entries of `listing`, the listing of the
// directory st.work.path: pattern by pattern in table order, within a
// pattern in listing order.
void bind_projects_in_dir(RunState& st, const platform::Listing& listing);

}  // namespace corvane
