#include "zip_store.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pelmor::files {
namespace {

#if defined(__x86_64__)
// Folding by carry-less multiplication (the method of Intel's white paper "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ"), for the reflected polynomial
// 0x04C11DB7: four 128-bit lanes fold 64 bytes ahead, then one lane 16 bytes ahead. The
// lane left at the end has the CRC of the bytes it stands for; zlib finishes those 16 and the
// tail.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldedCrc(std::uint32_t crc,
                                                                 const unsigned char* p,
                                                                 std::size_t n) {
  const __m128i by64 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i by16 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
  const auto load = [](const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = fold(x0, by64, load(p));
    x1 = fold(x1, by64, load(p + 16));
    x2 = fold(x2, by64, load(p + 32));
    x3 = fold(x3, by64, load(p + 48));
  }
  x0 = fold(fold(fold(x0, by16, x1), by16, x2), by16, x3);
  for (; n >= 16; p += 16, n -= 16) x0 = fold(x0, by16, load(p));
  unsigned char lane[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x0);
  // The lane as a message on its own, from a register of 0 (zlib's ~0xFFFFFFFF).
  const auto folded = static_cast<std::uint32_t>(crc32_z(0xFFFFFFFFu, lane, sizeof lane));
  return static_cast<std::uint32_t>(crc32_z(folded, p, n));
}

// The same folding four lanes to a 512-bit register: sixteen lanes fold 256 bytes ahead, the
// four registers then fold into one 64 bytes ahead each, and its four lanes into one 16 bytes
// ahead each, as above. About three times the speed of the 128-bit loop where it runs.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1"))) inline __m512i fold512(__m512i x,
                                                                                   __m512i k,
                                                                                   __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1"))) std::uint32_t wideFoldedCrc(
    std::uint32_t crc, const unsigned char* p, std::size_t n) {
  const __m512i by256 =
      _mm512_set_epi64(0x1322d1430LL, 0x11542778aLL, 0x1322d1430LL, 0x11542778aLL, 0x1322d1430LL,
                       0x11542778aLL, 0x1322d1430LL, 0x11542778aLL);
  const __m512i by64 = _mm512_set_epi64(0x1c6e41596LL, 0x154442bd4LL, 0x1c6e41596LL, 0x154442bd4LL,
                                        0x1c6e41596LL, 0x154442bd4LL, 0x1c6e41596LL, 0x154442bd4LL);
  const __m128i by16 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
  __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~crc))));
  __m512i x1 = _mm512_loadu_si512(p + 64);
  __m512i x2 = _mm512_loadu_si512(p + 128);
  __m512i x3 = _mm512_loadu_si512(p + 192);
  p += 256;
  n -= 256;
  for (; n >= 256; p += 256, n -= 256) {
    x0 = fold512(x0, by256, _mm512_loadu_si512(p));
    x1 = fold512(x1, by256, _mm512_loadu_si512(p + 64));
    x2 = fold512(x2, by256, _mm512_loadu_si512(p + 128));
    x3 = fold512(x3, by256, _mm512_loadu_si512(p + 192));
  }
  x0 = fold512(fold512(fold512(x0, by64, x1), by64, x2), by64, x3);
  alignas(64) unsigned char lanes[64];
  _mm512_store_si512(lanes, x0);
  const auto lane = [&lanes](int i) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 16 * i));
  };
  __m128i x = fold(fold(fold(lane(0), by16, lane(1)), by16, lane(2)), by16, lane(3));
  for (; n >= 16; p += 16, n -= 16) {
    x = fold(x, by16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), x);
  const auto folded = static_cast<std::uint32_t>(crc32_z(0xFFFFFFFFu, lanes, 16));
  return static_cast<std::uint32_t>(crc32_z(folded, p, n));
}

bool canFold() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

bool canFoldWide() {
  static const bool has =
      canFold() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  return has;
}
#endif

void put16(std::string& out, std::uint64_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint64_t value) {
  put16(out, value & 0xFFFF);
  put16(out, (value >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, value & 0xFFFFFFFFu);
  put32(out, value >> 32);
}

constexpr std::uint64_t kMaxMember = 0xFFFFFFFEu;  // sizes always fit the 32-bit fields

}  // namespace

std::uint32_t crc32Of(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (size >= 256 && canFoldWide()) return wideFoldedCrc(crc, bytes, size);
  if (size >= 64 && canFold()) return foldedCrc(crc, bytes, size);
#endif
  return static_cast<std::uint32_t>(crc32_z(crc, bytes, size));
}

ZipStore::ZipStore(std::uint64_t zip64Above) : zip64Above_(zip64Above) {}

ZipStore::~ZipStore() {
  if (fd_ >= 0) ::close(fd_);
}

bool ZipStore::fail(std::string text) {
  if (error_.empty()) error_ = std::move(text);
  return false;
}

