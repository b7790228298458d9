#include "export/yuv.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <string>
#include <vector>

#include "export/tools.h"

namespace tarnwick::yuv {

std::size_t frame_bytes(std::uint32_t width, std::uint32_t height) {
  const std::size_t chroma = std::size_t{(width + 1) / 2} * ((height + 1) / 2);
  return std::size_t{width} * height + 2 * chroma;
}

Format format_in_listing(std::string_view listing) {
  const auto line = stream_line(listing, "Video");
  if (!line) return {};
  // The pixel format's parenthesis: "yuv420p(tv, bt709, progressive)" or "yuvj420p(pc)".
  Format format;
  const auto pixel = line->find("yuv");
  if (pixel != std::string_view::npos && line->substr(pixel).starts_with("yuvj")) format.full_range = true;
  const auto open = line->find('(', line->find("Video:"));
  if (open != std::string_view::npos) {
    const auto close = line->find(')', open);
    const std::string_view inside = line->substr(open + 1, close == std::string_view::npos ? 0 : close - open - 1);
    if (inside.find("pc") != std::string_view::npos) format.full_range = true;
    if (inside.find("bt709") != std::string_view::npos) format.bt709 = true;
  }
  return format;
}

namespace {

// YUV to RGB in fixed point with 13 fraction bits: R = y·Y′ + rv·V′, G = y·Y′ + gu·U′ + gv·V′,
// B = y·Y′ + bu·U′, where Y′ and the chroma are taken from their offsets. The factors fit in 16
// bits, so the compiler multiplies sixteen pixels at a time with the processor's 16-bit products;
// thirteen bits keep every result within one code value of the exact one.
constexpr int kToRgbBits = 13;

struct ToRgb {
  std::int16_t y, rv, gu, gv, bu;
  std::int16_t y_offset;
};

ToRgb to_rgb_of(Format format) {
  const double kr = format.bt709 ? 0.2126 : 0.299;
  const double kb = format.bt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const double luma = format.full_range ? 1.0 : 255.0 / 219.0;
  const double chroma = format.full_range ? 1.0 : 255.0 / 224.0;
  auto fixed = [](double value) {
    return static_cast<std::int16_t>(value * (1 << kToRgbBits) + (value < 0 ? -0.5 : 0.5));
  };
  return {fixed(luma),
          fixed(chroma * 2 * (1 - kr)),
          fixed(-chroma * 2 * (1 - kb) * kb / kg),
          fixed(-chroma * 2 * (1 - kr) * kr / kg),
          fixed(chroma * 2 * (1 - kb)),
          static_cast<std::int16_t>(format.full_range ? 0 : 16)};
}

// One row, where the processor has no AVX2, and the few pixels after the AVX2 row's last block:
// the chroma terms are spread to every pixel first, so that the main loop reads and writes
// contiguous arrays only, which the compiler turns into vector code.
void to_bgra_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t width,
                 const ToRgb& k, std::int32_t* blue, std::int32_t* green, std::int32_t* red, std::uint32_t* out) {
  const std::uint32_t pairs = width / 2;
  for (std::uint32_t x = 0; x < pairs; ++x) {  // each chroma sample for its two pixels
    const auto cb = static_cast<std::int16_t>(u[x] - 128);
    const auto cr = static_cast<std::int16_t>(v[x] - 128);
    blue[2 * x] = blue[2 * x + 1] = k.bu * cb;
    green[2 * x] = green[2 * x + 1] = k.gu * cb + k.gv * cr;
    red[2 * x] = red[2 * x + 1] = k.rv * cr;
  }
  if (width % 2 != 0) {
    const auto cb = static_cast<std::int16_t>(u[pairs] - 128);
    const auto cr = static_cast<std::int16_t>(v[pairs] - 128);
    blue[width - 1] = k.bu * cb;
    green[width - 1] = k.gu * cb + k.gv * cr;
    red[width - 1] = k.rv * cr;
  }
  constexpr int half = 1 << (kToRgbBits - 1);
  for (std::uint32_t x = 0; x < width; ++x) {
    const int luma = k.y * static_cast<std::int16_t>(y[x] - k.y_offset) + half;
    const auto b = static_cast<std::uint32_t>(std::clamp((luma + blue[x]) >> kToRgbBits, 0, 255));
    const auto g = static_cast<std::uint32_t>(std::clamp((luma + green[x]) >> kToRgbBits, 0, 255));
    const auto r = static_cast<std::uint32_t>(std::clamp((luma + red[x]) >> kToRgbBits, 0, 255));
    out[x] = b | (g << 8) | (r << 16) | 0xFF000000U;  // B, G, R, A in memory on a little-endian machine
  }
}

#if defined(__x86_64__)
namespace avx2 {

// Two 16-bit factors in every 32-bit lane, the low one first: a multiply-add of 16-bit pairs by
// them weighs two values at once.
__attribute__((target("avx2"))) inline __m256i pair_factors(std::int16_t low, std::int16_t high) {
  return _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(low)) |
                                            (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16)));
}

