#include "editor/uLightness.h"

#include <QImage>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/uErrors.h"

namespace Kestrin {

bool LightnessSixteen = true;

namespace {

using LD = long double;

// Every pixel goes through a hue-saturation-value decomposition (value = largest channel),
// the value is scaled by (10 + step) / 10 and capped to [0, 1], and the colour is built
// again. All intermediates are 32-bit floats, each operation evaluated in extended precision
// and rounded to float when stored; the final x * 255 is floored unrounded.
//
// The result depends on the pixel's RGB only. Everything that depends on the largest channel
// alone (the new value) or on the largest and smallest channels (saturation and the smallest
// output channel) is tabulated once per call; only the hue and the two channels that depend
// on it are computed per pixel. The arithmetic is the same operation for operation, so the
// output is identical to evaluating every step for every pixel. X is the type the per-pixel
// expressions are evaluated in before each result is rounded to float.

// How close to a whole number a fixed-point product of a channel and a scale must lie for
// its floor to be left to the float arithmetic (see LightnessPixelFast).
constexpr quint32 kNear = quint32{1} << 13;  // 1e-3 of a channel step in 1.23 fixed point
constexpr quint32 kFraction = 0x7FFFFFu;
constexpr quint32 kScaleBits = 0xFFFFFFu;

inline bool NearWhole(quint32 y) {
  return ((y + kNear) & kFraction) < 2 * kNear;
}

struct TLightnessTables {
  std::array<float, 256> Unit;       // k / 255
  std::array<float, 256> Value;      // new value for a largest channel k
  std::array<quint32, 256> ValueCh;  // floor(Value * 255)
  // ValueCh[k] << 24 | 255 * Value / k in 1.23 fixed point (the low 24 bits; 0 for k = 0)
  std::array<quint32, 256> Scale;
  // [max * 256 + min]: LowCh << 24 | the low 24 bits of Scale[max]; one read gives both.
  std::vector<quint32> ScaleLow;
  // floor(max * Scale[max]) is ValueCh[max] for every max, so it need not be read.
  bool ScaleGivesValue = true;
  // Unit[k] is the float quotient k / 255.0f for every k, so that it can be computed rather
  // than read. (A single operation rounded in extended precision and then to float is the
  // correctly rounded float result, so this always holds; checked all the same.)
  bool UnitIsQuotient = true;
  std::vector<float> Sat;  // [max * 256 + min]: saturation
  // [max * 256 + min]: floor(p * 255); three bytes more, so that a four-byte read (the
  // sixteen-at-a-time path's gather) at any entry stays inside.
  std::vector<quint8> LowCh;
  // For the sixteen-at-a-time path, byte tables that take every channel of a pixel at once:
  // ValueByte[k] = ValueCh[k]; NearByte[k] = 0x80 where k times the scale of an uncapped value
  // lies next to a whole number (0 excepted: a channel of 0 comes out 0 in any case), else 0.
  alignas(64) std::array<quint8, 256> ValueByte{};
  alignas(64) std::array<quint8, 256> NearByte{};
  // The smallest largest channel whose new value is capped at 1 (256: none is).
  int CappedFrom = 256;
  // The scale of an uncapped value (they all lie within 2^-22 of each other).
  quint32 Uncapped = 0;
};

// floor(x * 255) limited to 0..255. x * 255 is exact in double (a float times an 8-bit
// integer), so no rounding precedes the floor; and since anything below 0 becomes 0 anyway,
// truncation toward zero gives the same result as floor.
inline int Channel(float x) {
  return std::clamp(static_cast<int>(static_cast<double>(x) * 255), 0, 255);
}

void BuildLightnessTables(int step, TLightnessTables& t) {
  for (int k = 0; k < 256; ++k) {
    t.Unit[k] = static_cast<float>(static_cast<LD>(k) / 255);
    volatile float quotient = static_cast<float>(k);  // divided at run time, in float
    quotient = quotient / 255.0f;
    if (quotient != t.Unit[k]) t.UnitIsQuotient = false;
  }
  for (int k = 0; k < 256; ++k) {
    float v = t.Unit[k];
    v = static_cast<float>(v + static_cast<LD>(step) * v / 10);
    if (v > 1)
      v = 1;
    else if (!(v >= 0))
      v = 0;
    t.Value[k] = v;
    t.ValueCh[k] = static_cast<quint32>(Channel(v));
    // Rounded down, or up where that makes k * scale give ValueCh[k] (255 * Value exactly,
    // had scale no rounding); either way within 2^-23 of the exact quotient.
    quint32 scale =
        k == 0 ? 0 : static_cast<quint32>(std::floor(255 * static_cast<LD>(v) / k * 8388608.0L));
    if ((k * scale) >> 23 != t.ValueCh[k]) ++scale;
    if ((k * scale) >> 23 != t.ValueCh[k]) t.ScaleGivesValue = false;
    t.Scale[k] = t.ValueCh[k] << 24 | scale;
  }
  t.Sat.assign(65536, 0.0f);
  t.LowCh.assign(65536 + 3, 0);
  for (int mx = 1; mx < 256; ++mx) {
    for (int mn = 0; mn < mx; ++mn) {
      const float d = static_cast<float>(static_cast<LD>(t.Unit[mx]) - t.Unit[mn]);
      const float s = static_cast<float>(static_cast<LD>(d) / t.Unit[mx]);
      const float p = static_cast<float>((1 - static_cast<LD>(s)) * t.Value[mx]);
      t.Sat[mx * 256 + mn] = s;
      t.LowCh[mx * 256 + mn] = static_cast<quint8>(Channel(p));
    }
  }
  for (int k = 0; k < 256; ++k) {
    t.ValueByte[k] = static_cast<quint8>(t.ValueCh[k]);
    if (t.CappedFrom == 256 && t.Value[k] >= 1 && t.Value[k] * 255 > k) t.CappedFrom = k;
  }
  // The scale of an uncapped value (they all lie within 2^-22 of each other).
  t.Uncapped = t.Scale[std::min(100, t.CappedFrom - 1)] & kScaleBits;
  for (int k = 1; k < 256; ++k)
    t.NearByte[k] = NearWhole(static_cast<quint32>(k) * t.Uncapped) ? 0x80 : 0;
  t.ScaleLow.resize(65536);
  for (int mx = 0; mx < 256; ++mx)
    for (int mn = 0; mn < 256; ++mn)
      t.ScaleLow[mx * 256 + mn] =
          static_cast<quint32>(t.LowCh[mx * 256 + mn]) << 24 | (t.Scale[mx] & 0xFFFFFFu);
}

// The four candidate channels and, per hue sector, which goes to red, green and blue: sector
// 0 (V, t, p), 1 (q, V, p), 2 (p, V, t), 3 (p, q, V), 4 (t, p, V), any other (V, p, q).
// Indexed by sector + 1; the eighth entry serves every sector out of range.
enum { cV, cP, cQ, cT };
constexpr int Pick(int a, int b, int c) {
  return a << 4 | b << 2 | c;
}
constexpr int kSectors[8] = {Pick(cV, cP, cQ), Pick(cV, cT, cP), Pick(cQ, cV, cP),
                             Pick(cP, cV, cT), Pick(cP, cQ, cV), Pick(cT, cP, cV),
                             Pick(cV, cP, cQ), Pick(cV, cP, cQ)};

template <typename X>
inline TColor32 LightnessPixel(TColor32 c, const TLightnessTables& t) {
  const int R = (c >> 16) & 0xFF, G = (c >> 8) & 0xFF, B = c & 0xFF;
  const int mxc = std::max({R, G, B}), mnc = std::min({R, G, B});
  if (mxc == mnc) {
    // Grey (or black): no saturation, every channel is the new value.
    const TColor32 v = t.ValueCh[mxc];
    return 0xFF000000u | (v << 16) | (v << 8) | v;
  }
  const float r = t.Unit[R], g = t.Unit[G], b = t.Unit[B];
  const float mx = t.Unit[mxc], mn = t.Unit[mnc];
  const float d = static_cast<float>(static_cast<X>(mx) - mn);
  // Which channel leads decides the hue's sector offset and numerator. Written as selects
  // rather than branches: on varied colours the branches would be mispredicted often.
  // (0 + x is exactly x, so the red case needs no branch of its own.)
  const bool redLeads = mx == r && mx != g;
  const bool greenLeads = !redLeads && mx == g && mx != b;
  const X num = redLeads     ? static_cast<X>(g) - b
                : greenLeads ? static_cast<X>(b) - r
                             : static_cast<X>(r) - g;
  const X offset = redLeads ? 0 : greenLeads ? 2 : 4;
  float H = static_cast<float>(offset + num / d);
  // A single operation on two floats, evaluated wider and rounded to float, is the correctly
  // rounded float result (both double and extended have more than 2 x 24 + 2 bits), so the
  // one-operation steps are done in float directly.
  H = H * 60.0f;

  const float V = t.Value[mxc];
  const float S = t.Sat[mxc * 256 + mnc];
  const float h = H / 60.0f;
  int i = static_cast<int>(h);  // floor: truncation, one less below zero
  i -= h < static_cast<float>(i);
  const float f = h - static_cast<float>(i);
  const float q = static_cast<float>((1 - static_cast<X>(S) * f) * V);
  const float tt = static_cast<float>((1 - (1 - static_cast<X>(f)) * S) * V);
  const TColor32 ch[4] = {t.ValueCh[mxc], t.LowCh[mxc * 256 + mnc],
                          static_cast<TColor32>(Channel(q)), static_cast<TColor32>(Channel(tt))};
  const unsigned k = static_cast<unsigned>(i + 1);
  const int sel = kSectors[std::min(k, 7u)];
  return 0xFF000000u | ch[sel >> 4 & 3] << 16 | ch[sel >> 2 & 3] << 8 | ch[sel & 3];
}

// The tables of the buttons' two steps are made once; other steps get their own each call.
const TLightnessTables& LightnessTables(int step, TLightnessTables& own) {
  const auto make = [](int s) {
    TLightnessTables t;
    BuildLightnessTables(s, t);
    return t;
  };
  if (step == 1) {
    static const TLightnessTables up = make(1);
    return up;
  }
  if (step == -1) {
    static const TLightnessTables down = make(-1);
    return down;
  }
  BuildLightnessTables(step, own);
  return own;
}

// The buttons' steps (+1, -1) without the hue arithmetic for most pixels.
//
// The largest channel's result is ValueCh and the smallest's LowCh, both tabulated. Worked
// through exactly, the middle channel c comes out as V * c / max of the new value V, in
// every sector, rising or falling (t = V (1 - (1 - f) S) and q = V (1 - S f) with f and S
// as the hue and saturation give them). Its result is therefore floor(c * Scale[max]),
// the fixed-point product, except where that product lies within a hair of a whole number:
// there the float arithmetic's rounding decides between the two neighbours, and the pixel
// takes the float path. This holds for a middle channel equal to the largest or smallest
// too: it takes their result unless the product is that close to a whole number (the float
// hue then lands a hair inside a sector, and the channel may come out one lower). The float
// path's results stray from the exact value by less than 2e-5 of a channel step (all
// 16.7 M colours, both steps), the fixed-point product by less than 3e-5; kNear leaves a
// margin of 20 times their sum. About one colour in ten (middle channels that are multiples
// of 10, and some at a capped value) is near a whole number.

// One pixel: the fixed-point product where it decides, else exact(px), the float path.
template <typename Exact>
inline TColor32 LightnessPixelFast(TColor32 px, const TLightnessTables& t, Exact&& exact) {
  const int R = (px >> 16) & 0xFF, G = (px >> 8) & 0xFF, B = px & 0xFF;
  const int mx = std::max({R, G, B}), mn = std::min({R, G, B});
  const TColor32 v = t.ValueCh[mx];
  if (mx == mn) return 0xFF000000u | (v << 16) | (v << 8) | v;
  const int c = R + G + B - mx - mn;
  const quint32 y = static_cast<quint32>(c) * (t.Scale[mx] & kScaleBits);
  if (NearWhole(y)) return exact(px);
  const TColor32 mid = y >> 23;
  const TColor32 p = t.LowCh[mx * 256 + mn];
  const auto pick = [&](int ch) { return ch == mx ? v : ch == mn ? p : mid; };
  return 0xFF000000u | pick(R) << 16 | pick(G) << 8 | pick(B);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KESTRIN_LIGHTNESS_AVX2 1

constexpr int kExactGroups = 4;  // groups of eight that LightnessExact does side by side

// The pixels of a row whose middle channel lies next to a whole number, marked by the
// eight-at-a-time pass and collected to be done exactly afterwards, eight at a time as well:
// their original values and their places in the row. Room for a whole row and a round beyond.
struct TNearPixels {
  std::vector<TColor32> Pixels;
  std::vector<int> Places;
  std::vector<quint8> Masks;  // per group of eight: which of its pixels are next to one
  explicit TNearPixels(int width)
      : Pixels(static_cast<size_t>(width) + 16 * kExactGroups),
        Places(static_cast<size_t>(width) + 16 * kExactGroups),
        Masks(static_cast<size_t>(width) / 8 + 1) {}
};

// For each 8-bit lane mask, the lanes that are set, moved to the front (for packing the
// near pixels of a group of eight with one permutation).
struct TPackOrder {
  alignas(32) int Lanes[256][8];
  TPackOrder() {
    for (int m = 0; m < 256; ++m) {
      int n = 0;
      for (int i = 0; i < 8; ++i)
        if (m >> i & 1) Lanes[m][n++] = i;
      while (n < 8) Lanes[m][n++] = 0;
    }
  }
};
const TPackOrder kPackOrder;

// Helpers of the eight-at-a-time path, built for AVX2 without FMA, so that no multiply and
// add is fused.
#define KESTRIN_AVX2 __attribute__((target("avx2"), always_inline)) inline

// H = offset + (a - c) / d in double, rounded to float; four lanes.
KESTRIN_AVX2 __m128 Hue4(__m128 a, __m128 c, __m128 d, __m128 offset) {
  const __m256d num = _mm256_sub_pd(_mm256_cvtps_pd(a), _mm256_cvtps_pd(c));
  return _mm256_cvtpd_ps(
      _mm256_add_pd(_mm256_cvtps_pd(offset), _mm256_div_pd(num, _mm256_cvtps_pd(d))));
}

// floor(x * 255) of x = (1 - a b) v in double, rounded to float, then multiplied in double
// and truncated (limited to 0..255 by the caller); four lanes.
KESTRIN_AVX2 __m128i Channel4(__m256d a, __m256d b, __m256d v) {
  const __m128 x =
      _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(a, b)), v));
  return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(x), _mm256_set1_pd(255.0)));
}