bool ZipStore::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return fail(std::strerror(errno));
  // Every member carries the archive's time of creation, in local time as ZIP tools show it.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr && local.tm_year >= 80) {
    dosTime_ = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                          (local.tm_sec / 2));
    dosDate_ = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                          local.tm_mday);
  } else {
    dosDate_ = (1 << 5) | 1;  // 1980-01-01
  }
  return true;
}

bool ZipStore::writeAll(const void* first, std::size_t firstSize, const void* second,
                        std::size_t secondSize) {
  iovec parts[2] = {{const_cast<void*>(first), firstSize}, {const_cast<void*>(second), secondSize}};
  int count = secondSize > 0 ? 2 : 1;
  iovec* part = parts;
  while (count > 0) {
    const ssize_t n = ::writev(fd_, part, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n == 0 ? std::strerror(ENOSPC) : std::strerror(errno));
    offset_ += static_cast<std::uint64_t>(n);
    auto done = static_cast<std::size_t>(n);
    while (count > 0 && done >= part->iov_len) {
      done -= part->iov_len;
      ++part;
      --count;
    }
    if (count > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + done;
      part->iov_len -= done;
    }
  }
  return true;
}

bool ZipStore::add(const std::string& name, const void* data, std::size_t size, bool listedFirst) {
  if (fd_ < 0 || !error_.empty()) return fail("the archive is not open");
  if (size > kMaxMember) return fail("a member of the archive is too large");
  const Member member{name, crc32Of(0, data, size), size, offset_};
  std::string header;
  put32(header, 0x04034b50);  // local file header
  put16(header, 20);          // version needed: 2.0
  put16(header, 1 << 11);     // the name is UTF-8
  put16(header, 0);           // stored
  put16(header, dosTime_);
  put16(header, dosDate_);
  put32(header, member.crc);
  put32(header, size);
  put32(header, size);
  put16(header, name.size());
  put16(header, 0);
  header += name;
  if (!writeAll(header.data(), header.size(), data, size)) return false;
  (listedFirst ? listedFirst_ : members_).push_back(member);
  return true;
}

bool ZipStore::close() {
  if (fd_ < 0) return error_.empty();
  bool ok = error_.empty();
  if (ok) {
    const std::uint64_t directoryStart = offset_;
    std::string directory;
    listedFirst_.insert(listedFirst_.end(), members_.begin(), members_.end());
    for (const Member& m : listedFirst_) {
      const bool far = m.offset > zip64Above_;
      put32(directory, 0x02014b50);     // central directory header
      put16(directory, (3 << 8) | 45);  // made by: Unix, 4.5
      put16(directory, far ? 45 : 20);
      put16(directory, 1 << 11);
      put16(directory, 0);
      put16(directory, dosTime_);
      put16(directory, dosDate_);
      put32(directory, m.crc);
      put32(directory, m.size);
      put32(directory, m.size);
      put16(directory, m.name.size());
      put16(directory, far ? 12 : 0);    // extra field
      put16(directory, 0);               // comment
      put16(directory, 0);               // disk
      put16(directory, 0);               // internal attributes
      put32(directory, 0100644u << 16);  // external attributes: a regular file, rw-r--r--
      put32(directory, far ? 0xFFFFFFFFu : m.offset);
      directory += m.name;
      if (far) {
        put16(directory, 0x0001);  // ZIP64 extended information: the offset alone
        put16(directory, 8);
        put64(directory, m.offset);
      }
    }
    const std::uint64_t directorySize = directory.size();
    const std::uint64_t count = listedFirst_.size();
    const bool zip64 = directoryStart > zip64Above_ || directorySize > zip64Above_ ||
                       count > std::min<std::uint64_t>(zip64Above_, 0xFFFE);
    if (zip64) {
      const std::uint64_t record = directoryStart + directorySize;
      put32(directory, 0x06064b50);  // ZIP64 end of central directory record
      put64(directory, 44);
      put16(directory, (3 << 8) | 45);
      put16(directory, 45);
      put32(directory, 0);
      put32(directory, 0);
      put64(directory, count);
      put64(directory, count);
      put64(directory, directorySize);
      put64(directory, directoryStart);
      put32(directory, 0x07064b50);  // its locator
      put32(directory, 0);
      put64(directory, record);
      put32(directory, 1);
    }
    put32(directory, 0x06054b50);  // end of central directory
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, zip64 ? 0xFFFF : count);
    put16(directory, zip64 ? 0xFFFF : count);
    put32(directory, zip64 ? 0xFFFFFFFFu : directorySize);
    put32(directory, zip64 ? 0xFFFFFFFFu : directoryStart);
    put16(directory, 0);
    ok = writeAll(directory.data(), directory.size(), nullptr, 0);
  }
  if (::close(fd_) != 0 && ok) ok = fail(std::strerror(errno));
  fd_ = -1;
  return ok;
}

}  // namespace pelmor::files
