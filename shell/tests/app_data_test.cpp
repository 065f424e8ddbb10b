// The app-data commands on real temporary folders.
#include "app_data.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <random>
#include <thread>

#include "app_description.h"
#include "text_forms.h"

namespace fs = std::filesystem;
using namespace zunivo;

namespace {

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file yields an empty string, because the stream fails at once.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of this statement, before the next line
  // runs.
  std::ofstream(path, std::ios::binary) << text;
}

// Every file (not folder) below `root`.
std::vector<fs::path> files_below(const fs::path& root) {
  std::vector<fs::path> found;
  // A missing root gives an empty list rather than letting the iterator throw.
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) found.push_back(entry.path());
  }
  // Sorted, so comparisons with expected vectors never depend on the order the directory returns.
  std::sort(found.begin(), found.end());
  return found;
}

class AppData : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zunivo-appdata-XXXXXX";
    // mkdtemp fills in the XXXXXX inside the array itself, which is why the pattern is a writable
    // array; each test gets a folder of its own.
    root_ = mkdtemp(pattern);
    // Pointing both XDG variables into the temporary root sends app_data's folders there;
    // config_dir and data_dir below rebuild that layout with kAppId.
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path config_dir() const { return root_ / "config" / kAppId; }
  fs::path data_dir() const { return root_ / "data" / kAppId; }
  fs::path root_;
};

// An announcer that ignores the text and always reports success with an empty string.
const auto kNoAnnounce = [](const std::string&) { return std::string(); };

TEST_F(AppData, ConfigLoadBeforeAnySaveIsNullAndCreatesTheFolder) {
  const auto result = app_data::config_load();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.value.is_null());
  EXPECT_TRUE(fs::is_directory(config_dir()));
}

TEST_F(AppData, ConfigSaveStoresTheTextUntouchedAndAnnouncesItAfterTheRename) {
  // The three texts are padded JSON, non-JSON and "{}": each must come back byte for byte, so the
  // save stores the text without parsing it.
  for (const std::string text : {"  {\"a\": 1}\n", "isto não é JSON", "{}"}) {
    std::vector<std::string> heard;
    const auto result = app_data::config_save(text, [&](const std::string& contents) {
      // The file is already replaced when the windows hear of it.
      EXPECT_EQ(read(config_dir() / "config.json"), contents);
      heard.push_back(contents);
      return std::string();
    });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.value.is_null());
    EXPECT_EQ(heard, std::vector<std::string>{text});
    EXPECT_EQ(app_data::config_load().value, text);
    EXPECT_FALSE(fs::exists(config_dir() / "config.json.tmp"));
  }
}

TEST_F(AppData, ConfigSaveFailuresKeepTheOldFile) {
  ASSERT_TRUE(app_data::config_save("antigo", kNoAnnounce).ok);
  int announced = 0;
  // The comma expression counts the call, then returns an empty string, which means success.
  const auto count = [&](const std::string&) { return ++announced, std::string(); };

  auto blank = app_data::config_save(" \n\t ", count);
  EXPECT_EQ(blank.error, "conteúdo vazio; esperado o JSON da configuração");

  const auto failing = [](const std::string&) { return std::string("sem janelas"); };
  // A failing announcer makes the save report an error, but only after the rename, so the new text
  // already stands.
  auto unannounced = app_data::config_save("novo", failing);
  EXPECT_EQ(unannounced.error, "falha ao avisar as janelas do painel: sem janelas");
  EXPECT_EQ(read(config_dir() / "config.json"), "novo");  // the new file is already in place

  fs::remove(config_dir() / "config.json");
  // A non-empty folder where config.json goes makes the rename fail. files_below skips folders, so
  // an empty result means the temporary file was removed.
  fs::create_directories(config_dir() / "config.json" / "ocupado");  // rename onto a non-empty folder fails
  auto unreplaced = app_data::config_save("outro", count);
  EXPECT_EQ(
      unreplaced.error.rfind("falha ao substituir " + (config_dir() / "config.json").string() + ": ", 0), 0u)
      << unreplaced.error;
  EXPECT_EQ(files_below(config_dir()), std::vector<fs::path>{}) << "no temporary file is left behind";
  EXPECT_EQ(announced, 0);
}