// LightnessPixel<double> for N groups of eight pixels, from in to out, operation for
// operation the same arithmetic in the same precision (float where a single float operation
// is rounded to float, double for the expressions the scalar path evaluates in double), so
// the results are the same bits. The chain of dependent divisions and conversions is long;
// the groups go through it side by side, each step for all of them in turn, so that the
// processor works on several at once instead of waiting for one.
#define KESTRIN_EACH _Pragma("GCC unroll 8") for (int j = 0; j < N; ++j)

template <int N>
KESTRIN_AVX2 void LightnessExact(const TColor32* in, TColor32* out, const TLightnessTables& t) {
  const __m256i ff = _mm256_set1_epi32(0xFF);
  const __m256 k255 = _mm256_set1_ps(255.0f);
  __m256i mxi[N], mni[N];
  __m256 rf[N], gf[N], bf[N];
  KESTRIN_EACH {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8 * j));
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(px, 16), ff);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 8), ff);
    const __m256i b = _mm256_and_si256(px, ff);
    mxi[j] = _mm256_max_epu32(_mm256_max_epu32(r, g), b);
    mni[j] = _mm256_min_epu32(_mm256_min_epu32(r, g), b);
    // Unit[k]: k / 255 in float (UnitIsQuotient).
    rf[j] = _mm256_div_ps(_mm256_cvtepi32_ps(r), k255);
    gf[j] = _mm256_div_ps(_mm256_cvtepi32_ps(g), k255);
    bf[j] = _mm256_div_ps(_mm256_cvtepi32_ps(b), k255);
  }
  __m256 mx[N], d[N], a[N], c[N], offset[N];
  KESTRIN_EACH {
    mx[j] = _mm256_max_ps(_mm256_max_ps(rf[j], gf[j]), bf[j]);
    const __m256 mn = _mm256_min_ps(_mm256_min_ps(rf[j], gf[j]), bf[j]);
    d[j] = _mm256_sub_ps(mx[j], mn);
    const __m256 redLeads = _mm256_and_ps(_mm256_cmp_ps(mx[j], rf[j], _CMP_EQ_OQ),
                                          _mm256_cmp_ps(mx[j], gf[j], _CMP_NEQ_OQ));
    const __m256 greenLeads =
        _mm256_andnot_ps(redLeads, _mm256_and_ps(_mm256_cmp_ps(mx[j], gf[j], _CMP_EQ_OQ),
                                                 _mm256_cmp_ps(mx[j], bf[j], _CMP_NEQ_OQ)));
    // num = a - c and the sector offset: red (g - b, 0), green (b - r, 2), blue (r - g, 4).
    a[j] = _mm256_blendv_ps(_mm256_blendv_ps(rf[j], bf[j], greenLeads), gf[j], redLeads);
    c[j] = _mm256_blendv_ps(_mm256_blendv_ps(gf[j], rf[j], greenLeads), bf[j], redLeads);
    offset[j] =
        _mm256_blendv_ps(_mm256_blendv_ps(_mm256_set1_ps(4.0f), _mm256_set1_ps(2.0f), greenLeads),
                         _mm256_setzero_ps(), redLeads);
  }
  __m128 hLo[N], hHi[N];
  KESTRIN_EACH {
    hLo[j] = Hue4(_mm256_castps256_ps128(a[j]), _mm256_castps256_ps128(c[j]),
                  _mm256_castps256_ps128(d[j]), _mm256_castps256_ps128(offset[j]));
    hHi[j] = Hue4(_mm256_extractf128_ps(a[j], 1), _mm256_extractf128_ps(c[j], 1),
                  _mm256_extractf128_ps(d[j], 1), _mm256_extractf128_ps(offset[j], 1));
  }
  __m256 f[N], S[N], V[N];
  __m256i sector[N];
  KESTRIN_EACH {
    const __m256 H = _mm256_mul_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(hLo[j]), hHi[j], 1),
                                   _mm256_set1_ps(60.0f));
    const __m256 h = _mm256_div_ps(H, _mm256_set1_ps(60.0f));
    const __m256 fi = _mm256_floor_ps(h);
    f[j] = _mm256_sub_ps(h, fi);
    sector[j] = _mm256_cvttps_epi32(fi);
    // V from the table, S = d / mx (one float division, as the table's).
    V[j] = _mm256_i32gather_ps(t.Value.data(), mxi[j], 4);
    S[j] = _mm256_div_ps(d[j], mx[j]);
  }
  // q = (1 - S f) V and t = (1 - (1 - f) S) V, four lanes at a time.
  __m256i q[N], tt[N];
  KESTRIN_EACH {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d sLo = _mm256_cvtps_pd(_mm256_castps256_ps128(S[j])),
                  sHi = _mm256_cvtps_pd(_mm256_extractf128_ps(S[j], 1));
    const __m256d fLo = _mm256_cvtps_pd(_mm256_castps256_ps128(f[j])),
                  fHi = _mm256_cvtps_pd(_mm256_extractf128_ps(f[j], 1));
    const __m256d vLo = _mm256_cvtps_pd(_mm256_castps256_ps128(V[j])),
                  vHi = _mm256_cvtps_pd(_mm256_extractf128_ps(V[j], 1));
    const __m256i zero = _mm256_setzero_si256();
    q[j] = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_setr_m128i(Channel4(sLo, fLo, vLo), Channel4(sHi, fHi, vHi)), zero),
        ff);
    tt[j] = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_setr_m128i(Channel4(_mm256_sub_pd(one, fLo), sLo, vLo),
                                           Channel4(_mm256_sub_pd(one, fHi), sHi, vHi)),
                         zero),
        ff);
  }
  KESTRIN_EACH {
    // The value's and the smallest channel's results from the tables.
    const __m256i e =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.ScaleLow.data()),
                               _mm256_add_epi32(_mm256_slli_epi32(mxi[j], 8), mni[j]), 4);
    const __m256i v = _mm256_srli_epi32(
        _mm256_mullo_epi32(mxi[j], _mm256_and_si256(e, _mm256_set1_epi32(kScaleBits))), 23);
    const __m256i p = _mm256_srli_epi32(e, 24);
    // The four candidates in one word (V, p, q, t from the low byte up), and the sector's
    // choice for each channel: two bits each, which byte.
    const __m256i candidates =
        _mm256_or_si256(_mm256_or_si256(v, _mm256_slli_epi32(p, 8)),
                        _mm256_or_si256(_mm256_slli_epi32(q[j], 16), _mm256_slli_epi32(tt[j], 24)));
    const __m256i sel = _mm256_permutevar8x32_epi32(
        _mm256_setr_epi32(kSectors[0], kSectors[1], kSectors[2], kSectors[3], kSectors[4],
                          kSectors[5], kSectors[6], kSectors[7]),
        _mm256_min_epu32(_mm256_add_epi32(sector[j], _mm256_set1_epi32(1)), _mm256_set1_epi32(7)));
    const __m256i three = _mm256_set1_epi32(3);
    __m256i result = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    for (int shift : {4, 2, 0}) {
      // Which byte of the candidates, times 8 as a bit offset.
      const __m256i which =
          _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(sel, shift), three), 3);
      const __m256i channel = _mm256_and_si256(_mm256_srlv_epi32(candidates, which), ff);
      result = _mm256_or_si256(result, _mm256_slli_epi32(channel, shift * 4));
    }
    // Grey pixels: every channel the value (the hue arithmetic above divides by zero for
    // them).
    const __m256i greyOut = _mm256_or_si256(
        _mm256_set1_epi32(static_cast<int>(0xFF000000u)),
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(v, 16), _mm256_slli_epi32(v, 8)), v));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * j),
                        _mm256_blendv_epi8(result, greyOut, _mm256_cmpeq_epi32(mxi[j], mni[j])));
  }
}
#undef KESTRIN_EACH

