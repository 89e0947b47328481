#pragma once

#include <type_traits>

// Gives an `enum class` whose cases are bits the set operators, `contains` (every bit of the member
// is set) and `rawValue`. Use it in the enum's own namespace, right after the enum, so the operators
// are found by argument-dependent lookup.
#define PLATFORM_BIT_FLAGS(E)                                                                                \
    constexpr E operator|(E a, E b) {                                                                        \
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) |                                    \
                              static_cast<std::underlying_type_t<E>>(b));                                    \
    }                                                                                                        \
    constexpr E operator&(E a, E b) {                                                                        \
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) &                                    \
                              static_cast<std::underlying_type_t<E>>(b));                                    \
    }                                                                                                        \
    constexpr E operator^(E a, E b) {                                                                        \
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) ^                                    \
                              static_cast<std::underlying_type_t<E>>(b));                                    \
    }                                                                                                        \
    constexpr E operator~(E a) {                                                                             \
        return static_cast<E>(                                                                               \
            static_cast<std::underlying_type_t<E>>(~static_cast<std::underlying_type_t<E>>(a)));             \
    }                                                                                                        \
    constexpr E& operator|=(E& a, E b) {                                                                     \
        return a = a | b;                                                                                    \
    }                                                                                                        \
    constexpr E& operator&=(E& a, E b) {                                                                     \
        return a = a & b;                                                                                    \
    }                                                                                                        \
    constexpr bool contains(E set, E member) {                                                               \
        return (set & member) == member;                                                                     \
    }                                                                                                        \
    constexpr std::underlying_type_t<E> rawValue(E set) {                                                    \
        return static_cast<std::underlying_type_t<E>>(set);                                                  \
    }
