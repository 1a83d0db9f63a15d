// Face finding, the landmarks, the ID-photo standards, the fitted crop, straightening and the
// photo check, on a real portrait (scikit-image's astronaut, from Debian's python3-skimage)
// placed at several scales, offsets and small rotations, mirrored, on photos without a usable
// face, and on a development set of hand-marked portraits (tests/data/portraits) made into
// the variants customers bring.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include "ExifBlock.h"
#include "FacePortrait.h"
#include "TestSupport.h"
#include "face/uFaceFinder.h"
#include "face/uMatte.h"
#include "face/uPhotoCheck.h"
#include "face/uStraighten.h"
#include "gfx/uPhotoLoader.h"
#include "sheet/uPhotoTypes.h"
#include "sheet/uStandards.h"
#include "sheet/uUtils.h"

using namespace Kestrin;
using namespace KestrinTest;

namespace {

// Tile sizes of the seven catalog types.
constexpr int kTiles[kPhotoTypeCount][2] = {{295, 354}, {354, 472}, {413, 531}, {590, 590},
                                            {590, 472}, {590, 826}, {708, 944}};

const TPortraitPlacement kPlacements[] = {
    {"scale 1.5", 1200, 1400, 1.5, 200, 250, 0, false},
    {"scale 3", 2400, 2600, 3.0, 500, 600, 0, false},
    {"scale 1.2 right", 1100, 1000, 1.2, 620, 180, 0, false},
    {"scale 2 turned 4 degrees", 1600, 1800, 2.0, 100, 400, 4, false},
    {"scale 2 mirrored turned -3 degrees", 1600, 1800, 2.0, 300, 400, -3, true},
};

QImage Astronaut() {
  const QString file = AstronautFile();
  if (file.isEmpty()) return {};
  return QImage(file).convertToFormat(QImage::Format_ARGB32);
}

// The hand-measured landmarks carried onto a placed portrait.
TFaceMarks HandMarks(const QTransform& t) {
  const QPointF crown = t.map(QPointF(kAstronautCrownX, kAstronautCrownY));
  const QPointF chin = t.map(QPointF(kAstronautChinX, kAstronautChinY));
  const QPointF le = t.map(QPointF(kAstronautLeftEyeX, kAstronautLeftEyeY));
  const QPointF re = t.map(QPointF(kAstronautRightEyeX, kAstronautRightEyeY));
  TFaceMarks m;
  m.CrownY = crown.y();
  m.ChinY = chin.y();
  m.EyeY = (le.y() + re.y()) / 2;
  m.CentreX = (le.x() + re.x()) / 2;
  m.HasEyes = true;
  return m;
}

// A crop of a placed portrait taken back to the original portrait's pixels: its middle and
// its height there.
struct TFaceRelative {
  double CentreX, CentreY, Height;
};
TFaceRelative Relative(const TRect& crop, const QTransform& t, double scale) {
  const QPointF mid =
      t.inverted().map(QPointF((crop.Left + crop.Right) / 2.0, (crop.Top + crop.Bottom) / 2.0));
  return {mid.x(), mid.y(), crop.Height() / scale};
}

class FacePortraitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPortrait = Astronaut();
    if (FPortrait.isNull()) GTEST_SKIP() << "python3-skimage is not installed";
    ResetFaceFinder();
  }
  QImage FPortrait;
};

}  // namespace

TEST(IdStandards, BandsOfEachType) {
  // Korean passport: head 32-36 mm aimed at 34, crown 3-5 mm below the top.
  const TIdStandard p = IdStandard(2, 413, 531);
  EXPECT_NEAR(p.Head.Min * p.TileHeightMm, 32, 1e-9);
  EXPECT_NEAR(p.Head.Max * p.TileHeightMm, 36, 1e-9);
  EXPECT_NEAR(p.HeadAim * p.TileHeightMm, 34, 1e-9);
  EXPECT_NEAR(p.Crown.Min * p.TileHeightMm, 3, 1e-9);
  EXPECT_NEAR(p.Crown.Max * p.TileHeightMm, 5, 1e-9);
  EXPECT_FALSE(p.HasEyeBand);
  // US passport: head 1 to 1 3/8 in, eyes 1 1/8 to 1 3/8 in above the bottom.
  const TIdStandard u = IdStandard(3, 590, 590);
  EXPECT_NEAR(u.Head.Min * u.TileHeightMm, 25.4, 1e-9);
  EXPECT_NEAR(u.Head.Max * u.TileHeightMm, 34.925, 1e-9);
  EXPECT_NEAR(u.HeadAim * u.TileHeightMm, 30.1625, 1e-9);
  EXPECT_TRUE(u.HasEyeBand);
  EXPECT_NEAR(u.Eyes.Min * u.TileHeightMm, 28.575, 1e-9);
  EXPECT_NEAR(u.Eyes.Max * u.TileHeightMm, 34.925, 1e-9);
  EXPECT_GT(u.Crown.Min, 0);
  EXPECT_LT(u.Chin.Max, 1);
  // The others: the passport's proportions of the tile height.
  for (int type : {0, 1, 4, 5, 6}) {
    const TIdStandard s = IdStandard(type, kTiles[type][0], kTiles[type][1]);
    EXPECT_DOUBLE_EQ(s.Head.Min, 0.71) << type;
    EXPECT_DOUBLE_EQ(s.Head.Max, 0.80) << type;
    EXPECT_DOUBLE_EQ(s.Crown.Min, 0.07) << type;
    EXPECT_DOUBLE_EQ(s.Crown.Max, 0.11) << type;
    EXPECT_NEAR(s.Chin.Min, 0.09 + 0.71, 1e-12) << type;
  }
}

// A photo a little less sharp than the limit is said to be blurred with a sharpness below
// the limit it names, not with the limit itself (39.7 showed as "선명도 40, 기준 40 이상").
TEST(PhotoCheck, ABlurredPhotosSharpnessIsShownBelowTheLimit) {
  const int tw = 295, th = 354;
  const TRect crop{0, 0, tw, th};
  const TFaceResult noFace;
  // Flat grey with single light dots in the middle, where the check measures without a face:
  // each dot adds the same to the sharpness, so some count lands just under the limit.
  const auto dotted = [&](int count) {
    QImage image(tw, th, QImage::Format_RGB32);
    image.fill(qRgb(128, 128, 128));
    for (int i = 0; i < count; ++i)
      image.setPixel(tw / 4 + 2 + (i % 45) * 3, th / 4 + 2 + (i / 45) * 3, qRgb(138, 138, 138));
    return image;
  };
  std::optional<QImage> justUnder;
  for (int count = 400; count < 700 && !justUnder; ++count) {
    const QImage image = dotted(count);
    const double s = MeasureTile(image, crop, tw, th, &noFace).Sharpness;
    if (s >= 39.5 && s < 40) justUnder = image;
  }
  ASSERT_TRUE(justUnder) << "no dot count gives a sharpness between 39.5 and 40";
  const TPhotoCheck check = CheckPhoto(*justUnder, crop, 0, tw, th, &noFace);
  const auto blurred = std::find_if(check.Items.begin(), check.Items.end(), [](const auto& i) {
    return i.Text.contains(QStringLiteral("흐릿합니다"));
  });
  ASSERT_NE(blurred, check.Items.end());
  EXPECT_TRUE(blurred->Text.contains(QStringLiteral("(선명도 39, 기준 40 이상)")))
      << blurred->Text.toStdString();
}

