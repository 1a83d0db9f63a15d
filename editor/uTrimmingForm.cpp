#include "editor/uTrimmingForm.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/uErrors.h"
#include "editor/uFaceGuides.h"
#include "face/uMatte.h"
#include "face/uStraighten.h"
#include "gfx/uPhotoLoader.h"
#include "sheet/uSheetImage.h"
#include "sheet/uUtils.h"
#include "ui/uBusyInput.h"
#include "ui/uForms.h"
#include "ui/uMessages.h"

namespace Kestrin {

namespace {

using LD = long double;

// ---------------------------------------------------------------------------------------
// Brightness
//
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
  std::vector<float> Sat;     // [max * 256 + min]: saturation
  std::vector<quint8> LowCh;  // [max * 256 + min]: floor(p * 255); 4 bytes more, for gathers
};

// floor(x * 255) limited to 0..255. x * 255 is exact in double (a float times an 8-bit
// integer), so no rounding precedes the floor; and since anything below 0 becomes 0 anyway,
// truncation toward zero gives the same result as floor.
inline int Channel(float x) {
  return std::clamp(static_cast<int>(static_cast<double>(x) * 255), 0, 255);
}

void BuildLightnessTables(int step, TLightnessTables& t) {
  for (int k = 0; k < 256; ++k) t.Unit[k] = static_cast<float>(static_cast<LD>(k) / 255);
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
  t.LowCh.assign(65536 + 4, 0);
  for (int mx = 1; mx < 256; ++mx) {
    for (int mn = 0; mn < mx; ++mn) {
      const float d = static_cast<float>(static_cast<LD>(t.Unit[mx]) - t.Unit[mn]);
      const float s = static_cast<float>(static_cast<LD>(d) / t.Unit[mx]);
      const float p = static_cast<float>((1 - static_cast<LD>(s)) * t.Value[mx]);
      t.Sat[mx * 256 + mn] = s;
      t.LowCh[mx * 256 + mn] = static_cast<quint8>(Channel(p));
    }
  }
  t.ScaleLow.resize(65536);
  for (int mx = 0; mx < 256; ++mx)
    for (int mn = 0; mn < 256; ++mn)
      t.ScaleLow[mx * 256 + mn] =
          static_cast<quint32>(t.LowCh[mx * 256 + mn]) << 24 | (t.Scale[mx] & 0xFFFFFFu);
}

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
  // The four candidate channels and, per sector, which goes to red, green and blue: sector
  // 0 (V, t, p), 1 (q, V, p), 2 (p, V, t), 3 (p, q, V), 4 (t, p, V), any other (V, p, q).
  const TColor32 ch[4] = {t.ValueCh[mxc], t.LowCh[mxc * 256 + mnc],
                          static_cast<TColor32>(Channel(q)), static_cast<TColor32>(Channel(tt))};
  enum { cV, cP, cQ, cT };
  constexpr auto pick = [](int a, int b, int c) { return a << 4 | b << 2 | c; };
  static constexpr int kSectors[7] = {pick(cV, cP, cQ), pick(cV, cT, cP), pick(cQ, cV, cP),
                                      pick(cP, cV, cT), pick(cP, cQ, cV), pick(cT, cP, cV),
                                      pick(cV, cP, cQ)};
  const unsigned k = static_cast<unsigned>(i + 1);
  const int sel = kSectors[k < 7 ? k : 0];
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
// takes the float path (the first time its colour is met; TNearResults keeps the answer).
// This holds for a middle channel equal to the largest or smallest too: it takes their
// result unless the product is that close to a whole number (the float hue then lands a
// hair inside a sector, and the channel may come out one lower); such pixels always take
// the float path. The float path's results stray from the exact value by less than 2e-5 of
// a channel step (all 16.7 M colours, both steps), the fixed-point product by less than
// 3e-5; kNear leaves a margin of 20 times their sum. About one colour in ten (middle
// channels that are multiples of 10, and some at a capped value) is near a whole number.
constexpr quint32 kNear = quint32{1} << 13;  // 1e-3 of a channel step in 1.23 fixed point
constexpr quint32 kFraction = 0x7FFFFFu;
constexpr quint32 kScaleBits = 0xFFFFFFu;

// c * Scale[max]: the middle channel's new value in 9.23 fixed point.
inline quint32 MiddleProduct(int c, int mx, const TLightnessTables& t) {
  return static_cast<quint32>(c) * (t.Scale[mx] & kScaleBits);
}

inline bool NearWhole(quint32 y) {
  return ((y + kNear) & kFraction) < 2 * kNear;
}

// What the float path gave for colours whose middle channel lies next to a whole number,
// found once and kept for the process: two bits per such colour, 0 not known yet, 2 the
// upper of the two neighbours, 3 the lower. Whether the channel lies next to a whole number
// depends on the largest and the middle channel alone, so the colours are numbered by that
// pair (about 3,000 of the 32,000 pairs qualify), then the smallest channel, then which
// channel is which: about 2 M colours in about 500 kB per step, small enough to stay in the
// second-level cache. Workers record results concurrently; a result never changes, so
// relaxed atomic bit-setting is all the agreement they need.
class TNearResults {
 public:
  explicit TNearResults(const TLightnessTables& t) : FBase(65536, kNone) {
    quint32 next = 0;
    for (int mx = 2; mx < 256; ++mx)
      for (int c = 1; c < mx; ++c)
        if (NearWhole(MiddleProduct(c, mx, t))) {
          FBase[mx * 256 + c] = next;
          next += static_cast<quint32>(c) * 6;  // smallest channel 0..c-1, six orders
        }
    FBits.reset(new (std::nothrow) quint8[(next + 3) / 4 + 4]());  // 4 more for gathers
  }
  bool Usable() const { return FBits != nullptr; }
  const quint32* Base() const { return FBase.data(); }
  const quint8* Bits() const { return FBits.get(); }
  // The colour's number; mid and large are the positions (0 red, 1 green, 2 blue) of the
  // middle and the largest channel.
  quint32 Index(int mx, int mn, int c, int mid, int large) const {
    const int order = mid * 2 + (large == (mid + 1) % 3 ? 0 : 1);
    return FBase[mx * 256 + c] + static_cast<quint32>(mn * 6 + order);
  }
  unsigned Get(quint32 i) const {
    return std::atomic_ref<quint8>(FBits[i >> 2]).load(std::memory_order_relaxed) >> ((i & 3) * 2) &
           3u;
  }
  void Set(quint32 i, unsigned code) {
    std::atomic_ref<quint8>(FBits[i >> 2])
        .fetch_or(static_cast<quint8>(code << ((i & 3) * 2)), std::memory_order_relaxed);
  }

