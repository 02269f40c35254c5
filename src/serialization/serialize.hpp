#ifndef ORVANE_SERIALIZATION_SERIALIZE_HPP
#define ORVANE_SERIALIZATION_SERIALIZE_HPP

// Writing and reading values through the archives with << and >>.
//
// Layout: fixed-width numbers and enums as their bytes; std::string as a
// size_t count then its bytes; a vector of plain elements as the count then
// one block; a vector of other elements as the count then each element; a
// pair as first then second.
//
// Extension hooks:
// - A type with `void save(oarchive&) const` and `void load(iarchive&)` is
//   written and read through them.
// - Otherwise specialise orvane::archive_detail::serialize_hard_or_soft_fail
//   <oarchive, T> (static exec(oarchive&, const T&)) and
//   deserialize_hard_or_soft_fail<iarchive, T> (static exec(iarchive&, T&)),
//   visible before the first use.
// - A plain record written as its raw bytes: specialise
//   orvane::archive_as_pod<T> as std::true_type.

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <serialization/iarchive.hpp>
#include <serialization/oarchive.hpp>

namespace orvane {

template <typename T>
struct archive_as_pod : std::integral_constant<bool, std::is_arithmetic<T>::value || std::is_enum<T>::value> {};

namespace archive_detail {

template <typename OutArcType, typename T>
struct serialize_hard_or_soft_fail {
  static void exec(OutArcType& oarc, const T& t) { t.save(oarc); }
};

template <typename InArcType, typename T>
struct deserialize_hard_or_soft_fail {
  static void exec(InArcType& iarc, T& t) { t.load(iarc); }
};

// Elements of a stream-read vector are added in chunks of this many bytes
// at most, so a corrupt count fails on the short read before it allocates.
constexpr size_t stream_chunk_bytes = size_t(1) << 20;

}  // namespace archive_detail

template <typename T>
oarchive& operator<<(oarchive& oarc, const T& t) {
  if constexpr (archive_as_pod<T>::value) {
    oarc.direct_assign(t);
  } else {
    archive_detail::serialize_hard_or_soft_fail<oarchive, T>::exec(oarc, t);
  }
  return oarc;
}

template <typename T>
iarchive& operator>>(iarchive& iarc, T& t) {
  if constexpr (archive_as_pod<T>::value) {
    iarc.read_into(t);
  } else {
    archive_detail::deserialize_hard_or_soft_fail<iarchive, T>::exec(iarc, t);
  }
  return iarc;
}

inline oarchive& operator<<(oarchive& oarc, const std::string& s) {
  oarc.direct_assign(static_cast<size_t>(s.size()));
  oarc.write(s.data(), static_cast<std::streamsize>(s.size()));
  return oarc;
}

inline iarchive& operator>>(iarchive& iarc, std::string& s) {
  size_t n = 0;
  iarc.read_into(n);
  iarc.check_count(n, 1);
  s.clear();
  if (iarc.reads_buffer()) {
    s.resize(n);
    if (n) iarc.read(&s[0], n);
    return iarc;
  }
  while (s.size() < n) {
    const size_t step = std::min(n - s.size(), archive_detail::stream_chunk_bytes);
    const size_t at = s.size();
    s.resize(at + step);
    iarc.read(&s[at], step);
  }
  return iarc;
}

template <typename A, typename B>
oarchive& operator<<(oarchive& oarc, const std::pair<A, B>& p) {
  return oarc << p.first << p.second;
}

template <typename A, typename B>
iarchive& operator>>(iarchive& iarc, std::pair<A, B>& p) {
  return iarc >> p.first >> p.second;
}

template <typename T, typename Alloc>
oarchive& operator<<(oarchive& oarc, const std::vector<T, Alloc>& v) {
  oarc.direct_assign(static_cast<size_t>(v.size()));
  if constexpr (archive_as_pod<T>::value && !std::is_same<T, bool>::value) {
    oarc.write(reinterpret_cast<const char*>(v.data()),
               static_cast<std::streamsize>(v.size() * sizeof(T)));
  } else {
    for (const auto& e : v) oarc << static_cast<const T&>(e);
  }
  return oarc;
}

template <typename T, typename Alloc>
iarchive& operator>>(iarchive& iarc, std::vector<T, Alloc>& v) {
  size_t n = 0;
  iarc.read_into(n);
  v.clear();
  if constexpr (archive_as_pod<T>::value && !std::is_same<T, bool>::value) {
    iarc.check_count(n, sizeof(T));
    if (iarc.reads_buffer()) {
      v.resize(n);
      if (n) iarc.read(reinterpret_cast<char*>(v.data()), n * sizeof(T));
      return iarc;
    }
    const size_t per_chunk = std::max<size_t>(1, archive_detail::stream_chunk_bytes / sizeof(T));
    while (v.size() < n) {
      const size_t step = std::min(n - v.size(), per_chunk);
      const size_t at = v.size();
      v.resize(at + step);
      iarc.read(reinterpret_cast<char*>(v.data() + at), step * sizeof(T));
    }
  } else {
    // Every element takes at least one byte in any layout of this system.
    iarc.check_count(n, 1);
    v.reserve(std::min<size_t>(n, 4096));
    for (size_t i = 0; i < n; ++i) {
      v.emplace_back();
      if constexpr (std::is_same<T, bool>::value) {
        bool b = false;
        iarc >> b;
        v.back() = b;
      } else {
        iarc >> v.back();
      }
    }
  }
  return iarc;
}

}  // namespace orvane

#endif