TEST(IdStandards, FittedCropPutsTheHeadToTheStandardAndSaysWhichSideIsShort) {
  // A head of 400 px, crown at y 1000, in a 4000 x 5000 photo: a passport crop of
  // 400 / (34 / 44.958) = 528.9 px height, crown 4 mm (47 px) below its top, face centred.
  TFaceMarks f;
  f.CrownY = 1000;
  f.ChinY = 1400;
  f.EyeY = 1200;
  f.CentreX = 2000;
  f.HasEyes = true;
  TFaceFit fit = FitCropToFace(f, 4000, 5000, 413, 531, 2);
  ASSERT_TRUE(fit.Fits());
  EXPECT_TRUE(fit.Message.isEmpty());
  const THeadMeasure m = MeasureHead(f, fit.Crop, 413, 531);
  EXPECT_NEAR(m.HeadMm, 34, 0.1);
  EXPECT_NEAR(m.CrownMm, 4, 0.1);
  EXPECT_NEAR(m.OffCentreMm, 0, 0.1);
  EXPECT_NEAR(static_cast<double>(fit.Crop.Width()) / fit.Crop.Height(), 413.0 / 531, 0.005);
  // US passport: the eyes in the middle of their band, 1.25 in above the bottom.
  fit = FitCropToFace(f, 4000, 5000, 590, 590, 3);
  ASSERT_TRUE(fit.Fits());
  EXPECT_NEAR(MeasureHead(f, fit.Crop, 590, 590).EyesMm, 31.75, 0.1);
  EXPECT_NEAR(MeasureHead(f, fit.Crop, 590, 590).HeadMm, 30.1625, 0.1);
  // A tall head of hair, the crown two thirds of the head above the eyes: with the eyes in the
  // middle of their band and the aimed head size it would reach past the top edge, so both
  // move within their bands and the crop meets the standard.
  TFaceMarks tall = f;
  tall.CrownY = 811.8;
  fit = FitCropToFace(tall, 4000, 5000, 590, 590, 3);
  ASSERT_TRUE(fit.Fits());
  EXPECT_TRUE(MeetsStandard(tall, fit.Crop, 590, 590, 3));
  EXPECT_GT(MeasureHead(tall, fit.Crop, 590, 590).CrownMm, 0);

  struct TShortCase {
    const char* Name;
    double CrownY, ChinY, CentreX;
    int PhotoW, PhotoH;
    bool Left, Top, Right, Bottom;
    const char* Side;
  };
  const TShortCase cases[] = {
      {"near the left edge", 1000, 1400, 100, 4000, 5000, true, false, false, false, "왼쪽"},
      {"near the right edge", 1000, 1400, 3950, 4000, 5000, false, false, true, false, "오른쪽"},
      {"crown at the top", 10, 410, 2000, 4000, 5000, false, true, false, false, "위쪽"},
      {"chin at the bottom", 4580, 4980, 2000, 4000, 5000, false, false, false, true, "아래쪽"},
      {"head fills the photo", 50, 950, 500, 1000, 1000, false, true, false, true, "위쪽"},
  };
  for (const auto& c : cases) {
    TFaceMarks g;
    g.CrownY = c.CrownY;
    g.ChinY = c.ChinY;
    g.EyeY = (c.CrownY + c.ChinY) / 2;
    g.CentreX = c.CentreX;
    const TFaceFit r = FitCropToFace(g, c.PhotoW, c.PhotoH, 413, 531, 2);
    ASSERT_TRUE(r.Valid) << c.Name;
    EXPECT_FALSE(r.Fits()) << c.Name;
    EXPECT_EQ(r.ShortLeft, c.Left) << c.Name;
    EXPECT_EQ(r.ShortTop, c.Top) << c.Name;
    EXPECT_EQ(r.ShortRight, c.Right) << c.Name;
    EXPECT_EQ(r.ShortBottom, c.Bottom) << c.Name;
    EXPECT_TRUE(r.Message.contains(QString::fromUtf8(c.Side))) << c.Name;
    // The best crop inside the photo, of the tile's shape.
    EXPECT_TRUE(TRect({0, 0, c.PhotoW, c.PhotoH}).Contains(r.Crop)) << c.Name;
    EXPECT_NEAR(static_cast<double>(r.Crop.Width()) / r.Crop.Height(), 413.0 / 531, 0.01) << c.Name;
  }
  // Close to the bottom edge, but with room for a head size and placement within their bands:
  // that crop is taken, where sliding the aimed one up would push the crown (passport) or the
  // eyes (US passport) out of their band.
  const struct {
    const char* Name;
    double CrownY, EyeY, ChinY;
    int PhotoH, Type, TileW, TileH;
  } nearBottom[] = {
      {"passport", 4550, 4750, 4950, 5000, 2, 413, 531},
      {"US passport", 1000, 1200, 1400, 1548, 3, 590, 590},
  };
  for (const auto& c : nearBottom) {
    SCOPED_TRACE(c.Name);
    TFaceMarks g = f;
    g.CrownY = c.CrownY;
    g.EyeY = c.EyeY;
    g.ChinY = c.ChinY;
    const TFaceFit r = FitCropToFace(g, 4000, c.PhotoH, c.TileW, c.TileH, c.Type);
    ASSERT_TRUE(r.Valid);
    EXPECT_TRUE(r.Fits());
    EXPECT_TRUE(r.Message.isEmpty()) << r.Message.toStdString();
    EXPECT_TRUE(TRect({0, 0, 4000, c.PhotoH}).Contains(r.Crop));
    EXPECT_TRUE(MeetsStandard(g, r.Crop, c.TileW, c.TileH, c.Type));
  }
  // No head at all (chin not below the crown): no crop, and a message.
  TFaceMarks none;
  const TFaceFit bad = FitCropToFace(none, 1000, 1000, 413, 531, 2);
  EXPECT_FALSE(bad.Valid);
  EXPECT_FALSE(bad.Message.isEmpty());
}

TEST_F(FacePortraitTest, FindsTheLandmarksOfThePlacedPortrait) {
  for (const TPortraitPlacement& p : kPlacements) {
    QTransform t;
    const QImage photo = PlacePortrait(FPortrait, p, &t);
    const TFaceResult r = FindFaces(photo);
    const TFaceMarks hand = HandMarks(t);
    const double head = hand.ChinY - hand.CrownY;
    ASSERT_TRUE(r.Available) << p.Name;
    EXPECT_EQ(r.FaceCount, 1) << p.Name;
    EXPECT_TRUE(r.EyesFound) << p.Name;
    EXPECT_TRUE(r.CrownFromHair) << p.Name;
    EXPECT_FALSE(r.CrownAtEdge) << p.Name;
    EXPECT_EQ(r.PhotoKey, photo.cacheKey());
    // Within 3 % of the head's height of what was measured by hand.
    EXPECT_NEAR(r.Marks.CrownY, hand.CrownY, 0.03 * head) << p.Name;
    EXPECT_NEAR(r.Marks.ChinY, hand.ChinY, 0.03 * head) << p.Name;
    EXPECT_NEAR(r.Marks.EyeY, hand.EyeY, 0.03 * head) << p.Name;
    EXPECT_NEAR(r.Marks.CentreX, hand.CentreX, 0.03 * head) << p.Name;
    // The portrait's own roll (the eyes measured by hand) plus the placement's turn.
    const double ownRoll = std::atan2(kAstronautRightEyeY - kAstronautLeftEyeY,
                                      kAstronautRightEyeX - kAstronautLeftEyeX) *
                           180 / M_PI;
    const double expected = (p.Mirrored ? -ownRoll : ownRoll) + p.Rotation;
    EXPECT_NEAR(r.RollDegrees, expected, 2.0) << p.Name;
  }
}

TEST_F(FacePortraitTest, FittedCropFollowsTheFaceAndMeetsEveryStandard) {
  struct TPlaced {
    TFaceResult Face;
    QTransform Map;
    TPortraitPlacement Placement;
  };
  std::vector<TPlaced> placed;
  for (const TPortraitPlacement& p : kPlacements) {
    QTransform t;
    const QImage photo = PlacePortrait(FPortrait, p, &t);
    placed.push_back({FindFaces(photo), t, p});
    ASSERT_EQ(placed.back().Face.FaceCount, 1) << p.Name;
  }
  for (int type = 0; type < kPhotoTypeCount; ++type) {
    const int tw = kTiles[type][0], th = kTiles[type][1];
    const TIdStandard s = IdStandard(type, tw, th);
    std::optional<TFaceRelative> reference;
    for (const TPlaced& e : placed) {
      const auto& p = e.Placement;
      const TFaceFit fit = FitCropToFace(e.Face.Marks, p.CanvasWidth, p.CanvasHeight, tw, th, type);
      ASSERT_TRUE(fit.Fits()) << p.Name << " type " << type << ": " << fit.Message.toStdString();
      // The crown and chin measured by hand land in the standard's bands.
      const THeadMeasure m = MeasureHead(HandMarks(e.Map), fit.Crop, tw, th);
      const double h = s.TileHeightMm;
      EXPECT_TRUE(s.Head.Contains(m.HeadMm / h))
          << p.Name << " type " << type << " head " << m.HeadMm << " mm";
      EXPECT_TRUE(s.Crown.Contains(m.CrownMm / h))
          << p.Name << " type " << type << " crown " << m.CrownMm << " mm";
      EXPECT_TRUE(s.Chin.Contains(m.ChinMm / h))
          << p.Name << " type " << type << " chin " << m.ChinMm << " mm";
      if (s.HasEyeBand) {
        EXPECT_TRUE(s.Eyes.Contains(m.EyesMm / h)) << p.Name << " eyes " << m.EyesMm << " mm";
      }
      EXPECT_LE(std::abs(m.OffCentreMm), s.CentreTolerance * m.TileWidthMm) << p.Name;
      // The same crop relative to the face, within 2 % of the tile.
      const TFaceRelative rel = Relative(fit.Crop, e.Map, p.Scale);
      if (!reference) {
        reference = rel;
        continue;
      }
      const double tileH = reference->Height, tileW = tileH * tw / th;
      EXPECT_NEAR(rel.CentreX, reference->CentreX, 0.02 * tileW) << p.Name << " type " << type;
      EXPECT_NEAR(rel.CentreY, reference->CentreY, 0.02 * tileH) << p.Name << " type " << type;
      EXPECT_NEAR(rel.Height, reference->Height, 0.02 * tileH) << p.Name << " type " << type;
    }
  }
}

TEST_F(FacePortraitTest, OneCallFitForCallersWithoutAWindow) {
  QTransform t;
  const QImage photo = PlacePortrait(FPortrait, kPlacements[1], &t);
  const TStraightFit one = FitPhotoToFace(photo, 2, 413, 531);
  const TFaceFit& fit = one.Fit;
  ASSERT_TRUE(fit.Fits()) << fit.Message.toStdString();
  EXPECT_TRUE(fit.Message.isEmpty());
  const TIdStandard s = IdStandard(2, 413, 531);
  EXPECT_TRUE(s.Head.Contains(MeasureHead(HandMarks(t * one.Map), fit.Crop, 413, 531).HeadMm /
                              s.TileHeightMm));
  const TFaceFit none =
      FitPhotoToFace(
          QImage(QFileInfo(AstronautFile()).dir().filePath(QStringLiteral("coffee.png"))), 2, 413,
          531)
          .Fit;
  EXPECT_FALSE(none.Valid);
  EXPECT_EQ(none.Message, QStringLiteral("사진에서 얼굴을 찾을 수 없습니다."));
}