 private:
  static constexpr quint32 kNone = 0xFFFFFFFFu;
  std::vector<quint32> FBase;  // [largest * 256 + middle]: the pair's first number
  std::unique_ptr<quint8[]> FBits;
};

TNearResults* NearResults(int step, const TLightnessTables& t) {
  if (step == 1) {
    static TNearResults up(t);
    return up.Usable() ? &up : nullptr;
  }
  if (step == -1) {
    static TNearResults down(t);
    return down.Usable() ? &down : nullptr;
  }
  return nullptr;
}

template <typename Exact>
inline TColor32 LightnessPixelFast(TColor32 px, const TLightnessTables& t, TNearResults& near,
                                   Exact&& exact) {
  const int R = (px >> 16) & 0xFF, G = (px >> 8) & 0xFF, B = px & 0xFF;
  const int mx = std::max({R, G, B}), mn = std::min({R, G, B});
  const TColor32 v = t.ValueCh[mx];
  if (mx == mn) return 0xFF000000u | (v << 16) | (v << 8) | v;
  const int c = R + G + B - mx - mn;
  const quint32 y = MiddleProduct(c, mx, t);
  TColor32 mid = y >> 23;
  if (NearWhole(y)) {
    // Two channels alike: which of them the float path rounds depends on the hue's sector.
    if (c == mx || c == mn) return exact(px);
    const int midPos = c == R ? 0 : c == G ? 1 : 2;
    const quint32 index = near.Index(mx, mn, c, midPos, mx == R ? 0 : mx == G ? 1 : 2);
    const TColor32 upper = (y + (quint32{1} << 22)) >> 23;
    unsigned code = near.Get(index);
    if (!(code & 2)) {
      const TColor32 result = exact(px);
      const TColor32 got = (result >> (16 - 8 * midPos)) & 0xFF;
      if (got != upper && got + 1 != upper) return result;  // not one of the two: not kept
      code = got == upper ? 2 : 3;
      near.Set(index, code);
    }
    mid = upper - (code & 1);
  }
  const TColor32 p = t.LowCh[mx * 256 + mn];
  const auto pick = [&](int ch) { return ch == mx ? v : ch == mn ? p : mid; };
  return 0xFF000000u | pick(R) << 16 | pick(G) << 8 | pick(B);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KESTRIN_LIGHTNESS_AVX2 1
// LightnessPixelFast for eight pixels at a time, for processors with AVX2 (chosen at run
// time; the program is built for any x86-64). The tables are read by gathers, the known
// results of middle channels next to a whole number too. Pixels whose result is not known
// that way are listed in redo with their original values, to be done one by one afterwards. Returns
// how many pixels of the row it did (a multiple of 8); the caller does the rest.
__attribute__((target("avx2"))) int LightnessRowAvx2(const TColor32* s, TColor32* d, int width,
                                                     const TLightnessTables& t,
                                                     const TNearResults& nearResults,
                                                     std::vector<std::pair<int, TColor32>>& redo) {
  redo.clear();
  const __m256i ff = _mm256_set1_epi32(0xFF);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i scaleBits = _mm256_set1_epi32(static_cast<int>(kScaleBits));
  const __m256i fraction = _mm256_set1_epi32(static_cast<int>(kFraction));
  const __m256i nearAdd = _mm256_set1_epi32(static_cast<int>(kNear));
  const __m256i nearLimit = _mm256_set1_epi32(static_cast<int>(2 * kNear));
  const auto* scaleLow = reinterpret_cast<const int*>(t.ScaleLow.data());
  const auto* base = reinterpret_cast<const int*>(nearResults.Base());
  const auto* bits = reinterpret_cast<const int*>(nearResults.Bits());
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1),
                two = _mm256_set1_epi32(2), three = _mm256_set1_epi32(3);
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
    const __m256i p = _mm256_srli_epi32(e, 24);
    const __m256i v = _mm256_srli_epi32(_mm256_mullo_epi32(mx, k), 23);
    const __m256i y = _mm256_mullo_epi32(c, k);
    const __m256i nearWhole = _mm256_cmpgt_epi32(
        nearLimit,
        _mm256_and_si256(_mm256_add_epi32(_mm256_and_si256(y, fraction), nearAdd), fraction));
    // A true middle channel next to a whole number: its result as found before, if it was.
    // (The bytes are read without atomics: a byte that a worker is setting bits in reads as
    // before or after, and either is a valid answer, "not known" included.)
    const __m256i tie = _mm256_or_si256(_mm256_cmpeq_epi32(c, mx), _mm256_cmpeq_epi32(c, mn));
    const __m256i lookUp = _mm256_andnot_si256(tie, nearWhole);
    __m256i mid = _mm256_srli_epi32(y, 23), known = zero;
    // About half the groups of eight have no such pixel: they skip the look-up.
    if (!_mm256_testz_si256(lookUp, lookUp)) {
      const __m256i midPos = _mm256_blendv_epi8(
          _mm256_blendv_epi8(two, one, _mm256_cmpeq_epi32(c, g)), zero, _mm256_cmpeq_epi32(c, r));
      const __m256i largePos = _mm256_blendv_epi8(
          _mm256_blendv_epi8(two, one, _mm256_cmpeq_epi32(mx, g)), zero, _mm256_cmpeq_epi32(mx, r));
      const __m256i nextPos =
          _mm256_blendv_epi8(_mm256_add_epi32(midPos, one), zero, _mm256_cmpeq_epi32(midPos, two));
      const __m256i order =
          _mm256_add_epi32(_mm256_slli_epi32(midPos, 1),
                           _mm256_andnot_si256(_mm256_cmpeq_epi32(largePos, nextPos), one));
      const __m256i first = _mm256_mask_i32gather_epi32(
          zero, base, _mm256_add_epi32(_mm256_slli_epi32(mx, 8), c), lookUp, 4);
      const __m256i index = _mm256_add_epi32(
          first, _mm256_add_epi32(
                     _mm256_add_epi32(_mm256_slli_epi32(mn, 2), _mm256_slli_epi32(mn, 1)), order));
      const __m256i byte =
          _mm256_mask_i32gather_epi32(zero, bits, _mm256_srli_epi32(index, 2), lookUp, 1);
      const __m256i code = _mm256_and_si256(
          _mm256_srlv_epi32(byte, _mm256_slli_epi32(_mm256_and_si256(index, three), 1)), three);
      known = _mm256_and_si256(lookUp, _mm256_cmpeq_epi32(_mm256_and_si256(code, two), two));
      const __m256i upper = _mm256_srli_epi32(_mm256_add_epi32(y, _mm256_set1_epi32(1 << 22)), 23);
      mid = _mm256_blendv_epi8(mid, _mm256_sub_epi32(upper, _mm256_and_si256(code, one)), known);
    }
    // Each channel: the largest's result, else the smallest's, else the middle one's.
    const __m256i outR = _mm256_blendv_epi8(_mm256_blendv_epi8(mid, p, _mm256_cmpeq_epi32(r, mn)),
                                            v, _mm256_cmpeq_epi32(r, mx));
    const __m256i outG = _mm256_blendv_epi8(_mm256_blendv_epi8(mid, p, _mm256_cmpeq_epi32(g, mn)),
                                            v, _mm256_cmpeq_epi32(g, mx));
    const __m256i outB = _mm256_blendv_epi8(_mm256_blendv_epi8(mid, p, _mm256_cmpeq_epi32(b, mn)),
                                            v, _mm256_cmpeq_epi32(b, mx));
    const __m256i out = _mm256_or_si256(_mm256_or_si256(opaque, _mm256_slli_epi32(outR, 16)),
                                        _mm256_or_si256(_mm256_slli_epi32(outG, 8), outB));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), out);
    // A grey pixel takes the largest channel's result everywhere, near a whole number or not;
    // the others near one are done again one by one unless their result was known.
    int near = _mm256_movemask_ps(_mm256_castsi256_ps(
        _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpeq_epi32(mx, mn), known), nearWhole)));
    if (near) {
      alignas(32) TColor32 original[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(original), px);
      for (; near; near &= near - 1) {
        const int i = __builtin_ctz(static_cast<unsigned>(near));
        redo.emplace_back(x + i, original[i]);
      }
    }
  }
  return x;
}
#endif

