// Compact tables for remembering many names by a 32-bit hash (a tag) of
// each, in one array. Tags may collide, so a caller confirms what it finds
// against the name itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace vived {

// The 32-bit tag of a text.
inline std::uint32_t tagOf(std::string_view text) {
  const std::uint64_t hash = std::hash<std::string_view>{}(text);
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// (tag, value) pairs found by tag, eight bytes a pair.
class TagTable {
 public:
  // Values below this fit; the one above it marks an empty slot.
  static constexpr std::uint32_t kMaxValue = 0xFFFFFFFEu;

  void insert(std::uint32_t tag, std::uint32_t value) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    place(pack(tag, value));
    ++count_;
  }

  // Calls found(value) for each value stored with tag until it returns true;
  // true when one did.
  template <typename Found>
  bool find(std::uint32_t tag, Found&& found) const {
    if (slots_.empty()) return false;
    for (std::size_t i = home(tag);; i = next(i)) {
      const std::uint64_t slot = slots_[i];
      if (slot == kEmpty) return false;
      if (tagIn(slot) == tag && found(valueIn(slot))) return true;
    }
  }

  bool contains(std::uint32_t tag) const {
    return find(tag, [](std::uint32_t) { return true; });
  }

  // Removes the pair; false when it is not there.
  bool erase(std::uint32_t tag, std::uint32_t value) {
    if (slots_.empty()) return false;
    const std::uint64_t wanted = pack(tag, value);
    std::size_t hole = home(tag);
    while (slots_[hole] != wanted) {
      if (slots_[hole] == kEmpty) return false;
      hole = next(hole);
    }
    // Moves later pairs of the same run back, so that no look-up stops
    // early at the hole (linear probing without tombstones).
    for (std::size_t i = next(hole); slots_[i] != kEmpty; i = next(i)) {
      const std::size_t want = home(tagIn(slots_[i]));
      if (distance(want, i) >= distance(hole, i)) {
        slots_[hole] = slots_[i];
        hole = i;
      }
    }
    slots_[hole] = kEmpty;
    --count_;
    return true;
  }

  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
  }

  std::size_t size() const { return count_; }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  static std::uint64_t pack(std::uint32_t tag, std::uint32_t value) {
    return (std::uint64_t{tag} << 32) | value;
  }
  static std::uint32_t tagIn(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> 32); }
  static std::uint32_t valueIn(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }

  // Tags from a weak hash may share their low bits; mixing spreads them.
  std::size_t home(std::uint32_t tag) const {
    return static_cast<std::size_t>((std::uint64_t{tag} * 0x9E3779B97F4A7C15u) >> 32) &
           (slots_.size() - 1);
  }
  std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }
  std::size_t distance(std::size_t from, std::size_t to) const {
    return (to - from) & (slots_.size() - 1);
  }

  void place(std::uint64_t packed) {
    std::size_t i = home(tagIn(packed));
    while (slots_[i] != kEmpty) i = next(i);
    slots_[i] = packed;
  }

  void grow() {
    std::vector<std::uint64_t> old(slots_.empty() ? 16 : slots_.size() * 2, kEmpty);
    old.swap(slots_);
    for (const std::uint64_t slot : old) {
      if (slot != kEmpty) place(slot);
    }
  }

  std::vector<std::uint64_t> slots_;  // a power of two long, or empty
  std::size_t count_ = 0;
};

// Tags alone, four bytes each: for a caller that only asks whether a tag was
// stored and confirms a yes some other way.
class TagSet {
 public:
  void insert(std::uint32_t tag) {
    tag = storable(tag);
    if (contains(tag)) return;
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    place(tag);
    ++count_;
  }

  bool contains(std::uint32_t tag) const {
    if (slots_.empty()) return false;
    tag = storable(tag);
    for (std::size_t i = home(tag);; i = next(i)) {
      if (slots_[i] == tag) return true;
      if (slots_[i] == kEmpty) return false;
    }
  }

  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
  }

  std::size_t size() const { return count_; }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  // The one tag that marks an empty slot shares its neighbour's: a yes is
  // confirmed anyway.
  static std::uint32_t storable(std::uint32_t tag) { return tag == kEmpty ? tag - 1 : tag; }

  std::size_t home(std::uint32_t tag) const {
    return static_cast<std::size_t>((std::uint64_t{tag} * 0x9E3779B97F4A7C15u) >> 32) &
           (slots_.size() - 1);
  }
  std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }

  void place(std::uint32_t tag) {
    std::size_t i = home(tag);
    while (slots_[i] != kEmpty) i = next(i);
    slots_[i] = tag;
  }

  void grow() {
    std::vector<std::uint32_t> old(slots_.empty() ? 16 : slots_.size() * 2, kEmpty);
    old.swap(slots_);
    for (const std::uint32_t slot : old) {
      if (slot != kEmpty) place(slot);
    }
  }

  std::vector<std::uint32_t> slots_;  // a power of two long, or empty
  std::size_t count_ = 0;
};

}  // namespace vived
