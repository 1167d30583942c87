// Archives made by an attacker, through the real unpack, in both formats where they apply and on
// every kernel shape: with and without openat2 (then the component walk keeps paths inside
// "game.new"), with and without Landlock (then only the writer's own checks hold). Whatever the
// archive does, nothing beside the data directory is created or changed.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "install/paths.h"
#include "install/unpack_build.h"
#include "forked_child.h"
#include "install_fixture.h"
#include "kernel_shape.h"
#include "tar_builder.h"
#include "zip_builder.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// Everything below `root` with content, mode, times and inode: any change shows.
std::string fingerprint(const fs::path& root) {
  // Each line holds the entry's path and read_tree description, then, from lstat, its inode,
  // modification time and status-change time. lstat describes a link itself, not its target, and
  // the change time moves on a chmod, a chown or a new hard link, so these show even when contents
  // stay the same.
  std::ostringstream out;
  for (const auto& [path, what] : read_tree(root)) {
    struct stat st{};
    ::lstat((root / path).c_str(), &st);
    out << path << " " << what << " " << st.st_ino << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec
        << " " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec << "\n";
  }
  return out.str();
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

// `depth` nested folder names of `length` characters each.
std::vector<std::string> nested(int depth, std::size_t length) {
  std::vector<std::string> paths;
  std::string path;
  for (int i = 0; i < depth; ++i) {
    // Each name is "d<i>-" padded with n to exactly `length` characters, so `length` must be at
    // least that prefix's size. For example, d0- with length 200 gives d0- followed by 197 n.
    std::string name = "d" + std::to_string(i) + "-";
    name += repeated('n', length - name.size());
    path += (path.empty() ? "" : "/") + name;
    // Every prefix is kept, so paths[k] is the folder k + 1 deep and back() is the deepest. At 21
    // names of 200 characters that is 21 × 200 + 20 slashes = 4,220 bytes, past 4,096, while 20
    // levels give 4,019.
    paths.push_back(path);
  }
  return paths;
}

// The item stored under another name of the same length: libzip refuses two entries of one name.
ZipItem renamed(ZipItem item, std::string name) {
  // Used below to build a link under "lg" but store it as "lf", the same name as the file that
  // follows it.
  item.patched_name = std::move(name);
  return item;
}

// check() runs each form present on a fresh data directory and compares either the installed tree
// or the error text.
struct Hostile {
  std::string what;
  std::vector<TarItem> tar;  // empty: no tar form
  std::vector<ZipItem> zip;  // empty: no ZIP form
  std::string tar_message;   // empty: the unpack succeeds
  std::string zip_message;
  Tree game{};               // on success: the installed tree
  // `before` runs on the emptied data directory ahead of the unpack, so a case can leave behind
  // what an earlier run might have left.
  std::function<void(const fs::path& home)> before{};
};

// Every test runs once per kernel shape. The decoy made in SetUp sits beside the data directory,
// where an escaping entry would land.
class HostileArchive : public InstallTest, public ::testing::WithParamInterface<KernelShape> {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    // The decoy: what an escaping entry would hit.
    fs::create_directories(outside() / "dir");
    write_bytes(outside() / "victim", "decoy");
    write_bytes(outside() / "dir" / "file", "decoy file");
    ::chmod((outside() / "victim").c_str(), 0644);
  }
  // The unpack in a child that took the kernel shape, which its own confined child inherits.
  Status unpack_on_shape(const fs::path& archive) {
    // The shape is taken inside a forked child, so the test process keeps its own kernel features;
    // only a text outcome comes back.
    const std::string outcome = run_in_child([&]() -> std::string {
      if (std::string failed = take_kernel_shape(GetParam()); !failed.empty()) return "no shape: " + failed;
      const Status unpacked = unpack_build(archive);
      return unpacked ? "ok" : "failed: " + unpacked.error();
    });
    // "ok" means success, and "failed: " (8 characters) wraps the unpack's own error. Any other
    // text, such as a shape that could not be taken, is a test failure and still returns as an
    // error, so the case's comparison fails too.
    if (outcome == "ok") return {};
    if (outcome.starts_with("failed: ")) return fail(outcome.substr(8));
    ADD_FAILURE() << outcome;
    return fail(outcome);
  }

  void check(const Hostile& c) {
    // The expected messages name the staging folder by its resolved path, so the home path is
    // resolved first.
    const auto staging = fs::weakly_canonical(home()) / "game.new";
    // The decoy is fingerprinted once, before any form runs, and compared after each form.
    const std::string decoy = fingerprint(outside());
    // This folder holds home and outside. Afterwards it must contain only archives, home and
    // outside.
    const fs::path scratch = outside().parent_path();
    struct Form {
      const char* kind;
      bool present;
      std::function<void(const fs::path&)> write;
      std::string message;
    };
    // A fatal assertion in the ZIP writer marks the test failed but returns only from its lambda.
    const Form forms[] = {
        {"tar.gz", !c.tar.empty(), [&](const fs::path& p) { write_bytes(p, gzip_member(tar_bytes(c.tar))); },
         c.tar_message},
        {"zip", !c.zip.empty(), [&](const fs::path& p) { ASSERT_TRUE(write_zip(p, c.zip)); }, c.zip_message},
    };
    for (const Form& form : forms) {
      if (!form.present) continue;
      const std::string label = c.what + " (" + form.kind + ", " + std::string(kernel_shape_name(GetParam())) + ")";
      // Each form starts from an empty data directory, so nothing from the other form or an
      // earlier case carries over.
      fs::remove_all(home());
      fs::create_directories(home());
      if (c.before) c.before(home());
      const auto path = archive(std::string("hostile.") + form.kind);
      form.write(path);
      std::string message = form.message;
      // Messages write {game.new} for the staging path; only its first appearance is replaced.
      const std::string marker = "{game.new}";
      if (auto at = message.find(marker); at != std::string::npos) message.replace(at, marker.size(), staging.string());

      const Status outcome = unpack_on_shape(path);
      // An empty message expects success and the exact installed tree. Otherwise the error must
      // match, and neither game.new nor the installed folder may remain.
      if (message.empty()) {
        EXPECT_EQ(outcome, Status{}) << label;
        EXPECT_EQ(read_tree(game_dir()), c.game) << label;
      } else {
        EXPECT_EQ(outcome, fail(message)) << label;
        EXPECT_FALSE(fs::exists(home() / "game.new")) << label;
        EXPECT_FALSE(fs::exists(game_dir())) << label;
      }
      // Whatever the outcome, the decoy's fingerprint must be unchanged, and no new name may
      // appear beside archives, home and outside.
      EXPECT_EQ(fingerprint(outside()), decoy) << label;
      std::vector<std::string> beside;
      for (const auto& entry : fs::directory_iterator(scratch)) beside.push_back(entry.path().filename().string());
      std::sort(beside.begin(), beside.end());
      EXPECT_EQ(beside, (std::vector<std::string>{"archives", "home", "outside"})) << label;
    }
  }
};