// ---------------------------------------------------------------------------------------
// Icons of the tool bar, drawn here so that they need no files.

enum TEditorIcon { iiRotateCW, iiRotateCCW, iiFlipHorz, iiFlipVert, iiOK, iiCancel, iiBackground };

QIcon MakeEditorIcon(TEditorIcon kind) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(0x1E, 0x3F, 0x7A);
  switch (kind) {
    case iiRotateCW:
    case iiRotateCCW: {
      const bool cw = kind == iiRotateCW;
      p.setPen(QPen(ink, 1.6));
      // Five sixths of a circle ending at the top, with the arrow head there pointing the way
      // it turns.
      p.drawArc(QRectF(3, 3, 10, 10), cw ? 30 * 16 : 150 * 16, cw ? -300 * 16 : 300 * 16);
      QPainterPath head;
      const qreal base = cw ? 6.5 : 9.5, tip = cw ? 11 : 5;
      head.moveTo(base, 0.5);
      head.lineTo(tip, 3);
      head.lineTo(base, 5.5);
      head.closeSubpath();
      p.fillPath(head, ink);
      break;
    }
    case iiFlipHorz:
    case iiFlipVert: {
      if (kind == iiFlipVert) {
        p.translate(16, 0);
        p.rotate(90);
      }
      QPainterPath left, right;
      left.moveTo(6.5, 3);
      left.lineTo(6.5, 13);
      left.lineTo(1.5, 13);
      left.closeSubpath();
      right.moveTo(9.5, 3);
      right.lineTo(9.5, 13);
      right.lineTo(14.5, 13);
      right.closeSubpath();
      p.fillPath(left, ink);
      p.setPen(QPen(ink, 1));
      p.drawPath(right);
      p.setPen(QPen(QColor(0xC0, 0x30, 0x30), 1, Qt::DotLine));
      p.drawLine(QPointF(8, 1), QPointF(8, 15));
      break;
    }
    case iiOK: {
      p.setPen(QPen(QColor(0x1E, 0x90, 0x2E), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
      break;
    }
    case iiBackground: {
      // A head and shoulders in front of a plain light blue field.
      p.fillRect(QRectF(1, 1, 14, 14), QColor(0xD6, 0xE8, 0xF5));
      p.setPen(QPen(ink, 1));
      p.drawRect(QRectF(1.5, 1.5, 13, 13));
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      p.drawEllipse(QPointF(8, 6.5), 2.6, 3.0);
      QPainterPath body;
      body.moveTo(2.5, 14.5);
      body.cubicTo(3, 10.5, 5.5, 10, 8, 10);
      body.cubicTo(10.5, 10, 13, 10.5, 13.5, 14.5);
      body.closeSubpath();
      p.fillPath(body, ink);
      break;
    }
    case iiCancel: {
      p.setPen(QPen(QColor(0xC8, 0x28, 0x28), 2.4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    }
  }
  p.end();
  return QIcon(pm);
}

QWidget* Spacer(QWidget* parent, int width) {
  auto* w = new QWidget(parent);
  w->setFixedSize(width, 1);
  return w;
}

}  // namespace

bool LightnessVectorised = true;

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
  TNearResults* near = NearResults(Step, tables);
#ifdef KESTRIN_LIGHTNESS_AVX2
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  const bool avx2 = hasAvx2 && LightnessVectorised && tables.ScaleGivesValue;
#endif

  const auto run = [&](int y0, int y1) {
    // A photo uses few distinct colours in any one area: the float path's recent results are
    // remembered in a small direct-mapped cache keyed by the RGB value (alpha does not take
    // part). An empty slot holds a key no 24-bit colour can have.
    const int cacheBits = near ? 10 : 15;
    std::vector<TColor32> keys(size_t{1} << cacheBits, 0xFFFFFFFFu);
    std::vector<TColor32> values(size_t{1} << cacheBits);
    std::vector<std::pair<int, TColor32>> redo;
    redo.reserve(static_cast<size_t>(width));
    const auto cached = [&](TColor32 px, auto&& compute) {
      const TColor32 c = px & 0x00FFFFFFu;
      const TColor32 slot = (c * 0x9E3779B1u) >> (32 - cacheBits);
      if (keys[slot] != c) {
        keys[slot] = c;
        values[slot] = compute(c);
      }
      return values[slot];
    };
    for (int y = y0; y < y1; ++y) {
      const auto* s = reinterpret_cast<const TColor32*>(src + y * sStride);
      auto* d = reinterpret_cast<TColor32*>(dst + y * dStride);
      if (near) {
        const auto exact = [&](TColor32 px) {
          return cached(px, [&](TColor32 c) { return LightnessPixel<double>(c, tables); });
        };
        const auto fast = [&](TColor32 px) { return LightnessPixelFast(px, tables, *near, exact); };
        int x = 0;
#ifdef KESTRIN_LIGHTNESS_AVX2
        if (avx2) {
          x = LightnessRowAvx2(s, d, width, tables, *near, redo);
          for (const auto& [i, px] : redo) d[i] = fast(px);
        }
#endif
        for (; x < width; ++x) d[x] = fast(s[x]);
      } else {
        for (int x = 0; x < width; ++x)
          d[x] = cached(s[x], [&](TColor32 c) { return LightnessPixel<LD>(c, tables); });
      }
    }
  };

  const int threads = std::max(1, QThread::idealThreadCount());
  if (threads == 1 || static_cast<qint64>(width) * height < 65536) {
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

// ---------------------------------------------------------------------------------------

TTrimmingForm::TTrimmingForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowMaximizeButtonHint) {
  BuildControls();
  FormCreate();
}

TTrimmingForm::~TTrimmingForm() {
  // A matte still being made works on its own copy of the photo; its result is dropped.
  FBackgroundWatcher.waitForFinished();
}

void TTrimmingForm::BuildControls() {
  setObjectName(QStringLiteral("TrimmingForm"));
  setWindowTitle(QStringLiteral("트리밍"));
  // 614 x 467 at first and at least; larger (or maximised), the view takes the room.
  setMinimumSize(614, 467);
  resize(614, 467);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xD1, 0xD1, 0xD1));
  setPalette(pal);

  sPanel1 = new QFrame(this);
  sPanel1->setObjectName(QStringLiteral("sPanel1"));
  sPanel1->setFrameShape(QFrame::StyledPanel);

  sToolBar1 = new QToolBar(sPanel1);
  sToolBar1->setObjectName(QStringLiteral("sToolBar1"));

  sToolBar1->setMovable(false);
  sToolBar1->setFloatable(false);
  sToolBar1->setIconSize(QSize(16, 16));
  sToolBar1->setContentsMargins(2, 2, 2, 2);

  const auto iconButton = [this](const char* name, TEditorIcon icon, const QString& tip) {
    auto* b = new QToolButton(sToolBar1);
    b->setObjectName(QLatin1String(name));
    b->setIcon(MakeEditorIcon(icon));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::TabFocus);
    sToolBar1->addWidget(b);
    return b;
  };
  const auto textButton = [this](const char* name, const QString& caption, int width) {
    auto* b = new QPushButton(caption, sToolBar1);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(width, 22);
    b->setAutoDefault(false);
    sToolBar1->addWidget(b);
    return b;
  };

  // At the dialog's first width every tool fits in one row, none behind the bar's "»": the
  // groups are 4 pixels apart, "배경 바꾸기" is an icon beside "얼굴 맞춤".
  btnRotateCW = iconButton("btnRotateCW", iiRotateCW, QStringLiteral("오른쪽으로 회전"));
  btnRotateCCW = iconButton("btnRotateCCW", iiRotateCCW, QStringLiteral("왼쪽으로 회전"));
  sToolBar1->addWidget(Spacer(sToolBar1, 4));
  btnFlipHorz = iconButton("btnFlipHorz", iiFlipHorz, QStringLiteral("좌우 뒤집기"));
  FlipVert = iconButton("FlipVert", iiFlipVert, QStringLiteral("상하 뒤집기"));
  sToolBar1->addWidget(Spacer(sToolBar1, 4));
  btnBrightUp = textButton("btnBrightUp", QStringLiteral("밝게"), 34);
  btnBrightDown = textButton("btnBrightDown", QStringLiteral("어둡게"), 48);
  sToolBar1->addWidget(Spacer(sToolBar1, 4));
  btnRevert = textButton("btnRevert", QStringLiteral("원래대로"), 56);
  sToolBar1->addWidget(Spacer(sToolBar1, 4));
  btnStraighten = textButton("btnStraighten", QStringLiteral("기울기 바로잡기"), 92);
  btnStraighten->setToolTip(
      QStringLiteral("눈이 수평이 되도록 사진을 돌립니다\n[ ]: 0.5°씩 왼쪽, 오른쪽으로 돌리기"));
  sToolBar1->addWidget(Spacer(sToolBar1, 4));
  btnFaceFit = textButton("btnFaceFit", QStringLiteral("얼굴 맞춤"), 64);
  btnFaceFit->setToolTip(QStringLiteral("얼굴을 찾아 사진 규격에 맞게 자릅니다"));
  btnFaceFit->setEnabled(false);
  BuildBackgroundButton();
  sToolBar1->addWidget(Spacer(sToolBar1, 6));
  BtnOK = textButton("BtnOK", QStringLiteral("확인"), 56);
  BtnOK->setIcon(MakeEditorIcon(iiOK));
  sToolBar1->addWidget(Spacer(sToolBar1, 6));
  btnCancel = textButton("btnCancel", QStringLiteral("취소"), 56);
  btnCancel->setIcon(MakeEditorIcon(iiCancel));

  ImgView = new TImgView32(sPanel1);
  ImgView->setObjectName(QStringLiteral("ImgView"));
  PlaceControls();

  // Each operation blocks while it works on the photo; input given meanwhile is dropped.
  const auto bind = [this](auto* button, void (TTrimmingForm::*handler)()) {
    connect(button, &QAbstractButton::clicked, this, [this, handler] {
      TBusyInput busy;
      GuardHandler(this, [this, handler] { (this->*handler)(); });
    });
  };
  bind(btnRotateCW, &TTrimmingForm::btnRotateCWClick);
  bind(btnRotateCCW, &TTrimmingForm::btnRotateCCWClick);
  bind(btnStraighten, &TTrimmingForm::btnStraightenClick);
  bind(btnFlipHorz, &TTrimmingForm::btnFlipHorzClick);
  bind(FlipVert, &TTrimmingForm::FlipVertClick);
  bind(btnBrightUp, &TTrimmingForm::btnBrightUpClick);
  bind(btnBrightDown, &TTrimmingForm::btnBrightDownClick);
  bind(btnRevert, &TTrimmingForm::btnRevertClick);
  bind(btnFaceFit, &TTrimmingForm::btnFaceFitClick);
  // The modal result is set before the handler runs; the dialog closes after it.
  connect(BtnOK, &QPushButton::clicked, this, [this] {
    setResult(mrOk);
    bool done = false;
    TBusyInput busy;
    GuardHandler(this, [this, &done] {
      BtnOKClick();
      done = true;
    });
    if (done) this->done(mrOk);
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

  // Enter is "확인" wherever the focus is; Esc is "취소" (reject).
  BtnOK->setDefault(true);
  BtnOK->setToolTip(QStringLiteral("확인 (Enter)"));
  btnCancel->setToolTip(QStringLiteral("취소 (Esc)"));
  // The view takes the focus, so the arrow keys reach the crop frame; they do from any other
  // control too (see eventFilter).
  ImgView->setFocusPolicy(Qt::StrongFocus);
  ImgView->setToolTip(
      QStringLiteral("방향키: 자르기 틀 이동 (Shift: 10픽셀)\nCtrl+방향키: 자르기 틀 크기 조절\n"
                     "[ ]: 사진을 0.5°씩 돌리기"));
  setTabOrder(ImgView, btnRotateCW);
  setTabOrder(btnRotateCW, btnRotateCCW);
  setTabOrder(btnRotateCCW, btnFlipHorz);
  setTabOrder(btnFlipHorz, FlipVert);
  setTabOrder(FlipVert, btnBrightUp);
  setTabOrder(btnBrightUp, btnBrightDown);
  setTabOrder(btnBrightDown, btnRevert);
  setTabOrder(btnRevert, btnStraighten);
  setTabOrder(btnStraighten, btnFaceFit);
  setTabOrder(btnFaceFit, btnBackground);
  setTabOrder(btnBackground, BtnOK);
  setTabOrder(BtnOK, btnCancel);
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

void TTrimmingForm::PlaceControls() {
  if (!sPanel1 || !sToolBar1 || !ImgView) return;  // a resize before the controls exist
  // At the first size (614 x 467): the panel at (8, 8) 599 x 450, the tool bar across its top
  // at (1, 1), the view at (8, 48) 583 x 394. A larger dialog gives the room to the view.
  const int pw = std::max(1, width() - 15), ph = std::max(1, height() - 17);
  sPanel1->setGeometry(8, 8, pw, ph);
  sToolBar1->setGeometry(1, 1, std::max(1, pw - 2), 40);
  ImgView->setGeometry(8, 48, std::max(1, pw - 16), std::max(1, ph - 56));
}

void TTrimmingForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  PlaceControls();
}

bool TTrimmingForm::eventFilter(QObject* watched, QEvent* event) {
  // While the matte is made, only Esc (which ends the dialog) is taken.
  if (event->type() == QEvent::KeyPress && BackgroundRunning() &&
      static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
    return true;
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    bool handled = false;
    GuardHandler(this, [&] { handled = FrameKey(key->key(), key->modifiers()); });
    if (handled) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TTrimmingForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) ImgView->setFocus(Qt::OtherFocusReason);
}

bool TTrimmingForm::FrameKey(int key, Qt::KeyboardModifiers modifiers) {
  int dx = 0, dy = 0;
  switch (key) {
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight: {
      // Like the buttons' operations: input given while the photo turns is dropped.
      TBusyInput busy;
      if (key == Qt::Key_BracketLeft)
        btnTurnLeftFineClick();
      else
        btnTurnRightFineClick();
      return true;
    }
    case Qt::Key_Left:
      dx = -1;
      break;
    case Qt::Key_Right:
      dx = 1;
      break;
    case Qt::Key_Up:
      dy = -1;
      break;
    case Qt::Key_Down:
      dy = 1;
      break;
    default:
      return false;
  }
  // One screen pixel a press (Shift: ten), whatever the photo's size: on a large photo shown
  // reduced, a photo pixel would be a fraction of a screen pixel.
  const float scale = ImgView->LayerScale();
  const float step = (modifiers.testFlag(Qt::ShiftModifier) ? 10.0f : 1.0f) /
                     (scale > 0 && std::isfinite(scale) ? scale : 1.0f);
  if (!modifiers.testFlag(Qt::ControlModifier)) {
    FCropFrame->KeyStep(static_cast<float>(dx * step), static_cast<float>(dy * step), false,
                        modifiers);
    return true;
  }
  // Resizing: the corner moves along the frame's diagonal, so that the arrow's side changes
  // by the step and the other side follows in proportion; the drag rules (minimum size, the
  // photo's edges, the shape) then correct it as they correct a drag of the handle.
  const TFloatRect loc = FCropFrame->Location();
  const LD w = static_cast<LD>(loc.Right) - loc.Left, h = static_cast<LD>(loc.Bottom) - loc.Top;
  if (!(w > 0) || !(h > 0)) return true;
  LD cx = 0, cy = 0;
  if (dx != 0) {
    cx = static_cast<LD>(dx) * step;
    cy = cx * h / w;
  } else {
    cy = static_cast<LD>(dy) * step;
    cx = cy * w / h;
  }
  FCropFrame->KeyStep(static_cast<float>(cx), static_cast<float>(cy), true, modifiers);
  return true;
}

void TTrimmingForm::FormCreate() {
  // The checkerboard replaces the plain background; photo and frame are drawn over it.
  auto& stages = ImgView->PaintStages();
  if (!stages.empty() && stages.front() == TImgView32::PST_CLEAR_BACKGND)
    stages.front() = TImgView32::PST_CUSTOM;
  // The shade outside the frame goes over the photo and under the frame.
  const auto layers = std::find(stages.begin(), stages.end(), TImgView32::PST_DRAW_LAYERS);
  stages.insert(layers, TImgView32::PST_CUSTOM);
  ImgView->OnPaintStage = [this](TBitmap32& buffer, unsigned stageNum) {
    ImgViewPaintStage(buffer, stageNum);
  };
  ImgView->Bitmap().SetResampler(TResamplerKind::Draft);
  // A turn after a turn writes into the memory the one before it left, instead of mapping
  // fresh pages each time: the photo, the sheet's copy and that spare are the most the
  // editor holds. FormHide gives it back.
  ImgView->Bitmap().SetKeepSpare(true);
  ImgView->SetRepaintMode(TImgView32::rmOptimizer);
  ImgView->SetScale(1.0);
  ImgView->SetScaleMode(TImgView32::smOptimal);
  ImgView->SetCentered(true);

  FCropFrame = new TRubberbandLayer(ImgView->Layers());
  FCropFrame->SetScaled(true);
  FCropFrame->OnResizing = [this](TRubberbandLayer* sender, const TFloatRect& oldLocation,
                                  TFloatRect& newLocation, TDragState dragState,
                                  Qt::KeyboardModifiers shift) {
    RBResizing(sender, oldLocation, newLocation, dragState, shift);
  };
  FCropFrame->SetFrameStipple({0xFFFF0000});
  FCropFrame->SetHandles(1805);
  FCropFrame->SetHandleSize(5);
  FCropFrame->SetHandleFrame(0xFFFF0000);
  FCropFrame->SetHandleFill(0xFFFFFF00);
  FFaceGuides = new TFaceGuideLayer(ImgView->Layers(), FCropFrame);

  FResult.SetSize(0, 0);
}

void TTrimmingForm::SetSourceFile(const QString& FileName) {
  FSourceFile = FileName;
}

void TTrimmingForm::SetCropFrame(const TRect& Rect) {
  FCropFrame->SetLocation(TFloatRect::FromRect(Rect));
}

void TTrimmingForm::GetCropRect(TRect& Rect) const {
  OutwardRect(FCropFrame->Location(), Rect);
}

TRect TTrimmingForm::GetCropRect() const {
  TRect r;
  GetCropRect(r);
  return r;
}

void TTrimmingForm::SetMinCropSize(float MinWidth, float MinHeight) {
  FCropFrame->SetMinWidth(MinWidth);
  FCropFrame->SetMinHeight(MinHeight);
}

void TTrimmingForm::SetPhotoStandard(int type, int tileWidth, int tileHeight) {
  FPhotoType = type;
  FTileWidth = tileWidth;
  FTileHeight = tileHeight;
  const bool known = type >= 0 && tileWidth > 0 && tileHeight > 0;
  FFaceGuides->SetStandard(known ? std::optional(IdStandard(type, tileWidth, tileHeight))
                                 : std::nullopt);
  btnFaceFit->setEnabled(known);
}

void TTrimmingForm::SetFace(const TFaceResult& face) {
  FFace = face;
}

void TTrimmingForm::btnFaceFitClick() {
  if (FPhotoType < 0 || FTileWidth <= 0 || FTileHeight <= 0) return;
  const TBitmap32& photo = ImgView->Bitmap();
  if (photo.Empty()) return;
  // The face is searched again when the pixels have changed (turned, mirrored, reverted).
  if (!FFace || FFace->PhotoKey != photo.CacheKey()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FFace = FindFaces(photo.Image());
    QApplication::restoreOverrideCursor();
  }
  if (!FFace->Available) {
    ShowInfo(this, QString(), FFace->Problem);
    return;
  }
  if (FFace->FaceCount == 0) {
    ShowInfo(this, QString(), QStringLiteral("사진에서 얼굴을 찾을 수 없습니다."));
    return;
  }
  // A turned photo's crop keeps clear of the corners the turn uncovered.
  TStraightened turned;
  turned.Map = FTurnMap;
  const TFaceFit fit = FTurning ? FitTurnedCrop(FFace->Marks, turned, photo.Width(), photo.Height(),
                                                FTileWidth, FTileHeight, FPhotoType)
                                : FitCropToFace(FFace->Marks, photo.Width(), photo.Height(),
                                                FTileWidth, FTileHeight, FPhotoType);
  if (!fit.Valid) {
    ShowInfo(this, QString(), fit.Message);
    return;
  }
  SetCropFrame(fit.Crop);
  QStringList notes;
  if (FFace->FaceCount > 1)
    notes << QStringLiteral("얼굴이 %1개 있어 가장 큰 얼굴에 맞췄습니다.").arg(FFace->FaceCount);
  if (!fit.Message.isEmpty()) notes << fit.Message;
  if (!notes.isEmpty()) ShowInfo(this, QString(), notes.join(QLatin1Char('\n')));
}

void TTrimmingForm::ImgViewPaintStage(TBitmap32& Buffer, unsigned StageNum) {
  if (StageNum != 0) {
    DimOutsideFrame(Buffer);
    return;
  }
  static constexpr TColor32 table[2] = {0xFFAAAAAA, 0xFFEEEEEE};
  constexpr int kSquare = 13;
  const int cols = Buffer.Width() / kSquare, rows = Buffer.Height() / kSquare;
  // Only the squares that meet the clip rectangle can change a pixel.
  const TRect clip = Buffer.ClipRect();
  if (clip.IsEmpty()) return;
  const int col0 = std::max(0, clip.Left / kSquare),
            col1 = std::min(cols, (clip.Right - 1) / kSquare);
  const int row0 = std::max(0, clip.Top / kSquare),
            row1 = std::min(rows, (clip.Bottom - 1) / kSquare);
  for (int row = row0; row <= row1; ++row) {
    for (int col = col0; col <= col1; ++col) {
      Buffer.FillRectS(
          {col * kSquare, row * kSquare, col * kSquare + kSquare, row * kSquare + kSquare},
          table[(col & 1) == (row & 1) ? 1 : 0]);
    }
  }
}

void TTrimmingForm::DimOutsideFrame(TBitmap32& Buffer) {
  const TBitmap32& photo = ImgView->Bitmap();
  if (photo.Empty() || !FCropFrame) return;
  const TRect shown = ImgView->GetBitmapRect().Intersected(Buffer.ClipRect());
  if (shown.IsEmpty()) return;
  const TRect frame = RoundRect(FCropFrame->GetAdjustedLocation());
  // Every pixel of the photo outside the frame keeps 55 % of its colour.
  QImage& image = Buffer.Image();
  for (int y = shown.Top; y < shown.Bottom; ++y) {
    auto* row = reinterpret_cast<TColor32*>(image.scanLine(y));
    const bool rowInFrame = y >= frame.Top && y < frame.Bottom;
    for (int x = shown.Left; x < shown.Right; ++x) {
      if (rowInFrame && x >= frame.Left && x < frame.Right) {
        x = frame.Right - 1;
        continue;
      }
      const TColor32 c = row[x];
      const TColor32 r = ((c >> 16) & 0xFF) * 141 >> 8, g = ((c >> 8) & 0xFF) * 141 >> 8,
                     b = (c & 0xFF) * 141 >> 8;
      row[x] = (c & 0xFF000000u) | r << 16 | g << 8 | b;
    }
  }
}

void TTrimmingForm::RBResizing(TRubberbandLayer*, const TFloatRect& OldLocation,
                               TFloatRect& NewLocation, TDragState DragState,
                               Qt::KeyboardModifiers) {
  const float W = static_cast<float>(ImgView->Bitmap().Width());
  const float H = static_cast<float>(ImgView->Bitmap().Height());
  const float wo = static_cast<float>(static_cast<LD>(OldLocation.Right) - OldLocation.Left);
  const float ho = static_cast<float>(static_cast<LD>(OldLocation.Bottom) - OldLocation.Top);
  TFloatRect& N = NewLocation;

  if (DragState == dsMove) {
    // Pushed back inside with its size unchanged.
    if (!(N.Top >= 0)) {
      N.Top = 0;
      N.Bottom = ho;
    }
    if (!(H >= N.Bottom)) {
      N.Bottom = H;
      N.Top = static_cast<float>(static_cast<LD>(H) - ho);
    }
    if (!(N.Left >= 0)) {
      N.Left = 0;
      N.Right = wo;
    }
    if (!(W >= N.Right)) {
      N.Right = W;
      N.Left = static_cast<float>(static_cast<LD>(W) - wo);
    }
  } else {
    // Each edge clipped to the photo on its own.
    if (!(N.Top >= 0)) N.Top = 0;
    if (!(H >= N.Bottom)) N.Bottom = H;
    if (!(N.Left >= 0)) N.Left = 0;
    if (!(W >= N.Right)) N.Right = W;
  }

  // Back to the shape the frame had when the drag began: the side that has grown relatively
  // gives way, moving only the right or the bottom edge. A frame without area has no shape.
  if (!(wo > 0) || !(ho > 0)) return;
  const float wn = static_cast<float>(static_cast<LD>(N.Right) - N.Left);
  const float hn = static_cast<float>(static_cast<LD>(N.Bottom) - N.Top);
  if (static_cast<LD>(ho) * wn >= static_cast<LD>(wo) * hn)
    N.Right = static_cast<float>(N.Right + (static_cast<LD>(hn) / ho * wo - wn));
  else
    N.Bottom = static_cast<float>(N.Bottom + (static_cast<LD>(wn) / wo * ho - hn));
}

void TTrimmingForm::RefitCropFrame() {
  const TBitmap32& photo = ImgView->Bitmap();
  TFloatRect r;
  FitFloatRect(
      FCropFrame->Location(),
      TFloatRect{0, 0, static_cast<float>(photo.Width()), static_cast<float>(photo.Height())}, r);
  FCropFrame->SetLocation(r);
}

void TTrimmingForm::Rotate(bool clockwise) {
  EndTurn();
  TBitmap32& photo = ImgView->Bitmap();
  // The turned photo must still hold the smallest crop.
  if (photo.Width() < FCropFrame->MinHeight() || photo.Height() < FCropFrame->MinWidth()) {
    ShowInfo(this, QString(), QStringLiteral("회전하면 최소사이즈보다 작아집니다"));
    return;
  }
  if (clockwise)
    photo.Rotate90();
  else
    photo.Rotate270();
  ImgView->BitmapChanged();
  RefitCropFrame();
}

void TTrimmingForm::btnRotateCWClick() {
  Rotate(true);
}
void TTrimmingForm::btnRotateCCWClick() {
  Rotate(false);
}

void TTrimmingForm::btnFlipHorzClick() {
  EndTurn();
  ImgView->Bitmap().FlipHorz();
  ImgView->BitmapChanged();
}

void TTrimmingForm::FlipVertClick() {
  EndTurn();
  ImgView->Bitmap().FlipVert();
  ImgView->BitmapChanged();
}

void TTrimmingForm::btnBrightUpClick() {
  EndTurn();
  AdjustLightness(ImgView->Bitmap(), 1);
  ImgView->Invalidate();
}

void TTrimmingForm::btnBrightDownClick() {
  EndTurn();
  AdjustLightness(ImgView->Bitmap(), -1);
  ImgView->Invalidate();
}

void TTrimmingForm::btnRevertClick() {
  if (FSourceFile.isEmpty())
    throw EKestrinError(QStringLiteral("원본 사진 파일을 알 수 없어 원래대로 되돌릴 수 없습니다"));
  TBitmap32& photo = ImgView->Bitmap();
  const QFileInfo info(FSourceFile);
  // Pixels untouched since the last revert, from a file unchanged since then, are the
  // file's already: nothing to decode again.
  const bool unchanged = FReverted.Key != 0 && !photo.Empty() &&
                         FReverted.Key == photo.CacheKey() && info.exists() &&
                         FReverted.Size == info.size() && FReverted.Modified == info.lastModified();
  if (!unchanged) {
    // The spare goes first, so that the photo, the sheet's copy and the decoded picture are
    // the most held at once.
    photo.ReleaseSpare();
    // Decoded aside first: a file that has gone or no longer decodes changes nothing.
    TBitmap32 loaded;
    LoadPhotoFromFile(loaded, FSourceFile);
    // The file may have been replaced meanwhile: a photo that no longer covers one tile is
    // refused as the window refuses it, and the photo being edited stays.
    const QSize tile(FTileWidth, FTileHeight);
    const QSize size(loaded.Width(), loaded.Height());
    if (!tile.isEmpty() && !PhotoFillsTile(size, tile)) {
      ShowInfo(this, QStringLiteral("안내"), PhotoTooSmallText(size, tile));
      return;
    }
    EndTurn();
    photo.ReplacePixels(std::move(loaded.Image()));
    FReverted = {photo.CacheKey(), info.size(), info.lastModified()};
  }
  FBackgroundReplaced = false;
  RefitCropFrame();
  ImgView->Invalidate();
}

void TTrimmingForm::EndTurn() {
  FTurning = false;
  FTurnDegrees = 0;
  FTurnMap = QTransform();
  FTurnBase.SetImage(QImage());
}

void TTrimmingForm::TurnBy(double degrees, const QPointF& about) {
  TBitmap32& photo = ImgView->Bitmap();
  if (!FTurning) {
    FTurnBase.SetImage(photo.Image());  // shares the pixels; nothing is copied
    FTurning = true;
  }
  if (std::abs(degrees) < 1e-6) {
    photo.SetImage(FTurnBase.Image());
    FTurnMap = QTransform();
  } else {
    const TStraightened turned = StraightenPhoto(FTurnBase.Image(), degrees, about);
    if (turned.Photo.isNull())
      throw EKestrinError(QStringLiteral("메모리가 부족하여 사진을 돌릴 수 없습니다."));
    photo.SetImage(turned.Photo);
    FTurnMap = turned.Map;
  }
  FTurnDegrees = degrees;
  FTurnAbout = about;
  ImgView->BitmapChanged();
  RefitCropFrame();
}

void TTrimmingForm::btnTurnLeftFineClick() {
  if (ImgView->Bitmap().Empty()) return;
  // Counter-clockwise on screen undoes a roll to the other side: the roll grows.
  const TFloatRect f = FCropFrame->Location();
  const QPointF middle((f.Left + f.Right) / 2.0, (f.Top + f.Bottom) / 2.0);
  TurnBy(FTurnDegrees + 0.5, FTurning ? FTurnAbout : middle);
}

void TTrimmingForm::btnTurnRightFineClick() {
  if (ImgView->Bitmap().Empty()) return;
  const TFloatRect f = FCropFrame->Location();
  const QPointF middle((f.Left + f.Right) / 2.0, (f.Top + f.Bottom) / 2.0);
  TurnBy(FTurnDegrees - 0.5, FTurning ? FTurnAbout : middle);
}

void TTrimmingForm::btnStraightenClick() {
  TBitmap32& photo = ImgView->Bitmap();
  if (photo.Empty()) return;
  if (!FFace || FFace->PhotoKey != photo.CacheKey()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FFace = FindFaces(photo.Image());
    QApplication::restoreOverrideCursor();
  }
  const TFaceResult face = *FFace;
  QString problem;
  if (!face.Available)
    problem = face.Problem;
  else if (face.FaceCount == 0)
    problem = QStringLiteral("사진에서 얼굴을 찾을 수 없습니다.");
  else if (!face.EyesFound)
    problem = QStringLiteral("눈을 찾지 못해 기울기를 바로잡을 수 없습니다.");
  else if (face.TurnedAway)
    problem = QStringLiteral("얼굴이 옆으로 돌아가 있어 기울기를 바로잡을 수 없습니다.");
  else if (std::abs(face.RollDegrees) < 0.1)
    problem = QStringLiteral("눈이 이미 수평입니다.");
  if (!problem.isEmpty()) {
    ShowInfo(this, QString(), problem);
    return;
  }
  // Turned from the photo before any fine turn, by the turns so far and the roll left, about
  // the eyes: one resampling however the angle was reached.
  const QPointF eyes((face.LeftEyeX + face.RightEyeX) / 2, (face.LeftEyeY + face.RightEyeY) / 2);
  const QTransform before = FTurnMap;
  TurnBy(FTurnDegrees + face.RollDegrees, FTurnMap.inverted().map(eyes));
  // The face goes along with the photo: "얼굴 맞춤" needs no new search.
  TStraightened step;
  step.Degrees = face.RollDegrees;
  step.About = eyes;
  step.Map = before.inverted() * FTurnMap;
  FFace = CarryFace(face, step);
  FFace->PhotoKey = photo.CacheKey();
  try {
    MeasureCrown(photo.Image(), *FFace);
  } catch (const std::exception&) {
    // Without the memory for it, the carried crown stays.
  }
}

void TTrimmingForm::BtnOKClick() {
  FResult.Assign(ImgView->Bitmap());
}

void TTrimmingForm::FormHide() {
  // A matte still being made is not waited for: its result will find no photo to change.
  if (!FBackgroundTaken) {
    FBackgroundTaken = true;
    SetBackgroundWaiting(false);
  }
  EndTurn();
  ImgView->Bitmap().SetSize(0, 0);
  ImgView->BitmapChanged();
}

// ---------------------------------------------------------------------------------------
// Background replacement

void TTrimmingForm::BuildBackgroundButton() {
  btnBackground = new QToolButton(sToolBar1);
  btnBackground->setObjectName(QStringLiteral("btnBackground"));
  btnBackground->setText(QStringLiteral("배경 바꾸기"));
  btnBackground->setToolTip(
      QStringLiteral("배경 바꾸기: 사람 뒤의 배경을 단색으로 바꿉니다 (여권, 미국여권: 흰색)\n"
                     "▾: 다른 색, 원래대로"));
  btnBackground->setAccessibleName(QStringLiteral("배경 바꾸기"));
  btnBackground->setPopupMode(QToolButton::MenuButtonPopup);
  btnBackground->setToolButtonStyle(Qt::ToolButtonIconOnly);
  btnBackground->setIcon(MakeEditorIcon(iiBackground));
  btnBackground->setAutoRaise(true);
  btnBackground->setFocusPolicy(Qt::TabFocus);
  btnBackground->setFixedSize(32, 22);
  auto* menu = new QMenu(btnBackground);
  actWhite = menu->addAction(QStringLiteral("흰색"));
  actGrey = menu->addAction(QStringLiteral("연회색"));
  actBlue = menu->addAction(QStringLiteral("연하늘색"));
  actPick = menu->addAction(QStringLiteral("다른 색…"));
  menu->addSeparator();
  actBackgroundRevert = menu->addAction(QStringLiteral("원래대로"));
  btnBackground->setMenu(menu);
  sToolBar1->addWidget(btnBackground);

  const auto guarded = [this](std::function<void()> f) {
    return [this, f = std::move(f)] { GuardHandler(this, f); };
  };
  connect(btnBackground, &QToolButton::clicked, this, guarded([this] { btnBackgroundClick(); }));
  connect(actWhite, &QAction::triggered, this,
          guarded([this] { ReplaceBackgroundWith(BackgroundWhite()); }));
  connect(actGrey, &QAction::triggered, this,
          guarded([this] { ReplaceBackgroundWith(BackgroundLightGrey()); }));
  connect(actBlue, &QAction::triggered, this,
          guarded([this] { ReplaceBackgroundWith(BackgroundLightBlue()); }));
  connect(actPick, &QAction::triggered, this, guarded([this] {
            const QColor colour =
                QColorDialog::getColor(BackgroundWhite(), this, QStringLiteral("배경색 고르기"));
            if (colour.isValid()) ReplaceBackgroundWith(colour);
          }));
  connect(actBackgroundRevert, &QAction::triggered, this, [this] {
    TBusyInput busy;
    GuardHandler(this, [this] { btnRevertClick(); });
  });
  connect(&FBackgroundWatcher, &QFutureWatcher<TBackgroundJob>::finished, this,
          &TTrimmingForm::BackgroundDone);
}

void TTrimmingForm::btnBackgroundClick() {
  ReplaceBackgroundWith(BackgroundForType(FPhotoType));
}

void TTrimmingForm::SetBackgroundWaiting(bool waiting) {
  // The tool bar and the frame wait; the dialog stays painted, and Esc still ends it.
  sToolBar1->setEnabled(!waiting);
  ImgView->setEnabled(!waiting);
  if (waiting) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
    if (isVisible()) ImgView->setFocus(Qt::OtherFocusReason);
  }
}

