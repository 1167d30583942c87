#pragma once
// Test-only input: lets the real-window tests press a gamepad inside the launcher process, where
// SDL's virtual controllers live (a machine without /dev/uinput has no other way in).
#include <memory>
#include <string>

namespace qn::pad {

/// The test-only variable naming the feed file.
inline constexpr const char* kTestPadFeedVariable = "QUOR_NELITH_TEST_PAD_FEED";

class TestPadFeed {
 public:
  /// Only when QUOR_NELITH_TEST_PAD_FEED names a file: attaches one virtual game controller
  /// (after SDL's game-controller subsystem has started) and follows the file. Else nullptr.
  static std::unique_ptr<TestPadFeed> open();
  ~TestPadFeed();
  TestPadFeed(const TestPadFeed&) = delete;
  TestPadFeed& operator=(const TestPadFeed&) = delete;

  /// Applies the lines appended to the file since the last call: "NAME" presses and releases a
  /// button, "press NAME" and "release NAME" hold and let go (NAME: a b x y start up down left
  /// right). Unknown lines are ignored.
  void poll();

 private:
  TestPadFeed(std::string path, int device_index);
  void set(const std::string& name, bool down);

  std::string path_;
  long offset_ = 0;
  std::string partial_;
  void* joystick_ = nullptr;  // SDL_Joystick*
  int device_index_ = -1;
};

}  // namespace qn::pad
