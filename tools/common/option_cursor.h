// Walks a command line of options in both forms, "--name VALUE" and "--name=VALUE", for
// pelmorctl and for pelmor-sim run, pelmor-gadget and pelmor-redir alike. Only a word that
// begins with "--" carries a value after '=': a positional argument, or the value of a short
// option ("-o a=b.dat"), may hold one of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor::cli {

// Over a vector of std::string or std::string_view, which must outlive the cursor.
template <typename Text>
class OptionCursor {
 public:
  explicit OptionCursor(const std::vector<Text>& args) : args_(args) {}

  bool done() const { return next_ >= args_.size(); }
  // Moves to the next argument and answers its name: a "--" option's part before any '=', else
  // the whole argument.
  std::string_view take() {
    word_ = args_[next_++];
    const std::size_t equals = word_.starts_with("--") ? word_.find('=') : std::string_view::npos;
    hasInlineValue_ = equals != std::string_view::npos;
    name_ = hasInlineValue_ ? word_.substr(0, equals) : word_;
    inlineValue_ = hasInlineValue_ ? word_.substr(equals + 1) : std::string_view();
    return name_;
  }
  // The whole argument last taken.
  std::string_view word() const { return word_; }
  bool hasInlineValue() const { return hasInlineValue_; }
  // The option's value: after its '=', else the next argument (which is taken); none when the
  // command line ends first.
  std::optional<std::string_view> value() {
    if (hasInlineValue_) return inlineValue_;
    if (done()) return std::nullopt;
    return std::string_view(args_[next_++]);
  }
  // As value(), with `error` set to "NAME needs a value" when there is none.
  std::optional<std::string_view> value(std::string& error) {
    auto found = value();
    if (!found) error = std::string(name_) + " needs a value";
    return found;
  }
  // As value(error), an empty value refused too: "NAME must not be empty".
  std::optional<std::string_view> nonEmptyValue(std::string& error) {
    auto found = value(error);
    if (found && found->empty()) {
      error = std::string(name_) + " must not be empty";
      return std::nullopt;
    }
    return found;
  }

 private:
  const std::vector<Text>& args_;
  std::size_t next_ = 0;
  std::string_view word_;
  std::string_view name_;
  // A plain flag and view rather than an optional: g++ 12 at -O2 warns falsely on the latter.
  bool hasInlineValue_ = false;
  std::string_view inlineValue_;
};

}  // namespace pelmor::cli