// One channel of sixteen pixels, in order, as 16-bit values: each pixel's luma paired with a
// chroma term in `first` (pixels 0–3 and 8–11) and `second` (4–7 and 12–15), weighed by `factors`,
// plus `extra` products of the same layout.
__attribute__((target("avx2"))) inline __m256i channel16(__m256i first, __m256i second, __m256i factors, __m256i extra_first,
                                                         __m256i extra_second) {
  const __m256i half = _mm256_set1_epi32(1 << (kToRgbBits - 1));
  const __m256i low = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(first, factors), extra_first), half), kToRgbBits);
  const __m256i high = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(second, factors), extra_second), half), kToRgbBits);
  return _mm256_packs_epi32(low, high);
}

// The row 16 pixels at a time, bit for bit as the plain row: each pixel's luma and one chroma term
// side by side in a lane, weighed by one multiply-add of 16-bit pairs.
__attribute__((target("avx2"))) void to_bgra_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                                 std::uint32_t width, const ToRgb& k, std::int32_t* blue,
                                                 std::int32_t* green, std::int32_t* red, std::uint32_t* out) {
  const __m256i luma_offset = _mm256_set1_epi16(k.y_offset);
  const __m256i chroma_offset = _mm256_set1_epi16(128);
  const __m256i red_factors = pair_factors(k.y, k.rv);
  const __m256i blue_factors = pair_factors(k.y, k.bu);
  const __m256i green_factors = pair_factors(k.y, k.gu);
  const __m256i green_v = pair_factors(k.gv, 0);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i opaque = _mm256_set1_epi16(255);
  std::uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i luma = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x))), luma_offset);
    const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2));
    const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2));
    // Each chroma sample for its two pixels.
    const __m256i cb = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u8, u8)), chroma_offset);
    const __m256i cr = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v8, v8)), chroma_offset);
    const __m256i luma_cb_first = _mm256_unpacklo_epi16(luma, cb), luma_cb_second = _mm256_unpackhi_epi16(luma, cb);
    const __m256i luma_cr_first = _mm256_unpacklo_epi16(luma, cr), luma_cr_second = _mm256_unpackhi_epi16(luma, cr);
    const __m256i green_extra_first = _mm256_madd_epi16(_mm256_unpacklo_epi16(cr, zero), green_v);
    const __m256i green_extra_second = _mm256_madd_epi16(_mm256_unpackhi_epi16(cr, zero), green_v);
    const __m256i b = channel16(luma_cb_first, luma_cb_second, blue_factors, zero, zero);
    const __m256i g = channel16(luma_cb_first, luma_cb_second, green_factors, green_extra_first, green_extra_second);
    const __m256i r = channel16(luma_cr_first, luma_cr_second, red_factors, zero, zero);
    // Saturated to bytes and woven into B, G, R, A: per 128-bit half, pixels 0–7 and 8–15.
    const __m256i blue_red = _mm256_packus_epi16(b, r);
    const __m256i green_alpha = _mm256_packus_epi16(g, opaque);
    const __m256i bg = _mm256_unpacklo_epi8(blue_red, green_alpha);
    const __m256i ra = _mm256_unpackhi_epi8(blue_red, green_alpha);
    const __m256i first = _mm256_unpacklo_epi16(bg, ra);   // pixels 0–3 and 8–11
    const __m256i second = _mm256_unpackhi_epi16(bg, ra);  // pixels 4–7 and 12–15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8), _mm256_permute2x128_si256(first, second, 0x31));
  }
  yuv::to_bgra_row(y + x, u + x / 2, v + x / 2, width - x, k, blue, green, red, out + x);
}

}  // namespace avx2
#endif