TEST_F(FacePortraitTest, ShortSideIsSaidOnlyWhenTheResultMissesABand) {
  // The original portrait: the hair comes within 16 px of the top edge. The aimed crop
  // reaches above the photo, but moved down into it the crown still lies in its band: no
  // short side is reported.
  const TFaceResult r = FindFaces(FPortrait);
  ASSERT_EQ(r.FaceCount, 1);
  const TFaceFit fit = FitCropToFace(r.Marks, FPortrait.width(), FPortrait.height(), 413, 531, 2);
  ASSERT_TRUE(fit.Valid);
  EXPECT_EQ(fit.Crop.Top, 0);
  EXPECT_TRUE(MeetsStandard(HandMarks(QTransform()), fit.Crop, 413, 531, 2));
  EXPECT_TRUE(fit.Fits()) << fit.Message.toStdString();
  EXPECT_TRUE(fit.Message.isEmpty()) << fit.Message.toStdString();

  // Moved up until the hair is 3 px under the edge: no crop of the photo gives the crown its
  // band, and the top is said to be short.
  QTransform t;
  const QImage high =
      PlacePortrait(FPortrait, {"hair at the top", 600, 600, 1.0, 44, -12, 0, false}, &t);
  const TFaceResult h = FindFaces(high);
  ASSERT_EQ(h.FaceCount, 1);
  const TFaceFit tight = FitCropToFace(h.Marks, high.width(), high.height(), 413, 531, 2);
  ASSERT_TRUE(tight.Valid);
  EXPECT_FALSE(MeetsStandard(HandMarks(t), tight.Crop, 413, 531, 2));
  EXPECT_TRUE(tight.ShortTop);
  EXPECT_FALSE(tight.ShortLeft || tight.ShortRight || tight.ShortBottom);
  EXPECT_TRUE(
      tight.Message.contains(QStringLiteral("위쪽 여백이 부족하여 규격대로 자를 수 없습니다")))
      << tight.Message.toStdString();
}