TEST_F(AppData, ConfigFolderThatCannotBeMadeOrReadIsReported) {
  write(root_ / "arquivo", "x");
  // A regular file used as XDG_CONFIG_HOME makes creating the app folder below it fail with
  // ENOTDIR.
  setenv("XDG_CONFIG_HOME", (root_ / "arquivo").c_str(), 1);
  EXPECT_EQ(app_data::config_load().error,
            "falha ao criar " + (root_ / "arquivo" / kAppId).string() + ": Not a directory");
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);

  fs::create_directories(config_dir());
  // The bytes 0xFF and 0xFE never occur in UTF-8, so load must refuse the file instead of
  // returning it.
  write(config_dir() / "config.json", "\xff\xfe{}");
  EXPECT_EQ(app_data::config_load().error, "falha ao ler " + (config_dir() / "config.json").string() +
                                               ": o arquivo não é texto UTF-8 válido");
}

TEST_F(AppData, ConfigResetDeletesTwiceWithoutComplaintAndLeavesTheTemporaryFile) {
  ASSERT_TRUE(app_data::config_save("{}", kNoAnnounce).ok);
  write(config_dir() / "config.json.tmp", "resto");
  EXPECT_TRUE(app_data::config_reset().ok);
  // A second reset, with config.json already gone, still succeeds.
  EXPECT_TRUE(app_data::config_reset().ok);
  EXPECT_FALSE(fs::exists(config_dir() / "config.json"));
  EXPECT_EQ(read(config_dir() / "config.json.tmp"), "resto");
  EXPECT_TRUE(app_data::config_load().value.is_null());
}

TEST_F(AppData, BadFileNamesAreRefusedBeforeAnythingIsWritten) {
  const std::string invalid = "; esperado apenas o nome, sem caminhos";
  const std::string media = "; esperado uma de png, jpg, jpeg, webp, mp3, wav, ogg";
  // 9996 letters plus ".png" make a 10000-byte name. It must be refused as an invalid name, even
  // though its extension is allowed.
  const std::string long_name = std::string(9996, 'a') + ".png";
  const struct {
    std::string name, error;
  } cases[] = {
      {"../x.png", "nome de arquivo inválido: \"../x.png\"" + invalid},
      {"pasta/x.png", "nome de arquivo inválido: \"pasta/x.png\"" + invalid},
      {"pasta\\x.png", "nome de arquivo inválido: \"pasta\\\\x.png\"" + invalid},
      {"a..b.png", "nome de arquivo inválido: \"a..b.png\"" + invalid},
      {"", "nome de arquivo inválido: \"\"" + invalid},
      {"  \t ", "nome de arquivo inválido: \"\"" + invalid},
      {"/abs.png", "nome de arquivo inválido: \"/abs.png\"" + invalid},
      {std::string("a\0b.png", 7), "nome de arquivo inválido: \"a\\0b.png\"" + invalid},
      {"linha\nquebrada.png", "nome de arquivo inválido: \"linha\\nquebrada.png\"" + invalid},
      {long_name, "nome de arquivo inválido: \"" + long_name + "\"" + invalid},
      {".png", "extensão de \".png\" não permitida" + media},
      {"foto.gif", "extensão de \"foto.gif\" não permitida" + media},
      {"foto", "extensão de \"foto\" não permitida" + media},
      {"aspas\".mp3x", "extensão de \"aspas\\\".mp3x\" não permitida" + media},
  };
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  for (const auto& c : cases) {
    // Each bad name gets the same refusal from both store and remove, because both check the name
    // before touching the disk.
    EXPECT_EQ(app_data::asset_store(c.name, bytes).error, c.error) << c.name;
    EXPECT_EQ(app_data::asset_remove(c.name).error, c.error) << c.name;
  }
  EXPECT_EQ(app_data::export_save("registro.log", "x").error,
            "extensão de \"registro.log\" não permitida; esperado uma de txt, json");
  EXPECT_EQ(app_data::export_save("../registro.txt", "x").error,
            "nome de arquivo inválido: \"../registro.txt\"" + invalid);
  // Folders may have been created, but no file: none of the refused calls wrote anything.
  EXPECT_EQ(files_below(root_), std::vector<fs::path>{});
}

