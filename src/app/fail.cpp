/*
 * Turns a command's final error into words for the player and a details line for support; a game
 * that isn't installed gets its sentence alone and returns 1, while a refusal exits with 3.
 */
#include "app/fail.h"

#include <fmt/format.h>

#include "launcher/errors/errors.h"

namespace tessaron::app {

using namespace tessaron::launcher;

int fail(Writer& w, const std::string& name, const Error& err) {
  if (is(err, ErrNotInstalled)) {
    w.say(sayf("{} isn't installed yet, and the update server couldn't be reached to install it.", name));
    return 1;
  }
  if (is(err, ErrNotOwned)) {
    w.say(sayf("Couldn't finish: this Morvale account doesn't own {}. Buy it first with the buy command, then install it.", name));
  } else {
    w.say(WordsOr(err, words::SomethingWrong));
  }
  w.say(sayf("Details: {}", err.text()));
  return is(err, ErrRefused) ? 3 : 1;
}

}  // namespace tessaron::app
