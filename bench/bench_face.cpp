// Cost of the face help on a 24 MP photo: finding the face (the worker's job after a photo
// comes onto the sheet), the photo check after each change, loading the cascades and the
// landmark model once, and the memory the face finding adds. The portrait is scikit-image's
// astronaut (Debian's python3-skimage), enlarged onto a 6000 x 4000 canvas as a camera would
// deliver it.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "BenchMain.h"
#include "app/uFaceAssist.h"
#include "app/uMain.h"
#include "face/uFaceFinder.h"
#include "face/uPhotoCheck.h"
#include "face/uStraighten.h"
#include "sheet/uStandards.h"

using namespace Kestrin;
using KestrinBench::StatusKb;

namespace {

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The portrait enlarged 7.5 times (head about 1200 px high) on a 6000 x 4000 light wall.
const QImage& Photo24MP() {
  static const QImage photo = [] {
    QImage out(6000, 4000, QImage::Format_ARGB32);
    out.fill(0xFFC4BAB2);
    const QImage portrait = QImage(QString::fromLatin1(kAstronaut));
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(1080, 100, 3840, 3840), portrait);
    return out;
  }();
  return photo;
}

const QImage& NoFace24MP() {
  static const QImage photo = [] {
    QImage out(6000, 4000, QImage::Format_ARGB32);
    QPainter p(&out);
    QLinearGradient g(0, 0, 6000, 4000);
    g.setColorAt(0, QColor(40, 90, 160));
    g.setColorAt(1, QColor(230, 220, 200));
    p.fillRect(out.rect(), g);
    return out;
  }();
  return photo;
}

bool HavePortrait(benchmark::State& state) {
  if (QImage(QString::fromLatin1(kAstronaut)).isNull()) {
    state.SkipWithError("python3-skimage is not installed");
    return false;
  }
  return true;
}

void BM_LoadCascades(benchmark::State& state) {
  // The memory the loaded cascades keep, measured on the first load.
  ResetFaceFinder();
  malloc_trim(0);
  const long before = StatusKb("VmRSS:");
  FaceFinderAvailable();
  malloc_trim(0);
  state.counters["cascades_MB"] = (StatusKb("VmRSS:") - before) / 1024.0;
  for (auto _ : state) {
    ResetFaceFinder();
    benchmark::DoNotOptimize(FaceFinderAvailable());
  }
}
BENCHMARK(BM_LoadCascades)->Unit(benchmark::kMillisecond)->UseRealTime();

// The landmark model read on a worker thread, as the window does when it opens (about 95 MB
// from libdlib-data), and the memory it keeps.
void LoadModelOnWorker() {
  std::thread worker([] { LoadLandmarkModel(); });
  worker.join();
}

