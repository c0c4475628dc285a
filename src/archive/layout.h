// The VKT archive layout in numbers, for the reader, the test builder and the
// streaming writer alike.
//
//   header:  magic[4] ("VKT" + any byte), unknownWord u16, unknownValue1..3 u32,
//            descriptionLength i16, description[D], entryCount i32,
//            unknownByte u8                                 (25 + D bytes)
//   entry:   nameLength i16, name[N] (one leading byte, then the entry path),
//            dataSize i32, unknownValue u32, unknownWord u16, flags u32,
//            enabled i8                                     (17 + N bytes)
//   data:    one block of dataSize bytes per enabled entry, in table order.
//
// All integers are little-endian, with no padding. The fields named unknown
// are read and written as they stand; what they mean is not known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace vived::layout {

// The first three bytes; the fourth may be anything.
inline constexpr std::string_view kMagic = "VKT";
inline constexpr std::size_t kMagicBytes = 4;
// A header without its description, and an entry record without its name.
inline constexpr std::size_t kHeaderFixedBytes = 25;
inline constexpr std::size_t kEntryFixedBytes = 17;
// What the signed length, size and count fields can hold.
inline constexpr std::size_t kLongestStoredName = std::numeric_limits<std::int16_t>::max();
inline constexpr std::int64_t kLargestBlock = std::numeric_limits<std::int32_t>::max();
inline constexpr std::size_t kMostEntries = std::numeric_limits<std::int32_t>::max();

}  // namespace vived::layout
