/*
 * Matches a command line against options registered beforehand. flag and value both end in add,
 * whose reference takes further settings by chained calls. parse walks the arguments and collects
 * operands, while take_option finds an option's entry, settles its value and runs its action. The
 * `given` marks it leaves tell read_environment which options to skip. Neither the marks nor
 * stopped_ are reset, so one parser serves one command line.
 */
#include "common/options.h"

#include "common/diagnostic.h"

#include <utility>

namespace common {

std::string OptionValue::source() const {
    return (from_environment ? "environment variable " : "option ") + name;
}

OptionParser::Option& OptionParser::Option::value_name(std::string text) {
    what = std::move(text);
    return *this;
}

OptionParser::Option& OptionParser::Option::environment(std::string name) {
    variable = std::move(name);
    return *this;
}

OptionParser::Option& OptionParser::Option::repeatable() {
    may_repeat = true;
    return *this;
}

OptionParser::Option& OptionParser::Option::given_twice(std::string message) {
    twice = std::move(message);
    return *this;
}

OptionParser::Option& OptionParser::Option::refuse_empty() {
    empty_refused = true;
    return *this;
}

OptionParser::Option& OptionParser::Option::stops() {
    ends = true;
    return *this;
}

OptionParser::OptionParser(std::string option_word) : option_word_(std::move(option_word)) {}

OptionParser::Option& OptionParser::add(std::string long_name, char short_name, bool takes_value,
                                        std::function<void(const OptionValue&)> action) {
    Option& o = options_.emplace_back();
    o.long_name = std::move(long_name);
    o.short_name = short_name;
    o.takes_value = takes_value;
    o.action = std::move(action);
    return o;
}

OptionParser::Option& OptionParser::flag(std::string long_name, char short_name,
                                         std::function<void()> action) {
    // The wrapper drops the OptionValue, so take_option can call the actions of flags and of
    // valued options alike.
    return add(std::move(long_name), short_name, false,
               [action = std::move(action)](const OptionValue&) { action(); });
}

OptionParser::Option& OptionParser::value(std::string long_name, char short_name,
                                          std::function<void(const OptionValue&)> action) {
    return add(std::move(long_name), short_name, true, std::move(action));
}

bool OptionParser::is_option(const std::string& arg) const {
    if (arg.size() < 2 || arg[0] != '-')
        return false; // "-" is an operand, as it names the standard input to many programs
    // Just the character after the dash counts: "-5" becomes an operand, even if a short option
    // '5' exists, while "-.5" is still taken as an option.
    return !(negative_numbers_ && arg[1] >= '0' && arg[1] <= '9');
}

OptionParser::Option* OptionParser::find_long(std::string_view name) {
    for (Option& o : options_)
        if (!o.long_name.empty() && o.long_name == name)
            return &o;
    return nullptr;
}

OptionParser::Option* OptionParser::find_short(char name) {
    for (Option& o : options_)
        if (o.short_name != 0 && o.short_name == name)
            return &o;
    return nullptr;
}

void OptionParser::refuse(const std::string& what) const {
    throw UsageError(option_word_ + what);
}

std::vector<std::string> OptionParser::parse(std::span<const std::string> args) {
    std::vector<std::string> operands;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size() && !stopped_; ++i) {
        // "--" passes is_option, so it must be caught before take_option. Once options_done is
        // set, a further "--" is an operand like the rest.
        if (options_done || !is_option(args[i]))
            operands.push_back(args[i]);
        else if (args[i] == "--")
            options_done = true;
        else
            take_option(args, i);
    }
    return operands;
}

void OptionParser::take_option(std::span<const std::string> args, std::size_t& i) {
    const std::string& arg = args[i];
    Option* o = nullptr;
    OptionValue given;
    bool has_value = false; // written into the argument: --name=VALUE, -xVALUE
    if (arg[1] == '-') {
        const std::size_t eq = arg.find('=');
        // The first '=' parts name and value, so "--x=a=b" gives "a=b". Without one, eq is npos
        // and the whole argument is the name.
        given.name = arg.substr(0, eq);
        o = find_long(given.name);
        if (eq != std::string::npos) {
            given.value = arg.substr(eq + 1);
            has_value = true;
        }
    } else {
        given.name = arg.substr(0, 2);
        o = find_short(arg[1]);
        if (o != nullptr && arg.size() > 2) {
            given.value = arg.substr(2);
            has_value = true;
        }
    }
    // "-hx" is no flag of ours, rather than -h given the value x.
    if (o == nullptr || (!o->takes_value && has_value && arg[1] != '-'))
        throw UsageError("unknown option '" + arg + "'");
    if (!o->takes_value && has_value)
        refuse(given.name + " takes no value");
    if (o->takes_value && !has_value) {
        if (i + 1 == args.size())
            refuse(arg + " needs " + o->what);
        // The next argument is the value whatever it looks like, even "--help" or "--". Advancing
        // i, which is parse's own index, keeps it from being read again.
        given.value = args[++i];
    }
    if (o->takes_value && o->empty_refused && given.value.empty())
        refuse(arg + " needs " + o->what);
    if (o->given && !o->may_repeat) {
        if (!o->twice.empty())
            throw UsageError(o->twice);
        refuse((o->long_name.empty() ? given.name : o->long_name) + " is given twice");
    }
    // The mark is set before the action runs, and stopped_ after it, so an action that throws
    // leaves the parser unstopped.
    o->given = true;
    o->action(given);
    stopped_ = o->ends;
}

void OptionParser::read_environment(const EnvironmentLookup& env) {
    for (Option& o : options_) {
        if (o.variable.empty() || o.given)
            continue;
        // The variable's name goes in as the option's name, for source() to report. A variable set
        // to empty text still calls the action, since the empty_refused test stands in
        // take_option.
        if (const char* text = env(o.variable.c_str()))
            o.action(OptionValue{o.variable, text, true});
    }
}

} // namespace common