void TTrimmingForm::ReplaceBackgroundWith(const QColor& colour) {
  if (BackgroundRunning()) return;
  TBitmap32& photo = ImgView->Bitmap();
  if (photo.Empty()) return;
  // The fine turns so far stay in the photo, as after any other operation.
  EndTurn();
  const QImage image = photo.Image();  // shares the pixels; the worker only reads them
  std::optional<TFaceResult> face = FFace;
  if (face && face->PhotoKey != image.cacheKey()) face.reset();
  SetBackgroundWaiting(true);
  FBackgroundTaken = false;
  FBackgroundWatcher.setFuture(QtConcurrent::run([image, face, colour] {
    TBackgroundJob r;
    r.SourceKey = image.cacheKey();
    TReplacedPhoto replaced = ReplacePhotoBackground(image, face, colour);
    r.Photo = std::move(replaced.Photo);
    r.Problem = replaced.Problem;
    return r;
  }));
}

void TTrimmingForm::WaitForBackground() {
  FBackgroundWatcher.waitForFinished();
  BackgroundDone();
}

void TTrimmingForm::BackgroundDone() {
  if (FBackgroundTaken || !FBackgroundWatcher.future().isValid() ||
      FBackgroundWatcher.future().resultCount() == 0)
    return;
  FBackgroundTaken = true;
  SetBackgroundWaiting(false);
  const TBackgroundJob r = FBackgroundWatcher.result();
  TBitmap32& photo = ImgView->Bitmap();
  // The dialog closed meanwhile: nothing to change.
  if (photo.Empty() || photo.CacheKey() != r.SourceKey) return;
  if (r.Photo.isNull()) {
    ShowInfo(this, QString(), r.Problem);
    return;
  }
  // Same size: the frame stays where it is; the face stays where it was found.
  photo.SetImage(r.Photo);
  ImgView->BitmapChanged();
  FBackgroundReplaced = true;
  if (FFace && FFace->PhotoKey == r.SourceKey) FFace->PhotoKey = photo.CacheKey();
}

void TTrimmingForm::reject() {
  done(mrCancel);
}

void TTrimmingForm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // Only the dialog's own closing, not a minimised owner window.
  if (!event->spontaneous()) FormHide();
}

}  // namespace Kestrin