TEST_F(AppData, AssetStoreKeepsTheTrimmedNameTheLastContentAndTheSizeLimit) {
  // The leading space is trimmed, the case is kept, and an upper-case extension is accepted.
  EXPECT_EQ(app_data::asset_store(" FOTO.PNG", std::vector<std::uint8_t>{1}).value, "FOTO.PNG");
  EXPECT_EQ(app_data::asset_store("FOTO.PNG", std::vector<std::uint8_t>{7, 8}).value, "FOTO.PNG");
  EXPECT_EQ(read(data_dir() / "assets" / "FOTO.PNG"), "\x07\x08");

  EXPECT_EQ(app_data::asset_store("vazio.wav", {}).error,
            "arquivo \"vazio.wav\" vazio; esperado o conteúdo do arquivo importado");

  // kMaxAssetBytes is 16777216 here: a file of exactly that size is stored, and one more byte is
  // refused before anything is written.
  std::vector<std::uint8_t> big(app_data::kMaxAssetBytes, 0x5A);
  const auto at_limit = app_data::asset_store("limite.ogg", big);
  ASSERT_TRUE(at_limit.ok) << at_limit.error;
  EXPECT_EQ(fs::file_size(data_dir() / "assets" / "limite.ogg"), 16777216u);
  big.push_back(0);
  EXPECT_EQ(app_data::asset_store("grande.ogg", big).error,
            "arquivo \"grande.ogg\" com 16777217 bytes; máximo 16777216");
  EXPECT_FALSE(fs::exists(data_dir() / "assets" / "grande.ogg"));

  // A folder in place of the file makes the write fail with EISDIR.
  fs::create_directory(data_dir() / "assets" / "pasta.png");
  EXPECT_EQ(app_data::asset_store("pasta.png", std::vector<std::uint8_t>{1}).error,
            "falha ao gravar " + (data_dir() / "assets" / "pasta.png").string() + ": Is a directory");
}

TEST_F(AppData, AssetRootAndRemove) {
  const auto root = app_data::asset_root();
  EXPECT_EQ(root.value, (data_dir() / "assets").string());
  EXPECT_TRUE(fs::is_directory(data_dir() / "assets"));
  // Removing a name that was never stored still succeeds.
  EXPECT_TRUE(app_data::asset_remove("nunca.mp3").ok);
  ASSERT_TRUE(app_data::asset_store("som.MP3", std::vector<std::uint8_t>{1}).ok);
  EXPECT_TRUE(app_data::asset_remove(" som.MP3 ").ok);
  EXPECT_FALSE(fs::exists(data_dir() / "assets" / "som.MP3"));
}

TEST_F(AppData, ExportSaveWritesTheTextUpToTheLimit) {
  // kMaxExportBytes is 4194304: exactly that many bytes pass, and 4194305 are refused.
  const std::string at_limit(app_data::kMaxExportBytes, 'x');
  const auto saved = app_data::export_save("registro.TXT", at_limit);
  EXPECT_EQ(saved.value, (data_dir() / "exports" / "registro.TXT").string());
  EXPECT_EQ(fs::file_size(data_dir() / "exports" / "registro.TXT"), 4194304u);
  EXPECT_EQ(app_data::export_save("grande.json", at_limit + "y").error,
            "conteúdo com 4194305 bytes; máximo 4194304");
  EXPECT_EQ(app_data::export_save("vazio.txt", " \n ").error, "conteúdo vazio; esperado o texto do registro");
  // Surrounding spaces only decide whether the text counts as empty; a non-empty text is written
  // with its spaces.
  EXPECT_TRUE(app_data::export_save("r.json", "  texto  ").ok);
  EXPECT_EQ(read(data_dir() / "exports" / "r.json"), "  texto  ");
}