// A row eight pixels at a time, for processors with AVX2 (chosen at run time; the program is
// built for any x86-64). The middle channel comes from the fixed-point product. Pixels where
// that product lies next to a whole number keep their original value in this first pass and
// get a bit in near.Masks; a second pass collects them and does them by LightnessExact8, also
// eight at a time, so that no pixel takes a branch of its own. (Collecting them in the first
// pass would make its stores' places wait for each group's table reads.) Returns how many
// pixels of the row it did (a multiple of 8); the caller does the rest.
__attribute__((target("avx2"))) int LightnessRowAvx2(const TColor32* s, TColor32* d, int width,
                                                     const TLightnessTables& t, TNearPixels& near) {
  const __m256i ff = _mm256_set1_epi32(0xFF);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i scaleBits = _mm256_set1_epi32(static_cast<int>(kScaleBits));
  const __m256i fraction = _mm256_set1_epi32(static_cast<int>(kFraction));
  const __m256i nearAdd = _mm256_set1_epi32(static_cast<int>(kNear));
  const __m256i nearLimit = _mm256_set1_epi32(static_cast<int>(2 * kNear));
  const auto* scaleLow = reinterpret_cast<const int*>(t.ScaleLow.data());
  quint8* masks = near.Masks.data();
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x));
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(px, 16), ff);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 8), ff);
    const __m256i b = _mm256_and_si256(px, ff);
    const __m256i mx = _mm256_max_epu32(_mm256_max_epu32(r, g), b);
    const __m256i mn = _mm256_min_epu32(_mm256_min_epu32(r, g), b);
    const __m256i c =
        _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(r, g), b), mx), mn);
    // The scale and the smallest channel's result in one read; the largest channel's result
    // is its product with the scale (ScaleGivesValue).
    const __m256i e =
        _mm256_i32gather_epi32(scaleLow, _mm256_add_epi32(_mm256_slli_epi32(mx, 8), mn), 4);
    const __m256i k = _mm256_and_si256(e, scaleBits);
    const __m256i y = _mm256_mullo_epi32(c, k);
    // The three results, each in the low three bytes of its pixel: the smallest channel's as
    // read (the top byte of e), the largest's and the middle one's from their products, which
    // are below 2^31, so that doubled their top byte is the whole part. Each channel then
    // takes the largest's result where it equals the largest channel, else the smallest's
    // where it equals the smallest, else the middle one's: compared and chosen byte by byte.
    const __m256i fromTop =
        _mm256_setr_epi8(3, 3, 3, -1, 7, 7, 7, -1, 11, 11, 11, -1, 15, 15, 15, -1, 3, 3, 3, -1, 7,
                         7, 7, -1, 11, 11, 11, -1, 15, 15, 15, -1);
    const __m256i fromLow = _mm256_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1,
                                             0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1);
    const __m256i vk = _mm256_mullo_epi32(mx, k);
    const __m256i v3 = _mm256_shuffle_epi8(_mm256_add_epi32(vk, vk), fromTop);
    const __m256i p3 = _mm256_shuffle_epi8(e, fromTop);
    const __m256i mid3 = _mm256_shuffle_epi8(_mm256_add_epi32(y, y), fromTop);
    const __m256i isMax = _mm256_cmpeq_epi8(px, _mm256_shuffle_epi8(mx, fromLow));
    const __m256i isMin = _mm256_cmpeq_epi8(px, _mm256_shuffle_epi8(mn, fromLow));
    const __m256i out =
        _mm256_or_si256(opaque, _mm256_blendv_epi8(_mm256_blendv_epi8(mid3, p3, isMin), v3, isMax));
    // Pixels next to a whole number (grey ones excepted: they take the value everywhere) keep
    // their original value for the second pass.
    const __m256i nearWhole = _mm256_andnot_si256(
        _mm256_cmpeq_epi32(mx, mn),
        _mm256_cmpgt_epi32(
            nearLimit,
            _mm256_and_si256(_mm256_add_epi32(_mm256_and_si256(y, fraction), nearAdd), fraction)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm256_blendv_epi8(out, px, nearWhole));
    masks[x >> 3] = static_cast<quint8>(_mm256_movemask_ps(_mm256_castsi256_ps(nearWhole)));
  }
  // The second pass: the marked pixels packed to the front of near.Pixels (each group's
  // stores run past its own pixels; the next group's overwrite that), with their places.
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  TColor32* nearPixels = near.Pixels.data();
  int* nearPlaces = near.Places.data();
  int count = 0;
  for (int g = 0; g < x; g += 8) {
    const int mask = masks[g >> 3];
    const __m256i order =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kPackOrder.Lanes[mask]));
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + g));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(nearPixels + count),
                        _mm256_permutevar8x32_epi32(px, order));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(nearPlaces + count),
        _mm256_add_epi32(_mm256_set1_epi32(g), _mm256_permutevar8x32_epi32(lanes, order)));
    count += __builtin_popcount(static_cast<unsigned>(mask));
  }
  // The collected pixels, kExactGroups groups of eight at a time; the last round is filled
  // up with repeats of the last pixel, which write the same result to the same place again.
  if (count > 0) {
    constexpr int kRound = 8 * kExactGroups;
    for (int i = count; i % kRound; ++i) {
      nearPixels[i] = nearPixels[count - 1];
      nearPlaces[i] = nearPlaces[count - 1];
    }
    alignas(32) TColor32 results[kRound];
    for (int i = 0; i < count; i += kRound) {
      LightnessExact<kExactGroups>(nearPixels + i, results, t);
      for (int j = 0; j < kRound; ++j) d[nearPlaces[i + j]] = results[j];
    }
  }
  return x;
}

