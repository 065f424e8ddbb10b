/*
 * Resolves the program's XDG config and data folders under the app id, and on them builds the
 * commands that load, save and reset config.json, store and remove imported assets, save exports,
 * and keep the stage mirror's port. No state is shared between calls: each one resolves its folder
 * again and creates it on demand. Every file name from the pages goes through checked_name before
 * it touches a path. Every write goes through write_atomically, and its WriteResult turns into a
 * CommandResult failure that names the path and gives the C library's reason.
 */
#include "app_data.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>

#include "app_description.h"
#include "text_forms.h"

namespace zunivo::app_data {
namespace fs = std::filesystem;
namespace {

// Compared against the lowercased extension, so "Foto.PNG" is accepted as "png".
constexpr std::array<std::string_view, 7> kAssetExtensions = {"png", "jpg", "jpeg", "webp",
                                                              "mp3", "wav", "ogg"};
constexpr std::array<std::string_view, 2> kExportExtensions = {"txt", "json"};
// Longest single file name the platform takes; longer names could never be written.
constexpr std::size_t kMaxNameBytes = 255;

// Path bytes are passed through utf8_lossy before they go into error texts.
std::string shown(const fs::path& path) {
  return utf8_lossy(path.native());
}
// The text of strerror follows the process locale, so the reason comes in the user's language once
// setlocale has run.
std::string reason(int error) {
  return std::strerror(error);
}

// XDG base folder: the variable when it holds an absolute path, else HOME joined with the fallback.
fs::path base_folder(const char* variable, const char* fallback, std::string* why) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return fs::path(value);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    // Falls back to the password database when HOME is unset or relative.
    const passwd* entry = getpwuid(getuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  // Example: with XDG_DATA_HOME unset and HOME=/home/a the result is /home/a/.local/share; an
  // empty path tells callers there is no folder, and `why` (when given) says why.
  if (!home || home[0] != '/') {
    if (why) *why = std::string(variable) + " e HOME não definidos";
    return {};
  }
  return fs::path(home) / fallback;
}

// Creates the folder and any missing parents; returns "" or the error text.
std::string create_folder(const fs::path& folder) {
  // The error_code overload reports failure without throwing, and a folder that already exists is
  // no error.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "falha ao criar " + shown(folder) + ": " + ec.message();
  return {};
}

// Creates the config folder as a side effect, even for load and reset.
std::optional<fs::path> config_file(std::string& error) {
  std::string why;
  const fs::path folder = config_folder(&why);
  if (folder.empty()) {
    error = "diretório de configuração indisponível: " + why;
    return std::nullopt;
  }
  if (error = create_folder(folder); !error.empty()) return std::nullopt;
  return folder / "config.json";
}

std::optional<fs::path> data_subfolder(const char* sub, std::string& error) {
  std::string why;
  const fs::path base = data_folder(&why);
  if (base.empty()) {
    error = "diretório de dados indisponível: " + why;
    return std::nullopt;
  }
  const fs::path folder = base / sub;
  if (error = create_folder(folder); !error.empty()) return std::nullopt;
  return folder;
}

// Returns the trimmed name, or sets `error` to the refusal.
template <std::size_t N>
std::optional<std::string> checked_name(const std::string& raw,
                                        const std::array<std::string_view, N>& allowed, std::string& error) {
  // Trimmed first, so " a.png " is checked and stored as "a.png".
  const std::string name(trim_white_space(raw));
  // Any ".." is refused, so "a..png" is refused as well, not only path steps.
  bool bad = name.empty() || name.find_first_of("/\\") != std::string::npos ||
             name.find("..") != std::string::npos || name.size() > kMaxNameBytes;
  // Control characters (NUL, line breaks) never make a usable file name.
  for (const unsigned char c : name) bad = bad || c < 0x20 || c == 0x7F;
  if (bad) {
    error = "nome de arquivo inválido: " + quoted_form(name) + "; esperado apenas o nome, sem caminhos";
    return std::nullopt;
  }
  // Example: "Foto.PNG" gives dot 4 and ext "png". ".png" has its dot at 0, so it has no extension
  // and is refused. "a." gives an empty ext, which never matches.
  const size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  bool known = false;
  for (const auto candidate : allowed) known = known || (!ext.empty() && ext == candidate);
  if (!known) {
    std::string list;
    for (const auto candidate : allowed) list += (list.empty() ? "" : ", ") + std::string(candidate);
    error = "extensão de " + quoted_form(name) + " não permitida; esperado uma de " + list;
    return std::nullopt;
  }
  return name;
}

// Lets callers tell a failure to write the bytes from a failure to put them in place.
struct WriteResult {
  int error = 0;           // errno of the failed step, 0 on success
  bool at_rename = false;  // the bytes were written; putting them in place failed
  fs::path temporary;      // the temporary file's path (gone again either way)
  fs::path written;        // on success: the file's path
};

// Loops over partial writes and retries on EINTR, then fsyncs, so 0 means the bytes reached the
// disk; otherwise it returns the errno of the failed step.
int write_fd(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// `stem-2.ext`, `stem-3.ext`, … for the n-th try (n >= 2) of a name that is taken.
std::string numbered(const std::string& name, int n) {
  // Example: ("log.txt", 2) gives "log-2.txt", ("notes", 3) gives "notes-3", and ".env" (dot at 0)
  // gives ".env-2".
  const size_t dot = name.rfind('.');
  const size_t cut = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, cut) + "-" + std::to_string(n) + name.substr(cut);
}

// Puts the bytes under `name` in `folder` in one step: a temporary file of a name nobody else uses (two
// running copies never share one), flushed, then renamed onto the name, which replaces a link planted there
// instead of following it; then the folder is flushed. On failure the temporary file is removed, and the
// old file, if any, is untouched. Without `replace` a taken name is kept and the next free numbered one used.
WriteResult write_atomically(const fs::path& folder, const std::string& name, const void* data, std::size_t size,
                             bool replace) {
  WriteResult result;
  // Every later open, rename and unlink is relative to this one folder descriptor, so all of them
  // act on the same folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return result.error = errno, result;
  std::random_device random;
  std::string temporary;
  int fd = -1;
  // Up to 100 random tags. Only EEXIST moves on to the next try; any other error stops at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char tag[16];
    // Example tag ".0012abcd.tmp": 13 characters plus the NUL fit in 16.
    std::snprintf(tag, sizeof tag, ".%08x.tmp", random());
    // When name plus tag would pass the 255-byte limit, a short fixed stem is used instead so the
    // open cannot fail on the name's length.
    temporary = name.size() + std::strlen(tag) <= kMaxNameBytes ? name + tag : std::string(".zunivo") + tag;
    fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  // Set even on failure so the caller's error text can name it.
  result.temporary = folder / temporary;
  if (fd < 0) {
    result.error = errno;
    ::close(dir);
    return result;
  }
  result.error = write_fd(fd, data, size);
  // An error from close counts only when writing itself succeeded, so the first cause is the one
  // kept.
  if (::close(fd) != 0 && result.error == 0) result.error = errno;
  if (result.error == 0) {
    // Set before the rename, so any error from here on is reported as a failure to put the file in
    // place.
    result.at_rename = true;
    std::string target = name;
    if (replace) {
      if (::renameat(dir, temporary.c_str(), dir, target.c_str()) != 0) result.error = errno;
    } else {
      // Tries the name itself, then "-2" up to "-10001". RENAME_NOREPLACE fails with EEXIST
      // instead of overwriting, and the loop then moves to the next number.
      for (int n = 2;; ++n) {
        if (::renameat2(dir, temporary.c_str(), dir, target.c_str(), RENAME_NOREPLACE) == 0) break;
        if (errno != EEXIST || n > 10000) {
          result.error = errno;
          break;
        }
        target = numbered(name, n);
      }
    }
    if (result.error == 0) {
      result.written = folder / target;
      ::fsync(dir);
    }
  }
  // Removes the temporary file on any failure, rename included; on success it has already been
  // renamed away.
  if (result.error != 0) ::unlinkat(dir, temporary.c_str(), 0);
  ::close(dir);
  return result;
}

}  // namespace

// Empty when no base folder could be found, so callers test empty() instead of joining the app id
// onto nothing.
fs::path data_folder(std::string* why) {
  const fs::path base = base_folder("XDG_DATA_HOME", ".local/share", why);
  return base.empty() ? base : base / kAppId;
}

fs::path config_folder(std::string* why) {
  const fs::path base = base_folder("XDG_CONFIG_HOME", ".config", why);
  return base.empty() ? base : base / kAppId;
}

// A missing file is a success with null, meaning nothing has been saved yet. Otherwise the whole
// file is read in 64 KiB chunks, with EINTR retried.
CommandResult config_load() {
  std::string error;
  const auto path = config_file(error);
  if (!path) return CommandResult::failure(error);
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return CommandResult::success(nullptr);
    return CommandResult::failure("falha ao ler " + shown(*path) + ": " + reason(errno));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return CommandResult::failure("falha ao ler " + shown(*path) + ": " + reason(err));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Only valid UTF-8 text goes back to the pages.
  if (!is_valid_utf8(text)) {
    return CommandResult::failure("falha ao ler " + shown(*path) + ": o arquivo não é texto UTF-8 válido");
  }
  return CommandResult::success(std::move(text));
}

CommandResult config_save(const std::string& contents,
                          const std::function<std::string(const std::string&)>& announce) {
  // Text that is only white space is refused before any folder is created.
  if (trim_white_space(contents).empty()) {
    return CommandResult::failure("conteúdo vazio; esperado o JSON da configuração");
  }
  std::string error;
  const auto path = config_file(error);
  if (!path) return CommandResult::failure(error);
  // Even a power cut leaves either the old or the new text.
  const auto saved = write_atomically(path->parent_path(), "config.json", contents.data(), contents.size(), true);
  // Without at_rename the temporary file failed, so its path is named; after it the rename failed,
  // so the config path is named.
  if (saved.error != 0 && !saved.at_rename) {
    return CommandResult::failure("falha ao escrever " + shown(saved.temporary) + ": " + reason(saved.error));
  }
  if (saved.error != 0) {
    return CommandResult::failure("falha ao substituir " + shown(*path) + ": " + reason(saved.error));
  }
  // Runs only once the file is in place. A non-empty answer becomes a failure even though the new
  // config is already saved.
  if (const std::string why = announce ? announce(contents) : std::string(); !why.empty()) {
    return CommandResult::failure("falha ao avisar as janelas do painel: " + why);
  }
  return CommandResult::success(nullptr);
}

CommandResult config_reset() {
  std::string error;
  const auto path = config_file(error);
  if (!path) return CommandResult::failure(error);
  // An absent file counts as already reset.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return CommandResult::failure("falha ao apagar " + shown(*path) + ": " + reason(errno));
  }
  return CommandResult::success(nullptr);
}

