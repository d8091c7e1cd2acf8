#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace agent {

// Immutable text whose bytes are kept alive by what it shares: its own copy, or a block that
// holds the texts of many (the records of one collection, written one after another). Copies
// share the bytes; nothing is copied after the text is made.
class SharedText {
 public:
  SharedText() = default;
  // Implicit, as a std::string would take it: the text keeps a copy of its own.
  SharedText(std::string text) {  // NOLINT(google-explicit-constructor)
    auto owned = std::make_shared<const std::string>(std::move(text));
    view_ = *owned;
    owner_ = std::move(owned);
  }
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT
  // `text` lies in memory that `owner` keeps alive.
  SharedText(std::shared_ptr<const void> owner, std::string_view text)
      : owner_(std::move(owner)), view_(text) {}

  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }  // NOLINT(google-explicit-constructor)
  const char* data() const { return view_.data(); }
  size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  std::string str() const { return std::string(view_); }

  SharedText(const SharedText&) = default;
  SharedText& operator=(const SharedText&) = default;
  // A text moved from is empty, not a view of bytes it no longer keeps.
  SharedText(SharedText&& other) noexcept
      : owner_(std::move(other.owner_)), view_(std::exchange(other.view_, {})) {}
  SharedText& operator=(SharedText&& other) noexcept {
    owner_ = std::move(other.owner_);
    view_ = std::exchange(other.view_, {});
    return *this;
  }

  // Texts compare as their bytes do; one overload for each kind of text, so that none has to be
  // converted into another first.
  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view_ == b.view_; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view_ == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view_ == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view_ == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.view_;
  }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view view_;
};

}  // namespace agent