void BM_LoadLandmarkModel(benchmark::State& state) {
  ResetLandmarkModel();
  malloc_trim(0);
  const long before = StatusKb("VmRSS:");
  LoadModelOnWorker();
  if (!LandmarkModelReady()) {
    state.SkipWithError("libdlib-data is not installed");
    return;
  }
  malloc_trim(0);
  state.counters["model_MB"] = (StatusKb("VmRSS:") - before) / 1024.0;
  for (auto _ : state) {
    ResetLandmarkModel();
    LoadModelOnWorker();
  }
}
BENCHMARK(BM_LoadLandmarkModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The face search on a 24 MP portrait, cascades and landmark model loaded: the face box,
// the 68 landmarks, the person's separation for the crown.
void BM_FindFaces24MP(benchmark::State& state) {
  if (!HavePortrait(state)) return;
  const QImage& photo = Photo24MP();
  FaceFinderAvailable();
  LoadModelOnWorker();
  // Extra memory: how far the first search lifts the peak resident size above what the
  // photo and the loaded cascades already take. Freed heap memory is handed back first, so
  // that the search cannot hide its needs in it, and the peak is reset to the current size.
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKb("VmRSS:");
  TFaceResult r = FindFaces(photo);
  const long peak = StatusKb("VmHWM:");
  for (auto _ : state) {
    r = FindFaces(photo);
    benchmark::DoNotOptimize(r.FaceCount);
  }
  state.counters["faces"] = r.FaceCount;
  state.counters["landmarks"] = r.Landmarks.Valid;
  state.counters["crown_measured"] = r.CrownMeasured;
  state.counters["peak_growth_MB"] = (peak - before) / 1024.0;
  state.counters["rss_growth_MB"] = (StatusKb("VmRSS:") - before) / 1024.0;
}
BENCHMARK(BM_FindFaces24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worst case: no face on the small copies, so the finer searches for small faces run too.
void BM_FindFaces24MPWithoutFace(benchmark::State& state) {
  const QImage& photo = NoFace24MP();
  FaceFinderAvailable();
  for (auto _ : state) benchmark::DoNotOptimize(FindFaces(photo).FaceCount);
}
BENCHMARK(BM_FindFaces24MPWithoutFace)->Unit(benchmark::kMillisecond)->UseRealTime();

// The portrait turned by 6 degrees on a 24 MP wall.
const QImage& TiltedPortrait24MP() {
  static const QImage tilted = [] {
    QImage out(6000, 4000, QImage::Format_ARGB32);
    out.fill(0xFFC4BAB2);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(3000, 2020);
    p.rotate(6);
    p.drawImage(QRectF(-1920, -1920, 3840, 3840), QImage(QString::fromLatin1(kAstronaut)));
    return out;
  }();
  return tilted;
}

// Straightening the 24 MP portrait turned by 6 degrees: the turn about the eye midpoint
// (bicubic) and the marks carried over, as "얼굴에 맞추기" does before it crops.
void BM_Straighten24MP(benchmark::State& state) {
  if (!HavePortrait(state)) return;
  const QImage& tilted = TiltedPortrait24MP();
  LoadModelOnWorker();
  const TFaceResult face = FindFaces(tilted);
  const QPointF eyes((face.LeftEyeX + face.RightEyeX) / 2, (face.LeftEyeY + face.RightEyeY) / 2);
  for (auto _ : state) {
    const TStraightened turned = StraightenPhoto(tilted, face.RollDegrees, eyes);
    benchmark::DoNotOptimize(StraightenMarks(face, turned).EyeY);
  }
  state.counters["degrees"] = face.RollDegrees;
}
BENCHMARK(BM_Straighten24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// What the button does with the face already found: the turn, the crown read again on the
// level photo, and the passport crop kept clear of the uncovered corners.
void BM_StraightenAndFit24MP(benchmark::State& state) {
  if (!HavePortrait(state)) return;
  const QImage& tilted = TiltedPortrait24MP();
  LoadModelOnWorker();
  const TFaceResult face = FindFaces(tilted);
  for (auto _ : state)
    benchmark::DoNotOptimize(StraightenAndFit(tilted, face, 2, 413, 531).Fit.Crop.Left);
}
BENCHMARK(BM_StraightenAndFit24MP)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The check after a change of crop or type: the passport crop and the largest size's crop.
void BM_CheckPhoto24MP(benchmark::State& state) {
  if (!HavePortrait(state)) return;
  const QImage& photo = Photo24MP();
  const TFaceResult face = FindFaces(photo);
  const int type = static_cast<int>(state.range(0));
  const int tw = type == 2 ? 413 : 708, th = type == 2 ? 531 : 944;
  const TRect crop = FitCropToFace(face.Marks, photo.width(), photo.height(), tw, th, type).Crop;
  for (auto _ : state) {
    const TPhotoCheck c = CheckPhoto(photo, crop, type, tw, th, &face);
    benchmark::DoNotOptimize(c.Items.size());
  }
  state.counters["crop_MP"] = crop.Width() * double(crop.Height()) / 1e6;
}
BENCHMARK(BM_CheckPhoto24MP)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

// The check on the automatic crop: the largest area of the tile's shape, most pixels to read.
void BM_CheckPhoto24MPWholeCrop(benchmark::State& state) {
  if (!HavePortrait(state)) return;
  const QImage& photo = Photo24MP();
  const TFaceResult face = FindFaces(photo);
  const TRect crop{1889, 0, 4111, 4000};  // 413 x 531 shape, full height
  for (auto _ : state)
    benchmark::DoNotOptimize(CheckPhoto(photo, crop, 2, 413, 531, &face).Items.size());
}
BENCHMARK(BM_CheckPhoto24MPWholeCrop)->Unit(benchmark::kMillisecond)->UseRealTime();

// In the main window: from the moment a 24 MP photo is on the sheet until its face result
// has arrived on the GUI thread and been checked (worker start, search, delivery, check).
// A 1 ms timer ticks on the GUI thread meanwhile: its longest gap is the longest time the
// window could not react.
void BM_FaceResultAfterPhotoOnSheet(benchmark::State& state) {
  if (!HavePortrait(state)) return;
  qputenv("KESTRIN_NO_BANNER", "1");
  TKestrin_Index window;
  window.ApplyPhotoType(2);
  TBitmap32 photo;
  photo.SetImage(Photo24MP());
  photo.SetResampler(TResamplerKind::Draft);
  FaceFinderAvailable();
  LoadModelOnWorker();
  std::vector<double> longestGaps;
  for (auto _ : state) {
    double longestGapMs = 0;
    state.PauseTiming();
    window.CurrentTileLayer()->SetPhoto(photo);
    // A new key for each round, as a newly chosen photo has.
    window.CurrentTileLayer()->FPhoto().Image().detach();
    state.ResumeTiming();
    window.FFaceAssist->PhotoChanged();
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer gap;
    gap.start();
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longestGapMs = std::max(longestGapMs, gap.nsecsElapsed() / 1e6);
      gap.restart();
      if (window.FFaceAssist->Face()) loop.quit();
    });
    tick.start(1);
    loop.exec();
    longestGaps.push_back(longestGapMs);
  }
  std::sort(longestGaps.begin(), longestGaps.end());
  state.counters["faces"] = window.FFaceAssist->Face()->FaceCount;
  // Per round, the longest gap; the median round's and the worst round's.
  state.counters["gui_gap_median_ms"] = longestGaps[longestGaps.size() / 2];
  state.counters["gui_gap_worst_ms"] = longestGaps.back();
}
BENCHMARK(BM_FaceResultAfterPhotoOnSheet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return KestrinBench::RunWidgetBenchmarks(argc, argv);
}
