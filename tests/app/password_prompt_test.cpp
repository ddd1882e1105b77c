// The terminal prompt over a pipe, with a stand-in for the echo switch that
// records whether the echo is back on every way out.
#include "app/terminal/password_prompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/terminal/browser.h"
#include "launcher/errors/errors.h"

namespace tessaron::app {
namespace {

// The prompt reads from the pipe's read end, and a test types by writing to the other end. The
// echo switch is a pair of lambdas that set and clear hidden, so its value after ask returns tells
// whether the echo came back.
class PromptTest : public ::testing::Test {
 protected:
  int fds[2] = {-1, -1};
  std::shared_ptr<StringWriter> out = std::make_shared<StringWriter>();
  // Atomic because the cancelling test polls it from a second thread while ask runs on the first.
  std::atomic<bool> hidden = false;
  bool hideWorks = true;
  std::unique_ptr<Prompt> prompt;
  Scope scope;

  void SetUp() override {
    ASSERT_EQ(::pipe(fds), 0);
    prompt = std::make_unique<Prompt>(fds[0], out, [this](int) -> Result<std::function<void()>> {
      // Failing here plays an input whose echo can't be switched off. The lambda reads hideWorks
      // at call time, so a test may clear it after SetUp.
      if (!hideWorks) return failure(Error::make("not a terminal"));
      hidden = true;
      return std::function<void()>([this] { hidden = false; });
    });
  }
  void TearDown() override {
    ::close(fds[0]);
    // endInput leaves -1 here, which keeps the same descriptor from being closed twice.
    if (fds[1] >= 0) ::close(fds[1]);
  }
  // Tests write before ask starts reading, so the text must fit in the pipe's buffer, or the write
  // would block with no reader running.
  void input(const std::string& s) { ASSERT_EQ(::write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void endInput() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

TEST_F(PromptTest, AsksForEmailThenPasswordWithTheEchoOffOnlyForThePassword) {
  // The carriage return goes with the line end, while spaces inside the password stay.
  input("ada@example.com\r\nhunter2 with spaces\n");
  auto c = prompt->ask(scope);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Email, "ada@example.com");
  EXPECT_EQ(c->Password, "hunter2 with spaces");
  EXPECT_FALSE(hidden);
  EXPECT_EQ(out->str(), "Email address: Password (it doesn't show as you type): \n");
}

TEST_F(PromptTest, ALongPasswordIsCutAndALastLineWithoutLineFeedCounts) {
  // No line feed follows the password, so closing the write end is what finishes it. The 2000
  // characters come back as 1025, without an error.
  input("ada@example.com\n" + std::string(2000, 'p'));
  endInput();
  auto c = prompt->ask(scope);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Password, std::string(1025, 'p'));
}

TEST_F(PromptTest, TheEndOfInputOrAnEmptyEmailIsNotSigningIn) {
  input("\n");
  EXPECT_TRUE(is(prompt->ask(scope).error(), ErrCancelled));
  input("ada@example.com\n");
  endInput();
  EXPECT_TRUE(is(prompt->ask(scope).error(), ErrCancelled));
  EXPECT_FALSE(hidden);
}

TEST_F(PromptTest, CancellingWhileThePasswordIsTypedTurnsTheEchoBackOn) {
  input("ada@example.com\nhalf");
  std::thread stopper([this] {
    while (!hidden) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    scope.cancel();
  });
  auto c = prompt->ask(scope);
  stopper.join();
  EXPECT_TRUE(is(c.error(), ErrCancelled));
  EXPECT_FALSE(hidden);
}

TEST_F(PromptTest, WithoutATerminalNothingIsAsked) {
  hideWorks = false;
  auto c = prompt->ask(scope);
  EXPECT_TRUE(is(c.error(), errNoTerminal));
  // The error carries two texts: words for the player, and a technical one that adds the switch's
  // own reason in brackets.
  EXPECT_EQ(launcher::WordsOr(c.error(), ""),
            "Sign in from a terminal or the launcher's window, where your password stays hidden as you type.");
  EXPECT_EQ(c.error().text(), "the standard input is not a terminal whose echo can be turned off (not a terminal)");
  // Even the email question is missing, so the refusal comes before anything is written.
  EXPECT_EQ(out->str(), "");
}

TEST(BrowserOpener, OnlyPlainWebAddressesAreHandedOn) {
  // Plain http passes for the loopback address but not for example.com. A leading dash could be
  // read as an option by the program that gets the address, and an escape character could drive a
  // terminal. The last address is 21 + 2048 = 2069 characters long.
  std::vector<std::pair<std::string, bool>> cases = {
      {"https://pay.tebex.io/checkout/abc?x=1", true},
      {"http://127.0.0.1:8080/page", true},
      {"http://example.com/page", false},
      {"--help", false},
      {"-https://x", false},
      {"https://pay.tebex.io/\x1b[2J", false},
      {"file:///etc/passwd", false},
      {"https://pay.tebex.io/" + std::string(2048, 'a'), false},
  };
  for (auto& [address, ok] : cases) EXPECT_EQ(bool(openableAddress(address)), ok) << address;
  auto printed = std::make_shared<StringWriter>();
  ASSERT_TRUE(printingOpener(printed)("https://pay.tebex.io/x"));
  EXPECT_EQ(printed->str(), "Open this address in your browser: https://pay.tebex.io/x\n");
}

}  // namespace
}  // namespace tessaron::app
