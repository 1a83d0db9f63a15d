#include "face/uPhotoCheck.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "sheet/uStandards.h"

namespace Kestrin {

namespace {

QString Mm(double v) {
  return QString::number(v, 'f', 1);
}

// A measured value against its band [min, max], to a tenth as Mm shows them all: a value
// outside the band is rounded away from it, so that the number shown lies outside the band
// shown as well (36.04 above a band ending at 36.0 is "36.1", never "36.0").
QString MmAgainst(double v, double min, double max) {
  const auto tenths = [](double x) { return std::round(x * 10) / 10; };
  if (v > max) return Mm(std::max(std::ceil(v * 10) / 10, tenths(max) + 0.1));
  if (v < min) return Mm(std::min(std::floor(v * 10) / 10, tenths(min) - 0.1));
  return Mm(v);
}

// The crop of the photo scaled to the tile, grey: what one printed tile shows. A large crop
// is first averaged by a whole factor (fast), then brought to the tile's size.
cv::Mat TileGrey(const QImage& photo, const TRect& crop, int tileWidth, int tileHeight) {
  QImage bgra = photo;
  if (bgra.format() != QImage::Format_ARGB32 && bgra.format() != QImage::Format_RGB32 &&
      bgra.format() != QImage::Format_ARGB32_Premultiplied)
    bgra = bgra.convertToFormat(QImage::Format_RGB32);
  const cv::Mat full(bgra.height(), bgra.width(), CV_8UC4, const_cast<uchar*>(bgra.constBits()),
                     static_cast<size_t>(bgra.bytesPerLine()));
  const cv::Rect r = cv::Rect(crop.Left, crop.Top, crop.Width(), crop.Height()) &
                     cv::Rect(0, 0, full.cols, full.rows);
  if (r.width < 1 || r.height < 1) return {};
  cv::Mat part = full(r), reduced, tile, grey;
  const int k = std::min(r.width / tileWidth, r.height / tileHeight);
  if (k >= 2) {
    cv::resize(part(cv::Rect(0, 0, r.width / k * k, r.height / k * k)), reduced,
               cv::Size(r.width / k, r.height / k), 0, 0, cv::INTER_AREA);
    part = reduced;
  }
  const bool reducing = part.cols >= tileWidth;
  cv::resize(part, tile, cv::Size(tileWidth, tileHeight), 0, 0,
             reducing ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::cvtColor(tile, grey, cv::COLOR_BGRA2GRAY);
  return grey;
}

// The face's inner area (cheeks, eyes, nose, mouth) in tile pixels, or the tile's middle.
cv::Rect FaceArea(const TRect& crop, int tileWidth, int tileHeight, const TFaceResult* face) {
  const cv::Rect tile(0, 0, tileWidth, tileHeight);
  if (face && face->HasFace()) {
    const double sx = static_cast<double>(tileWidth) / crop.Width();
    const double sy = static_cast<double>(tileHeight) / crop.Height();
    const QRectF& b = face->FaceBox;
    const cv::Rect r(static_cast<int>((b.left() + 0.2 * b.width() - crop.Left) * sx),
                     static_cast<int>((b.top() + 0.2 * b.height() - crop.Top) * sy),
                     static_cast<int>(0.6 * b.width() * sx),
                     static_cast<int>(0.7 * b.height() * sy));
    const cv::Rect inside = r & tile;
    if (inside.width >= 8 && inside.height >= 8) return inside;
  }
  return cv::Rect(tileWidth / 4, tileHeight / 4, tileWidth / 2, tileHeight / 2) & tile;
}

}  // namespace

bool TPhotoCheck::Refusable() const {
  return std::any_of(Items.begin(), Items.end(),
                     [](const TCheckItem& i) { return i.Level == TCheckLevel::Refuse; });
}

bool TPhotoCheck::HasProblems() const {
  return std::any_of(Items.begin(), Items.end(), [](const TCheckItem& i) {
    return i.Level == TCheckLevel::Refuse || i.Level == TCheckLevel::Warning;
  });
}

TTileMeasures MeasureTile(const QImage& photo, const TRect& crop, int tileWidth, int tileHeight,
                          const TFaceResult* face) {
  TTileMeasures m;
  if (photo.isNull() || crop.IsEmpty() || tileWidth < 8 || tileHeight < 8) return m;
  const cv::Mat grey = TileGrey(photo, crop, tileWidth, tileHeight);
  if (grey.empty()) return m;

  const cv::Rect area = FaceArea(crop, tileWidth, tileHeight, face);
  cv::Mat lap;
  cv::Laplacian(grey(area), lap, CV_32F);
  cv::Scalar mean, dev;
  cv::meanStdDev(lap, mean, dev);
  m.Sharpness = dev[0] * dev[0];
  m.FaceMean = cv::mean(grey(area))[0];

  // The border area: a strip along the top edge and the upper parts of the side edges, less
  // the head (an ellipse around crown and chin, wide enough for the hair), so that only the
  // background is measured.
  const int top = std::max(1, tileHeight * 5 / 100), side = std::max(1, tileWidth * 12 / 100);
  const int sideH = tileHeight * 55 / 100;
  cv::Mat mask = cv::Mat::zeros(grey.size(), CV_8U);
  mask(cv::Rect(0, 0, tileWidth, top)).setTo(255);
  mask(cv::Rect(0, 0, side, sideH)).setTo(255);
  mask(cv::Rect(tileWidth - side, 0, side, sideH)).setTo(255);
  if (face && face->HasFace()) {
    const TFaceMarks& f = face->Marks;
    const double sx = static_cast<double>(tileWidth) / crop.Width();
    const double sy = static_cast<double>(tileHeight) / crop.Height();
    const double head = (f.ChinY - f.CrownY) * sy;
    if (head > 0)
      cv::ellipse(mask,
                  cv::Point(static_cast<int>((f.CentreX - crop.Left) * sx),
                            static_cast<int>(((f.CrownY + f.ChinY) / 2 - crop.Top) * sy)),
                  cv::Size(static_cast<int>(0.55 * head), static_cast<int>(0.6 * head)), 0, 0, 360,
                  cv::Scalar(0), cv::FILLED);
  }
  if (cv::countNonZero(mask) < tileWidth * tileHeight / 100) {
    m.BackgroundMean = -1;  // the head leaves no background to measure
    return m;
  }
  cv::meanStdDev(grey, mean, dev, mask);
  m.BackgroundMean = mean[0];
  m.BackgroundSpread = dev[0];
  return m;
}

TPhotoCheck CheckPhoto(const QImage& photo, const TRect& crop, int type, int tileWidth,
                       int tileHeight, const TFaceResult* face) {
  TPhotoCheck check;
  auto add = [&check](TCheckLevel level, const QString& text) {
    check.Items.push_back({level, text});
  };
  if (photo.isNull() || crop.IsEmpty() || tileWidth <= 0 || tileHeight <= 0) {
    add(TCheckLevel::Info, QStringLiteral("점검할 사진이 없습니다."));
    return check;
  }
  try {
    const TIdStandard s = IdStandard(type, tileWidth, tileHeight);
    const double h = s.TileHeightMm;

    // The face.
    if (!face) {
      add(TCheckLevel::Info, QStringLiteral("얼굴을 찾는 중입니다…"));
    } else if (!face->Available) {
      add(TCheckLevel::Info, face->Problem);
    } else if (face->FaceCount == 0) {
      add(TCheckLevel::Refuse, QStringLiteral("얼굴을 찾을 수 없습니다."));
    } else {
      if (face->FaceCount > 1)
        add(TCheckLevel::Refuse,
            QStringLiteral("얼굴이 %1개 있습니다. 한 사람만 나와야 합니다.").arg(face->FaceCount));
      const TFaceMarks& f = face->Marks;
      const THeadMeasure m = MeasureHead(f, crop, tileWidth, tileHeight);
      const bool faceInside = f.CentreX >= crop.Left && f.CentreX < crop.Right &&
                              f.EyeY >= crop.Top && f.EyeY < crop.Bottom;
      // What rests on a measurement and what on an estimate, each value marked so.
      const bool landmarks = face->Landmarks.Valid;
      const bool headMeasured = face->CrownMeasured && face->ChinMeasured;
      const bool crownMeasured = face->CrownMeasured;
      const bool eyesMeasured = landmarks;
      const auto how = [](bool measured) {
        return measured ? QStringLiteral("측정값") : QStringLiteral("추정값");
      };
      const QString band = QStringLiteral("기준 %1–%2 mm, %3")
                               .arg(Mm(s.Head.Min * h), Mm(s.Head.Max * h), how(headMeasured));
      if (!faceInside) {
        add(TCheckLevel::Refuse, QStringLiteral("자른 영역에 얼굴이 없습니다."));
      } else if (face->CrownAtEdge) {
        add(TCheckLevel::Refuse,
            QStringLiteral("머리 윗부분이 사진 밖으로 잘려 머리 크기를 잴 수 없습니다."));
      } else {
        // Without landmarks the crown and chin are the detector's box alone, often off by a
        // tenth of the head: what they show is said as a warning, marked so, and does not
        // refuse the photo (nor make the order ask) on a guess.
        const TCheckLevel onMarks = landmarks ? TCheckLevel::Refuse : TCheckLevel::Warning;
        if (m.CrownMm < 0)
          add(onMarks, crownMeasured ? QStringLiteral("머리 윗부분이 잘립니다.")
                                     : QStringLiteral("머리 윗부분이 잘립니다 (추정값)."));
        if (m.ChinMm > m.TileHeightMm)
          add(onMarks, face->ChinMeasured ? QStringLiteral("턱이 잘립니다.")
                                          : QStringLiteral("턱이 잘립니다 (추정값)."));
        const double head = m.HeadMm / h;
        const QString headMm = MmAgainst(m.HeadMm, s.Head.Min * h, s.Head.Max * h);
        if (head < s.Head.Min)
          add(onMarks, QStringLiteral("머리가 너무 작습니다: %1 mm (%2)").arg(headMm, band));
        else if (head > s.Head.Max)
          add(onMarks, QStringLiteral("머리가 너무 큽니다: %1 mm (%2)").arg(headMm, band));
        else
          add(TCheckLevel::Ok, QStringLiteral("머리 크기 %1 mm (%2)").arg(Mm(m.HeadMm), band));

        if (s.HasEyeBand) {
          const QString text = QStringLiteral("사진 아래 끝에서 %1 mm (기준 %2–%3 mm, %4)")
                                   .arg(MmAgainst(m.EyesMm, s.Eyes.Min * h, s.Eyes.Max * h),
                                        Mm(s.Eyes.Min * h), Mm(s.Eyes.Max * h), how(eyesMeasured));
          if (!s.Eyes.Contains(m.EyesMm / h))
            add(TCheckLevel::Warning, QStringLiteral("눈 높이가 기준을 벗어납니다: ") + text);
          else
            add(TCheckLevel::Ok, QStringLiteral("눈 높이: ") + text);
        } else if (m.CrownMm >= 0) {
          const QString text =
              QStringLiteral("%1 mm (기준 %2–%3 mm, %4)")
                  .arg(MmAgainst(m.CrownMm, s.Crown.Min * h, s.Crown.Max * h), Mm(s.Crown.Min * h),
                       Mm(s.Crown.Max * h), how(crownMeasured));
          if (!s.Crown.Contains(m.CrownMm / h))
            add(TCheckLevel::Warning, QStringLiteral("머리 위 여백이 기준을 벗어납니다: ") + text);
          else
            add(TCheckLevel::Ok, QStringLiteral("머리 위 여백 ") + text);
        }
        if (std::abs(m.OffCentreMm) > s.CentreTolerance * m.TileWidthMm)
          // Said as what to do: a face right of the middle is to be moved to the left.
          add(TCheckLevel::Warning,
              QStringLiteral("얼굴을 %1쪽으로 %2 mm 옮기세요 (%3).")
                  .arg(m.OffCentreMm > 0 ? QStringLiteral("왼") : QStringLiteral("오른"),
                       Mm(std::abs(m.OffCentreMm)), how(eyesMeasured)));
        else
          add(TCheckLevel::Ok,
              QStringLiteral("얼굴이 가운데에 있습니다 (%1)").arg(how(eyesMeasured)));

        // Two independent eye lines (the eye contours and the eye classifier's pupils) that
        // disagree by more than half the band the eye line decides.
        if (landmarks && face->HasSecondEyeLine) {
          const double apart =
              PixelsToMm(std::abs(f.EyeY - face->SecondEyeY) * tileHeight / crop.Height());
          const double bandMm =
              (s.HasEyeBand ? s.Eyes.Max - s.Eyes.Min : s.Crown.Max - s.Crown.Min) * h;
          if (apart > bandMm / 2)
            add(TCheckLevel::Info,
                QStringLiteral("확인: 눈 높이를 두 가지로 잰 값이 %1 mm 다릅니다. 이미지 편집 "
                               "창의 안내선으로 직접 확인해 주세요.")
                    .arg(Mm(apart)));
        }
        // What could not be measured, and where to look instead.
        QStringList missing;
        if (!crownMeasured) missing << QStringLiteral("정수리");
        if (!face->ChinMeasured) missing << QStringLiteral("턱");
        if (!eyesMeasured) missing << QStringLiteral("눈");
        if (!missing.isEmpty())
          add(TCheckLevel::Info,
              QStringLiteral("확인: %1의 위치를 재지 못해 추정값으로 점검했습니다. 이미지 편집 "
                             "창의 안내선으로 직접 확인해 주세요.")
                  .arg(missing.join(QStringLiteral(", "))));
      }
      if (face->FaceAtEdge)
        add(TCheckLevel::Warning, QStringLiteral("얼굴이 사진 가장자리에 걸려 잘려 있습니다."));
      if (face->TurnedAway)
        add(TCheckLevel::Warning,
            QStringLiteral("얼굴이 옆으로 돌아가 있습니다. 정면을 보고 찍은 사진이어야 합니다."));
      // The tilt as shown, to a tenth of a degree, is what is held against the limit.
      const double roll = std::round(std::abs(face->RollDegrees) * 10) / 10;
      if (face->EyesFound && roll > kMaxRollDegrees)
        add(TCheckLevel::Warning, QStringLiteral("머리가 %1° 기울어져 있습니다 (기준 %2° 이하).")
                                      .arg(roll, 0, 'f', 1)
                                      .arg(kMaxRollDegrees, 0, 'f', 0));
      else if (!face->EyesFound)
        add(TCheckLevel::Info, QStringLiteral("눈을 찾지 못해 기울기를 재지 못했습니다."));
    }

    // The picture as printed.
    const double ppi = kPrintPpi * std::min(static_cast<double>(crop.Width()) / tileWidth,
                                            static_cast<double>(crop.Height()) / tileHeight);
    if (ppi < kPrintPpi - 0.5)
      add(TCheckLevel::Warning,
          QStringLiteral("인쇄할 때 확대됩니다: 유효 해상도 %1 ppi (300 ppi 미만).")
              .arg(std::lround(ppi)));
    // The picture's own measures look at the face and around the head: they wait for the
    // face search, so that the head is not taken for background meanwhile.
    if (face) {
      const TTileMeasures t = MeasureTile(photo, crop, tileWidth, tileHeight, face);
      // Shown rounded down: a sharpness just under the limit must not read as the limit.
      if (t.Sharpness < kMinSharpness)
        add(TCheckLevel::Warning, QStringLiteral("사진이 흐릿합니다 (선명도 %1, 기준 %2 이상).")
                                      .arg(static_cast<long>(std::floor(t.Sharpness)))
                                      .arg(kMinSharpness, 0, 'f', 0));
      // Background and exposure are judged around and on the face: without a face there is
      // nothing to say about them. (A negative mean: the head leaves no background.)
      if (face->HasFace()) {
        if (t.BackgroundMean >= 0 && t.BackgroundMean < kMinBackgroundMean)
          add(TCheckLevel::Warning,
              QStringLiteral("배경이 어둡습니다. 밝은 단색 배경이어야 합니다."));
        else if (t.BackgroundMean >= 0 && t.BackgroundSpread > kMaxBackgroundSpread)
          add(TCheckLevel::Warning,
              QStringLiteral("배경이 단색이 아닙니다. 밝은 단색 배경이어야 합니다."));
        if (t.FaceMean < kMinFaceMean)
          add(TCheckLevel::Warning, QStringLiteral("사진이 평소보다 어둡습니다."));
        else if (t.FaceMean > kMaxFaceMean)
          add(TCheckLevel::Warning, QStringLiteral("사진이 평소보다 밝습니다."));
      }
    }
  } catch (const std::exception&) {
    // OpenCV's failures and running out of memory: the check is cut short, not passed.
    add(TCheckLevel::Info, QStringLiteral("사진을 분석하지 못해 점검을 마치지 못했습니다."));
  }
  // The photo passes only when head size, crown (or eye line) and centre were measured with
  // confidence, everything else could be looked at, and nothing is wrong.
  const bool allMeasured =
      std::none_of(check.Items.begin(), check.Items.end(),
                   [](const TCheckItem& i) { return i.Level == TCheckLevel::Info; });
  if (!check.HasProblems() && allMeasured && face && face->HasFace() && face->MarksMeasured() &&
      face->Landmarks.Valid) {
    check.Items.insert(check.Items.begin(),
                       {TCheckLevel::Ok, QStringLiteral("규격에 맞는 사진입니다.")});
    check.Passes = true;
  }
  return check;
}

QString ReplacedBackgroundNote() {
  return QStringLiteral(
      "배경을 바꾼 사진입니다. 편집한 배경을 받지 않는 기관도 있으니 제출처에 "
      "확인하세요.");
}

}  // namespace Kestrin