// The middle channel's result where its fixed-point product y lies next to a whole number n:
// n or n - 1, as the float arithmetic's rounding falls. For a pixel whose three channels
// differ, which one depends on the largest, the smallest and the middle channel and on which
// of red, green and blue holds the largest and the smallest, nothing else; so it is worked
// out once per step for every such pixel by the float path and kept as one bit: set where
// the result is n - 1. The bits of a largest channel mx and middle channel c lie from
// Base[c * 256 + mx] on, six for each smallest channel below c (three places of the largest
// times the two left for the smallest).
struct TNearTable {
  std::vector<qint32> Base;   // [c * 256 + mx]: the first bit, -1 where c * scale is not near
  std::vector<quint32> Bits;  // the bits, 32 to a word
  // The bits of an uncapped largest channel lie in the order of the middle channel c = 10 j
  // and then of mx: Base[c * 256 + mx] = Start[j] + (mx - c - 1) * Stride[j].
  alignas(64) std::array<qint32, 32> Start{};
  alignas(64) std::array<qint32, 32> Stride{};
  // The scale for a largest channel 224 + i (the uncapped one below CappedFrom).
  alignas(64) std::array<quint32, 32> ScaleTop{};
  // The smallest channel next to a whole number under an uncapped largest channel mx: bit j of
  // MinLower[mx] is set where the smallest channel 10 j comes out one below the whole number.
  alignas(64) std::array<quint32, 256> MinLower{};
  // For the first pass (see BuildNearTable).
  alignas(64) std::array<quint8, 256> PassByte{};
  bool Usable = true;  // every result was a whole number or one less, as assumed
};

inline int NearBit(int base, int mn, int maxAt, int minAt) {
  return base + mn * 6 + maxAt * 2 + minAt - (minAt > maxAt);
}

// The near table's bits of the middle channel c (see BuildNearTable); false where a result was
// neither n nor n - 1.
__attribute__((target("avx2"))) bool FillNearBits(int c, const TLightnessTables& t,
                                                  TNearTable& nt) {
  bool usable = true;
  constexpr int kRound = 8 * kExactGroups;
  std::vector<TColor32> pixels(static_cast<size_t>(6 * c + kRound)), results(pixels.size());
  std::vector<quint8> midAt(pixels.size());
  std::vector<int> bitOf(pixels.size());
  for (int mx = c + 1; mx < 256; ++mx) {
    const int base = nt.Base[c * 256 + mx];
    if (base < 0) continue;
    int count = 0;
    for (int mn = 0; mn < c; ++mn)
      for (int maxAt = 0; maxAt < 3; ++maxAt)
        for (int minAt = 0; minAt < 3; ++minAt) {
          if (minAt == maxAt) continue;
          int ch[3];
          midAt[count] = static_cast<quint8>(3 - maxAt - minAt);
          ch[maxAt] = mx, ch[minAt] = mn, ch[midAt[count]] = c;
          pixels[count] = static_cast<TColor32>(ch[0] << 16 | ch[1] << 8 | ch[2]);
          bitOf[count++] = NearBit(base, mn, maxAt, minAt);
        }
    for (int i = count; i % kRound; ++i) pixels[i] = pixels[count - 1];
    for (int i = 0; i < count; i += kRound)
      LightnessExact<kExactGroups>(pixels.data() + i, results.data() + i, t);
    const quint32 n = (static_cast<quint32>(c) * (t.Scale[mx] & kScaleBits) + kNear) >> 23;
    for (int i = 0; i < count; ++i) {
      const quint32 mid = results[i] >> (16 - 8 * midAt[i]) & 0xFF;
      if (mid + 1 == n)
        nt.Bits[static_cast<size_t>(bitOf[i]) >> 5] |= quint32{1} << (bitOf[i] & 31);
      else if (mid != n)
        usable = false;
    }
  }
  return usable;
}

