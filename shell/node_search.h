// Where to find Node for the development agent script.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zunivo {

// The places Node may live, in order of preference: each PATH segment, the nvm versions under HOME (newest
// path first), mise's shim and ~/.local/bin, then Homebrew's two prefixes. A null path_env counts as an
// empty PATH (one empty segment: the relative name "node"); a null home_env skips the HOME places.
std::vector<std::string> node_candidates(const char* path_env, const char* home_env);

// The first candidate that is an existing regular file (links followed); nothing when none is.
std::optional<std::string> find_node(const char* path_env, const char* home_env);

// Same, from this process's PATH and HOME.
std::optional<std::string> find_node();

}  // namespace zunivo