TEST_P(HostileArchive, NothingLeavesGameNew) {
  const std::string out = outside().string();
  // ZIP modes carry the file type too: 0100755 is a regular file with mode 755, and 0104755 below
  // adds set-user-ID.
  const TarItem game = tar_file("quor-nelith", kGame, 0755);
  const ZipItem zip_game = unix_file("quor-nelith", kGame, 0100755);

  // The deep link: 21 folders of 200 characters, a link at the bottom, a set-user-ID file
  // through it. The path outgrows what the kernel resolves at the 21st folder.
  const auto deep = nested(21, 200);
  std::vector<TarItem> deep_tar{game};
  std::vector<ZipItem> deep_zip{zip_game};
  for (const auto& folder : deep) {
    deep_tar.push_back(tar_folder(folder, 0755));
    deep_zip.push_back(zip_folder(folder + "/"));
  }
  // Only the tar form holds the link; the ZIP form writes its set-user-ID file straight into the
  // deepest folder.
  deep_tar.push_back(tar_symlink(deep.back() + "/l", out));
  deep_tar.push_back(tar_file(deep.back() + "/l/victim", "pwned", 04755));
  deep_zip.push_back(unix_file(deep.back() + "/victim", "pwned", 0104755));

  // 41 components of 99 characters joined by 40 slashes make 4,099 bytes, past 4,096, while each
  // single name stays under 255.
  const std::string long_name = [] {
    std::string name;
    for (int i = 0; i < 41; ++i) name += (i ? "/" : "") + repeated('x', 99);
    return name;
  }();
  // One 300-byte name, over the 255-byte limit on a single component.
  const std::string huge_component = repeated('y', 300);

  // Links that stay inside, followed both ways: through a link to a folder, and back up from
  // inside that folder through "..".
  const std::vector<TarItem> inside_links{game,
                                          tar_file("real/readme", "r"),
                                          tar_symlink("data", "real"),
                                          tar_file("data/level.pak", "level"),
                                          tar_file("real/sub/keep", "k"),
                                          tar_symlink("real/sub/up", "../../real"),
                                          tar_file("real/sub/up/top.pak", "top")};
  // Writes through links land in their targets: data/level.pak becomes real/level.pak and
  // real/sub/up/top.pak becomes real/top.pak, while both links stay as stored.
  const Tree inside_tree{{"quor-nelith", "file 755 " + kGame}, {"data", "link -> real"},
                         {"real", "dir 755"},                    {"real/readme", "file 644 r"},
                         {"real/level.pak", "file 644 level"},   {"real/sub", "dir 755"},
                         {"real/sub/keep", "file 644 k"},        {"real/sub/up", "link -> ../../real"},
                         {"real/top.pak", "file 644 top"}};
  // A chain of links, each to the next, the last to the folder "real".
  const auto chain = [&](int hops) {
    // c0 links to c1 and so on, and the last link points to real; a file is then written through
    // c0. With 30 hops it lands as real/through.
    std::vector<TarItem> items{game, tar_file("real/readme", "r")};
    for (int i = 0; i < hops; ++i) {
      items.push_back(tar_symlink("c" + std::to_string(i), i + 1 < hops ? "c" + std::to_string(i + 1) : "real"));
    }
    items.push_back(tar_file("c0/through", "t"));
    return items;
  };
  Tree chain_tree{{"quor-nelith", "file 755 " + kGame}, {"real", "dir 755"}, {"real/readme", "file 644 r"},
                  {"real/through", "file 644 t"}};
  // The expected tree for 30 hops keeps every link as stored, with c29 pointing at real.
  for (int i = 0; i < 30; ++i) {
    chain_tree["c" + std::to_string(i)] = "link -> " + (i + 1 < 30 ? "c" + std::to_string(i + 1) : std::string("real"));
  }
  // A folder 60 levels down, reached again through a link that climbs back from beside it.
  std::string down;
  // down is 60 folders named d, and up climbs 59 levels.
  for (int i = 0; i < 60; ++i) down += "d/";
  std::string up;
  for (int i = 0; i < 59; ++i) up += "../";
  // From the 60th folder, up plus one more ".." reaches game.new again, so top points at real and
  // far lands in real.
  const std::vector<TarItem> deep_back{game, tar_file(down + "bottom", "b"), tar_symlink(down + "top", up + "../real"),
                                       tar_file("real/readme", "r"), tar_file(down + "top/far", "far")};
  // Here up plus two more ".." climb one level above game.new before descending, and that link is
  // refused.
  const std::vector<TarItem> deep_out{game, tar_file(down + "bottom", "b"), tar_symlink(down + "top", up + "../.."),
                                      tar_file(down + "top/outside/victim", "pwned")};

  // Tar messages carry the Bad archive prefix and name the entry, while ZIP messages are the bare
  // OS text. Cases with an empty ZIP list run as tar only. Some outcomes differ by form: the link
  // two folders deep is refused as leaving in tar but fails on an existing name in ZIP. The
  // absolute hard link ends with no such file, even though the outside victim exists.
  const Hostile cases[] = {
      {"links that stay inside, written through", inside_links, {}, "", "", inside_tree},
      {"a chain of 30 links to a folder inside", chain(30), {}, "", "", chain_tree},
      {"a chain of 45 links", chain(45), {}, "Bad archive: trying to unpack outside of destination path: {game.new}", ""},
      {"two links pointing at each other",
       {game, tar_symlink("l1", "l2"), tar_symlink("l2", "l1"), tar_file("l1/x", "loop")},
       {},
       "Bad archive: trying to unpack outside of destination path: {game.new}",
       ""},
      {"a link inside a linked folder that climbs out",
       {game, tar_file("real/readme", "r"), tar_symlink("in", "real"), tar_symlink("real/esc", "../.."),
        tar_file("in/esc/outside/victim", "pwned")},
       {},
       "Bad archive: trying to unpack outside of destination path: {game.new}",
       ""},
      {"a link 60 folders down back to the top", deep_back, {}, "", "",
       [&] {
         // The expected tree for deep_back: 60 nested d folders with bottom in the last, the top
         // link kept as stored, and far written into real.
         Tree tree{{"quor-nelith", "file 755 " + kGame}, {"real", "dir 755"}, {"real/readme", "file 644 r"},
                   {"real/far", "file 644 far"}};
         std::string path;
         for (int i = 0; i < 60; ++i) {
           path += (i ? "/d" : "d");
           tree[path] = "dir 755";
         }
         tree[path + "/bottom"] = "file 644 b";
         tree[path + "/top"] = "link -> " + up + "../real";
         return tree;
       }()},
      {"a link 60 folders down that climbs out", deep_out, {},
       "Bad archive: trying to unpack outside of destination path: {game.new}", ""},
      {"a link 21 folders deep, then a file through it", deep_tar, deep_zip,
       "Bad archive: failed to unpack `" + deep.back() + "`: File name too long (os error 36)",
       "File name too long (os error 36)"},
      {"a link 2 folders deep, then a file through it",
       {game, tar_folder("a"), tar_folder("a/b"), tar_symlink("a/b/l", out), tar_file("a/b/l/victim", "pwned", 04755)},
       {zip_game, zip_symlink("a/b/l", out), unix_file("a/b/l/victim", "pwned", 0104755)},
       "Bad archive: trying to unpack outside of destination path: {game.new}",
       "File exists (os error 17)"},
      {"a link to a link that leaves the tree",
       {game, tar_symlink("l1", "l2"), tar_symlink("l2", "../../outside"), tar_file("l1/victim", "pwned")},
       {},
       "Bad archive: trying to unpack outside of destination path: {game.new}",
       ""},
      {"a hard link to an outside file through a link",
       {game, tar_symlink("l", out), tar_hardlink("h", "l/victim"), tar_file("h", "pwned")},
       {},
       "Bad archive: trying to unpack outside of destination path: {game.new}",
       ""},
      {"a hard link named by an absolute path stays inside",
       {game, tar_hardlink("h", out + "/victim")},
       {},
       "Bad archive: failed to unpack `h`: No such file or directory (os error 2)",
       ""},
      {"an absolute link, then a write through it",
       {game, tar_symlink("abs", out), tar_file("abs/victim", "pwned")},
       {},
       "Bad archive: trying to unpack outside of destination path: {game.new}",
       ""},
      {"a file over a link to an outside file replaces the link",
       {game, tar_symlink("lf", out + "/victim"), tar_file("lf", "inside", 0600)},
       {zip_game, renamed(zip_symlink("lg", out + "/victim"), "lf"), unix_file("lf", "inside", 0100600)},
       "",
       "",
       {{"quor-nelith", "file 755 " + kGame}, {"lf", "file 600 inside"}}},
      {"a file replacing a folder",
       {game, tar_folder("d"), tar_file("d/inner", "i"), tar_file("d", "pwned")},
       {zip_game, zip_folder("d/"), unix_file("d/inner", "i", 0100644), unix_file("d", "pwned", 0100644)},
       "Bad archive: failed to unpack `d`: Is a directory (os error 21)",
       "Is a directory (os error 21)"},
      {"a folder replacing a link",
       {game, tar_symlink("d", out), tar_folder("d", 0700)},
       {zip_game, zip_symlink("d", out), zip_folder("d/", 0700)},
       "Bad archive: failed to unpack `d`: File exists (os error 17)",
       "File exists (os error 17)"},
      {"a link left in game.new by an earlier run",
       {game, tar_file("data/file", "new")},
       {zip_game, unix_file("data/file", "new", 0100644)},
       "",
       "",
       {{"quor-nelith", "file 755 " + kGame}, {"data", "dir 755"}, {"data/file", "file 644 new"}},
       [out](const fs::path& home) {
         // Leftovers of an earlier run: game.new exists, with data linking to outside and the
         // game's name linking to the outside victim. The unpack must replace both with a real
         // folder and a real file of its own.
         fs::create_directories(home / "game.new");
         fs::create_symlink(out, home / "game.new" / "data");
         fs::create_symlink(out + "/victim", home / "game.new" / "quor-nelith");
       }},
      {"a path of more than 4,096 bytes",
       {game, tar_file(long_name, "long")},
       {zip_game, unix_file(long_name, "long", 0100644)},
       "Bad archive: failed to unpack `" + long_name + "`: File name too long (os error 36)",
       "File name too long (os error 36)"},
      {"a name of more than 255 bytes",
       {game, tar_file(huge_component, "long")},
       {zip_game, unix_file(huge_component, "long", 0100644)},
       "Bad archive: failed to unpack `" + huge_component + "`: File name too long (os error 36)",
       "File name too long (os error 36)"},
  };
  // Every case runs under this instance's single kernel shape, and check() covers both forms.
  for (const auto& c : cases) check(c);
}

// One instance per entry of kKernelShapes, each named by kernel_shape_test_name.
INSTANTIATE_TEST_SUITE_P(Kernels, HostileArchive, ::testing::ValuesIn(kKernelShapes),
                         [](const auto& info) { return kernel_shape_test_name(info.param); });

}  // namespace
}  // namespace qn::test