TNearTable BuildNearTable(const TLightnessTables& t) {
  TNearTable nt;
  nt.Base.assign(65536, -1);
  const auto near = [&](int c, int mx) {
    return NearWhole(static_cast<quint32>(c) * (t.Scale[mx] & kScaleBits));
  };
  const auto stride = [](int c) { return (6 * c + 31) / 32 * 32; };
  int bits = 0;
  // Uncapped largest channels: near exactly where the middle (or smallest) channel is a
  // multiple of 10, with their own scale and with the one uncapped scale alike.
  for (int c = 1; c < 255; ++c) {
    for (int mx = c + 1; mx < t.CappedFrom; ++mx)
      if (near(c, mx) != (c % 10 == 0)) nt.Usable = false;
    if ((t.NearByte[c] != 0) != (c % 10 == 0)) nt.Usable = false;
  }
  for (int j = 1; 10 * j < 255; ++j) {
    const int c = 10 * j;
    nt.Start[j] = bits;
    nt.Stride[j] = stride(c);
    for (int mx = c + 1; mx < t.CappedFrom; ++mx) {
      nt.Base[c * 256 + mx] = bits;
      bits += stride(c);
    }
  }
  for (int c = 1; c < 255; ++c)
    for (int mx = std::max(c + 1, t.CappedFrom); mx < 256; ++mx)
      if (near(c, mx)) {
        nt.Base[c * 256 + mx] = bits;
        bits += stride(c);
      }
  for (int i = 0; i < 32; ++i)
    nt.ScaleTop[i] = 224 + i < t.CappedFrom ? t.Uncapped : t.Scale[224 + i] & kScaleBits;
  for (int mx = 1; mx < t.CappedFrom; ++mx)
    for (int j = 1; 10 * j < mx; ++j) {
      const quint32 n = (static_cast<quint32>(10 * j) * t.Uncapped + kNear) >> 23;
      const quint32 low = t.LowCh[mx * 256 + 10 * j];
      if (low + 1 == n)
        nt.MinLower[mx] |= quint32{1} << j;
      else if (low != n)
        nt.Usable = false;
    }
  nt.Bits.assign(static_cast<size_t>(bits) / 32, 0);
  // Every such pixel worked out by LightnessExact, a pair of largest and middle channel at a
  // time, each value of the middle channel on its own thread: the pairs' bits start at whole
  // words, so that no two threads write the same word.
  std::vector<int> mids(254);
  for (int c = 1; c < 255; ++c) mids[c - 1] = c;
  std::atomic<bool> usable = true;
  QtConcurrent::blockingMap(mids, [&](int c) {
    if (!FillNearBits(c, t, nt)) usable = false;
  });
  nt.Usable = nt.Usable && usable;
  // Which channel values the first pass must leave to the second: as the smallest channel
  // (bit 7), those whose result under some uncapped largest channel is not ValueCh of the
  // value; as the middle channel (bit 6), those next to a whole number whose result, in some
  // pixel with an uncapped largest channel (or equal to it), is not ValueCh of the value.
  for (int k = 1; k < 255; ++k) {
    for (int mx = k + 1; mx < t.CappedFrom; ++mx)
      if (t.LowCh[mx * 256 + k] != t.ValueCh[k]) nt.PassByte[k] |= 0x80;
    if (!t.NearByte[k]) continue;
    for (int mx = k + 1; mx < t.CappedFrom && !(nt.PassByte[k] & 0x40); ++mx) {
      const int base = nt.Base[k * 256 + mx];
      if (base < 0) {  // (only where the table is not usable anyway)
        nt.PassByte[k] |= 0x40;
        break;
      }
      const quint32 n = (static_cast<quint32>(k) * t.Uncapped + kNear) >> 23;
      const quint32 lower = n - t.ValueCh[k];
      for (int b = base; b < base + 6 * k; ++b)
        if ((nt.Bits[static_cast<size_t>(b) >> 5] >> (b & 31) & 1) != lower) {
          nt.PassByte[k] |= 0x40;
          break;
        }
    }
    if (k >= t.CappedFrom) continue;
    for (int mn = 0; mn < k && !(nt.PassByte[k] & 0x40); ++mn)
      for (int at = 0; at < 3; ++at) {
        const int shift = 16 - 8 * at;
        const TColor32 px = (static_cast<TColor32>(k) * 0x010101u & ~(0xFFu << shift)) |
                            static_cast<TColor32>(mn) << shift;
        const TColor32 out = LightnessPixel<double>(px, t);
        for (int other = 0; other < 3; ++other)
          if (other != at && (out >> (16 - 8 * other) & 0xFF) != t.ValueCh[k])
            nt.PassByte[k] |= 0x40;
      }
  }
  return nt;
}

// The buttons' steps' tables, made when first needed (by whichever thread comes first; the
// others wait for it).
const TNearTable& NearTable(int step, const TLightnessTables& t) {
  if (step > 0) {
    static const TNearTable up = BuildNearTable(t);
    return up;
  }
  static const TNearTable down = BuildNearTable(t);
  return down;
}

// What the second pass of the sixteen-at-a-time path keeps for its last loop, for a row's
// packed pixels: the near table's bit and the middle channel's place of each, and which of
// each group of sixteen need them.
struct TNearLater {
  std::vector<int> Bit, Shift;
  std::vector<quint16> Masks;
  explicit TNearLater(int width)
      : Bit(static_cast<size_t>(width) + 16),
        Shift(static_cast<size_t>(width) + 16),
        Masks(static_cast<size_t>(width) / 16 + 1) {}
};

// Sixteen pixels at a time, for processors with AVX-512 (byte permutations included). For
// the buttons' steps the result of every channel that is not next to a whole number is
// ValueCh of the channel itself: the largest channel's by definition, the others' because
// the scale of every uncapped value is the same to within 2^-22, so that floor(c * scale) is
// the same as for c as the largest channel. So each byte of a pixel is looked up in the
// 256-byte table, and only pixels whose smallest or middle channel may come out otherwise
// (PassByte: some of those next to a whole number), or whose largest channel's value is
// capped, are left for the second pass: their original
// values are packed into near.Pixels, and which of each group of sixteen they were into
// marks. Returns how many pixels of the row it did (a multiple of 16) and, in count, how many
// it packed.
// GCC 12's AVX-512 intrinsics start some results from an undefined register and then warn
// that it may be used uninitialised; it is not (every lane is written).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define KESTRIN_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi,popcnt")))