CommandResult asset_root() {
  std::string error;
  const auto folder = data_subfolder("assets", error);
  if (!folder) return CommandResult::failure(error);
  return CommandResult::success(shown(*folder));
}

// Checks run in order: name, emptiness, size limit, and only then is the folder created.
CommandResult asset_store(const std::string& raw_name, std::span<const std::uint8_t> bytes) {
  std::string error;
  const auto name = checked_name(raw_name, kAssetExtensions, error);
  if (!name) return CommandResult::failure(error);
  if (bytes.empty()) {
    return CommandResult::failure("arquivo " + quoted_form(*name) +
                                  " vazio; esperado o conteúdo do arquivo importado");
  }
  if (bytes.size() > kMaxAssetBytes) {
    return CommandResult::failure("arquivo " + quoted_form(*name) + " com " + std::to_string(bytes.size()) +
                                  " bytes; máximo " + std::to_string(kMaxAssetBytes));
  }
  const auto folder = data_subfolder("assets", error);
  if (!folder) return CommandResult::failure(error);
  // Storing an asset under a name already used overwrites it.
  const auto stored = write_atomically(*folder, *name, bytes.data(), bytes.size(), true);
  if (stored.error != 0) {
    return CommandResult::failure("falha ao gravar " + shown(*folder / *name) + ": " + reason(stored.error));
  }
  return CommandResult::success(*name);
}

