/*
 * Binds named flags to variables owned by the caller, prints their usage and parses a command line
 * into them. Each definition writes the default at once and keeps the pointer, so the variable
 * must still exist when parse runs. parse goes through the words from left to right, writes each
 * value straight into its target and leaves the words after the flags in rest_. A failure prints
 * its message and the usage; targets set before it keep their new values.
 */
#include "common/flags.h"

#include <fmt/format.h>

namespace tessaron {

void FlagSet::text(const std::string& name, std::string* target, std::string def, std::string usage) {
  *target = def;
  // The last field marks a zero default, which usage leaves out.
  flags_.push_back({name, std::move(usage), "string", quote(def), target, def.empty()});
}

void FlagSet::boolean(const std::string& name, bool* target, bool def, std::string usage) {
  *target = def;
  flags_.push_back({name, std::move(usage), "", def ? "true" : "false", target, !def});
}

void FlagSet::duration(const std::string& name, Duration* target, Duration def, std::string usage) {
  *target = def;
  flags_.push_back({name, std::move(usage), "duration", formatDuration(def), target, def.count() == 0});
}

void FlagSet::rate(const std::string& name, std::optional<std::int64_t>* target, std::string usage) {
  target->reset();
  flags_.push_back({name, std::move(usage), "rate", "", target, true});
}

void FlagSet::list(const std::string& name, std::vector<std::string>* target, std::string usage) {
  target->clear();
  flags_.push_back({name, std::move(usage), "value", "", target, true});
}

const FlagSet::Flag* FlagSet::find(const std::string& name) const {
  for (const Flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

std::string FlagSet::usage() const {
  std::string out = usageLine_.empty() ? fmt::format("Usage of {}:", name_) : usageLine_;
  out += '\n';
  for (const Flag& f : flags_) {
    std::string line = "  -" + f.name;
    if (!f.kind.empty()) line += " " + f.kind;
    // A one-letter flag with no kind, such as "  -v", is 4 characters and keeps its description on
    // the same line; a longer one puts it on the next.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += f.usage;
    if (!f.zeroDefault) line += fmt::format(" (default {})", f.defText);
    out += line + '\n';
  }
  return out;
}

FlagSet::Outcome FlagSet::fail(Writer& err, const std::string& message) {
  err.line(message);
  err.write(usage());
  return Outcome::Error;
}

namespace {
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
    // A word without a leading dash, or a single "-", ends the flags and stays among the remaining
    // words.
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
    // Refuses forms such as "---x" and "-=x", which leave no usable name.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(err, "bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    // Splits at the first equals sign, so -o=a=b gives o the value a=b.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const Flag* f = find(name);
    if (!f) {
      // Checked only after find has failed, so a program can define its own help or h flag.
      if (name == "help" || name == "h") {
        err.write(usage());
        return Outcome::Help;
      }
      return fail(err, "flag provided but not defined: -" + name);
    }
    if (auto* b = std::get_if<bool*>(&f->target)) {
      // A boolean doesn't take the next word: "-v false" sets v to true and leaves "false" as the
      // first remaining word, while "-v=false" clears it.
      if (!hasValue) {
        **b = true;
        continue;
      }
      auto v = parseBool(value);
      if (!v) return fail(err, fmt::format("invalid boolean value {} for -{}: parse error", quote(value), name));
      **b = *v;
      continue;
    }
    // The next word is taken whatever it looks like, so "-o -v" gives o the value "-v".
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return fail(err, "flag needs an argument: -" + name);
    // A repeated flag replaces its earlier value, except a list, which gains one more entry.
    if (auto* t = std::get_if<std::string*>(&f->target)) {
      **t = value;
    } else if (auto* l = std::get_if<std::vector<std::string>*>(&f->target)) {
      (*l)->push_back(value);
    } else if (auto* d = std::get_if<Duration*>(&f->target)) {
      auto v = parseDuration(value);
      if (!v) return fail(err, fmt::format("invalid value {} for flag -{}: parse error", quote(value), name));
      **d = *v;
    } else if (auto* r = std::get_if<std::optional<std::int64_t>*>(&f->target)) {
      auto v = parseByteRate(value);
      if (!v)
        return fail(err, fmt::format("invalid value {} for flag -{}: a rate is bytes per second, like 2M, 500K or 1.5M (K and M are "
                                     "1024-based), at least 1K, or 0 for no limit",
                                     quote(value), name));
      **r = *v;
    }
  }
  // Here i is at the first word that isn't part of a flag, just past a lone "--", or at the end,
  // which leaves rest_ empty.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::Parsed;
}

}  // namespace tessaron
