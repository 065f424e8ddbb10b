/*
 * Lists the places where a Node executable may be and returns the first one that exists as a
 * regular file. node_candidates walks the PATH segments, then the nvm versions folder sorted
 * newest path first by path_less, then fixed HOME and system places. find_node checks each
 * candidate in that order.
 */
#include "node_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace zunivo {
namespace {

std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  // No second slash is added when dir already ends in one, so join("/usr/bin/", "node") gives
  // "/usr/bin/node".
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    // Empty pieces are skipped, so "/a//b/" gives {"a", "b"}.
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Component by component, byte by byte: "v23.1.0" > "v22.9.0" > "v22.11.0".
bool path_less(const std::string& a, const std::string& b) {
  const auto ca = components(a);
  const auto cb = components(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

std::vector<std::string> nvm_nodes(const std::string& home) {
  std::vector<std::string> found;
  const std::string versions = join(home, ".nvm/versions/node");
  DIR* dir = opendir(versions.c_str());
  if (!dir) return found;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    found.push_back(join(join(versions, name), "bin/node"));
  }
  closedir(dir);
  // The comparator's arguments are swapped, so the sort is descending and the greatest version
  // path comes first; readdir's own order is unspecified.
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) { return path_less(b, a); });
  return found;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a binary counts, while a dangling link or a folder does not.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> node_candidates(const char* path_env, const char* home_env) {
  std::vector<std::string> out;
  const std::string_view path = path_env ? path_env : "";
  size_t start = 0;
  while (true) {
    const size_t colon = path.find(':', start);
    // An empty segment, as in "a::b" or a null path_env, gives join("", "node"), which is the
    // relative name "node".
    out.push_back(join(path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start),
                       "node"));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (home_env) {
    const std::string home = home_env;
    for (auto& node : nvm_nodes(home)) out.push_back(std::move(node));
    out.push_back(join(home, ".local/share/mise/shims/node"));
    out.push_back(join(home, ".local/bin/node"));
  }
  out.push_back("/opt/homebrew/bin/node");
  out.push_back("/usr/local/bin/node");
  return out;
}

std::optional<std::string> find_node(const char* path_env, const char* home_env) {
  for (const auto& candidate : node_candidates(path_env, home_env))
    if (is_regular_file(candidate)) return candidate;
  return std::nullopt;
}

std::optional<std::string> find_node() { return find_node(std::getenv("PATH"), std::getenv("HOME")); }

}  // namespace zunivo