using ToBgraRow = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint32_t, const ToRgb&,
                           std::int32_t*, std::int32_t*, std::int32_t*, std::uint32_t*);

ToBgraRow to_bgra_row_for(bool vectors) {
#if defined(__x86_64__)
  if (vectors && __builtin_cpu_supports("avx2")) return avx2::to_bgra_row;
#endif
  (void)vectors;
  return to_bgra_row;
}

}  // namespace

void to_bgra(const std::uint8_t* i420, std::uint32_t width, std::uint32_t height, Format format, std::uint8_t* bgra,
             std::size_t stride, bool vectors) {
  const ToBgraRow row_of = to_bgra_row_for(vectors);
  // Written out rather than left to libyuv, whose fixed point is a code value or two off on
  // saturated colours.
  const ToRgb k = to_rgb_of(format);
  const std::uint32_t half_w = (width + 1) / 2;
  const std::uint8_t* y_plane = i420;
  const std::uint8_t* u_plane = y_plane + std::size_t{width} * height;
  const std::uint8_t* v_plane = u_plane + std::size_t{half_w} * ((height + 1) / 2);
  std::vector<std::int32_t> terms(3 * std::size_t{width});
  for (std::uint32_t row = 0; row < height; ++row) {
    row_of(y_plane + std::size_t{row} * width, u_plane + std::size_t{row / 2} * half_w,
                v_plane + std::size_t{row / 2} * half_w, width, k, terms.data(), terms.data() + width,
                terms.data() + 2 * std::size_t{width}, reinterpret_cast<std::uint32_t*>(bgra + row * stride));
  }
}

namespace {

// BT.709 in limited range, from 8-bit R, G and B:
//   Y  = 16  + 219/255 · (0.2126 R + 0.7152 G + 0.0722 B)
//   Cb = 128 + 224/255 · (B − Y′) / 1.8556,   Cr = 128 + 224/255 · (R − Y′) / 1.5748
// in fixed point whose factors fit in 16 bits, so that the vector rows below multiply and add pairs
// of channels in one instruction: 15 fraction bits for the luma, 13 for the chroma, whose inputs
// are sums of four pixels. The chroma factors of each row add up to zero, so a grey stays 128.
constexpr int kLumaBits = 15;
constexpr int kChromaShift = 13 + 2;  // the two more bits divide the sums of four by four
constexpr std::int16_t kYR = 5983, kYG = 20127, kYB = 2032;
constexpr std::int16_t kUR = -824, kUG = -2774, kUB = 3598;
constexpr std::int16_t kVR = 3598, kVG = -3268, kVB = -330;
constexpr int kLumaOffset = (16 << kLumaBits) + (1 << (kLumaBits - 1));
constexpr int kChromaOffset = (128 << kChromaShift) + (1 << (kChromaShift - 1));

void luma_row(const std::uint32_t* pixels, std::uint32_t width, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t p = pixels[x];
    const int b = static_cast<int>(p & 0xFF), g = static_cast<int>((p >> 8) & 0xFF), r = static_cast<int>((p >> 16) & 0xFF);
    out[x] = static_cast<std::uint8_t>((kYR * r + kYG * g + kYB * b + kLumaOffset) >> kLumaBits);
  }
}

