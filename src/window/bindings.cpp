/*
 * Turns the page's named calls into calls on the Bridge. Each row of one table gives a name, the
 * argument lists it accepts, the words for a call that fits none, and a function to run.
 * Binding::call checks the raw arguments against those lists before it runs the function, so the
 * functions read their arguments by position with no checks of their own. Their results go back as
 * JSON text.
 */
#include "window/bindings.h"

#include <mutex>

#include "gui/trace.h"
#include "window/bridge.h"

namespace tessaron::window {

namespace {

using Args = const std::vector<Arg>&;
constexpr Want T = Want::Text, B = Want::Bool;

// std::get throws on the wrong kind and the index isn't checked, here and in `flag`, so both must
// agree with the row's forms.
const std::string& text(Args a, std::size_t i) { return std::get<std::string>(a[i]); }
bool flag(Args a, std::size_t i) { return std::get<bool>(a[i]); }

// Wraps a function that returns a plain answer so that it returns JSON text. A refusal is a
// successful result here, encoded like any other answer; a failed Result is left for wrong
// arguments.
template <class F>
std::function<Result<std::string>(Bridge&, Args)> answers(F f) {
  return [f](Bridge& b, Args a) -> Result<std::string> { return encode(f(b, a)); };
}

}  // namespace

// Wrong arguments fail the call, while a closed window gives an encoded refusal; the arguments are
// checked first. morvaleState is the one call still run after the close.
Result<std::string> Binding::call(Bridge& b, const std::vector<std::string>& raw) const {
  std::vector<Arg> args;
  if (!forms.empty()) {
    std::optional<std::vector<Arg>> read;
    // The first list that fits wins. For morvaleAct two texts fit {T, T}; three fail it on their
    // number and fit {T, T, T}; one text fits neither and gives badArgs.
    for (const auto& form : forms)
      if ((read = readArgs(raw, form))) break;
    if (!read) return failure(Error::make(std::string(badArgs)));
    args = std::move(*read);
  }
  // A page still calling after the window closed starts nothing.
  if (name != "morvaleState" && b.closed()) return encode(Answer::Refused(Words(kClosing).shown()));
  return run(b, args);
}

const std::vector<Binding>& bindingTable() {
  // Built once and not changed afterwards: Bridge::Attach binds callbacks that hold references to
  // these rows, so the table has to last as long as they do.
  static const std::vector<Binding> table = {
      {"morvaleState",
       {},
       "",
       [](Bridge& b, Args) -> Result<std::string> {
         std::string state = encode(b.State());
         // The window's start-up benchmark times the page's first answer.
         static std::once_flag first;
         // Runs once in the process, not once for each bridge, and after the state has been
         // encoded, so the time that took is included.
         std::call_once(first, [] { gui::trace("first state answered"); });
         return state;
       }},
      {"morvaleRefresh", {}, "", answers([](Bridge& b, Args) { return b.read(false); })},
      {"morvaleAct",
       {{T, T}, {T, T, T}},
       "morvaleAct takes a game, an action and, for an install, a move or a copy to take, a folder",
       answers([](Bridge& b, Args a) {
         // The number of arguments tells which form matched; reading a third one from a two-part
         // call would go past the end.
         if (a.size() == 3) return b.Act(text(a, 0), text(a, 1), text(a, 2));
         return b.Act(text(a, 0), text(a, 1));
       })},
      {"morvaleChooseFolder", {}, "", answers([](Bridge& b, Args) { return b.ChooseFolder(); })},
      {"morvaleChooseCopy", {{T}}, "morvaleChooseCopy takes a game", answers([](Bridge& b, Args a) { return b.ChooseCopy(text(a, 0)); })},
      {"morvaleCancel", {{T}}, "morvaleCancel takes a game", answers([](Bridge& b, Args a) { return b.Cancel(text(a, 0)); })},
      {"morvaleSignIn", {{T, T}}, "morvaleSignIn takes an email and a password", answers([](Bridge& b, Args a) {
         return b.SignIn(text(a, 0), text(a, 1));
       })},
      {"morvaleCancelSignIn", {}, "", answers([](Bridge& b, Args) { return b.CancelSignIn(); })},
      {"morvaleSignOut", {}, "", answers([](Bridge& b, Args) { return b.SignOut(); })},
      {"morvaleResendConfirmation", {}, "", answers([](Bridge& b, Args) { return b.ResendConfirmation(); })},
      {"morvaleSetFullerLog", {{B}}, "morvaleSetFullerLog takes true or false", answers([](Bridge& b, Args a) {
         return b.SetFullerLog(flag(a, 0));
       })},
      {"morvaleOpenLogs", {}, "", answers([](Bridge& b, Args) { return b.OpenLogs(); })},
      {"morvaleSetUsageData", {{B}}, "morvaleSetUsageData takes true or false", answers([](Bridge& b, Args a) {
         return b.SetUsageData(flag(a, 0));
       })},
      {"morvaleSetLanguage", {{T}}, "morvaleSetLanguage takes a language", answers([](Bridge& b, Args a) {
         return b.SetLanguage(text(a, 0));
       })},
      {"morvaleSetZoom", {{T}}, "morvaleSetZoom takes a size in percent", answers([](Bridge& b, Args a) { return b.SetZoom(text(a, 0)); })},
      {"morvaleSetKeepPlaytime", {{B}}, "morvaleSetKeepPlaytime takes true or false", answers([](Bridge& b, Args a) {
         return b.SetKeepPlaytime(flag(a, 0));
       })},
      {"morvaleSetDownloadLimit", {{T}}, "morvaleSetDownloadLimit takes a rate", answers([](Bridge& b, Args a) {
         return b.SetDownloadLimit(text(a, 0));
       })},
      {"morvaleQueueFront", {{T}}, "morvaleQueueFront takes a game", answers([](Bridge& b, Args a) { return b.QueueFront(text(a, 0)); })},
      {"morvaleSetQueueMax", {{T}}, "morvaleSetQueueMax takes 1, 2 or 3", answers([](Bridge& b, Args a) {
         // Only the JSON type is checked before this: a text such as "7" gets through to
         // SetQueueMax, which has to judge it.
         return b.SetQueueMax(text(a, 0));
       })},
      {"morvaleSetResume", {{B}}, "morvaleSetResume takes true or false", answers([](Bridge& b, Args a) {
         return b.SetResume(flag(a, 0));
       })},
      {"morvaleSetAutoUpdate", {{T, T, T}}, "morvaleSetAutoUpdate takes a choice and two times", answers([](Bridge& b, Args a) {
         return b.SetAutoUpdate(text(a, 0), text(a, 1), text(a, 2));
       })},
      {"morvaleSetGameAutoUpdate", {{T, B}}, "morvaleSetGameAutoUpdate takes a game and true or false", answers([](Bridge& b, Args a) {
         // The Bool comes second in {T, B}; flag(a, 0) would throw.
         return b.SetGameAutoUpdate(text(a, 0), flag(a, 1));
       })},
      {"morvaleSetPauseWhilePlaying", {{B}}, "morvaleSetPauseWhilePlaying takes true or false", answers([](Bridge& b, Args a) {
         return b.SetPauseWhilePlaying(flag(a, 0));
       })},
      {"morvaleSetNotifications", {{B}}, "morvaleSetNotifications takes true or false", answers([](Bridge& b, Args a) {
         return b.SetNotifications(flag(a, 0));
       })},
      {"morvaleSetStartWithComputer", {{B}}, "morvaleSetStartWithComputer takes true or false", answers([](Bridge& b, Args a) {
         return b.SetStartWithComputer(flag(a, 0));
       })},
      {"morvaleSubscribe",
       {{B}, {B, T, T}},
       "morvaleSubscribe takes true or false, and an email and a password when signed out",
       answers([](Bridge& b, Args a) {
         // Empty texts stand for the email and password when the call gave the choice alone.
         if (a.size() == 1) return b.SubscribeAs(flag(a, 0), "", "");
         return b.SubscribeAs(flag(a, 0), text(a, 1), text(a, 2));
       })},
      {"morvaleCancelCheckout", {}, "", answers([](Bridge& b, Args) { return b.CancelCheckout(); })},
      {"morvaleCheckoutInBrowser", {}, "", answers([](Bridge& b, Args) { return b.CheckoutInBrowser(); })},
      {"morvaleOpenPage", {{T}}, "morvaleOpenPage takes a page", answers([](Bridge& b, Args a) { return b.OpenPage(text(a, 0)); })},
  };
  return table;
}

}  // namespace tessaron::window
