// The command lines of tandex, ldsummary, ldconvert and ldcombine, read one way: long options
// (--seed 5, --seed=5) and short ones (-n 5, -n5), flags without a value, operands anywhere, and
// "--" before operands that start with '-'. An option given twice, a flag given a value, an
// unknown option or a missing value is a usage error. An option may have an environment variable
// that stands in for it when it is not given. Each program names its own options and writes its
// own messages about their values.
#pragma once

#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace common {

// Returns the value of an environment variable, or nullptr when it is unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// One option as it was given.
struct OptionValue {
    std::string name;  // as given ("-n", "--permutations"), or its environment variable
    std::string value; // empty for a flag
    bool from_environment = false;

    // "option -n" or "environment variable TANDEX_SEED": where a value came from, for messages.
    std::string source() const;
};

class OptionParser {
  public:
    class Option {
      public:
        // What the value is, for "option -o needs a directory"; "a value" by default.
        Option& value_name(std::string what);
        // The variable that stands in for the option when it is not given.
        Option& environment(std::string variable);
        // May be given more than once; each one is taken.
        Option& repeatable();
        // The message for an option given twice, instead of "option --x is given twice".
        Option& given_twice(std::string message);
        // An empty value (--loci "", --loci=) is refused like a missing one.
        Option& refuse_empty();
        // Ends the command line where it stands (--help, --version): nothing after it is read.
        Option& stops();

      private:
        friend class OptionParser;
        std::string long_name;
        char short_name = 0;
        bool takes_value = false;
        std::function<void(const OptionValue&)> action;
        std::string what = "a value";
        std::string variable;
        std::string twice;
        bool may_repeat = false;
        bool empty_refused = false;
        bool ends = false;
        bool given = false;
    };

    // `option_word` starts the parser's messages about an option: "option --seed needs a value".
    explicit OptionParser(std::string option_word = "option ");

    // `long_name` with its dashes ("--output"), or empty; `short_name` 'o', or 0 for none.
    Option& flag(std::string long_name, char short_name, std::function<void()> action);
    Option& value(std::string long_name, char short_name,
                  std::function<void(const OptionValue&)> action);

    // A '-' followed by a digit starts an operand ("-3", a number that the program refuses with
    // its own message), not an option.
    void take_negative_numbers_as_operands() { negative_numbers_ = true; }

    // Takes the options of `args` (without the program's name) in order, calling their actions,
    // and returns the operands in order. A wrong command line throws common::UsageError; so may
    // an action.
    std::vector<std::string> parse(std::span<const std::string> args);
    // True when parse() ended at an option that stops it.
    bool stopped() const { return stopped_; }

    // Calls the action of every option with a variable that was not given, for a variable that
    // is set. The command line wins: call this after parse().
    void read_environment(const EnvironmentLookup& env);

  private:
    Option& add(std::string long_name, char short_name, bool takes_value,
                std::function<void(const OptionValue&)> action);
    bool is_option(const std::string& arg) const;
    // The option at args[i], with its value (args[i + 1] where it is the next argument, which
    // advances i).
    void take_option(std::span<const std::string> args, std::size_t& i);
    Option* find_long(std::string_view name);
    Option* find_short(char name);
    [[noreturn]] void refuse(const std::string& what) const;

    std::string option_word_;
    std::deque<Option> options_; // a deque, so that the references handed out stay valid
    bool negative_numbers_ = false;
    bool stopped_ = false;
};

} // namespace common