// A full disk: a small tmpfs mounted for the test (as root), else a file-size limit on this process, which
// fails writes the same way.
class FullDisk {
 public:
  explicit FullDisk(const fs::path& where) : where_(where) {
    fs::create_directories(where);
    // Mounting needs privileges; without them, mounted_ stays false and fill falls back to the
    // file-size limit.
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=256k") == 0;
    if (!mounted_) std::cerr << "no tmpfs could be mounted: a file-size limit stands in for the full disk\n";
  }
  ~FullDisk() {
    restore();
    // MNT_DETACH lets the unmount succeed even while something under the mount is still open.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  // From here on writes fail; what was written before stays.
  void fill() {
    if (mounted_) {
      std::ofstream filler(where_ / "enchimento", std::ios::binary);
      const std::string block(512, 'f');
      // Writes 512-byte blocks until the stream fails, which uses up the 256 KiB tmpfs.
      while (filler.write(block.data(), block.size())) {
      }
      return;
    }
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    // 1024 bytes leaves room for the small files saved before fill, but not for the 200000-byte
    // writes that follow.
    small.rlim_cur = 1024;
    limited_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  void restore() {
    if (limited_) ::setrlimit(RLIMIT_FSIZE, &old_);
    limited_ = false;
  }
  // These are the strerror texts of ENOSPC and EFBIG, which the expected errors end with.
  std::string reason() const { return mounted_ ? "No space left on device" : "File too large"; }
  const fs::path& where() const { return where_; }

 private:
  fs::path where_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit old_{};
};

// On a full disk every write fails with its reason and leaves the old file whole and nothing else behind.
TEST_F(AppData, WritesOnAFullDiskFailAndLeaveTheOldFilesWhole) {
  FullDisk disk(root_ / "disco");
  setenv("XDG_CONFIG_HOME", (disk.where() / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (disk.where() / "data").c_str(), 1);
  const fs::path config = disk.where() / "config" / kAppId;
  const fs::path data = disk.where() / "data" / kAppId;
  // The first saves happen before fill, so old files exist that the failed writes must leave
  // whole.
  ASSERT_TRUE(app_data::config_save("antigo", kNoAnnounce).ok);
  ASSERT_TRUE(app_data::asset_store("foto.png", std::vector<std::uint8_t>{1, 2, 3}).ok);
  ASSERT_TRUE(app_data::export_save("antigo.txt", "registro antigo").ok);

  disk.fill();
  // The snapshot is taken after fill, so it includes the filler file; any extra file later shows a
  // leftover.
  const auto before = files_below(disk.where());
  const std::string big(200000, 'n');
  const auto saved = app_data::config_save(big, kNoAnnounce);
  const auto stored = app_data::asset_store("foto.png", std::vector<std::uint8_t>(big.begin(), big.end()));
  const auto exported = app_data::export_save("registro.txt", big);
  // The limit is lifted before the checks, so nothing else this process writes is bound by 1024
  // bytes.
  disk.restore();

  // The temporary name carries something between "config.json." and ".tmp", so only its start and
  // its end are checked.
  EXPECT_EQ(saved.error.rfind("falha ao escrever " + config.string() + "/config.json.", 0), 0u) << saved.error;
  EXPECT_NE(saved.error.find(".tmp: " + disk.reason()), std::string::npos) << saved.error;
  EXPECT_EQ(stored.error, "falha ao gravar " + (data / "assets" / "foto.png").string() + ": " + disk.reason());
  EXPECT_EQ(exported.error, "falha ao gravar " + (data / "exports" / "registro.txt").string() + ": " + disk.reason());
  EXPECT_EQ(read(config / "config.json"), "antigo");
  EXPECT_EQ(read(data / "assets" / "foto.png"), "\x01\x02\x03");
  EXPECT_EQ(files_below(disk.where()), before) << "no partial or temporary file is left behind";
}

// A link planted where a file is written is replaced by the file; what it pointed to stays untouched.
TEST_F(AppData, WritesNeverFollowPlantedLinks) {
  const fs::path outside = root_ / "fora.txt";
  write(outside, "intocado");
  ASSERT_TRUE(app_data::asset_root().ok);
  ASSERT_TRUE(app_data::config_load().ok);
  fs::create_directories(data_dir() / "exports");
  const fs::path planted[] = {
      config_dir() / "config.json",
      config_dir() / "config.json.tmp",  // the temporary name older versions used
      data_dir() / "assets" / "foto.png",
      data_dir() / "exports" / "registro.txt",
  };
  for (const auto& link : planted) fs::create_symlink(outside, link);
  // A dangling link: the store must replace it, and must not create the file it points to.
  fs::create_symlink(root_ / "nenhum", data_dir() / "assets" / "pendente.png");  // dangling

  ASSERT_TRUE(app_data::config_save("novo", kNoAnnounce).ok);
  ASSERT_TRUE(app_data::asset_store("foto.png", std::vector<std::uint8_t>{7}).ok);
  ASSERT_TRUE(app_data::asset_store("pendente.png", std::vector<std::uint8_t>{8}).ok);
  const auto exported = app_data::export_save("registro.txt", "texto");
  ASSERT_TRUE(exported.ok) << exported.error;

  EXPECT_EQ(read(outside), "intocado");
  EXPECT_FALSE(fs::exists(root_ / "nenhum"));
  for (const fs::path& file : {config_dir() / "config.json", data_dir() / "assets" / "foto.png",
                               data_dir() / "assets" / "pendente.png"}) {
    EXPECT_FALSE(fs::is_symlink(file)) << file;
  }
  EXPECT_EQ(read(config_dir() / "config.json"), "novo");
  EXPECT_EQ(read(data_dir() / "assets" / "foto.png"), "\x07");
  EXPECT_EQ(read(exported.value.get<std::string>()), "texto");
}

// Exports never replace one another: a taken name gets the next free number.
TEST_F(AppData, ExportsOfTheSameNameAreAllKept) {
  const fs::path exports = data_dir() / "exports";
  // Repeats get -2, -3 and so on before the extension.
  const std::string names[] = {"registro-20250101-1200.txt", "registro-20250101-1200-2.txt",
                               "registro-20250101-1200-3.txt"};
  for (int i = 0; i < 3; ++i) {
    const auto saved = app_data::export_save("registro-20250101-1200.txt", "exportação " + std::to_string(i));
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.value, (exports / names[i]).string());
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read(exports / names[i]), "exportação " + std::to_string(i));
  EXPECT_EQ(app_data::export_save("sem-extensao.json", "{}").value, (exports / "sem-extensao.json").string());
  // The second export of the same name gets the first free number, 2.
  EXPECT_EQ(app_data::export_save("sem-extensao.json", "{}").value, (exports / "sem-extensao-2.json").string());
}

// Two running copies saving at once never mix their texts: each uses a temporary file of its own.
TEST_F(AppData, TwoCopiesSavingAtOnceNeverMixTheirTexts) {
  const std::string texts[] = {std::string(200000, 'a'), std::string(200000, 'b')};
  ASSERT_TRUE(app_data::config_save(texts[0], kNoAnnounce).ok);
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      // Each child saves its own 200000-byte text 150 times, racing the other child.
      for (int n = 0; n < 150; ++n) app_data::config_save(texts[i], kNoAnnounce);
      _exit(0);
    }
  }
  int mixed = 0, reads = 0;
  // The parent keeps reading while either child runs. waitpid with WNOHANG returns 0 for a running
  // child, so alive counts the children still running.
  for (int alive = 2; alive > 0;) {
    const std::string text = read(config_dir() / "config.json");
    ++reads;
    if (text != texts[0] && text != texts[1]) ++mixed;
    alive = 0;
    for (const pid_t child : children) alive += waitpid(child, nullptr, WNOHANG) == 0;
  }
  // Reaps the children that the loop saw exit.
  for (const pid_t child : children) waitpid(child, nullptr, 0);
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
  // Only config.json is left, so neither child left a temporary file behind.
  EXPECT_EQ(files_below(config_dir()), std::vector<fs::path>{config_dir() / "config.json"});
}