TEST_F(FacePortraitTest, CheckPassesTheFittedCropAndNamesWhatIsWrongOtherwise) {
  // The portrait three times enlarged: enough pixels for the small ID size at 300 ppi.
  const TPortraitPlacement& p = kPlacements[1];
  const int tw = 295, th = 354;
  const QImage photo = PlacePortrait(FPortrait, p, nullptr);
  const TFaceResult face = FindFaces(photo);
  ASSERT_EQ(face.FaceCount, 1);
  const auto texts = [](const TPhotoCheck& c) {
    QString all;
    for (const auto& i : c.Items) all += i.Text + QLatin1Char('\n');
    return all.toStdString();
  };
  const auto says = [&](const QImage& image, const TRect& crop, const TFaceResult& f,
                        const char* what) {
    const std::string t = texts(CheckPhoto(image, crop, 0, tw, th, &f));
    return t.find(what) != std::string::npos ? ::testing::AssertionSuccess()
                                             : ::testing::AssertionFailure() << t;
  };

  // The fitted crop passes.
  const TFaceFit fit = FitCropToFace(face.Marks, photo.width(), photo.height(), tw, th, 0);
  const TPhotoCheck good = CheckPhoto(photo, fit.Crop, 0, tw, th, &face);
  EXPECT_FALSE(good.HasProblems()) << texts(good);
  EXPECT_EQ(good.Items.front().Text, QStringLiteral("규격에 맞는 사진입니다.")) << texts(good);

  // Without the eyes the tilt is not measured: then the photo is not said to pass.
  TFaceResult noEyes = face;
  noEyes.EyesFound = false;
  const TPhotoCheck partly = CheckPhoto(photo, fit.Crop, 0, tw, th, &noEyes);
  EXPECT_FALSE(partly.HasProblems()) << texts(partly);
  EXPECT_EQ(texts(partly).find("규격에 맞는 사진입니다"), std::string::npos) << texts(partly);
  EXPECT_NE(texts(partly).find("기울기를 재지 못했습니다"), std::string::npos) << texts(partly);

  // While the face is still being searched: only that, and nothing taken for background.
  const TPhotoCheck searching = CheckPhoto(photo, fit.Crop, 0, tw, th, nullptr);
  ASSERT_EQ(searching.Items.size(), 1u) << texts(searching);
  EXPECT_EQ(searching.Items[0].Text, QStringLiteral("얼굴을 찾는 중입니다…"));

  // The automatic centred crop of the whole photo: the head is far too small.
  TRect centred;
  FitRect({0, 0, tw, th}, {0, 0, photo.width(), photo.height()}, centred);
  EXPECT_TRUE(CheckPhoto(photo, centred, 0, tw, th, &face).Refusable());
  EXPECT_TRUE(says(photo, centred, face, "머리가 너무 작습니다"));

  // A crop cut tight around the face box: head too large and its top cut off.
  const QRectF b = face.FaceBox;
  const TRect tight{int(b.left()), int(b.top()), int(b.left() + b.height() * tw / th),
                    int(b.bottom())};
  EXPECT_TRUE(CheckPhoto(photo, tight, 0, tw, th, &face).Refusable());
  EXPECT_TRUE(says(photo, tight, face, "머리가 너무 큽니다"));
  EXPECT_TRUE(says(photo, tight, face, "머리 윗부분이 잘립니다"));

  // Off-centre: the fitted crop moved sideways by a fifth of its width.
  TRect shifted = fit.Crop;
  shifted.Left += fit.Crop.Width() / 5;
  shifted.Right += fit.Crop.Width() / 5;
  // The face lies left of the middle: the line says which way to move it.
  EXPECT_TRUE(says(photo, shifted, face, "얼굴을 오른쪽으로"));
  EXPECT_FALSE(says(photo, shifted, face, "얼굴을 왼쪽으로"));

  // Enlarged for print: the same part of the photo at a third of its resolution.
  const QImage coarse =
      photo.scaled(photo.size() / 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  TFaceResult coarseFace = FindFaces(coarse);
  ASSERT_EQ(coarseFace.FaceCount, 1);
  const TFaceFit coarseFit =
      FitCropToFace(coarseFace.Marks, coarse.width(), coarse.height(), tw, th, 0);
  EXPECT_TRUE(says(coarse, coarseFit.Crop, coarseFace, "유효 해상도"));

  // Blurred.
  const QImage blurred =
      photo.scaled(photo.size() / 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
          .scaled(photo.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  EXPECT_TRUE(says(blurred, fit.Crop, face, "흐릿합니다"));

  // Dark: everything, the background with it.
  QImage dim = photo;
  {
    QPainter painter(&dim);
    painter.fillRect(dim.rect(), QColor(0, 0, 0, 190));
  }
  EXPECT_TRUE(says(dim, fit.Crop, face, "배경이 어둡습니다"));
  EXPECT_TRUE(says(dim, fit.Crop, face, "사진이 평소보다 어둡습니다"));
  // Where no face was found there is nothing to judge the background or the exposure by:
  // only the missing face is said.
  TFaceResult none = face;
  none.FaceCount = 0;
  EXPECT_TRUE(says(dim, fit.Crop, none, "얼굴을 찾을 수 없습니다"));
  EXPECT_FALSE(says(dim, fit.Crop, none, "배경이"));
  EXPECT_FALSE(says(dim, fit.Crop, none, "평소보다"));

  // A striped wall above the head.
  QImage striped = photo;
  {
    QPainter painter(&striped);
    for (int x = fit.Crop.Left; x < fit.Crop.Right; x += 24)
      painter.fillRect(x, fit.Crop.Top, 12, fit.Crop.Height() / 12, QColor(40, 90, 160));
  }
  EXPECT_TRUE(says(striped, fit.Crop, face, "배경이 단색이 아닙니다"));

  // Turned by 6 degrees (with the portrait's own tilt, about 8.6): tilted.
  TPortraitPlacement turned = p;
  turned.Rotation = 6;
  const QImage tilted = PlacePortrait(FPortrait, turned, nullptr);
  const TFaceResult tiltedFace = FindFaces(tilted);
  ASSERT_EQ(tiltedFace.FaceCount, 1);
  ASSERT_TRUE(tiltedFace.EyesFound);
  const TFaceFit tf = FitCropToFace(tiltedFace.Marks, tilted.width(), tilted.height(), tw, th, 0);
  EXPECT_TRUE(says(tilted, tf.Crop, tiltedFace, "기울어져"));
  // The fitted crop of the upright portrait says nothing about a tilt.
  EXPECT_FALSE(says(photo, fit.Crop, face, "기울어져"));
}

// Without the memory for the turned copy, the fit of a tilted head goes on unturned and says
// so, rather than printing the tilt without a word. (In a child process whose address space
// ends just past what it holds.)
TEST_F(FacePortraitTest, ATiltLeftForLackOfMemoryIsSaid) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer ends the process where an allocation fails";
#endif
  // Over 64 MB, so that its copy is mapped anew rather than taken from memory the allocator
  // holds already.
  TPortraitPlacement large = kPlacements[3];
  large.CanvasWidth = 4600;
  large.CanvasHeight = 4000;
  const QImage tilted = PlacePortrait(FPortrait, large, nullptr);
  const TFaceResult face = FindFaces(tilted);
  ASSERT_EQ(face.FaceCount, 1);
  ASSERT_TRUE(NeedsStraightening(face));
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit was = LimitAddressSpace(4 << 20);
    const TStraightFit fit = StraightenAndFit(tilted, face, 0, 295, 354);
    ::setrlimit(RLIMIT_AS, &was);
    int status = 0;
    if (fit.Turned)
      status = 2;  // the turn found memory after all
    else if (!fit.Fit.Valid || !fit.Fit.Message.contains(QStringLiteral("바로잡지 못했습니다")))
      status = 1;
    ::_exit(status);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

TEST_F(FacePortraitTest, BadPhotosGiveNoCrashAndNoWrongPass) {
  const auto photoFile = [](const char* name) {
    return QImage(QFileInfo(AstronautFile()).dir().filePath(QLatin1String(name)));
  };
  QImage drawing(800, 1000, QImage::Format_ARGB32);
  drawing.fill(Qt::white);
  {
    // A drawn face: circle, two dots, a smile.
    QPainter painter(&drawing);
    painter.setPen(QPen(Qt::black, 8));
    painter.drawEllipse(QPointF(400, 450), 220, 270);
    painter.setBrush(Qt::black);
    painter.drawEllipse(QPointF(320, 400), 25, 25);
    painter.drawEllipse(QPointF(480, 400), 25, 25);
    painter.drawArc(QRectF(300, 480, 200, 120), 200 * 16, 140 * 16);
  }
  // Two people side by side.
  QImage two(1400, 800, QImage::Format_ARGB32);
  two.fill(kCanvasColour);
  {
    QPainter painter(&two);
    painter.drawImage(100, 150, FPortrait);
    painter.drawImage(800, 150, FPortrait.mirrored(true, false));
  }
  // Very dark.
  QImage dark = PlacePortrait(FPortrait, kPlacements[0], nullptr);
  {
    QPainter painter(&dark);
    painter.fillRect(dark.rect(), QColor(0, 0, 0, 245));
  }
  // Strips narrower than the search copy's reduction.
  QImage tall(30, 8000, QImage::Format_RGB32), wide(8000, 30, QImage::Format_RGB32);
  tall.fill(Qt::gray);
  wide.fill(Qt::gray);
  struct TBadCase {
    const char* Name;
    QImage Photo;
    int Faces;  // expected number of faces, -1 for "any"
    const char* Says;
  };
  const TBadCase cases[] = {
      {"a cat", photoFile("chelsea.png"), 0, "얼굴을 찾을 수 없습니다"},
      {"a coffee cup", photoFile("coffee.png"), 0, "얼굴을 찾을 수 없습니다"},
      {"a drawing", drawing, 0, "얼굴을 찾을 수 없습니다"},
      {"two people", two, 2, "얼굴이 2개 있습니다"},
      // Too dark for a face: the missing face is said, not the exposure it cannot judge.
      {"very dark", dark, -1, "얼굴을 찾을 수 없습니다"},
      {"tiny", FPortrait.scaled(20, 20), 0, "얼굴을 찾을 수 없습니다"},
      {"one pixel", QImage(1, 1, QImage::Format_RGB32), 0, "얼굴을 찾을 수 없습니다"},
      {"a tall strip", tall, 0, "얼굴을 찾을 수 없습니다"},
      {"a wide strip", wide, 0, "얼굴을 찾을 수 없습니다"},
  };
  for (const TBadCase& c : cases) {
    ASSERT_FALSE(c.Photo.isNull()) << c.Name;
    const TFaceResult r = FindFaces(c.Photo);
    EXPECT_TRUE(r.Available) << c.Name;
    if (c.Faces >= 0) {
      EXPECT_EQ(r.FaceCount, c.Faces) << c.Name;
    }
    TRect crop;
    FitRect({0, 0, 413, 531}, {0, 0, c.Photo.width(), c.Photo.height()}, crop);
    if (crop.IsEmpty()) crop = {0, 0, c.Photo.width(), c.Photo.height()};
    const TPhotoCheck check = CheckPhoto(c.Photo, crop, 2, 413, 531, &r);
    QString all;
    for (const auto& i : check.Items) all += i.Text + QLatin1Char('\n');
    EXPECT_TRUE(check.HasProblems()) << c.Name << ": " << all.toStdString();
    EXPECT_TRUE(all.contains(QString::fromUtf8(c.Says))) << c.Name << ": " << all.toStdString();
  }
  // A face cut by the photo's left edge: found or not, the check does not pass it.
  const QImage cut =
      PlacePortrait(FPortrait, {"cut left", 900, 900, 2.0, -390, 100, 0, false}, nullptr);
  const TFaceResult cutFace = FindFaces(cut);
  if (cutFace.FaceCount > 0) {
    EXPECT_TRUE(cutFace.FaceAtEdge);
  }
  const TFaceFit cutFit = FitCropToFace(cutFace.Marks, 900, 900, 413, 531, 2);
  const TRect cutCrop = cutFit.Valid ? cutFit.Crop : TRect{0, 0, 413, 531};
  EXPECT_TRUE(CheckPhoto(cut, cutCrop, 2, 413, 531, &cutFace).HasProblems());
  // No photo at all.
  EXPECT_EQ(FindFaces(QImage()).FaceCount, 0);
  EXPECT_FALSE(CheckPhoto(QImage(), {}, 2, 413, 531, nullptr).HasProblems());
}

// Two people in a 12 MP photo, the second farther back: faces of about 500 and 300 pixels.
// The second is smaller than the search copy that finds the first can show, yet more than
// half as wide: it counts, and the check says so.
TEST_F(FacePortraitTest, ASecondFaceFartherBackIsCounted) {
#ifdef __SANITIZE_ADDRESS__
  // The leak checker's tracer ends on a signal at the exit of this test's process (it reads
  // a dynamic thread-local block of a library out of range), after the test has passed.
  GTEST_SKIP() << "the leak checker cannot end this process";
#endif
  QImage behind(4032, 3024, QImage::Format_ARGB32);
  behind.fill(kCanvasColour);
  {
    const double faceWidth = FindFaces(FPortrait).FaceBox.width();
    ASSERT_GT(faceWidth, 0);
    QPainter painter(&behind);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage near = FPortrait.scaled(FPortrait.size() * (500 / faceWidth), Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation);
    const QImage far = FPortrait.scaled(FPortrait.size() * (300 / faceWidth), Qt::KeepAspectRatio,
                                        Qt::SmoothTransformation);
    painter.drawImage(300, 3024 - near.height(), near);
    painter.drawImage(2700, 600, far.mirrored(true, false));
  }
  const TFaceResult r = FindFaces(behind);
  EXPECT_EQ(r.FaceCount, 2);
  const TPhotoCheck check = CheckPhoto(behind, {0, 0, 4032, 3024}, 2, 413, 531, &r);
  QString all;
  for (const auto& i : check.Items) all += i.Text + QLatin1Char('\n');
  EXPECT_TRUE(check.HasProblems()) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("얼굴이 2개 있습니다"))) << all.toStdString();
}

// Faces of one size: the same one is taken whatever order the detector hands them over in
// (the order its threads end in; the fit, the sheet and the report followed it).
TEST(FaceFinder, TheFaceTakenDoesNotDependOnTheOrderOfTheFinds) {
  std::vector<cv::Rect> faces = {{832, 300, 120, 120},
                                 {64, 300, 120, 120},
                                 {400, 280, 120, 118},
                                 {500, 900, 90, 90},
                                 {64, 290, 120, 120}};
  std::sort(faces.begin(), faces.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.x + a.y < b.x + b.y; });
  const cv::Rect expected(64, 290, 120, 120);  // as wide and tall as two others, and highest
  do {
    EXPECT_EQ(LargestFace(faces), expected);
  } while (std::next_permutation(
      faces.begin(), faces.end(),
      [](const cv::Rect& a, const cv::Rect& b) { return a.x + a.y < b.x + b.y; }));
  EXPECT_EQ(LargestFace({}), cv::Rect());
}

TEST_F(FacePortraitTest, HeadCutByTheTopEdgeIsNotMeasuredAsPassing) {
  // The portrait moved up so that its hair runs out of the photo.
  TPortraitPlacement p{"cut", 1200, 1200, 2.0, 100, -60, 0, false};
  const QImage photo = PlacePortrait(FPortrait, p, nullptr);
  const TFaceResult r = FindFaces(photo);
  ASSERT_EQ(r.FaceCount, 1);
  EXPECT_TRUE(r.CrownAtEdge);
  const TFaceFit fit = FitCropToFace(r.Marks, photo.width(), photo.height(), 413, 531, 2);
  EXPECT_TRUE(fit.ShortTop);
  const TPhotoCheck check = CheckPhoto(photo, fit.Crop, 2, 413, 531, &r);
  EXPECT_TRUE(check.Refusable());
}

