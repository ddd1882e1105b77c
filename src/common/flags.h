// A command-line flag parser: one or two dashes, "-flag=value" or "-flag value",
// switches set off with "=false", and parsing that stops at the first word that
// is not a flag (or after a lone "--").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/text.h"
#include "common/writer.h"

namespace tessaron {

class FlagSet {
 public:
  enum class Outcome { Parsed, Help, Error };

  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void text(const std::string& name, std::string* target, std::string def, std::string usage);
  void boolean(const std::string& name, bool* target, bool def, std::string usage);
  void duration(const std::string& name, Duration* target, Duration def, std::string usage);
  // A rate in bytes per second written like "2M", "500K", "1.5M" or "0";
  // left empty when the flag is not given.
  void rate(const std::string& name, std::optional<std::int64_t>* target, std::string usage);
  // A flag that may be given several times; each value is appended.
  void list(const std::string& name, std::vector<std::string>* target, std::string usage);

  // Descriptions and the usage line are catalogue sentences (marked with N_
  // where they are written), translated when the help is shown.
  // The line printed before the flag list on a request for help or an error.
  void setUsageLine(std::string line) { usageLine_ = std::move(line); }

  // Parses `args`; on a request for help it prints the usage, on an error the
  // message and the usage, both to `err`. The words after the flags are rest().
  Outcome parse(const std::vector<std::string>& args, Writer& err);
  const std::vector<std::string>& rest() const { return rest_; }
  std::string usage() const;
  // The value `args` give the flag `name` (its last), read without parsing
  // them: so that the help and the refusals can be said in the language a
  // flag asks for, wherever among the flags it stands.
  std::optional<std::string> peek(const std::vector<std::string>& args, const std::string& name) const;

 private:
  struct Flag {
    std::string name, usage, kind, defText;
    std::variant<std::string*, bool*, Duration*, std::vector<std::string>*, std::optional<std::int64_t>*> target;
    bool zeroDefault;
  };
  const Flag* find(const std::string& name) const;
  Outcome fail(Writer& err, const Words& message);

  std::string name_, usageLine_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace tessaron
