// Cost and accuracy of the person's matte. The cost: the matte and the background replacement
// of a 24 MP photo (the face result is there already, as in the window after the photo came
// onto the sheet), and the memory they add. The accuracy: after the benchmarks, the matting
// test set (tests/support/MatteSet.h) per background kind, ours beside GrabCut started from a
// rectangle around the person: edge-band error, whole-image MSE, halo on white (ΔE).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QImage>
#include <QPainter>
#include <QtConcurrent>
#include <cstdio>
#include <fstream>
#include <map>

#include "BenchMain.h"
#include "face/uFaceFinder.h"
#include "face/uLandmarks.h"
#include "face/uMatte.h"
#include "tests/support/MatteSet.h"

using namespace Kestrin;
using KestrinBench::StatusKb;
namespace MS = KestrinMatteSet;

namespace {

const QString kData = QStringLiteral(KESTRIN_TEST_DATA_DIR);

// The astronaut on a white wall in uneven light, enlarged to 4000 x 4000 and set on a
// 6000 x 4000 wall: a camera's 24 MP portrait.
const QImage& Photo24MP() {
  static const QImage photo = [] {
    const MS::TCase c = MS::MakeCase(kData, "astronaut", "light blue", 4000.0 / 300.0);
    QImage out(6000, 4000, QImage::Format_RGB32);
    out.fill(c.Photo.pixel(0, 0));
    QPainter p(&out);
    p.drawImage(1000, 0, c.Photo);
    return out;
  }();
  return photo;
}

bool Ready(benchmark::State& state) {
  if (!QtConcurrent::run([] { return LoadLandmarkModel(); }).result()) {
    state.SkipWithError("the landmark model (libdlib-data) is not installed");
    return false;
  }
  return true;
}

// The matte and the white background of a 24 MP photo whose face result is known.
void BM_ReplaceBackground24MP(benchmark::State& state) {
  if (!Ready(state)) return;
  const QImage& photo = Photo24MP();
  const TFaceResult face = FindFaces(photo);
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKb("VmRSS:");
  {
    const TMatte m = MattePerson(photo, face);
    const QImage out = ReplaceBackground(photo, m, BackgroundWhite());
    benchmark::DoNotOptimize(out.constBits());
  }
  const long peak = StatusKb("VmHWM:");
  bool valid = false;
  for (auto _ : state) {
    const TMatte m = MattePerson(photo, face);
    const QImage out = ReplaceBackground(photo, m, BackgroundWhite());
    valid = m.Valid && !out.isNull();
    benchmark::DoNotOptimize(out.constBits());
  }
  state.counters["valid"] = valid;
  state.counters["peak_growth_MB"] = (peak - before) / 1024.0;
}
BENCHMARK(BM_ReplaceBackground24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same parts one by one: the matte alone, the replacement alone, the cut-out alone.
void BM_Matte24MP(benchmark::State& state) {
  if (!Ready(state)) return;
  const QImage& photo = Photo24MP();
  const TFaceResult face = FindFaces(photo);
  for (auto _ : state) benchmark::DoNotOptimize(MattePerson(photo, face).Valid);
}
BENCHMARK(BM_Matte24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplaceOnly24MP(benchmark::State& state) {
  if (!Ready(state)) return;
  const QImage& photo = Photo24MP();
  const TMatte m = MattePerson(photo);
  for (auto _ : state) benchmark::DoNotOptimize(ReplaceBackground(photo, m, BackgroundWhite()));
}
BENCHMARK(BM_ReplaceOnly24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CutOut24MP(benchmark::State& state) {
  if (!Ready(state)) return;
  const QImage& photo = Photo24MP();
  const TMatte m = MattePerson(photo);
  for (auto _ : state) benchmark::DoNotOptimize(CutOutPerson(photo, m));
}
BENCHMARK(BM_CutOut24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// GrabCut started from a rectangle around the person (the true alpha's box, 5 % wider): the
// usual way to cut a person out, as the yardstick.
cv::Mat GrabCutFromRectangle(const MS::TCase& c) {
  const cv::Mat bgr = MS::Bgr(c.Photo);
  const cv::Rect box = cv::boundingRect(MS::Grey(c.Alpha) > 127);
  const int mx = box.width / 20, my = box.height / 20;
  const cv::Rect rect = cv::Rect(box.x - mx, box.y - my, box.width + 2 * mx, box.height + 2 * my) &
                        cv::Rect(0, 0, bgr.cols, bgr.rows);
  cv::Mat mask, bg, fg;
  cv::theRNG().state = 1;
  try {
    cv::grabCut(bgr, mask, rect, bg, fg, 5, cv::GC_INIT_WITH_RECT);
  } catch (const cv::Exception&) {
    // A person who fills the photo leaves no pixel outside the rectangle to learn the
    // background from: GrabCut refuses, and the rectangle is all it says.
    mask = cv::Mat(bgr.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    mask(rect).setTo(cv::GC_PR_FGD);
  }
  return ((mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD));
}

cv::Mat HardOnWhite(const MS::TCase& c, const cv::Mat& mask) {
  cv::Mat out = MS::Bgr(c.Photo);
  out.setTo(cv::Scalar::all(255), mask == 0);
  return out;
}

// KESTRIN_MATTE_DUMP=DIR also prints each image's scores and writes its photo, true alpha and
// our alpha into DIR, for looking at where the matte goes wrong.
void PrintTable() {
  if (!LoadLandmarkModel()) return;
  const QString dump = qEnvironmentVariable("KESTRIN_MATTE_DUMP");
  struct TSum {
    MS::TScores Ours, Cut;
    int Count = 0, OursWrong = 0, CutWrong = 0;
  };
  std::map<QString, TSum> kinds;
  for (const QString& portrait : MS::Portraits())
    for (const QString& kind : MS::Kinds()) {
      const MS::TCase c = MS::MakeCase(kData, portrait, kind);
      const TMatte m = MattePerson(c.Photo);
      if (!m.Valid) {
        std::printf("%s on %s: %s\n", qPrintable(portrait), qPrintable(kind),
                    qPrintable(m.Problem));
        continue;
      }
      const MS::TScores o = MS::Score(c, MS::Grey(m.Alpha),
                                      MS::Bgr(ReplaceBackground(c.Photo, m, BackgroundWhite())));
      if (!dump.isEmpty()) {
        const QString stem = dump + '/' + portrait + '-' + QString(kind).replace(' ', '-');
        c.Photo.save(stem + "-photo.png");
        c.Alpha.save(stem + "-true.png");
        m.Alpha.save(stem + "-ours.png");
        std::printf("%-9s %-13s edge %.3f MSE %.4f halo %.2f\n", qPrintable(portrait),
                    qPrintable(kind), o.EdgeError, o.Mse, o.Halo);
      }
      const cv::Mat hard = GrabCutFromRectangle(c);
      const MS::TScores g = MS::Score(c, hard, HardOnWhite(c, hard));
      TSum& s = kinds[kind];
      s.Ours.EdgeError += o.EdgeError;
      s.Ours.Mse += o.Mse;
      s.Ours.Halo += o.Halo;
      s.Cut.EdgeError += g.EdgeError;
      s.Cut.Mse += g.Mse;
      s.Cut.Halo += g.Halo;
      s.OursWrong += o.Mse > 0.015;
      s.CutWrong += g.Mse > 0.015;
      ++s.Count;
    }
  std::printf("\n%-13s | %-34s | %-34s\n%-13s | %6s %7s %6s %11s | %6s %7s %6s %11s\n",
              "background", "ours", "GrabCut from a rectangle", "", "edge", "MSE", "halo",
              "MSE>0.015", "edge", "MSE", "halo", "MSE>0.015");
  for (const auto& [kind, s] : kinds) {
    const double n = s.Count;
    std::printf("%-13s | %6.3f %7.4f %6.2f %6d of %d | %6.3f %7.4f %6.2f %6d of %d\n",
                qPrintable(kind), s.Ours.EdgeError / n, s.Ours.Mse / n, s.Ours.Halo / n,
                s.OursWrong, s.Count, s.Cut.EdgeError / n, s.Cut.Mse / n, s.Cut.Halo / n,
                s.CutWrong, s.Count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return KestrinBench::RunWidgetBenchmarks(argc, argv, PrintTable);
}