// Chroma from the sums of 2 × 2 pixels of two rows of even width.
void chroma_row(const std::uint32_t* top, const std::uint32_t* bottom, std::uint32_t half_width, std::uint8_t* u_out,
                std::uint8_t* v_out) {
  for (std::uint32_t x = 0; x < half_width; ++x) {
    const std::uint32_t a = top[2 * x], b2 = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
    const int b = static_cast<int>((a & 0xFF) + (b2 & 0xFF) + (c & 0xFF) + (d & 0xFF));
    const int g = static_cast<int>(((a >> 8) & 0xFF) + ((b2 >> 8) & 0xFF) + ((c >> 8) & 0xFF) + ((d >> 8) & 0xFF));
    const int r = static_cast<int>(((a >> 16) & 0xFF) + ((b2 >> 16) & 0xFF) + ((c >> 16) & 0xFF) + ((d >> 16) & 0xFF));
    u_out[x] = static_cast<std::uint8_t>(std::clamp((kUR * r + kUG * g + kUB * b + kChromaOffset) >> kChromaShift, 0, 255));
    v_out[x] = static_cast<std::uint8_t>(std::clamp((kVR * r + kVG * g + kVB * b + kChromaOffset) >> kChromaShift, 0, 255));
  }
}

#if defined(__x86_64__)
// The same rows, 32 pixels at a time with AVX2, bit for bit the same results: each pixel's blue and
// red sit in the two 16-bit halves of one lane and its green and alpha in another, and one
// multiply-add of 16-bit pairs gives a sum of two products per pixel. The scalar rows finish what
// is left over.
namespace avx2 {

// Four vectors of eight 32-bit results, in order, to 32 bytes, saturated to 0…255.
__attribute__((target("avx2"))) inline void store_bytes(__m256i a, __m256i b, __m256i c, __m256i d, std::uint8_t* out) {
  const __m256i words = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  // The packs work within each 128-bit half; this puts the four-byte groups back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(words, order));
}

// The luma of eight pixels.
__attribute__((target("avx2"))) inline __m256i luma8(const std::uint32_t* at) {
  const __m256i lanes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(p, lanes), pair_factors(kYB, kYR)),
                                       _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(p, 8), lanes),
                                                         pair_factors(kYG, 0)));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kLumaOffset)), kLumaBits);
}

__attribute__((target("avx2"))) void luma_row(const std::uint32_t* pixels, std::uint32_t width, std::uint8_t* out) {
  std::uint32_t x = 0;
  for (; x + 32 <= width; x += 32)
    store_bytes(luma8(pixels + x), luma8(pixels + x + 8), luma8(pixels + x + 16), luma8(pixels + x + 24), out + x);
  yuv::luma_row(pixels + x, width - x, out + x);
}

// The sums of the 2 × 2 blocks under eight pixels of each row: blue and red, green and alpha, each
// in the even lanes.
struct BlockSums {
  __m256i blue_red, green;
};

__attribute__((target("avx2"))) inline BlockSums block_sums(const std::uint32_t* upper, const std::uint32_t* lower) {
  const __m256i lanes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower));
  const __m256i blue_red = _mm256_add_epi16(_mm256_and_si256(a, lanes), _mm256_and_si256(c, lanes));
  const __m256i green =
      _mm256_add_epi16(_mm256_and_si256(_mm256_srli_epi32(a, 8), lanes), _mm256_and_si256(_mm256_srli_epi32(c, 8), lanes));
  // Each pixel plus its neighbour.
  return {_mm256_add_epi16(blue_red, _mm256_shuffle_epi32(blue_red, 0xB1)),
          _mm256_add_epi16(green, _mm256_shuffle_epi32(green, 0xB1))};
}