// A face that fills the short side of a long strip (a panorama, a strip cut from a group
// photo) is found: the search copy keeps the short side large enough for it.
TEST_F(FacePortraitTest, FindsTheFaceInALongStrip) {
  const TPortraitPlacement strips[] = {
      {"16000 x 440", 16000, 440, 440.0 / 512, 7780, 0, 0, false},
      {"20000 x 440", 20000, 440, 440.0 / 512, 9780, 0, 0, false},
      {"440 x 16000", 440, 16000, 440.0 / 512, 0, 7780, 0, false},
  };
  for (const TPortraitPlacement& p : strips) {
    SCOPED_TRACE(p.Name);
    QTransform map;
    const QImage photo = PlacePortrait(FPortrait, p, &map);
    const TFaceResult r = FindFaces(photo);
    ASSERT_EQ(r.FaceCount, 1);
    const QPointF eyes = map.map(QPointF((kAstronautLeftEyeX + kAstronautRightEyeX) / 2,
                                         (kAstronautLeftEyeY + kAstronautRightEyeY) / 2));
    EXPECT_TRUE(r.FaceBox.contains(eyes)) << r.FaceBox.x() << "," << r.FaceBox.y();
  }
}

TEST_F(FacePortraitTest, MissingCascadesGiveOneMessageAndTheCheckGoesOn) {
  QTemporaryDir empty;
  qputenv("KESTRIN_CASCADE_DIR", empty.path().toUtf8());
  ResetFaceFinder();
  QString problem;
  EXPECT_FALSE(FaceFinderAvailable(&problem));
  EXPECT_TRUE(problem.contains(QStringLiteral("opencv-data"))) << problem.toStdString();
  const QImage photo = PlacePortrait(FPortrait, kPlacements[1], nullptr);
  const TFaceResult r = FindFaces(photo);
  EXPECT_FALSE(r.Available);
  EXPECT_EQ(r.Problem, problem);
  // The background's replacement needs the face as well, and the message names it.
  const TMatte matte = MattePerson(photo, r);
  EXPECT_FALSE(matte.Valid);
  EXPECT_EQ(matte.Problem, problem);
  EXPECT_TRUE(problem.contains(QStringLiteral("배경 바꾸기"))) << problem.toStdString();
  const TPhotoCheck check = CheckPhoto(photo, {600, 500, 1400, 1500}, 2, 413, 531, &r);
  EXPECT_FALSE(check.Refusable());
  ASSERT_FALSE(check.Items.empty());
  EXPECT_EQ(check.Items.front().Level, TCheckLevel::Info);
  EXPECT_EQ(check.Items.front().Text, problem);

  // A damaged file (cut short) is passed over for the next one; with none left, the same
  // message.
  const QString system = QStringLiteral("/usr/share/opencv4/haarcascades/");
  QFile first(system + QStringLiteral("haarcascade_frontalface_alt2.xml"));
  ASSERT_TRUE(first.open(QIODevice::ReadOnly));
  {
    QFile cut(empty.filePath(QStringLiteral("haarcascade_frontalface_alt2.xml")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(first.read(first.size() / 3));
  }
  ResetFaceFinder();
  problem.clear();
  EXPECT_FALSE(FaceFinderAvailable(&problem));
  EXPECT_TRUE(problem.contains(QStringLiteral("opencv-data"))) << problem.toStdString();
  ASSERT_TRUE(QFile::copy(system + QStringLiteral("haarcascade_frontalface_default.xml"),
                          empty.filePath(QStringLiteral("haarcascade_frontalface_default.xml"))));
  ResetFaceFinder();
  EXPECT_TRUE(FaceFinderAvailable());
  EXPECT_EQ(FindFaces(photo).FaceCount, 1);

  qunsetenv("KESTRIN_CASCADE_DIR");
  ResetFaceFinder();
  EXPECT_TRUE(FaceFinderAvailable());
}

TEST_F(FacePortraitTest, CheckPassesOnlyOnMeasuredValuesAndSaysWhatWasEstimated) {
  const int tw = 295, th = 354;
  const QImage photo = PlacePortrait(FPortrait, kPlacements[1], nullptr);
  const TFaceResult face = FindFaces(photo);
  ASSERT_EQ(face.FaceCount, 1);
  ASSERT_TRUE(face.Landmarks.Valid);
  ASSERT_TRUE(face.MarksMeasured());
  const TFaceFit fit = FitCropToFace(face.Marks, photo.width(), photo.height(), tw, th, 0);
  const auto lines = [&](const TFaceResult& f) {
    QStringList all;
    for (const auto& i : CheckPhoto(photo, fit.Crop, 0, tw, th, &f).Items) all << i.Text;
    return all;
  };
  const QString pass = QStringLiteral("규격에 맞는 사진입니다.");

  // Everything measured: the verdict, and each value says it was measured.
  const QStringList good = lines(face);
  ASSERT_EQ(good.front(), pass) << good.join('\n').toStdString();
  for (const char* value : {"머리 크기", "머리 위 여백", "얼굴이 가운데에"}) {
    const QStringList hit = good.filter(QString::fromUtf8(value));
    ASSERT_EQ(hit.size(), 1) << value << ": " << good.join('\n').toStdString();
    EXPECT_TRUE(hit.front().contains(QStringLiteral("측정값"))) << hit.front().toStdString();
  }

  struct TCase {
    const char* Name;
    std::function<void(TFaceResult&)> Change;
    const char* Says;  // a line that says so
  };
  const TCase cases[] = {
      {"crown uncertain",
       [](TFaceResult& f) {
         f.CrownMeasured = false;
         f.CrownUncertain = true;
       },
       "확인: 정수리의 위치를 재지 못해 추정값으로 점검했습니다. 이미지 편집 창의 안내선으로"},
      {"no landmarks",
       [](TFaceResult& f) {
         f.Landmarks = TLandmarks();
         f.ChinMeasured = f.CrownMeasured = false;
       },
       "확인: 정수리, 턱, 눈의 위치를 재지 못해"},
      {"two eye lines apart",
       [](TFaceResult& f) {
         f.HasSecondEyeLine = true;
         f.SecondEyeY = f.Marks.EyeY + 0.06 * (f.Marks.ChinY - f.Marks.CrownY);
       },
       "눈 높이를 두 가지로 잰 값이"},
      {"turned away", [](TFaceResult& f) { f.TurnedAway = true; }, "얼굴이 옆으로 돌아가 있습니다"},
      {"tilted past the limit", [](TFaceResult& f) { f.RollDegrees = -5.06; },
       "머리가 5.1° 기울어져 있습니다 (기준 5° 이하)."},
  };
  for (const TCase& c : cases) {
    TFaceResult f = face;
    c.Change(f);
    const QStringList got = lines(f);
    EXPECT_NE(got.front(), pass) << c.Name;
    EXPECT_TRUE(got.join('\n').contains(QString::fromUtf8(c.Says)))
        << c.Name << ": " << got.join('\n').toStdString();
  }
  // Without landmarks (no model) the crown and chin are the detector's guess: a head that
  // then looks too large and cut at the top is said so, marked as estimated, as a warning
  // that does not refuse the photo.
  {
    TFaceResult guessed = face;
    guessed.Landmarks = TLandmarks();
    guessed.ChinMeasured = guessed.CrownMeasured = false;
    guessed.Marks.CrownY -= 0.4 * (face.Marks.ChinY - face.Marks.CrownY);
    const TPhotoCheck check = CheckPhoto(photo, fit.Crop, 0, tw, th, &guessed);
    EXPECT_FALSE(check.Refusable());
    int said = 0;
    for (const TCheckItem& item : check.Items)
      if (item.Text.startsWith(QStringLiteral("머리 윗부분이 잘립니다 (추정값)")) ||
          item.Text.startsWith(QStringLiteral("머리가 너무 큽니다"))) {
        ++said;
        EXPECT_EQ(item.Level, TCheckLevel::Warning) << item.Text.toStdString();
        EXPECT_TRUE(item.Text.contains(QStringLiteral("추정값"))) << item.Text.toStdString();
      }
    EXPECT_EQ(said, 2);
  }
  // Estimated values are marked so.
  TFaceResult estimated = face;
  estimated.CrownMeasured = false;
  EXPECT_TRUE(lines(estimated)
                  .filter(QStringLiteral("머리 크기"))
                  .front()
                  .contains(QStringLiteral("추정값")));
  // A tilt that rounds to the limit is not reported as past it.
  TFaceResult atLimit = face;
  atLimit.RollDegrees = 5.04;
  EXPECT_TRUE(lines(atLimit).filter(QStringLiteral("기울어져")).isEmpty());
  EXPECT_EQ(lines(atLimit).front(), pass);

  // A head a hair past either end of its band: the size shown lies outside the band shown,
  // never on its end ("36.0 mm, 32.0–36.0 mm" read as within it).
  const double headPx = face.Marks.ChinY - face.Marks.CrownY;
  for (const bool larger : {true, false}) {
    SCOPED_TRACE(larger);
    const QString says =
        larger ? QStringLiteral("머리가 너무 큽니다") : QStringLiteral("머리가 너무 작습니다");
    const auto refused = [&](double crown) {
      TFaceResult f = face;
      f.Marks.CrownY = crown;
      return lines(f).filter(says);
    };
    double in = face.Marks.CrownY, out = in + (larger ? -0.4 : 0.4) * headPx;
    ASSERT_TRUE(refused(in).isEmpty());
    ASSERT_FALSE(refused(out).isEmpty());
    for (int i = 0; i < 48; ++i) {
      const double mid = (in + out) / 2;
      (refused(mid).isEmpty() ? in : out) = mid;
    }
    const QString line = refused(out).front();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("([0-9.]+) mm \\(기준 ([0-9.]+)–([0-9.]+) mm"))
            .match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    if (larger)
      EXPECT_GT(m.captured(1).toDouble(), m.captured(3).toDouble()) << line.toStdString();
    else
      EXPECT_LT(m.captured(1).toDouble(), m.captured(2).toDouble()) << line.toStdString();
  }
}

TEST_F(FacePortraitTest, MissingOrDamagedModelSaysSoAndTheFinderGoesOn) {
  QTemporaryDir dir;
  const QString damaged = dir.filePath(QStringLiteral("damaged.dat"));
  {
    // The model's first megabyte: a file cut short.
    QFile real(QStringLiteral("/usr/share/dlib/shape_predictor_68_face_landmarks.dat"));
    QFile cut(damaged);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(real.open(QIODevice::ReadOnly) ? real.read(1 << 20) : QByteArray(4096, 'x'));
  }
  const QImage photo = PlacePortrait(FPortrait, kPlacements[1], nullptr);
  for (const QString& file : {dir.filePath(QStringLiteral("missing.dat")), damaged}) {
    qputenv("KESTRIN_LANDMARK_MODEL", file.toUtf8());
    ResetLandmarkModel();
    QString problem;
    EXPECT_FALSE(QtConcurrent::run([&problem] { return LoadLandmarkModel(&problem); }).result());
    EXPECT_TRUE(problem.contains(QStringLiteral("덜 정확합니다"))) << problem.toStdString();
    const TFaceResult r = FindFaces(photo);
    EXPECT_EQ(r.FaceCount, 1);
    EXPECT_FALSE(r.Landmarks.Valid);
    EXPECT_EQ(r.ModelProblem, problem);
    EXPECT_FALSE(r.MarksMeasured());
    const TFaceFit fit = FitCropToFace(r.Marks, photo.width(), photo.height(), 295, 354, 0);
    ASSERT_TRUE(fit.Valid);
    const TPhotoCheck check = CheckPhoto(photo, fit.Crop, 0, 295, 354, &r);
    EXPECT_NE(check.Items.front().Text, QStringLiteral("규격에 맞는 사진입니다."));
  }
  qunsetenv("KESTRIN_LANDMARK_MODEL");
  ResetLandmarkModel();
  EXPECT_TRUE(QtConcurrent::run([] { return LoadLandmarkModel(); }).result());
  EXPECT_TRUE(FindFaces(photo).Landmarks.Valid);
}

TEST_F(FacePortraitTest, StraighteningLevelsTheEyesAndCarriesTheMarks) {
  // Turned by 8 degrees (with the portrait's own tilt, about 11).
  QTransform t;
  const QImage tilted =
      PlacePortrait(FPortrait, {"turned", 1600, 1800, 2.0, 300, 400, 8, false}, &t);
  const TFaceResult face = FindFaces(tilted);
  ASSERT_EQ(face.FaceCount, 1);
  ASSERT_TRUE(face.Landmarks.Valid);
  ASSERT_GT(std::abs(face.RollDegrees), kStraightenAboveDegrees);
  const QPointF eyes((face.LeftEyeX + face.RightEyeX) / 2, (face.LeftEyeY + face.RightEyeY) / 2);
  const TStraightened turned = StraightenPhoto(tilted, face.RollDegrees, eyes);
  ASSERT_FALSE(turned.Photo.isNull());
  EXPECT_EQ(turned.Photo.size(), tilted.size());
  // The eye midpoint stays where it was.
  EXPECT_NEAR(turned.Map.map(eyes).x(), eyes.x(), 1e-6);
  EXPECT_NEAR(turned.Map.map(eyes).y(), eyes.y(), 1e-6);

  // Searched again on the turned photo: the eyes are level, and the marks carried over agree
  // with the ones found there.
  const TFaceResult again = FindFaces(turned.Photo);
  ASSERT_EQ(again.FaceCount, 1);
  EXPECT_LT(std::abs(again.RollDegrees), 1.0);
  const TFaceMarks carried = StraightenMarks(face, turned);
  const double head = again.Marks.ChinY - again.Marks.CrownY;
  EXPECT_NEAR(carried.EyeY, again.Marks.EyeY, 0.015 * head);
  EXPECT_NEAR(carried.CentreX, again.Marks.CentreX, 0.015 * head);
  EXPECT_NEAR(carried.ChinY, again.Marks.ChinY, 0.02 * head);
  EXPECT_NEAR(carried.CrownY, again.Marks.CrownY, 0.03 * head);

  // The fitted crop of every type stays clear of the corners the turn filled; a crop
  // reaching into a corner is told apart.
  for (int type = 0; type < kPhotoTypeCount; ++type) {
    const TFaceFit fit = FitCropToFace(carried, tilted.width(), tilted.height(), kTiles[type][0],
                                       kTiles[type][1], type);
    ASSERT_TRUE(fit.Fits()) << type;
    EXPECT_TRUE(CropInsideOriginal(fit.Crop, turned, tilted.width(), tilted.height())) << type;
  }
  EXPECT_FALSE(CropInsideOriginal({0, 0, 200, 200}, turned, tilted.width(), tilted.height()));
}

// A small head near the top of a turned photo: the standard's crop, below half a tile, is
// still moved clear of the corner the turn filled, and a crop that then misses the standard
// says so; never is the filled corner kept in silence.
TEST(IdStandards, SmallTurnedCropIsMovedOffTheFilledCorner) {
  QImage blank(1200, 1600, QImage::Format_ARGB32);
  blank.fill(Qt::gray);
  TFaceMarks marks;
  marks.CrownY = 25;
  marks.EyeY = 125;
  marks.ChinY = 215;
  marks.CentreX = 200;
  marks.HasEyes = true;
  const TFaceFit aimed = FitCropToFace(marks, 1200, 1600, 413, 531, 2);
  ASSERT_TRUE(aimed.Fits());
  ASSERT_LT(aimed.Crop.Right - aimed.Crop.Left, 206);  // below half a tile
  for (const double degrees : {8.0, -8.0}) {
    SCOPED_TRACE(degrees);
    const TStraightened turned = StraightenPhoto(blank, degrees, QPointF(200, 125));
    ASSERT_FALSE(turned.Photo.isNull());
    ASSERT_FALSE(CropInsideOriginal(aimed.Crop, turned, 1200, 1600));
    const TFaceFit fit = FitTurnedCrop(marks, turned, 1200, 1600, 413, 531, 2);
    EXPECT_TRUE(CropInsideOriginal(fit.Crop, turned, 1200, 1600));
    EXPECT_TRUE(fit.Fits() || !fit.Message.isEmpty());
  }
}

// A panorama longer than the resampler takes at once is turned in tiles: each part of it
// comes out as the same part turned on its own does (away from that part's cut edges).
TEST(Straighten, APanoramaIsTurnedAsItsPartsAre) {
  const QImage panorama = KestrinTest::MakePatternImage(33000, 240, 5);  // below the bicubic limit
  const QPointF about(20000, 120);
  const TStraightened whole = StraightenPhoto(panorama, 5.0, about);
  ASSERT_FALSE(whole.Photo.isNull());
  ASSERT_EQ(whole.Photo.size(), panorama.size());
  // Parts across tile seams (every 4096 pixels) and near the far end.
  for (const int left : {15000, 28000}) {
    SCOPED_TRACE(left);
    const TStraightened part =
        StraightenPhoto(panorama.copy(left, 0, 4000, 240), 5.0, about - QPointF(left, 0));
    ASSERT_FALSE(part.Photo.isNull());
    int worst = 0;
    double sum = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 100; x < 3900; ++x) {
        const QRgb a = whole.Photo.pixel(left + x, y), b = part.Photo.pixel(x, y);
        const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                std::abs(qBlue(a) - qBlue(b))});
        worst = std::max(worst, d);
        sum += d;
      }
    // The resampler places each pixel to a 32nd of a pixel from its own origin: on the
    // pattern's sharp edges that moves a few grey levels, on the rest nothing.
    EXPECT_LE(worst, 8);
    EXPECT_LT(sum / (240.0 * 3800), 0.05);
  }
}