CommandResult asset_remove(const std::string& raw_name) {
  std::string error;
  const auto name = checked_name(raw_name, kAssetExtensions, error);
  if (!name) return CommandResult::failure(error);
  const auto folder = data_subfolder("assets", error);
  if (!folder) return CommandResult::failure(error);
  const fs::path path = *folder / *name;
  // Removing a name that is absent is a success.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return CommandResult::failure("falha ao apagar " + shown(path) + ": " + reason(errno));
  }
  return CommandResult::success(nullptr);
}

CommandResult export_save(const std::string& raw_name, const std::string& contents) {
  std::string error;
  const auto name = checked_name(raw_name, kExportExtensions, error);
  if (!name) return CommandResult::failure(error);
  if (trim_white_space(contents).empty()) {
    return CommandResult::failure("conteúdo vazio; esperado o texto do registro");
  }
  if (contents.size() > kMaxExportBytes) {
    return CommandResult::failure("conteúdo com " + std::to_string(contents.size()) + " bytes; máximo " +
                                  std::to_string(kMaxExportBytes));
  }
  const auto folder = data_subfolder("exports", error);
  if (!folder) return CommandResult::failure(error);
  // A second export in the same minute gets a numbered name instead of replacing the first.
  const auto saved = write_atomically(*folder, *name, contents.data(), contents.size(), false);
  if (saved.error != 0) {
    return CommandResult::failure("falha ao gravar " + shown(*folder / *name) + ": " + reason(saved.error));
  }
  // Returns the full path actually written, which may carry a number.
  return CommandResult::success(shown(saved.written));
}

namespace {
constexpr const char* kMirrorPortFile = "palco-obs-porta";
}

// Returns nullopt when the folder is missing, the file is absent, the text does not parse as a
// number, or the port lies outside 1024–65535. This reader never creates the folder.
std::optional<int> mirror_port_load() {
  const fs::path folder = config_folder();
  if (folder.empty()) return std::nullopt;
  std::ifstream in(folder / kMirrorPortFile);
  int port = 0;
  if (!(in >> port) || port < 1024 || port > 65535) return std::nullopt;
  return port;
}

CommandResult mirror_port_save(int port) {
  std::string error;
  const auto path = config_file(error);
  if (!path) return CommandResult::failure(error);
  // The trailing newline is skipped by operator>> when the port is read back.
  const std::string text = std::to_string(port) + "\n";
  // Goes through config_file only for its side effect of creating the folder; the port file sits
  // beside config.json.
  const auto saved = write_atomically(path->parent_path(), kMirrorPortFile, text.data(), text.size(), true);
  if (saved.error != 0) {
    return CommandResult::failure("falha ao guardar a porta em " + shown(path->parent_path() / kMirrorPortFile) + ": " +
                                  reason(saved.error));
  }
  return CommandResult::success(nullptr);
}

}  // namespace zunivo::app_data
