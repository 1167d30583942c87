/*
 * Tests is_steam_deck_under against fake DMI files under a temporary root. It runs a table of
 * environment and file combinations, then read_trimmed's failure cases, then uses a FIFO to show
 * whether the product-name file is opened at all. Each test gets its own root, and $SteamDeck is
 * cleared before and after each test.
 */
#include "main/steam_deck.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>

namespace qn {
namespace {

namespace fs = std::filesystem;

class SteamDeckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep separate runs and tests from sharing a folder.
    root_ = fs::temp_directory_path() / ("qn-deck-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier run that did not reach TearDown left behind.
    fs::remove_all(root_);
    fs::create_directories(dmi());
    ::unsetenv("SteamDeck");
  }
  void TearDown() override {
    ::unsetenv("SteamDeck");
    fs::remove_all(root_);
  }
  fs::path dmi() const { return root_ / "sys/devices/virtual/dmi/id"; }
  void write(const std::string& name, const std::optional<std::string>& text) {
    // The file is removed first so that a missing text (nullopt) leaves no file, and a new text
    // replaces the old one.
    fs::remove(dmi() / name);
    if (!text) return;
    std::ofstream(dmi() / name, std::ios::binary) << *text;
  }
  fs::path root_;
};

// Only exactly "1" short-circuits; "true", " 1" and "1 " fall through to the files, and so does
// "0" with a Valve board.
TEST_F(SteamDeckTest, DecidesFromEnvironmentThenBoardFiles) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    bool deck;
  } cases[] = {
      {"1", std::nullopt, std::nullopt, true},
      {"1", "Dell", "XPS", true},
      {std::nullopt, std::nullopt, std::nullopt, false},
      {std::nullopt, "Valve\n", "Jupiter\n", true},
      {std::nullopt, "Valve", "Galileo", true},
      {std::nullopt, " \tValve\r\n", "\u00a0Jupiter\u2003\n", true},  // Unicode spaces are trimmed
      {std::nullopt, "valve\n", "Jupiter\n", false},
      {std::nullopt, "Valve Corporation\n", "Jupiter\n", false},
      {std::nullopt, "Valve\n", "Jupiter OLED\n", false},
      {std::nullopt, "Valve\n", "jupiter\n", false},
      {std::nullopt, "Valve\n", std::nullopt, false},
      {std::nullopt, std::nullopt, "Jupiter\n", false},
      {std::nullopt, std::string("Valve\xff\n"), "Jupiter\n", false},  // not UTF-8
      {"0", "Valve\n", "Jupiter\n", true},      // other values leave it to the files
      {"0", "Dell\n", "Jupiter\n", false},
      {"true", std::nullopt, std::nullopt, false},
      {" 1", std::nullopt, std::nullopt, false},
      {"1 ", std::nullopt, std::nullopt, false},
      {"", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    if (c.env) {
      ::setenv("SteamDeck", c.env->c_str(), 1);
    } else {
      ::unsetenv("SteamDeck");
    }
    write("board_vendor", c.vendor);
    write("product_name", c.product);
    // The streamed text names the failing case, since every case shares one EXPECT.
    EXPECT_EQ(is_steam_deck_under(root_), c.deck)
        << "env=" << c.env.value_or("<unset>") << " vendor=" << c.vendor.value_or("<missing>")
        << " product=" << c.product.value_or("<missing>");
  }
}

TEST_F(SteamDeckTest, ReadTrimmedGivesEmptyTextOnAnyFailure) {
  write("board_vendor", "  Valve \n");
  EXPECT_EQ(read_trimmed(dmi() / "board_vendor"), "Valve");
  EXPECT_EQ(read_trimmed(dmi() / "missing"), "");
  // A folder cannot be read as a file, so the answer is empty.
  EXPECT_EQ(read_trimmed(dmi()), "");  // a folder
  write("product_name", std::string("Jup\xc3(iter"));
  // This text is not valid UTF-8, so it is refused whole rather than trimmed.
  EXPECT_EQ(read_trimmed(dmi() / "product_name"), "");
  write("product_name", "\n\t \n");
  // Text made only of white space trims to nothing.
  EXPECT_EQ(read_trimmed(dmi() / "product_name"), "");
}

// The product-name file is a FIFO: reading it blocks until the test writes to it, which shows
// whether is_steam_deck opened it at all.
bool opens_product_name(const fs::path& root, const fs::path& fifo, bool* result) {
  // Runs on another thread because opening a FIFO for reading blocks until a writer appears; an
  // answer within 300 ms means the FIFO was never opened.
  auto verdict = std::async(std::launch::async, [&] { return is_steam_deck_under(root); });
  if (verdict.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready) {
    *result = verdict.get();
    return false;
  }
  // With O_NONBLOCK, opening for writing fails at once when there is no reader instead of hanging;
  // the 8 bytes are the length of "Jupiter\n".
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) {
    [[maybe_unused]] auto n = ::write(fd, "Jupiter\n", 8);
    ::close(fd);
  }
  *result = verdict.get();
  // True means the check was still blocked, so it had opened the product-name file.
  return true;
}

TEST_F(SteamDeckTest, ProductNameIsReadOnlyAfterTheVendorValve) {
  const fs::path fifo = dmi() / "product_name";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The flag starts as true, so the first check proves the answer was written as false.
  bool deck = true;
  write("board_vendor", "Not Valve\n");
  EXPECT_FALSE(opens_product_name(root_, fifo, &deck));
  EXPECT_FALSE(deck);
  write("board_vendor", "Valve\n");
  // With "Valve" the check blocks on the FIFO until "Jupiter\n" is written, then answers true.
  EXPECT_TRUE(opens_product_name(root_, fifo, &deck));
  EXPECT_TRUE(deck);
}

}  // namespace
}  // namespace qn