// A hundred faces of different people and a hundred patches of background from the Labeled
// Faces in the Wild subset that scikit-image ships (25 x 25 grey crops), each enlarged onto a
// grey wall: the finder must find nearly all faces and no face in the background patches.
TEST_F(FacePortraitTest, FindsTheFacesOfManyPeopleAndNoneInBackgrounds) {
  QFile file(QFileInfo(AstronautFile()).dir().filePath(QStringLiteral("lfw_subset.npy")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // NumPy format 1.0: magic, version, header length (little endian), header, then the data:
  // 200 x 25 x 25 little-endian doubles from 0 to 1; the first 100 are faces.
  ASSERT_TRUE(bytes.startsWith("\x93NUMPY\x01"));
  const int headerLength = static_cast<uchar>(bytes[8]) | static_cast<uchar>(bytes[9]) << 8;
  ASSERT_TRUE(bytes.mid(10, headerLength).contains("'shape': (200, 25, 25)"));
  ASSERT_EQ(bytes.size(), 10 + headerLength + 200 * 625 * 8);
  const auto* data = reinterpret_cast<const double*>(bytes.constData() + 10 + headerLength);
  int faces = 0, falseFaces = 0;
  for (int i = 0; i < 200; ++i) {
    QImage crop(25, 25, QImage::Format_RGB32);
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 25; ++x) {
        const int v = std::clamp(static_cast<int>(data[i * 625 + y * 25 + x] * 255), 0, 255);
        crop.setPixel(x, y, qRgb(v, v, v));
      }
    QImage wall(400, 460, QImage::Format_RGB32);
    wall.fill(qRgb(200, 200, 200));
    {
      QPainter painter(&wall);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QRect(80, 100, 240, 240), crop);
    }
    const int found = FindFaces(wall).FaceCount;
    (i < 100 ? faces : falseFaces) += found > 0;
  }
  EXPECT_GE(faces, 95);
  EXPECT_LE(falseFaces, 2);
}

