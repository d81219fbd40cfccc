// A value several owners share, freed with the last of them: the text that
// token streams point into, and a parsed item whose tree points into its
// own tokens (it never moves, so those pointers stay valid).
//
// The core's own in place of std::shared_ptr: <memory> costs every unit of
// the macro's build more to parse than the other standard headers the core
// uses together (docs/build.md), and none of what it adds (weak pointers,
// custom deleters, aliasing) is needed here. The count is atomic: the
// quote templates are built once and shared by every thread that expands,
// and their text is shared with what each expansion emits.
#ifndef FERROW_SYNTAX_SHARED_H
#define FERROW_SYNTAX_SHARED_H

#include <cstddef>
#include <type_traits>
#include <utility>

#if !defined(__GNUC__)
#include <atomic>
#endif

namespace ferrow {

namespace shared_detail {

// The count of owners, changed atomically. gcc and clang have the
// builtins that std::atomic is made of: with them a unit need not parse
// <atomic> (about 0.03 s each) for two operations.
#if defined(__GNUC__)
class Owners {
 public:
  void add() { __atomic_fetch_add(&n_, 1, __ATOMIC_RELAXED); }
  // True when the last owner went.
  bool drop() { return __atomic_sub_fetch(&n_, 1, __ATOMIC_ACQ_REL) == 0; }

 private:
  size_t n_ = 1;
};
#else
class Owners {
 public:
  void add() { n_.fetch_add(1, std::memory_order_relaxed); }
  bool drop() { return n_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

 private:
  std::atomic<size_t> n_{1};
};
#endif

// One block for Shared<X> and Shared<const X> alike, so that either can
// take over the other's.
template <typename Value>
struct Block {
  template <typename... Args>
  explicit Block(Args&&... args) : value(std::forward<Args>(args)...) {}
  Value value;
  Owners owners;
};
}  // namespace shared_detail

template <typename T>
class Shared {
  using Block = shared_detail::Block<std::remove_const_t<T>>;

 public:
  // Nothing shared yet.
  Shared() = default;

  // A new value made in place from `args`, with this one owner.
  template <typename... Args>
  static Shared make(Args&&... args) {
    Shared shared;
    shared.block_ = new Block(std::forward<Args>(args)...);
    return shared;
  }

  Shared(const Shared& other) : block_(other.block_) { retain(); }
  Shared(Shared&& other) noexcept : block_(other.block_) {
    other.block_ = nullptr;
  }
  // A Shared<const X> from a Shared<X>: the same value, read-only.
  template <typename U,
            typename = std::enable_if_t<std::is_same_v<const U, T> &&
                                        !std::is_same_v<U, T>>>
  Shared(const Shared<U>& other)  // NOLINT(google-explicit-constructor)
      : block_(other.block_) {
    retain();
  }
  template <typename U,
            typename = std::enable_if_t<std::is_same_v<const U, T> &&
                                        !std::is_same_v<U, T>>>
  Shared(Shared<U>&& other) noexcept  // NOLINT(google-explicit-constructor)
      : block_(other.block_) {
    other.block_ = nullptr;
  }

  Shared& operator=(Shared other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }

  ~Shared() {
    if (block_ != nullptr && block_->owners.drop()) delete block_;
  }

  T& operator*() const { return block_->value; }
  T* operator->() const { return &block_->value; }
  T* get() const { return block_ == nullptr ? nullptr : &block_->value; }
  explicit operator bool() const { return block_ != nullptr; }

  // The same value, not an equal one.
  friend bool operator==(const Shared& a, const Shared& b) {
    return a.block_ == b.block_;
  }

 private:
  template <typename>
  friend class Shared;

  void retain() const {
    if (block_ != nullptr) block_->owners.add();
  }

  Block* block_ = nullptr;
};

}  // namespace ferrow

#endif  // FERROW_SYNTAX_SHARED_H