KESTRIN_AVX512 int LightnessRowAvx512(const TColor32* s, TColor32* d, int width,
                                      const TLightnessTables& t, const TNearTable& nt,
                                      TNearPixels& near, quint16* marks, int& count) {
  const quint8* v = t.ValueByte.data();
  const quint8* nb = nt.PassByte.data();
  const __m512i value0 = _mm512_load_si512(v), value1 = _mm512_load_si512(v + 64),
                value2 = _mm512_load_si512(v + 128), value3 = _mm512_load_si512(v + 192);
  const __m512i near0 = _mm512_load_si512(nb), near1 = _mm512_load_si512(nb + 64),
                near2 = _mm512_load_si512(nb + 128), near3 = _mm512_load_si512(nb + 192);
  const __m512i rgb = _mm512_set1_epi32(0x00FFFFFF);
  const __m512i opaque = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  // The largest channel repeated in all four bytes is at least CappedFrom repeated so.
  const __m512i capped = _mm512_set1_epi32(static_cast<int>(std::min<quint64>(
      quint64{0x01010101u} * static_cast<quint64>(t.CappedFrom) - 1, 0xFFFFFFFFu)));
  const __m512i nearBits = _mm512_set1_epi32(0x8040);  // bit 6 of the first byte, 7 of the second
  constexpr __mmask64 kSecondByte = 0x2222222222222222ull;
  // The source is read a little ahead (4 KiB), which measured faster than leaving it to the
  // processor's own prefetching alone.
  constexpr int kAhead = 4096;
  TColor32* nearPixels = near.Pixels.data();
  int n = 0;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    _mm_prefetch(reinterpret_cast<const char*>(s + x) + kAhead, _MM_HINT_T0);
    const __m512i px = _mm512_loadu_si512(s + x);
    // Largest and smallest channel, each in all four bytes of its pixel (the alpha byte set to
    // 0 for the largest, to 255 for the smallest), and the middle one in the first byte: the
    // median of blue, green and red there.
    const __m512i a = _mm512_and_si512(px, rgb);
    const __m512i o = _mm512_or_si512(px, opaque);
    const __m512i a8 = _mm512_ror_epi32(a, 8);
    const __m512i mx1 = _mm512_max_epu8(a, a8);
    const __m512i mx = _mm512_max_epu8(mx1, _mm512_ror_epi32(mx1, 16));
    const __m512i mn1 = _mm512_min_epu8(o, _mm512_ror_epi32(o, 8));
    const __m512i mn = _mm512_min_epu8(mn1, _mm512_ror_epi32(mn1, 16));
    const __m512i mid =
        _mm512_max_epu8(_mm512_min_epu8(a, a8), _mm512_min_epu8(mx1, _mm512_ror_epi32(a, 16)));
    // Every byte through the value table (bit 7 chooses the table's upper half).
    const __mmask64 upper = _mm512_movepi8_mask(px);
    const __m512i out = _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(value0, px, value1),
                                               _mm512_permutex2var_epi8(value2, px, value3));
    _mm512_storeu_si512(d + x, _mm512_or_si512(out, opaque));
    // The middle channel in the first byte, the smallest in the second, through the table of
    // those the second pass is to do.
    const __m512i key = _mm512_mask_blend_epi8(kSecondByte, mid, mn);
    const __m512i nearKey = _mm512_mask_blend_epi8(_mm512_movepi8_mask(key),
                                                   _mm512_permutex2var_epi8(near0, key, near1),
                                                   _mm512_permutex2var_epi8(near2, key, near3));
    const __mmask16 marked = _kor_mask16(
        _mm512_mask_test_epi32_mask(_mm512_cmpneq_epi32_mask(mx, mn), nearKey, nearBits),
        _mm512_cmpgt_epu32_mask(mx, capped));
    _mm512_storeu_si512(nearPixels + n, _mm512_maskz_compress_epi32(marked, px));
    marks[x >> 4] = marked;
    n += __builtin_popcount(marked);
  }
  count = n;
  return x;
}

// The second pass's results (in the order the first pass packed their pixels) into their
// places in the row's first groups of sixteen, as marks says; with a destination (aligned to
// 64 bytes), those groups go there with streaming stores instead of back into the row.
KESTRIN_AVX512 void UnpackRowAvx512(TColor32* row, int groups, const quint16* marks,
                                    const TColor32* results, TColor32* streamTo) {
  for (int g = 0; g < groups; ++g) {
    const __mmask16 m = marks[g];
    TColor32* at = row + 16 * g;
    if (streamTo) {
      __m512i v = _mm512_loadu_si512(at);
      if (m) v = _mm512_mask_expand_epi32(v, m, _mm512_loadu_si512(results));
      _mm512_stream_si512(reinterpret_cast<__m512i*>(streamTo + 16 * g), v);
    } else if (m) {
      _mm512_storeu_si512(
          at, _mm512_mask_expand_epi32(_mm512_loadu_si512(at), m, _mm512_loadu_si512(results)));
    }
    results += __builtin_popcount(m);
  }
}