// The development set: real portraits cut from pictures that Debian ships (tests/data/
// portraits), each with crown, chin and eye centres measured by hand, made into the variants
// a customer brings: enlarged, off-centre on plain walls, small in a 4032 x 3024 photo,
// tilted, darker, lighter, saved at JPEG quality 60, stored sideways with an EXIF
// orientation, mirrored. The fit of every type is measured against the hand marks.
namespace {

struct TAnnotated {
  QString Name;
  QImage Image;
  QPointF Crown, Chin, LeftEye, RightEye;
};

std::vector<TAnnotated> DevelopmentPortraits() {
  std::vector<TAnnotated> out;
  const QDir data(QStringLiteral(KESTRIN_TEST_DATA_DIR));
  QFile list(data.filePath(QStringLiteral("portraits.txt")));
  if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) return out;
  while (!list.atEnd()) {
    const QString line = QString::fromUtf8(list.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (f.size() != 9) continue;
    TAnnotated a;
    a.Name = f[0];
    a.Image = QImage(data.filePath(QStringLiteral("portraits/") + f[0]))
                  .convertToFormat(QImage::Format_ARGB32);
    a.Crown = {f[1].toDouble(), f[2].toDouble()};
    a.Chin = {f[3].toDouble(), f[4].toDouble()};
    a.LeftEye = {f[5].toDouble(), f[6].toDouble()};
    a.RightEye = {f[7].toDouble(), f[8].toDouble()};
    out.push_back(a);
  }
  return out;
}

struct TVariant {
  std::string Kind;
  QImage Photo;
  QTransform Map;      // portrait pixels to photo pixels
  double Degrees = 0;  // the turn applied, clockwise
  bool Mirrored = false;
  double CrownLift = 0;  // portrait pixels the crown moved up (a cap drawn on the head)
};

// The portrait with glasses drawn on it: dark frames around both eyes and a bridge between
// them, as thick as real frames at that size.
QImage WithGlasses(const TAnnotated& a) {
  QImage image = a.Image.convertToFormat(QImage::Format_ARGB32);
  const double d = std::hypot(a.RightEye.x() - a.LeftEye.x(), a.RightEye.y() - a.LeftEye.y());
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x22, 0x1E, 0x1C), std::max(2.0, 0.07 * d)));
  p.setBrush(QColor(255, 255, 255, 18));  // a faint reflection on the lenses
  for (const QPointF& eye : {a.LeftEye, a.RightEye})
    p.drawRoundedRect(QRectF(eye.x() - 0.42 * d, eye.y() - 0.26 * d, 0.84 * d, 0.52 * d), 0.12 * d,
                      0.12 * d);
  p.drawLine(a.LeftEye + QPointF(0.42 * d, -0.05 * d), a.RightEye - QPointF(0.42 * d, 0.05 * d));
  return image;
}

// The portrait with a cap drawn over the top of the head: a dome from above the hair to the
// forehead and a brim, in a plain colour. Its top is the new crown, lift pixels above the hair.
QImage WithCap(const TAnnotated& a, double* lift) {
  QImage image = a.Image.convertToFormat(QImage::Format_ARGB32);
  const double head = a.Chin.y() - a.Crown.y();
  const double cx = (a.LeftEye.x() + a.RightEye.x()) / 2;
  const double eyeY = (a.LeftEye.y() + a.RightEye.y()) / 2;
  *lift = 0.08 * head;
  const double top = a.Crown.y() - *lift;
  const double brim = eyeY - 0.2 * head;  // above the brows
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2B, 0x4C, 0x7E));
  const double w = 0.86 * head;
  p.drawChord(QRectF(cx - w / 2, top, w, 2 * (brim - top)), 0, 180 * 16);
  p.drawRoundedRect(QRectF(cx - 0.5 * w, brim - 0.035 * head, w * 1.05, 0.07 * head), 0.03 * head,
                    0.03 * head);
  return image;
}

// Pixel values changed by f, alpha kept.
template <typename F>
QImage MapLevels(QImage image, F f) {
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      row[x] = qRgb(f(qRed(row[x])), f(qGreen(row[x])), f(qBlue(row[x])));
  }
  return image;
}

QImage JpegRoundTrip(const QImage& image, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", quality);
  return QImage::fromData(bytes, "JPEG").convertToFormat(QImage::Format_ARGB32);
}

std::vector<TVariant> MakeVariants(const TAnnotated& a) {
  std::vector<TVariant> out;
  const double head = a.Chin.y() - a.Crown.y();
  const double cx = (a.LeftEye.x() + a.RightEye.x()) / 2;
  // The portrait scaled to a head of headPx pixels on a wall of wallW x wallH pixels, the
  // face's middle at share across of the wall and the crown at 0.6 head below its top.
  const auto placeImage = [&](const QImage& portrait, const char* kind, double headPx, double share,
                              double degrees, bool mirrored, unsigned wall, int wallW = 0,
                              int wallH = 0) {
    const double s = headPx / head;
    const int w = wallW ? wallW : static_cast<int>(2.4 * headPx);
    const int h = wallH ? wallH : static_cast<int>(2.3 * headPx);
    // Where the portrait's top-left corner goes so that (cx, crown) lands at the target;
    // rotation and mirroring turn about the portrait's middle, so they are applied after.
    const double tx = share * w, ty = 0.6 * headPx;
    const TPortraitPlacement p{kind, w, h, s, 0, 0, degrees, mirrored};
    QTransform t;
    PlacePortrait(portrait, p, &t);
    const QPointF at = t.map(QPointF(cx, a.Crown.y()));
    const TPortraitPlacement moved{kind,
                                   w,
                                   h,
                                   s,
                                   static_cast<int>(std::lround(tx - at.x())),
                                   static_cast<int>(std::lround(ty - at.y())),
                                   degrees,
                                   mirrored};
    TVariant v{kind, {}, {}, degrees, mirrored};
    v.Photo = PlacePortrait(portrait, moved, &v.Map, wall);
    return v;
  };
  const auto place = [&](const char* kind, double headPx, double share, double degrees,
                         bool mirrored, unsigned wall, int wallW = 0, int wallH = 0) {
    return placeImage(a.Image, kind, headPx, share, degrees, mirrored, wall, wallW, wallH);
  };
  constexpr unsigned kGrey = 0xFFD9D9D6, kBlue = 0xFFC3D5E8, kWhite = 0xFFF2F2F2,
                     kBeige = 0xFFE6DCC8;
  out.push_back(place("enlarged", 1000, 0.5, 0, false, kGrey));
  out.push_back(place("off-centre", 500, 0.3, 0, false, kBlue, 1800, 1200));
  // A face about 90 px wide in a camera's 12 MP frame.
  out.push_back(place("small in 4032x3024", 160, 0.45, 0, false, kWhite, 4032, 3024));
  out.push_back(place("tilted 5", 500, 0.5, 5, false, kBeige));
  out.push_back(place("tilted 10", 500, 0.5, -10, false, kGrey));
  TVariant darker = place("darker", 500, 0.5, 0, false, kGrey);
  darker.Photo = MapLevels(darker.Photo, [](int v) { return v * 55 / 100; });
  out.push_back(darker);
  TVariant lighter = place("lighter", 500, 0.5, 0, false, kGrey);
  lighter.Photo = MapLevels(lighter.Photo, [](int v) { return 255 - (255 - v) * 55 / 100; });
  out.push_back(lighter);
  TVariant q60 = place("quality 60", 500, 0.5, 0, false, kBlue);
  q60.Photo = JpegRoundTrip(q60.Photo, 60);
  out.push_back(q60);
  // Stored turned a quarter to the left, with the orientation that turns it back (6); read
  // through the program's photo loader.
  TVariant exif = place("EXIF 6", 500, 0.5, 0, false, kBeige);
  {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    exif.Photo.transformed(QTransform().rotate(-90)).save(&buffer, "JPEG", 92);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("sideways.jpg"));
    QFile out6(file);
    if (out6.open(QIODevice::WriteOnly)) out6.write(InsertExifBlock(bytes, 6));
    out6.close();
    const TPhotoResult loaded = LoadPhoto(file);
    exif.Photo = loaded.Status == TPhotoStatus::Ok ? loaded.Image : QImage();
  }
  out.push_back(exif);
  out.push_back(place("mirrored", 500, 0.5, 0, true, kWhite));
  // Drawn on the real portraits: glasses with dark frames, and a cap whose top is the crown.
  out.push_back(placeImage(WithGlasses(a), "glasses", 500, 0.5, 0, false, kBlue));
  double lift = 0;
  const QImage capped = WithCap(a, &lift);
  TVariant cap = placeImage(capped, "cap", 500, 0.5, 0, false, kWhite);
  cap.CrownLift = lift;
  out.push_back(cap);
  return out;
}