// One chroma plane's samples of four blocks, in the lower half.
__attribute__((target("avx2"))) inline __m256i chroma4(const BlockSums& sums, __m256i factors_blue_red,
                                                      __m256i factors_green) {
  const __m256i sum =
      _mm256_add_epi32(_mm256_madd_epi16(sums.blue_red, factors_blue_red), _mm256_madd_epi16(sums.green, factors_green));
  const __m256i scaled = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kChromaOffset)), kChromaShift);
  return _mm256_permutevar8x32_epi32(scaled, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

__attribute__((target("avx2"))) void chroma_row(const std::uint32_t* top, const std::uint32_t* bottom,
                                                std::uint32_t half_width, std::uint8_t* u_out, std::uint8_t* v_out) {
  const __m256i u_blue_red = pair_factors(kUB, kUR), u_green = pair_factors(kUG, 0);
  const __m256i v_blue_red = pair_factors(kVB, kVR), v_green = pair_factors(kVG, 0);
  std::uint32_t x = 0;
  for (; x + 32 <= half_width; x += 32) {
    __m256i u[4], v[4];
    for (std::uint32_t k = 0; k < 4; ++k) {  // eight samples of each plane from sixteen pixels of each row
      const std::uint32_t at = 2 * (x + 8 * k);
      const BlockSums left = block_sums(top + at, bottom + at);
      const BlockSums right = block_sums(top + at + 8, bottom + at + 8);
      u[k] = _mm256_permute2x128_si256(chroma4(left, u_blue_red, u_green), chroma4(right, u_blue_red, u_green), 0x20);
      v[k] = _mm256_permute2x128_si256(chroma4(left, v_blue_red, v_green), chroma4(right, v_blue_red, v_green), 0x20);
    }
    store_bytes(u[0], u[1], u[2], u[3], u_out + x);
    store_bytes(v[0], v[1], v[2], v[3], v_out + x);
  }
  yuv::chroma_row(top + 2 * x, bottom + 2 * x, half_width - x, u_out + x, v_out + x);
}

}  // namespace avx2
#endif

using LumaRow = void (*)(const std::uint32_t*, std::uint32_t, std::uint8_t*);
using ChromaRow = void (*)(const std::uint32_t*, const std::uint32_t*, std::uint32_t, std::uint8_t*, std::uint8_t*);

struct FromBgraRows {
  LumaRow luma;
  ChromaRow chroma;
};

FromBgraRows from_bgra_rows(bool vectors) {
#if defined(__x86_64__)
  if (vectors && __builtin_cpu_supports("avx2")) return {avx2::luma_row, avx2::chroma_row};
#endif
  (void)vectors;
  return {luma_row, chroma_row};
}

}  // namespace

void from_bgra_bt709(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                     std::uint8_t* i420, bool vectors) {
  const FromBgraRows rows = from_bgra_rows(vectors);
  const std::uint32_t half_w = (width + 1) / 2;
  const std::uint32_t half_h = (height + 1) / 2;
  std::uint8_t* y_plane = i420;
  std::uint8_t* u_plane = y_plane + std::size_t{width} * height;
  std::uint8_t* v_plane = u_plane + std::size_t{half_w} * half_h;
  auto row_of = [&](std::uint32_t row) { return reinterpret_cast<const std::uint32_t*>(bgra + row * stride); };
  for (std::uint32_t row = 0; row < height; ++row) rows.luma(row_of(row), width, y_plane + std::size_t{row} * width);
  // An odd last column or row counts twice: its pixels are copied beside themselves first.
  std::vector<std::uint32_t> top(2 * std::size_t{half_w}), bottom(2 * std::size_t{half_w});
  for (std::uint32_t row = 0; row < half_h; ++row) {
    const std::uint32_t* upper = row_of(2 * row);
    const std::uint32_t* lower = 2 * row + 1 < height ? row_of(2 * row + 1) : upper;
    if (width % 2 == 0) {
      rows.chroma(upper, lower, half_w, u_plane + std::size_t{row} * half_w, v_plane + std::size_t{row} * half_w);
      continue;
    }
    std::copy(upper, upper + width, top.begin());
    std::copy(lower, lower + width, bottom.begin());
    top.back() = upper[width - 1];
    bottom.back() = lower[width - 1];
    rows.chroma(top.data(), bottom.data(), half_w, u_plane + std::size_t{row} * half_w, v_plane + std::size_t{row} * half_w);
  }
}

}  // namespace tarnwick::yuv