TEST(QuotedForm, EscapesQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"foto.png", "\"foto.png\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"linha\r\nnova\tfim", "\"linha\\r\\nnova\\tfim\""},
      {std::string("nul\0", 4), "\"nul\\0\""},
      {"esc\x1b", "\"esc\\u{1b}\""},
      {"ação ✓", "\"ação ✓\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_form(c.text), c.shown) << c.text;
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space("\u00a0\t ação \u3000\n"), "ação");
  EXPECT_EQ(trim_white_space(" \u200b "), "\u200b");  // zero width space is not white space
  EXPECT_EQ(trim_white_space("   "), "");
}

// A save killed at any moment leaves config.json holding one complete saved text (or nothing before the
// first).
TEST_F(AppData, KillDuringSaveNeverLeavesAHalfWrittenFile) {
  // The texts differ in length and content, so a file that is cut short or mixed matches neither.
  const std::string texts[] = {std::string(300000, 'a'), std::string(100000, 'b') + "\n"};
  // A fixed seed makes the kill delays the same on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves in a loop until the parent kills it, alternating between the two texts.
      for (unsigned i = 0;; ++i) app_data::config_save(texts[i % 2], kNoAnnounce);
    }
    // The kill lands after a random delay between 0 and 29999 microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const fs::path file = config_dir() / "config.json";
    // A kill before the first rename may leave no file yet, which is allowed.
    if (!fs::exists(file)) continue;
    const std::string text = read(file);
    EXPECT_TRUE(text == texts[0] || text == texts[1]) << "round " << round << ": " << text.size() << " bytes";
  }
  // Over 40 rounds, at least one save has to have finished.
  EXPECT_TRUE(fs::exists(config_dir() / "config.json"));
}

}  // namespace