// The second pass of the sixteen-at-a-time path over the pixels the first one packed
// (count of them in in, room for a round of sixteen beyond): their results into out. Each
// channel's result is the floor of its fixed-point product with the scale, except next to a
// whole number: the largest channel's is ValueCh, the smallest's comes from MinLower (uncapped)
// or LowCh (capped), the middle one's from the near table's bits. Pixels whose middle channel
// equals the largest and lies next to a whole number (the float hue then decides which of the
// two comes out lower) are left: their indexes go to exact, and their number is returned.
KESTRIN_AVX512 int LightnessPackedAvx512(TColor32* in, TColor32* out, int count,
                                         const TLightnessTables& t, const TNearTable& nt,
                                         TNearLater& later, int* exact) {
  for (int i = count; i % 16; ++i) in[i] = in[count - 1];
  const __m512i ff = _mm512_set1_epi32(0xFF);
  const __m512i opaque = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  const __m512i fraction = _mm512_set1_epi32(static_cast<int>(kFraction));
  const __m512i nearAdd = _mm512_set1_epi32(static_cast<int>(kNear));
  const __m512i nearLimit = _mm512_set1_epi32(static_cast<int>(2 * kNear));
  const __m512i one = _mm512_set1_epi32(1), two = _mm512_set1_epi32(2);
  const __m512i six = _mm512_set1_epi32(6);
  // The high half of k * 6554 is k / 10 for k < 256 (k in the low half of each word).
  const __m512i tenth = _mm512_set1_epi32(6554);
  const __m512i bits31 = _mm512_set1_epi32(31);
  const __m512i top = _mm512_set1_epi32(224);
  const __m512i cappedFrom = _mm512_set1_epi32(t.CappedFrom);
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const quint8* vb = t.ValueByte.data();
  const __m512i value0 = _mm512_load_si512(vb), value1 = _mm512_load_si512(vb + 64),
                value2 = _mm512_load_si512(vb + 128), value3 = _mm512_load_si512(vb + 192);
  const __m512i scale0 = _mm512_load_si512(nt.ScaleTop.data()),
                scale1 = _mm512_load_si512(nt.ScaleTop.data() + 16);
  const __m512i start0 = _mm512_load_si512(nt.Start.data()),
                start1 = _mm512_load_si512(nt.Start.data() + 16);
  const __m512i stride0 = _mm512_load_si512(nt.Stride.data()),
                stride1 = _mm512_load_si512(nt.Stride.data() + 16);
  // The low byte of each pixel's word into its three channel bytes.
  const __m512i spread =
      _mm512_set4_epi32(static_cast<int>(0x800C0C0Cu), static_cast<int>(0x80080808u),
                        static_cast<int>(0x80040404u), static_cast<int>(0x80000000u));
  const auto* lowCh = reinterpret_cast<const int*>(t.LowCh.data());
  const auto* minLower = reinterpret_cast<const int*>(nt.MinLower.data());
  const int* base = nt.Base.data();
  const auto* bits = reinterpret_cast<const int*>(nt.Bits.data());
  int exactCount = 0;
  for (int i = 0; i < count; i += 16) {
    const __m512i px = _mm512_loadu_si512(in + i);
    const __m512i r = _mm512_and_si512(_mm512_srli_epi32(px, 16), ff);
    const __m512i g = _mm512_and_si512(_mm512_srli_epi32(px, 8), ff);
    const __m512i b = _mm512_and_si512(px, ff);
    const __m512i mx = _mm512_max_epu32(_mm512_max_epu32(r, g), b);
    const __m512i mn = _mm512_min_epu32(_mm512_min_epu32(r, g), b);
    const __m512i c =
        _mm512_sub_epi32(_mm512_sub_epi32(_mm512_add_epi32(_mm512_add_epi32(r, g), b), mx), mn);
    const __mmask16 capped = _mm512_cmpge_epu32_mask(mx, cappedFrom);
    const __mmask16 notGrey = _mm512_cmpneq_epi32_mask(mx, mn);
    // The scale: the uncapped one, or for the top 32 largest channels from their table.
    const __m512i k = _mm512_permutex2var_epi32(scale0, _mm512_max_epu32(mx, top), scale1);
    const __m512i y = _mm512_mullo_epi32(c, k), z = _mm512_mullo_epi32(mn, k);
#define KESTRIN_NEAR(m, p)      \
  _mm512_mask_cmpgt_epi32_mask( \
      m, nearLimit,             \
      _mm512_and_si512(_mm512_add_epi32(_mm512_and_si512(p, fraction), nearAdd), fraction))
    const __mmask16 nearMid = KESTRIN_NEAR(notGrey, y);
    const __mmask16 nearMin = KESTRIN_NEAR(notGrey, z);
#undef KESTRIN_NEAR
    const __m512i v = _mm512_mask_blend_epi8(_mm512_movepi8_mask(mx),
                                             _mm512_permutex2var_epi8(value0, mx, value1),
                                             _mm512_permutex2var_epi8(value2, mx, value3));
    __m512i p = _mm512_srli_epi32(z, 23);
    __m512i mid = _mm512_srli_epi32(y, 23);
    if (nearMin) {
      const __mmask16 uncappedMin = _kandn_mask16(capped, nearMin);
      const __m512i lower =
          _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), uncappedMin, mx, minLower, 4);
      const __m512i j = _mm512_mulhi_epu16(mn, tenth);
      p = _mm512_mask_sub_epi32(p, uncappedMin, _mm512_srli_epi32(_mm512_add_epi32(z, nearAdd), 23),
                                _mm512_and_si512(_mm512_srlv_epi32(lower, j), one));
      const __mmask16 cappedMin = _kand_mask16(capped, nearMin);
      if (cappedMin)
        p = _mm512_and_si512(
            _mm512_mask_i32gather_epi32(p, cappedMin,
                                        _mm512_add_epi32(_mm512_slli_epi32(mx, 8), mn), lowCh, 1),
            ff);
    }
    const __mmask16 distinct =
        _mm512_mask_cmpneq_epi32_mask(_mm512_mask_cmpneq_epi32_mask(nearMid, c, mx), c, mn);
    if (distinct) {
      // Where the largest and the smallest channel are: red 0, green 1, blue 2.
#define KESTRIN_AT(m)                                                                       \
  _mm512_mask_blend_epi32(_mm512_cmpeq_epi32_mask(r, m),                                    \
                          _mm512_mask_blend_epi32(_mm512_cmpeq_epi32_mask(g, m), two, one), \
                          _mm512_setzero_si512())
      const __m512i j = _mm512_mulhi_epu16(c, tenth);
      __m512i first =
          _mm512_add_epi32(_mm512_permutex2var_epi32(start0, j, start1),
                           _mm512_mullo_epi32(_mm512_sub_epi32(_mm512_sub_epi32(mx, c), one),
                                              _mm512_permutex2var_epi32(stride0, j, stride1)));
      const __mmask16 cappedMid = _kand_mask16(capped, distinct);
      if (cappedMid)
        first = _mm512_mask_i32gather_epi32(first, cappedMid,
                                            _mm512_add_epi32(_mm512_slli_epi32(c, 8), mx), base, 4);
      const __m512i maxAt = KESTRIN_AT(mx), minAt = KESTRIN_AT(mn);
      const __m512i place =
          _mm512_add_epi32(_mm512_add_epi32(first, _mm512_mullo_epi32(mn, six)),
                           _mm512_add_epi32(_mm512_add_epi32(maxAt, maxAt), minAt));
      const __m512i bit =
          _mm512_mask_sub_epi32(place, _mm512_cmpgt_epi32_mask(minAt, maxAt), place, one);
#undef KESTRIN_AT
      // The whole number for now; where the bit is set, one less in the last loop below.
      mid = _mm512_mask_srli_epi32(mid, distinct, _mm512_add_epi32(y, nearAdd), 23);
      _mm512_storeu_si512(later.Bit.data() + i, bit);
      // The middle channel's place as a shift: red 16, green 8, blue 0.
      const __m512i midAt = _mm512_sub_epi32(_mm512_sub_epi32(_mm512_set1_epi32(3), maxAt), minAt);
      _mm512_storeu_si512(later.Shift.data() + i,
                          _mm512_sub_epi32(_mm512_set1_epi32(16), _mm512_slli_epi32(midAt, 3)));
    }
    later.Masks[i >> 4] = distinct;
    // The three results in the channel bytes, each channel taking the largest's where it
    // equals the largest, the smallest's where it equals the smallest, else the middle one's.
    const __mmask64 isMax = _mm512_cmpeq_epi8_mask(px, _mm512_shuffle_epi8(mx, spread));
    const __mmask64 isMin = _mm512_cmpeq_epi8_mask(px, _mm512_shuffle_epi8(mn, spread));
    const __m512i res =
        _mm512_mask_blend_epi8(isMax,
                               _mm512_mask_blend_epi8(isMin, _mm512_shuffle_epi8(mid, spread),
                                                      _mm512_shuffle_epi8(p, spread)),
                               _mm512_shuffle_epi8(v, spread));
    _mm512_storeu_si512(out + i, _mm512_or_si512(res, opaque));
    const __mmask16 tieMax = _mm512_mask_cmpeq_epi32_mask(nearMid, c, mx);
    if (tieMax) {
      _mm512_storeu_si512(
          exact + exactCount,
          _mm512_maskz_compress_epi32(tieMax, _mm512_add_epi32(lanes, _mm512_set1_epi32(i))));
      exactCount += __builtin_popcount(tieMax);
    }
  }
  // The middle channels next to a whole number: their bits read, and one taken off where set.
  for (int i = 0; i < count; i += 16) {
    const __mmask16 m = later.Masks[i >> 4];
    if (!m) continue;
    const __m512i bit = _mm512_loadu_si512(later.Bit.data() + i);
    const __m512i word =
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, _mm512_srli_epi32(bit, 5), bits, 4);
    const __m512i lower =
        _mm512_and_si512(_mm512_srlv_epi32(word, _mm512_and_si512(bit, bits31)), one);
    _mm512_storeu_si512(
        out + i,
        _mm512_sub_epi32(_mm512_loadu_si512(out + i),
                         _mm512_sllv_epi32(lower, _mm512_loadu_si512(later.Shift.data() + i))));
  }
  // The padding's repeats of the last pixel are done once.
  while (exactCount > 0 && exact[exactCount - 1] >= count) --exactCount;
  return exactCount;
}

// n pixels from s to d, with streaming stores where d is aligned to them.
KESTRIN_AVX512 void StreamRow(TColor32* d, const TColor32* s, int n) {
  int i = 0;
  for (; i < n && (reinterpret_cast<quintptr>(d + i) & 63) != 0; ++i) d[i] = s[i];
  for (; i + 16 <= n; i += 16)
    _mm512_stream_si512(reinterpret_cast<__m512i*>(d + i), _mm512_loadu_si512(s + i));
  for (; i < n; ++i) d[i] = s[i];
}
#pragma GCC diagnostic pop
#endif

// Whether the processor has what the sixteen-at-a-time path needs (and it is not switched off).
bool SixteenAtATime() {
#ifdef KESTRIN_LIGHTNESS_AVX2
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("popcnt");
  return has && LightnessSixteen;
#else
  return false;
#endif
}

// Whether the step takes the eight-at-a-time path on this processor: the buttons' steps, with
// AVX2, and the tables as that path assumes them.
bool EightAtATime(int step, const TLightnessTables& t) {
#ifdef KESTRIN_LIGHTNESS_AVX2
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  return hasAvx2 && (step == 1 || step == -1) && t.ScaleGivesValue && t.UnitIsQuotient;
#else
  (void)step, (void)t;
  return false;
#endif
}

}  // namespace

bool LightnessVectorised = true;

bool LightnessEightAtATime(int Step) {
  TLightnessTables own;
  return EightAtATime(Step, LightnessTables(Step, own));
}

bool LightnessSixteenAtATime(int Step) {
  TLightnessTables own;
  const TLightnessTables& tables = LightnessTables(Step, own);
#ifdef KESTRIN_LIGHTNESS_AVX2
  return EightAtATime(Step, tables) && SixteenAtATime() && NearTable(Step, tables).Usable;
#else
  (void)tables;
  return false;
#endif
}