TFaceMarks MappedMarks(const TAnnotated& a, const QTransform& t, double crownLift = 0) {
  const QPointF le = t.map(a.LeftEye), re = t.map(a.RightEye);
  TFaceMarks m;
  m.CrownY = t.map(a.Crown - QPointF(0, crownLift)).y();
  m.ChinY = t.map(a.Chin).y();
  m.EyeY = (le.y() + re.y()) / 2;
  m.CentreX = (le.x() + re.x()) / 2;
  m.HasEyes = true;
  return m;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

TEST(FaceDevelopmentSet, FitOfEveryTypeMeetsTheBandsByTheHandMarks) {
  const std::vector<TAnnotated> portraits = DevelopmentPortraits();
  ASSERT_EQ(portraits.size(), 4u);
  ResetFaceFinder();
  ASSERT_TRUE(QtConcurrent::run([] { return LoadLandmarkModel(); }).result())
      << "libdlib-data is not installed";

  struct TKindStats {
    int Tiles = 0, InBand = 0, Passes = 0, WrongPasses = 0, WrongShort = 0;
    std::vector<double> Crown, Chin, Eyes, Roll;
  };
  std::map<std::string, TKindStats> kinds;
  // all: every variant; photographed: without the glasses and the cap drawn on the portraits,
  // which the measurement does not yet hold to the marks' targets (on the bearded portrait
  // the thick drawn frames cover the brows and pull the eye contours onto the lower rims).
  TKindStats all, photographed;
  for (const TAnnotated& a : portraits) {
    ASSERT_FALSE(a.Image.isNull()) << a.Name.toStdString();
    double uprightRoll = 0;
    for (const TVariant& v : MakeVariants(a)) {
      const std::string name = a.Name.toStdString() + " " + v.Kind;
      ASSERT_FALSE(v.Photo.isNull()) << name;
      const TFaceResult face = FindFaces(v.Photo);
      const TFaceMarks hand = MappedMarks(a, v.Map, v.CrownLift);
      ASSERT_EQ(face.FaceCount, 1) << name;
      ASSERT_TRUE(face.Landmarks.Valid) << name;
      EXPECT_FALSE(face.TurnedAway) << name;
      TKindStats& k = kinds[v.Kind];
      const double head = hand.ChinY - hand.CrownY;
      // The roll is held against the portrait's own roll as measured on its upright variant
      // (the first) plus the turn applied: the eye centres marked by hand are a pixel or so
      // off, which alone is a degree on a small portrait.
      if (v.Kind == "enlarged") uprightRoll = face.RollDegrees;
      const double roll = (v.Mirrored ? -uprightRoll : uprightRoll) + v.Degrees;
      const bool drawn = v.Kind == "glasses" || v.Kind == "cap";
      for (TKindStats* s : {&k, &all, drawn ? nullptr : &photographed}) {
        if (!s) continue;
        s->Crown.push_back(std::abs(face.Marks.CrownY - hand.CrownY) / head);
        s->Chin.push_back(std::abs(face.Marks.ChinY - hand.ChinY) / head);
        s->Eyes.push_back(std::abs(face.Marks.EyeY - hand.EyeY) / head);
        s->Roll.push_back(std::abs(face.RollDegrees - roll));
      }
      if (qEnvironmentVariableIsSet("KESTRIN_FACE_DETAILS"))
        std::printf("%-34s crown %+5.1f%% %s chin %+5.1f%% eyes %+5.1f%% roll %+5.1f° %s\n",
                    name.c_str(), 100 * (face.Marks.CrownY - hand.CrownY) / head,
                    face.CrownMeasured ? "measured " : "estimated",
                    100 * (face.Marks.ChinY - hand.ChinY) / head,
                    100 * (face.Marks.EyeY - hand.EyeY) / head, face.RollDegrees - roll,
                    face.CrownAtEdge ? "at edge" : "");
      for (int type = 0; type < kPhotoTypeCount; ++type) {
        const int tw = kTiles[type][0], th = kTiles[type][1];
        // What "얼굴에 맞추기" does: tilted heads are straightened first. The hand marks go
        // onto the photo the crop belongs to.
        const TStraightFit one = StraightenAndFit(v.Photo, face, type, tw, th);
        const TFaceFit& fit = one.Fit;
        ASSERT_TRUE(fit.Valid) << name;
        const TFaceMarks handOn = MappedMarks(a, v.Map * one.Map, v.CrownLift);
        // Only tiles where the photo has room for the standard's crop count.
        const TFaceFit room =
            FitCropToFace(handOn, v.Photo.width(), v.Photo.height(), tw, th, type);
        if (!room.Fits()) continue;
        if (one.Turned) {
          TStraightened turned;
          turned.Map = one.Map;
          if (!CropInsideOriginal(room.Crop, turned, v.Photo.width(), v.Photo.height())) continue;
        }
        const bool inBand = MeetsStandard(handOn, fit.Crop, tw, th, type);
        if (qEnvironmentVariableIsSet("KESTRIN_FACE_DETAILS") && !inBand)
          std::printf("  out of band: %s type %d%s %s\n", name.c_str(), type,
                      one.Turned ? " (straightened)" : "", fit.Message.toStdString().c_str());
        const TPhotoCheck check = CheckPhoto(one.Photo, fit.Crop, type, tw, th, &one.Face);
        const bool passes = check.Items.front().Text == QStringLiteral("규격에 맞는 사진입니다.");
        const bool shortSaid = fit.Message.contains(QStringLiteral("여백이 부족"));
        for (TKindStats* s : {&k, &all, drawn ? nullptr : &photographed}) {
          if (!s) continue;
          ++s->Tiles;
          s->InBand += inBand;
          s->Passes += passes;
          s->WrongPasses += passes && !inBand;
          s->WrongShort += shortSaid && inBand;
        }
      }
    }
  }
  // The table of the set, for the record.
  const auto line = [](const std::string& kind, const TKindStats& s) {
    std::printf(
        "%-20s tiles %3d  in band %5.1f %%  passes %3d  wrong passes %2d  "
        "crown %4.1f/%4.1f %%  chin %4.1f/%4.1f %%  eyes %4.1f %%  roll %4.2f/%4.2f°\n",
        kind.c_str(), s.Tiles, s.Tiles ? 100.0 * s.InBand / s.Tiles : 0.0, s.Passes, s.WrongPasses,
        100 * Percentile(s.Crown, 0.5), 100 * Percentile(s.Crown, 0.95),
        100 * Percentile(s.Chin, 0.5), 100 * Percentile(s.Chin, 0.95),
        100 * Percentile(s.Eyes, 0.5), Percentile(s.Roll, 0.5), Percentile(s.Roll, 0.95));
  };
  std::printf("(errors: median/95th percentile of the head height; eyes: median)\n");
  for (const auto& [kind, s] : kinds) line(kind, s);
  line("photographed", photographed);
  line("all", all);

  // The fit and the check on every variant: tiles in band, no wrong pass, no needless short
  // side.
  ASSERT_GT(all.Tiles, 100);
  EXPECT_GE(all.InBand, 0.90 * all.Tiles);
  EXPECT_LE(all.WrongPasses, 0.03 * std::max(1, all.Passes));
  EXPECT_EQ(all.WrongShort, 0);
  // The marks' accuracy on the photographed variants.
  EXPECT_EQ(photographed.InBand, photographed.Tiles);
  EXPECT_LE(Percentile(photographed.Crown, 0.5), 0.015);
  EXPECT_LE(Percentile(photographed.Crown, 0.95), 0.03);
  EXPECT_LE(Percentile(photographed.Chin, 0.5), 0.015);
  EXPECT_LE(Percentile(photographed.Chin, 0.95), 0.03);
  EXPECT_LE(Percentile(photographed.Eyes, 0.5), 0.01);
  EXPECT_LE(Percentile(photographed.Roll, 0.5), 1.0);
  EXPECT_LE(Percentile(photographed.Roll, 0.95), 1.0);
  // A cap's top is measured as the crown (its dome is wider than the face just below it).
  EXPECT_EQ(kinds["cap"].InBand, kinds["cap"].Tiles);
  // The drawn glasses and cap: where the marks are off, the check must not pass the tile.
  for (const char* kind : {"glasses", "cap"}) EXPECT_EQ(kinds[kind].WrongPasses, 0) << kind;
}
