#include "support/command_harness.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include "main/dispatcher.h"
#include "platform/http/http_client.h"

namespace qn::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qn-commands-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

CommandHarness::CommandHarness(bool autoplay) {
  ::setenv("QUOR_NELITH_HOME", home().c_str(), 1);
  ::unsetenv("QUOR_RELEASE_FEED");
  ::unsetenv("SteamDeck");
  auto client = HttpClient::create(HttpClientSettings{"quor-nelith-launcher-test", 15});
  if (!client) std::abort();
  app_ = std::make_unique<App>(std::move(*client), autoplay);
}

CommandHarness::~CommandHarness() = default;

void CommandHarness::set_feed(const std::string& url) { ::setenv("QUOR_RELEASE_FEED", url.c_str(), 1); }

std::shared_future<CallOutcome> CommandHarness::start(const std::string& name, const std::string& args_json) {
  auto promise = std::make_shared<std::promise<CallOutcome>>();
  std::shared_future<CallOutcome> outcome = promise->get_future().share();
  auto answered = std::make_shared<std::atomic<int>>(0);
  CommandCall command{name, args_json, [promise, answered](Result<std::string> result) {
                        // Answering twice is a fault of the command; the test then sees it.
                        if (answered->fetch_add(1) == 0) {
                          promise->set_value(CallOutcome{true, std::move(result)});
                        } else {
                          ADD_FAILURE() << "a call was answered twice";
                        }
                      }};
  if (!handle_invoke(*app_, shell_, runtime_, command)) {
    EXPECT_EQ(answered->load(), 0) << "an unhandled call must stay unanswered";
    promise->set_value(CallOutcome{false, fail("")});
  }
  return outcome;
}

CallOutcome CommandHarness::wait(const std::shared_future<CallOutcome>& outcome) {
  if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within 30 s";
    return message("<no answer>");
  }
  return outcome.get();
}

void PrintTo(const CallOutcome& outcome, std::ostream* out) {
  if (!outcome.handled) {
    *out << "(not handled)";
  } else if (outcome.ok()) {
    *out << "answer " << *outcome.result;
  } else {
    *out << "message \"" << outcome.result.error() << '"';
  }
}

void install_test_game(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "game");
  std::filesystem::copy_file(QN_TEST_GAME_PATH, home / "game" / "quor-nelith",
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace qn::test