void AdjustLightness(TBitmap32& Bitmap, int Step) {
  if (Bitmap.Empty()) return;
  const int width = Bitmap.Width(), height = Bitmap.Height();
  // Pixels still shared (with the sheet's photo) are read once and the result written into
  // new memory, rather than copied first and then changed; otherwise they change in place.
  // Either way the memory is had, or the error thrown, before anything changes.
  const bool shared = Bitmap.SharesPixels();
  QImage out = shared ? Bitmap.NewPixels(width, height) : QImage();
  uchar* dst = shared ? out.bits() : Bitmap.Image().bits();
  if (!dst) throw EKestrinError(QStringLiteral("메모리가 부족하여 이미지를 처리할 수 없습니다"));
  const QImage& in = std::as_const(Bitmap).Image();
  const uchar* src = in.constBits();
  const qsizetype sStride = in.bytesPerLine();
  const qsizetype dStride = shared ? out.bytesPerLine() : sStride;

  TLightnessTables own;
  const TLightnessTables& tables = LightnessTables(Step, own);
  // The buttons' two steps take the fixed-point path, whose float path is in double: for
  // them double arithmetic gives the very same floats as extended precision for every one
  // of the 16.7 M colours (checked exhaustively by the tests). Other steps take the
  // extended path for every pixel.
  const bool fixedPoint = Step == 1 || Step == -1;
#ifdef KESTRIN_LIGHTNESS_AVX2
  const bool avx2 = LightnessVectorised && EightAtATime(Step, tables);
  const TNearTable* nearTable = avx2 && SixteenAtATime() ? &NearTable(Step, tables) : nullptr;
  const bool avx512 = nearTable && nearTable->Usable;
#endif

  // The scratch memory of a band of rows. A photo uses few distinct colours in any one area:
  // the float path's recent results are remembered in a small direct-mapped cache keyed by
  // the RGB value (alpha does not take part). An empty slot holds a key no 24-bit colour can
  // have.
  const int cacheBits = fixedPoint ? 10 : 15;
  struct TScratch {
    std::vector<TColor32> Keys, Values;
#ifdef KESTRIN_LIGHTNESS_AVX2
    std::optional<TNearPixels> Near, Packed;
    std::optional<TNearLater> Later;
    std::vector<TColor32> PackedOut, RowOut;
    std::vector<quint16> Marks;
#endif
  };
  const auto makeScratch = [&] {
    TScratch t;
    t.Keys.assign(size_t{1} << cacheBits, 0xFFFFFFFFu);
    t.Values.resize(size_t{1} << cacheBits);
#ifdef KESTRIN_LIGHTNESS_AVX2
    if (avx2 && fixedPoint) t.Near.emplace(width);
    if (avx512 && fixedPoint) {
      t.Packed.emplace(width);
      t.PackedOut.resize(static_cast<size_t>(width) + 16);
      t.Later.emplace(width);
      t.Marks.resize(static_cast<size_t>(width) / 16 + 1);
      if (shared) t.RowOut.resize(static_cast<size_t>(width));
    }
#endif
    return t;
  };
  // All of it is had before any pixel changes: a band that found no memory after others had
  // changed theirs in place would leave the photo half changed. One set for each band that
  // may run at once (the pool's threads and the calling one), handed out as bands start.
  const int threads = std::max(1, QThread::idealThreadCount());
  const bool banded = threads > 1 && static_cast<qint64>(width) * height >= 65536;
  std::vector<TScratch> scratch;
  try {
    const int sets = banded ? QThreadPool::globalInstance()->maxThreadCount() + 1 : 1;
    scratch.reserve(static_cast<size_t>(sets));
    for (int i = 0; i < sets; ++i) scratch.push_back(makeScratch());
  } catch (const std::bad_alloc&) {
    throw EKestrinError(QStringLiteral("메모리가 부족하여 이미지를 처리할 수 없습니다"));
  }
  std::mutex freeLock;
  std::condition_variable freed;
  std::vector<TScratch*> free;
  for (TScratch& t : scratch) free.push_back(&t);

  const auto run = [&](int y0, int y1) {
    TScratch* mine = nullptr;
    {
      std::unique_lock<std::mutex> hold(freeLock);
      freed.wait(hold, [&] { return !free.empty(); });
      mine = free.back();
      free.pop_back();
    }
    const auto giveBack = qScopeGuard([&] {
      {
        const std::lock_guard<std::mutex> hold(freeLock);
        free.push_back(mine);
      }
      freed.notify_one();
    });
    std::vector<TColor32>& keys = mine->Keys;
    std::vector<TColor32>& values = mine->Values;
    const auto cached = [&](TColor32 px, auto&& compute) {
      const TColor32 c = px & 0x00FFFFFFu;
      const TColor32 slot = (c * 0x9E3779B1u) >> (32 - cacheBits);
      if (keys[slot] != c) {
        keys[slot] = c;
        values[slot] = compute(c);
      }
      return values[slot];
    };
#ifdef KESTRIN_LIGHTNESS_AVX2
    std::optional<TNearPixels>& near = mine->Near;
    std::optional<TNearPixels>& packed = mine->Packed;
    std::optional<TNearLater>& later = mine->Later;
    std::vector<TColor32>& packedOut = mine->PackedOut;
    std::vector<TColor32>& rowOut = mine->RowOut;
    std::vector<quint16>& marks = mine->Marks;
#endif
    for (int y = y0; y < y1; ++y) {
      const auto* s = reinterpret_cast<const TColor32*>(src + y * sStride);
      auto* d = reinterpret_cast<TColor32*>(dst + y * dStride);
      if (fixedPoint) {
        const auto exact = [&](TColor32 px) {
          return cached(px, [&](TColor32 c) { return LightnessPixel<double>(c, tables); });
        };
        int x = 0;
#ifdef KESTRIN_LIGHTNESS_AVX2
        if (packed) {
          // The first pass sixteen at a time, then the pixels it left, packed, by the second
          // pass and their results back to their places. Into new memory (a first press) the
          // row is made in the cache and then goes out with streaming stores, which do not
          // read the destination first; changed in place, the row is written where it is.
          TColor32* row = shared ? rowOut.data() : d;
          int count = 0;
          x = LightnessRowAvx512(s, row, width, tables, *nearTable, *packed, marks.data(), count);
          const int groups = x / 16;
          for (; x < width; ++x) row[x] = LightnessPixelFast(s[x], tables, exact);
          TColor32* p = packed->Pixels.data();
          TColor32* q = packedOut.data();
          int* left = near->Places.data();
          const int nLeft = LightnessPackedAvx512(p, q, count, tables, *nearTable, *later, left);
          for (int i = 0; i < nLeft; ++i) q[left[i]] = exact(p[left[i]]);
          if (shared && (reinterpret_cast<quintptr>(d) & 63) == 0) {
            UnpackRowAvx512(row, groups, marks.data(), q, d);
            std::copy(row + 16 * groups, row + width, d + 16 * groups);
          } else {
            UnpackRowAvx512(row, groups, marks.data(), q, nullptr);
            if (shared) StreamRow(d, row, width);
          }
        } else if (near) {
          x = LightnessRowAvx2(s, d, width, tables, *near);
        }
#endif
        for (; x < width; ++x) d[x] = LightnessPixelFast(s[x], tables, exact);
      } else {
        for (int x = 0; x < width; ++x)
          d[x] = cached(s[x], [&](TColor32 c) { return LightnessPixel<LD>(c, tables); });
      }
    }
#ifdef KESTRIN_LIGHTNESS_AVX2
    // The streaming stores done before the band counts as done.
    if (packed && shared) _mm_sfence();
#endif
  };

  if (!banded) {
    run(0, height);
  } else {
    // Bands of rows, a few per thread so that an uneven share evens out.
    const int bands = std::min(height, threads * 8);
    std::vector<std::pair<int, int>> ranges;
    for (int k = 0; k < bands; ++k)
      ranges.emplace_back(static_cast<int>(static_cast<qint64>(height) * k / bands),
                          static_cast<int>(static_cast<qint64>(height) * (k + 1) / bands));
    QtConcurrent::blockingMap(ranges,
                              [&](const std::pair<int, int>& r) { run(r.first, r.second); });
  }
  if (shared) Bitmap.ReplacePixels(std::move(out));
}

}  // namespace Kestrin
