// The named errors of the launcher and the plain words a player sees for them.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/scope.h"
#include "common/words.h"

namespace tessaron::launcher {

using tessaron::Error;

namespace words {
inline constexpr std::string_view ReleaseChecks =
    N_("This download didn't pass the launcher's checks, so nothing was installed. Try again later, and if it keeps happening, contact "
       "support.");
inline constexpr std::string_view CatalogueChecks =
    N_("The list of games didn't pass the launcher's checks. Try again later, and if it keeps happening, contact support.");
inline constexpr std::string_view Offline = N_("Can't reach the server. Check your connection and try again.");
inline constexpr std::string_view ServerTrouble = N_("The server is having trouble right now. Try again in a few minutes.");
inline constexpr std::string_view ServerMissing =
    N_("The launcher couldn't get what it needs from the server. Try again later, and if it keeps happening, contact support.");
inline constexpr std::string_view Unreadable =
    N_("The launcher didn't understand the server's answer. Get the latest launcher from the download page.");
inline constexpr std::string_view SomethingWrong = N_("Something went wrong. Try again, and if it keeps happening, contact support.");
}  // namespace words

namespace detail {
Error refusal(std::string_view sentence, std::string_view playerWords);
Error plain(std::string_view text, std::string_view playerWords = {});
}  // namespace detail

// The base of every refusal of signed or downloaded content.
inline const Error ErrRefused = Error::make("refused");

// A value a server gave (a session token, a grant) that can't go into a
// request header as it is; it is never sent.
inline const Error ErrUnsafeHeader = detail::plain("a value from the server can't go into a request", words::Unreadable);

// Account and sign-in.
inline const Error ErrSignedOut =
    detail::plain("the Morvale account's sign-in has ended; sign in again", "Your sign-in has ended. Sign in again.");
inline const Error ErrNotSignedIn = detail::plain("no sign-in is kept on this computer", "Sign in to your Morvale account first.");
inline const Error ErrNoCredentials = detail::plain("no email or no password was given", "Enter your email address and your password.");
inline const Error ErrWrongPassword = detail::plain("the account service refused the email and password");
inline const Error ErrTooManyTries = detail::plain("the account service asks to wait before another sign-in");
inline const Error ErrSuspended = detail::plain("the account is suspended");
inline const Error ErrNoAccountService = detail::plain("this launcher was built without the Morvale account service's address");
inline const Error ErrOwned = detail::plain("this account already owns the game", "You already own this game.");

// Owned games and download grants.
inline const Error ErrSignInNeeded = detail::plain("this game is bought once: sign in to your Morvale account to install or update it",
                                                   "Sign in to your Morvale account to install or update this game.");
inline const Error ErrNotOwned = detail::plain("this Morvale account does not own the game: buy it first",
                                               "This Morvale account doesn't own the game yet. Buy it first.");
inline const Error ErrGrantRefused = detail::refusal("the account service refused the download", {});

// Subscription.
inline const Error ErrSubscribed = detail::plain("the account's subscription renews already",
                                                 "You're already subscribed, and it renews by itself. Manage it on your account page.");
inline const Error ErrPaidAhead =
    detail::plain("the account has paid time ahead (subscription_paid_ahead)",
                  "Your subscription is cancelled but still paid for. You can subscribe again once that time ends.");
inline const Error ErrTermsChanged =
    detail::plain("the hub refused the launcher's Terms version (terms_changed)",
                  "Our Terms of Service have changed since this launcher was made. Update the launcher, or subscribe on the website.");

// Catalogue.
inline const Error ErrNoCatalogue = detail::plain("this launcher was built without a catalogue");
inline const Error ErrCatalogueMissing =
    detail::plain("the server has no catalogue", "The list of games isn't on the server right now. Try again later.");
inline const Error ErrCatalogueMalformed =
    detail::refusal("the catalogue is not in the format this launcher reads", words::CatalogueChecks);
inline const Error ErrCatalogueSignature = detail::refusal("the catalogue's signature is not valid", words::CatalogueChecks);
inline const Error ErrCatalogueKey =
    detail::refusal("the catalogue is signed with a key this launcher does not trust", words::CatalogueChecks);
inline const Error ErrCatalogueTooNew = detail::refusal(
    "the catalogue is in a newer format than this launcher reads; get a new launcher from the page you downloaded this one from",
    "The list of games needs a newer launcher. Get one from the download page.");
inline const Error ErrCatalogueDowngrade = detail::refusal("the catalogue is older than one already seen", words::CatalogueChecks);
inline const Error ErrCatalogueReused =
    detail::refusal("the catalogue reuses the number of the one kept here but differs from it", words::CatalogueChecks);
inline const Error ErrUnknownGame = detail::refusal("the catalogue lists no game of that id", "This launcher doesn't know that game.");
inline const Error ErrGameKey =
    detail::refusal("the catalogue names a key for the game's releases that this launcher does not trust", words::CatalogueChecks);
inline const Error ErrArtMismatch = detail::refusal("a game's picture is not the one the catalogue names", words::CatalogueChecks);

// Releases, packages and transfers.
inline const Error ErrMalformed = detail::refusal("the release file is not in the format this launcher reads", words::ReleaseChecks);
inline const Error ErrBadSignature = detail::refusal("the release file's signature is not valid", words::ReleaseChecks);
inline const Error ErrUnknownKey =
    detail::refusal("the release file is signed with a key this launcher does not trust", words::ReleaseChecks);
inline const Error ErrFormatTooNew = detail::refusal(
    "this release is in a newer format than this launcher reads; get a new launcher from the page you downloaded this one from",
    "This release needs a newer launcher. Get one from the download page.");
inline const Error ErrChannel = detail::refusal("the release is for another channel", words::ReleaseChecks);
inline const Error ErrDowngrade = detail::refusal("the release is older than one already seen", words::ReleaseChecks);
inline const Error ErrSequenceReused =
    detail::refusal("the release reuses the number of the installed one but is a different package", words::ReleaseChecks);
inline const Error ErrLauncherTooOld =
    detail::refusal("this release needs a newer launcher; get one from the page you downloaded this one from",
                    "This release needs a newer launcher. Get one from the download page.");
inline const Error ErrNoPackage =
    detail::refusal("the release has no package for this platform", "There's no version of this game for your system yet.");
inline const Error ErrSizeMismatch =
    detail::refusal("the downloaded package's size is not the one the release names", words::ReleaseChecks);
inline const Error ErrHashMismatch =
    detail::refusal("the downloaded package's SHA-256 is not the one the release names", words::ReleaseChecks);
inline const Error ErrUnsafePackage = detail::refusal("the package holds something unsafe", words::ReleaseChecks);
inline const Error ErrInsecureURL = detail::refusal("an address that is not https", words::ReleaseChecks);
inline const Error ErrUnreachable = detail::plain("can't reach the update server");
inline const Error ErrNotInstalled = detail::plain("nothing is installed");
inline const Error ErrOnlyFailedOnOffer = detail::plain("the only release on offer failed to start on this computer");
// Not a refusal: the player can mend it. Its words name the game and the
// sizes, so each use gives them.
inline const Error ErrNoSpace = detail::plain("not enough free space on the disk");
inline const Error ErrHandedOver = detail::plain("the launcher handed over to another program");
// Uninstalling while the game runs, or while it is being installed, updated
// or repaired; the words name the game, so each use gives them.
inline const Error ErrGameRunning = detail::plain("the game is running");
inline const Error ErrGameBusy = detail::plain("the game is being installed, updated or repaired");
// A game's chosen place that isn't there (an unplugged disk), a folder for
// games that can't be used, and a move that can't be made; the words name
// the game and the folder, so each use gives them.
inline const Error ErrPlaceGone = detail::plain("the game's folder is on a disk that isn't connected");
inline const Error ErrBadGamesFolder = detail::plain("the folder for games can't be used");
inline const Error ErrMoveRefused = detail::plain("the game can't be moved there");
// A folder named as a copy of a game that can't be taken; the words say why.
inline const Error ErrAdoptRefused = detail::plain("the folder can't be taken as a copy of the game");
// A folder for games that another user of the computer can change, and one
// whose disk can't keep a game that starts (read-only, noexec, FAT).
inline const Error ErrUnsafePlace = detail::plain("the folder can be changed by another user");
inline const Error ErrPlaceUnfit = detail::plain("the folder's disk can't hold a game that starts");

// Signed download lists: named for the usage reports; nothing raises them.
inline const Error ErrDownloadsMalformed = detail::plain("the download list's envelope is malformed");
inline const Error ErrDownloadsKey = detail::plain("the download list is signed by a key that is not trusted");
inline const Error ErrDownloadsSignature = detail::plain("the download list's signature is not good");

// Private to the release engine.
inline const Error errMissingFiles = detail::plain("the program is missing");
inline const Error errNoPrevious = detail::plain("there is no earlier version");

using ErrorKind = std::string;

// The words to show a player for an error, or `fallback` when nothing fits.
Words WordsOr(const Error& err, std::string_view fallback);

// The message of an account-service error body when it is fit to show.
Words hubSaid(std::string_view body, std::string_view fallback);

// "refused", "offline", "cancelled" or "failed".
ErrorKind Classify(const Error& err);

}  // namespace tessaron::launcher
