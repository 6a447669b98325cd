// Walks a command line of options in both forms, "--name VALUE" and "--name=VALUE", for
// pelmor-sim run, pelmor-gadget and pelmor-redir alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor::sim {

// Borrows the arguments, which must outlive it.
class OptionCursor {
 public:
  explicit OptionCursor(const std::vector<std::string_view>& args) : args_(args) {}

  bool done() const { return next_ >= args_.size(); }
  // Moves to the next argument and answers its name: the part before any '='.
  std::string_view take() {
    word_ = args_[next_++];
    const std::size_t equals = word_.find('=');
    hasInlineValue_ = equals != std::string_view::npos;
    name_ = hasInlineValue_ ? word_.substr(0, equals) : word_;
    inlineValue_ = hasInlineValue_ ? word_.substr(equals + 1) : std::string_view();
    return name_;
  }
  // The whole argument last taken.
  std::string_view word() const { return word_; }
  bool hasInlineValue() const { return hasInlineValue_; }
  // The option's value: after its '=', else the next argument (which is taken). Empty, with
  // `error` set, when there is none.
  std::optional<std::string_view> value(std::string& error) {
    if (hasInlineValue_) return inlineValue_;
    if (done()) {
      error = std::string(name_) + " needs a value";
      return std::nullopt;
    }
    return args_[next_++];
  }

 private:
  const std::vector<std::string_view>& args_;
  std::size_t next_ = 0;
  std::string_view word_;
  std::string_view name_;
  // A plain flag and view rather than an optional: g++ 12 at -O2 warns falsely on the latter.
  bool hasInlineValue_ = false;
  std::string_view inlineValue_;
};

}  // namespace pelmor::sim
