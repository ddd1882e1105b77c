/*
 * Registers flags bound to the caller's variables, then fills those variables from the command
 * line. Registering writes the default at once, so parsing touches only the flags that are given,
 * and the variables must outlive the FlagSet's parsing. `parse` works left to right and stops at
 * the first refusal, with values already stored left in place. `peek` walks the same words without
 * storing anything.
 */
#include "common/flags.h"

#include <fmt/format.h>

namespace tessaron {

void FlagSet::text(const std::string& name, std::string* target, std::string def, std::string usage) {
  *target = def;
  // TRANSLATORS: the kind of value a flag takes, after its name in the help ("-root string").
  flags_.push_back({name, std::move(usage), N_("string"), quote(def), target, def.empty()});
}

void FlagSet::boolean(const std::string& name, bool* target, bool def, std::string usage) {
  *target = def;
  // A switch that is off by default counts as a zero default, so the help leaves its default out.
  flags_.push_back({name, std::move(usage), "", def ? "true" : "false", target, !def});
}

void FlagSet::duration(const std::string& name, Duration* target, Duration def, std::string usage) {
  *target = def;
  flags_.push_back({name, std::move(usage), N_("duration"), formatDuration(def), target, def.count() == 0});
}

void FlagSet::rate(const std::string& name, std::optional<std::int64_t>* target, std::string usage) {
  // Empty means the flag was not given, which stays distinct from a given 0.
  target->reset();
  flags_.push_back({name, std::move(usage), N_("rate"), "", target, true});
}

void FlagSet::list(const std::string& name, std::vector<std::string>* target, std::string usage) {
  // Cleared on registration, not in `parse`, so a second `parse` would append to the values of the
  // first.
  target->clear();
  flags_.push_back({name, std::move(usage), N_("value"), "", target, true});
}

const FlagSet::Flag* FlagSet::find(const std::string& name) const {
  for (const Flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

// The usage's words are the catalogue's source sentences, shown in the
// player's language (English when the outputs go to the log); the flags'
// names are what is typed and stay as they are.
std::string FlagSet::usage() const {
  // The flag set's name appears only when no usage line was set.
  std::string out = usageLine_.empty() ? say("Usage of {program}:", arg("program", name_)).terminal() : Words(usageLine_).terminal();
  out += '\n';
  for (const Flag& f : flags_) {
    std::string line = "  -" + f.name;
    if (!f.kind.empty()) line += " " + Words(f.kind).terminal();
    // A one-letter switch such as "  -v" is exactly 4 characters, so its description follows on
    // the same line after a tab. Anything longer puts it on the next line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    if (f.zeroDefault)
      line += Words(f.usage).terminal();
    else
      // TRANSLATORS: a flag's description and the value it has when not given.
      line += say("{description} (default {value})", arg("description", Words(f.usage)), arg("value", f.defText)).terminal();
    out += line + '\n';
  }
  return out;
}

std::optional<std::string> FlagSet::peek(const std::vector<std::string>& args, const std::string& wanted) const {
  std::optional<std::string> found;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // Ends at the same kinds of word as `parse`: a plain word, a single "-" or a lone "--".
    if (s.size() < 2 || s[0] != '-' || s == "--") break;
    std::string name = s.substr(s[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const Flag* f = find(name);
    // An unknown flag is passed over without an error. Its value, if a separate plain word, then
    // ends the search.
    if (!f) continue;
    // The value word of any known flag is consumed, so it isn't mistaken for a flag or for the end
    // of the flags. A bare switch takes no word and so yields no value.
    if (!value && !std::holds_alternative<bool*>(f->target) && i + 1 < args.size()) value = args[++i];
    // No early exit, so the last value wins, as it does in `parse`.
    if (name == wanted && value) found = value;
  }
  return found;
}

// Returns the Error outcome so that `parse` can report and leave in one statement.
FlagSet::Outcome FlagSet::fail(Writer& err, const Words& message) {
  err.say(message);
  err.write(usage());
  return Outcome::Error;
}

namespace {
// Only these exact spellings count; "yes" or "tRUE" gives nothing, which `parse` refuses.
std::optional<bool> parseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}
}  // namespace

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args, Writer& err) {
  std::size_t i = 0;
  rest_.clear();
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // a lone "--" ends the flags and is dropped
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    // Refuses words like "---x" and "-=x", which have no usable name.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(err, say("bad flag syntax: {word}", arg("word", s)));
    ++i;
    bool hasValue = false;
    std::string value;
    // Splits at the first "=", so "-root=a=b" gives the name "root" and the value "a=b".
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const Flag* f = find(name);
    if (!f) {
      // Checked only after the lookup fails, so a registered flag called "help" or "h" takes
      // precedence.
      if (name == "help" || name == "h") {
        err.write(usage());
        return Outcome::Help;
      }
      return fail(err, say("flag provided but not defined: -{flag}", arg("flag", name)));
    }
    if (auto* b = std::get_if<bool*>(&f->target)) {
      // A switch never takes the next word: in "-x false" x becomes true and "false" is the first
      // word of the rest. Only "-x=false" turns it off.
      if (!hasValue) {
        **b = true;
        continue;
      }
      auto v = parseBool(value);
      if (!v)
        return fail(err, say("invalid boolean value {value} for -{flag}: parse error", arg("value", quote(value)), arg("flag", name)));
      **b = *v;
      continue;
    }
    // The next word is taken whatever it looks like, so "-root -x" sets root to "-x". An empty
    // value after "=" counts as given.
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return fail(err, say("flag needs an argument: -{flag}", arg("flag", name)));
    if (auto* t = std::get_if<std::string*>(&f->target)) {
      **t = value;
    } else if (auto* l = std::get_if<std::vector<std::string>*>(&f->target)) {
      (*l)->push_back(value);
    } else if (auto* d = std::get_if<Duration*>(&f->target)) {
      auto v = parseDuration(value);
      if (!v) return fail(err, say("invalid value {value} for flag -{flag}: parse error", arg("value", quote(value)), arg("flag", name)));
      **d = *v;
    } else if (auto* r = std::get_if<std::optional<std::int64_t>*>(&f->target)) {
      auto v = parseByteRate(value);
      if (!v)
        return fail(err, say("invalid value {value} for flag -{flag}: a rate is bytes per second, like 2M, 500K or 1.5M (K and M "
                             "are 1024-based), at least 1K, or 0 for no limit",
                             arg("value", quote(value)), arg("flag", name)));
      **r = *v;
    }
  }
  // `i` stands at the first word not consumed, past a lone "--" if there was one. After help or an
  // error this isn't reached and the rest stays empty.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::Parsed;
}

}  // namespace tessaron
