// Speed of the photo editor on a 24 MP (6000 x 4000) photo: brightness, the 90 degree turns
// and mirrors, opening the dialog until its view is painted, and one drag step's repaint.
//
// After the benchmarks, a paired report: each editor button pressed as the dialog does it
// (first press after the dialog opened, and later presses), each run paired with a copy of
// the photo's 96 MiB from one buffer to another (the memory-copy floor) measured right before
// it, on the plain photo and on a noisy one with millions of distinct colours; the peak
// memory of an editing session in photo-sized bitmaps; and ImageMagick's convert on the same
// pixels. Times are wall clock and the process's CPU time (all threads).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTransform>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "BenchMain.h"
#include "editor/uLightness.h"
#include "editor/uTrimmingForm.h"
#include "gfx/uPhotoLoader.h"
#include "tests/support/ExifBlock.h"

using namespace Kestrin;

namespace {

constexpr int kW = 6000, kH = 4000;

// Moves the bitmap's pixels into memory as the photo decoder hands a photo over (on large
// pages where the system has them), as the sheet's photo is when the editor opens.
void AsDecoded(TBitmap32& bmp) {
  const QImage& src = std::as_const(bmp).Image();
  unsigned char* bits = AllocatePictureMemory(static_cast<size_t>(src.sizeInBytes()));
  if (!bits) return;
  std::memcpy(bits, src.constBits(), static_cast<size_t>(src.sizeInBytes()));
  bmp.Image() = QImage(bits, src.width(), src.height(), src.bytesPerLine(), src.format(),
                       FreePictureMemory, bits);
}

// Photo-like content: smooth colour gradients with sensor-like noise, so that neighbouring
// pixels are rarely identical.
const TBitmap32& Photo() {
  static TBitmap32 photo = [] {
    TBitmap32 bmp(kW, kH);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-8, 8);
    for (int y = 0; y < kH; ++y) {
      TColor32* row = bmp.ScanLine(y);
      for (int x = 0; x < kW; ++x) {
        const int r = std::clamp(40 + x * 180 / kW + noise(rng), 0, 255);
        const int g = std::clamp(60 + y * 150 / kH + noise(rng), 0, 255);
        const int b = std::clamp(200 - (x + y) * 150 / (kW + kH) + noise(rng), 0, 255);
        row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
      }
    }
    bmp.SetResampler(TResamplerKind::Draft);
    AsDecoded(bmp);
    return bmp;
  }();
  return photo;
}

// A noisy photo: the same gradients under strong sensor-like noise, so that it holds
// millions of distinct colours and a colour seldom repeats near itself.
const TBitmap32& NoisyPhoto() {
  static TBitmap32 photo = [] {
    TBitmap32 bmp(kW, kH);
    std::mt19937 rng(13);
    std::normal_distribution<float> noise(0.0f, 24.0f);
    for (int y = 0; y < kH; ++y) {
      TColor32* row = bmp.ScanLine(y);
      for (int x = 0; x < kW; ++x) {
        const auto ch = [&](int base) {
          return std::clamp(base + static_cast<int>(std::lround(noise(rng))), 0, 255);
        };
        const int r = ch(40 + x * 180 / kW), g = ch(60 + y * 150 / kH),
                  b = ch(200 - (x + y) * 150 / (kW + kH));
        row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
      }
    }
    bmp.SetResampler(TResamplerKind::Draft);
    AsDecoded(bmp);
    return bmp;
  }();
  return photo;
}

long DistinctColours(const TBitmap32& bmp) {
  std::vector<bool> seen(1 << 24);
  long n = 0;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const TColor32 c = bmp.Pixel(x, y) & 0xFFFFFF;
      if (!seen[c]) {
        seen[c] = true;
        ++n;
      }
    }
  return n;
}

void BM_AdjustLightness(benchmark::State& state) {
  TBitmap32 bmp(Photo());
  bmp.Image().bits();  // own pixels, so the copy is not timed
  int step = 1;
  for (auto _ : state) {
    AdjustLightness(bmp, step);
    step = -step;  // alternate so that the picture neither saturates nor goes black
  }
}
BENCHMARK(BM_AdjustLightness)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worst case: every pixel an independent random colour, nothing repeats nearby.
void BM_AdjustLightnessRandomColours(benchmark::State& state) {
  TBitmap32 bmp(kW, kH);
  std::mt19937 rng(11);
  for (int y = 0; y < kH; ++y) {
    TColor32* row = bmp.ScanLine(y);
    for (int x = 0; x < kW; ++x) row[x] = 0xFF000000u | (rng() & 0xFFFFFF);
  }
  for (auto _ : state) AdjustLightness(bmp, 1);  // the colours stay varied under repeats
}
BENCHMARK(BM_AdjustLightnessRandomColours)->Unit(benchmark::kMillisecond)->UseRealTime();

template <void (TBitmap32::*Op)()>
void BM_Turn(benchmark::State& state) {
  TBitmap32 bmp(Photo());
  bmp.Image().bits();
  for (auto _ : state) (bmp.*Op)();
}
BENCHMARK(BM_Turn<&TBitmap32::Rotate90>)
    ->Name("BM_Rotate90")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Turn<&TBitmap32::Rotate270>)
    ->Name("BM_Rotate270")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Turn<&TBitmap32::FlipHorz>)
    ->Name("BM_FlipHorz")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Turn<&TBitmap32::FlipVert>)
    ->Name("BM_FlipVert")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What the main window does to open the editor with photo, until the view has painted it.
void ShowPhotoAsTheWindowDoes(TTrimmingForm& form, const TBitmap32& photo) {
  form.ImgView->Bitmap().Assign(photo);
  form.ImgView->BitmapChanged();
  form.SetSourceFile(QString());
  form.SetCropFrame({1000, 0, 5000, 4000});
  form.SetMinCropSize(147, 177);
  form.show();
  form.ImgView->RenderBuffer();
  benchmark::DoNotOptimize(form.ImgView->Buffer().Pixel(10, 10));
}

// Opening the editor as the window does, one run after another.
void BM_OpenEditor(benchmark::State& state) {
  const TBitmap32& photo = Photo();
  for (auto _ : state) {
    TTrimmingForm form(nullptr);
    ShowPhotoAsTheWindowDoes(form, photo);
    form.hide();
  }
}
BENCHMARK(BM_OpenEditor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same open after the memory freed before has lain idle for a while (a user's pace between
// editor sessions: this kind of machine hands idle pages back, and fresh ones cost far more to
// fault in). The editor fills its spare bitmap's pages on a worker meanwhile; the time is until
// the view has painted, which waits wherever the worker holds the process's memory map.
void BM_OpenEditorAfterAPause(benchmark::State& state) {
  const TBitmap32& photo = Photo();
  for (auto _ : state) {
    malloc_trim(0);
    QThread::sleep(4);
    QElapsedTimer clock;
    clock.start();
    {
      TTrimmingForm form(nullptr);
      ShowPhotoAsTheWindowDoes(form, photo);
      // Until the photo is on the screen; closing the dialog is not counted.
      state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
      form.hide();
    }
  }
}
BENCHMARK(BM_OpenEditorAfterAPause)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

// One mouse move of a frame drag, then the optimised repaint of what changed.
void BM_DragStep(benchmark::State& state) {
  TTrimmingForm form(nullptr);
  form.ImgView->Bitmap().Assign(Photo());
  form.ImgView->BitmapChanged();
  form.SetCropFrame({1000, 500, 3000, 3000});
  form.SetMinCropSize(147, 177);
  form.show();
  form.ImgView->RenderBuffer();
  TRubberbandLayer* frame = form.FCropFrame;
  const TFloatRect a = frame->GetAdjustedLocation();
  const int x0 = static_cast<int>(a.Left + a.Right) / 2,
            y0 = static_cast<int>(a.Top + a.Bottom) / 2;
  frame->MouseDown(Qt::LeftButton, Qt::NoModifier, x0, y0);
  int dx = 0;
  for (auto _ : state) {
    dx = dx == 20 ? -20 : dx + 1;
    frame->MouseMove(Qt::NoModifier, x0 + dx, y0);
    form.ImgView->RenderBuffer();
  }
  frame->MouseUp(Qt::LeftButton, Qt::NoModifier, x0 + dx, y0);
}
BENCHMARK(BM_DragStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---------------------------------------------------------------------------------------
// Paired report

struct TSample {
  double WallMs = 0, CpuMs = 0;
};

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

TSample Measure(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = ProcessCpuMs();
  fn();
  const double c1 = ProcessCpuMs();
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), c1 - c0};
}

// One read and one write of a photo's pixels: memcpy between two buffers whose pages are
// already there, as the fastest any whole-photo operation could be.
struct TCopyFloor {
  std::vector<unsigned char> A, B;
  TCopyFloor() : A(static_cast<size_t>(kW) * kH * 4, 1), B(A.size(), 2) {}
  TSample Run() {
    return Measure([this] {
      std::memcpy(B.data(), A.data(), A.size());
      benchmark::DoNotOptimize(B.data());
    });
  }
};

// An editor filled as the main window fills it, with the sheet's photo shared.
std::unique_ptr<TTrimmingForm> OpenEditor(const TBitmap32& photo, const QString& file = {},
                                          const TFileStamp& filesOwn = {}) {
  auto form = std::make_unique<TTrimmingForm>(nullptr);
  form->ImgView->Bitmap().Assign(photo);
  form->ImgView->BitmapChanged();
  form->SetSourceFile(file, filesOwn);
  form->SetCropFrame({1000, 0, 5000, 4000});
  form->SetMinCropSize(147, 177);
  return form;
}

// "원래대로" after a change, on a 24 MP photo saved as a JPEG: the sheet's photo as chosen
// (the file's own pixels, taken back; argument 0) or edited before (the file decoded; 1).
void BM_Revert(benchmark::State& state) {
  QTemporaryDir dir;
  const QString file = dir.filePath("photo.jpg");
  if (!Photo().Image().save(file, "JPEG", 92)) {
    state.SkipWithError("could not write the photo");
    return;
  }
  TBitmap32 sheet;
  TFileStamp stamp;
  LoadPhotoFromFile(sheet, file, &stamp);
  if (state.range(0) == 1) {
    sheet.FlipHorz();
    stamp = {};
  }
  auto form = OpenEditor(sheet, file, stamp);
  for (auto _ : state) {
    state.PauseTiming();
    form->btnFlipHorzClick();
    state.ResumeTiming();
    form->btnRevertClick();
    form->WaitForRevert();
  }
}
BENCHMARK(BM_Revert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs one case `runs` times, each right after a floor run, and prints the medians and the
// ranges of the times and of their ratios to the paired floor.
void ReportCase(TCopyFloor& floor, const char* name, int runs,
                const std::function<TSample()>& oneRun) {
  std::vector<double> wall, cpu, wallRatio, cpuRatio;
  for (int i = 0; i < runs; ++i) {
    const TSample f = floor.Run();
    const TSample s = oneRun();
    wall.push_back(s.WallMs);
    cpu.push_back(s.CpuMs);
    wallRatio.push_back(s.WallMs / f.WallMs);
    cpuRatio.push_back(s.CpuMs / f.CpuMs);
  }
  const auto range = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
  };
  const auto [w0, w1] = range(wall);
  const auto [c0, c1] = range(cpu);
  const auto [wr0, wr1] = range(wallRatio);
  const auto [cr0, cr1] = range(cpuRatio);
  std::printf(
      "%-34s wall %6.1f ms (%5.1f-%5.1f) = %4.2fx floor (%4.2f-%4.2f) | cpu %6.1f ms "
      "(%5.1f-%5.1f) = %4.2fx floor (%4.2f-%4.2f)\n",
      name, Median(wall), w0, w1, Median(wallRatio), wr0, wr1, Median(cpu), c0, c1,
      Median(cpuRatio), cr0, cr1);
  std::fflush(stdout);
}

// The first press of a button after the editor opened: a fresh dialog each run, its photo
// still shared with the sheet's, pressed a moment (0.3 s) after it opened.
void ReportFirstPress(TCopyFloor& floor, const char* name, const TBitmap32& photo,
                      void (TTrimmingForm::*handler)()) {
  ReportCase(floor, name, 7, [&] {
    auto form = OpenEditor(photo);
    QThread::msleep(300);  // a moment to look at the photo before the press
    const TSample s = Measure([&] { (form.get()->*handler)(); });
    form.reset();
    return s;
  });
}

// Later presses: one dialog, pressed once before the timed runs. The two handlers alternate
// (brighter / darker, or a turn and its return) so that the photo stays alike.
void ReportLaterPress(TCopyFloor& floor, const char* name, const TBitmap32& photo,
                      void (TTrimmingForm::*a)(), void (TTrimmingForm::*b)()) {
  auto form = OpenEditor(photo);
  (form.get()->*a)();
  int k = 0;
  ReportCase(floor, name, 9, [&] {
    const auto handler = ++k % 2 ? b : a;
    return Measure([&] { (form.get()->*handler)(); });
  });
}

// The memory an editing session takes at its peak, in photo-sized bitmaps including the
// sheet's own photo: open, brighten, turn three times, mirror, darken, revert, brighten,
// turn, OK. On the photo as chosen (the file's own pixels, which revert takes back), on a
// photo edited before (revert decodes the file), and on a phone's portrait edited before.
void ReportPeakMemory() {
  QTemporaryDir dir;
  const QString file = dir.filePath("photo.jpg");
  // The same photo as a phone stores a portrait: turned, with EXIF orientation 6.
  const QString phone = dir.filePath("phone.jpg");
  QByteArray turned;
  {
    QBuffer buffer(&turned);
    buffer.open(QIODevice::WriteOnly);
    Photo().Image().transformed(QTransform().rotate(270)).save(&buffer, "JPEG", 92);
  }
  QFile phoneFile(phone);
  if (!Photo().Image().save(file, "JPEG", 92) || turned.isEmpty() ||
      !phoneFile.open(QIODevice::WriteOnly) ||
      phoneFile.write(KestrinTest::InsertExifBlock(turned, 6)) <= 0) {
    std::printf("peak memory: skipped, could not write the photos into %s\n",
                qPrintable(dir.path()));
    return;
  }
  phoneFile.close();
  // Shown once before, as the window has shown its own Korean text before the editor opens:
  // the fonts are loaded and their pages resident already.
  {
    auto form = OpenEditor(Photo());
    form->show();
    form->ImgView->RenderBuffer();
    form->hide();
  }
  const struct {
    const char* Name;
    QString File;
    bool Edited;
  } sessions[] = {{"photo as chosen", file, false},
                  {"photo edited before", file, true},
                  {"phone photo (stored turned) edited before", phone, true}};
  for (const auto& session : sessions) {
    const bool edited = session.Edited;
    TBitmap32 sheet;
    TFileStamp stamp;
    LoadPhotoFromFile(sheet, session.File, &stamp);
    if (edited) {
      sheet.FlipHorz();  // the sheet's photo is no longer the file's own
      stamp = {};
    }
    // Memory freed before goes back to the system first, so that the session's own needs
    // show in the peak rather than landing in pages the allocator kept.
    malloc_trim(0);
    const long base = KestrinBench::StatusKb("VmRSS:");
    if (base <= 0 || !KestrinBench::ResetPeakMemory()) {
      std::printf("peak memory: skipped, /proc/self/clear_refs cannot reset the peak\n");
      return;
    }
    const double photoKb = static_cast<double>(kW) * kH * 4 / 1024;
    QStringList steps;  // each step with the peak so far, in photo-sized bitmaps
    const auto step = [&](const char* name, const std::function<void()>& fn) {
      fn();
      steps << QStringLiteral("%1 %2")
                   .arg(QString::fromUtf8(name))
                   .arg(1 + (KestrinBench::StatusKb("VmHWM:") - base) / photoKb, 0, 'f', 2);
    };
    {
      std::unique_ptr<TTrimmingForm> form;
      step("open", [&] { form = OpenEditor(sheet, session.File, stamp); });
      step("밝게", [&] { form->btnBrightUpClick(); });
      step("turn", [&] { form->btnRotateCWClick(); });
      step("turn", [&] { form->btnRotateCWClick(); });
      step("turn back", [&] { form->btnRotateCCWClick(); });
      step("mirror", [&] { form->btnFlipHorzClick(); });
      step("어둡게", [&] { form->btnBrightDownClick(); });
      step("원래대로", [&] {
        form->btnRevertClick();
        form->WaitForRevert();
      });
      step("밝게", [&] { form->btnBrightUpClick(); });
      step("turn", [&] { form->btnRotateCWClick(); });
      step("OK", [&] {
        form->BtnOKClick();
        form->FormHide();
        sheet.Assign(form->FResult);
      });
    }
    const long peak = KestrinBench::StatusKb("VmHWM:");
    std::printf(
        "peak memory of an editing session, %s: %.2f photo-sized bitmaps (sheet's photo "
        "included; %ld MiB above the %ld MiB before it)\n  peak after each step: %s\n",
        session.Name, 1 + (peak - base) / photoKb, (peak - base) / 1024, base / 1024,
        qPrintable(steps.join(QStringLiteral(", "))));
  }
}

// Only the brightness rows of the report ("--report=brightness"), or only the peak memory
// ("--report=memory"), for working on them.
bool BrightnessOnly = false;
bool MemoryOnly = false;

void ReportPaired() {
  if (!BrightnessOnly) ReportPeakMemory();
  if (MemoryOnly) return;
  std::printf("noisy photo: %ld distinct colours; plain photo: %ld\n",
              DistinctColours(NoisyPhoto()), DistinctColours(Photo()));
  TCopyFloor floor;
  for (int i = 0; i < 3; ++i) floor.Run();  // the floor's own pages and caches settle
  using F = TTrimmingForm;
  ReportFirstPress(floor, "밝게, first press", Photo(), &F::btnBrightUpClick);
  ReportLaterPress(floor, "밝게/어둡게, later presses", Photo(), &F::btnBrightUpClick,
                   &F::btnBrightDownClick);
  ReportFirstPress(floor, "밝게 noisy, first press", NoisyPhoto(), &F::btnBrightUpClick);
  ReportLaterPress(floor, "밝게/어둡게 noisy, later presses", NoisyPhoto(), &F::btnBrightUpClick,
                   &F::btnBrightDownClick);
  if (BrightnessOnly) return;
  ReportFirstPress(floor, "turn 90, first press", Photo(), &F::btnRotateCWClick);
  ReportLaterPress(floor, "turn 90 / back, later presses", Photo(), &F::btnRotateCWClick,
                   &F::btnRotateCCWClick);
  ReportFirstPress(floor, "mirror L-R, first press", Photo(), &F::btnFlipHorzClick);
  ReportLaterPress(floor, "mirror L-R, later presses", Photo(), &F::btnFlipHorzClick,
                   &F::btnFlipHorzClick);
  ReportLaterPress(floor, "mirror T-B, later presses", Photo(), &F::FlipVertClick,
                   &F::FlipVertClick);
}

// ImageMagick on the same pixels, from and to uncompressed PPM so that coding costs little;
// a plain copy through convert is timed too, to show what reading and writing take.
void ReportImageMagick() {
  QTemporaryDir dir;
  const QString in = dir.filePath("photo.ppm"), out = dir.filePath("out.ppm");
  if (!Photo().Image().convertToFormat(QImage::Format_RGB888).save(in, "PPM")) {
    std::printf("ImageMagick comparison skipped: could not write %s\n", qPrintable(in));
    return;
  }
  // Wall and CPU time (the child's user + system time) of the fastest of three runs.
  const auto childCpuMs = [] {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  };
  const auto run = [&](const QStringList& args) -> TSample {
    TSample best{-1, -1};
    for (int i = 0; i < 3; ++i) {
      const double c0 = childCpuMs();
      QElapsedTimer t;
      t.start();
      const int rc = QProcess::execute(QStringLiteral("convert"), args);
      const double ms = static_cast<double>(t.elapsed());
      const double cpu = childCpuMs() - c0;
      if (rc != 0) return {-1, -1};
      if (best.WallMs < 0 || ms < best.WallMs) best.WallMs = ms;
      if (best.CpuMs < 0 || cpu < best.CpuMs) best.CpuMs = cpu;
    }
    return best;
  };
  const TSample copy = run({in, out});
  if (copy.WallMs < 0) {
    std::printf("ImageMagick comparison skipped: convert failed or is missing\n");
    return;
  }
  std::printf(
      "ImageMagick convert, %d x %d PPM in and out; plain read+write: wall %.0f ms, "
      "cpu %.0f ms\n",
      kW, kH, copy.WallMs, copy.CpuMs);
  const struct {
    const char* Name;
    QStringList Args;
  } cases[] = {{"-modulate 110", {in, "-modulate", "110", out}},
               {"-rotate 90", {in, "-rotate", "90", out}},
               {"-flop", {in, "-flop", out}}};
  for (const auto& c : cases) {
    const TSample s = run(c.Args);
    if (s.WallMs < 0) {
      std::printf("  %-14s failed\n", c.Name);
      continue;
    }
    std::printf(
        "  %-14s wall %5.0f ms, cpu %5.0f ms; less the plain read+write: wall %5.0f ms, "
        "cpu %5.0f ms\n",
        c.Name, s.WallMs, s.CpuMs, s.WallMs - copy.WallMs, s.CpuMs - copy.CpuMs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The report after the benchmarks takes a few minutes; "--report=no" leaves it out (and
  // listing the benchmarks never runs it); "--report=brightness" keeps only its brightness
  // rows and "--report=memory" its peak memory; "--lightness=eight" keeps brightness to eight
  // pixels at a time.
  bool report = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--report=brightness") == 0) BrightnessOnly = true;
    if (std::strcmp(argv[i], "--report=memory") == 0) MemoryOnly = true;
    // Brightness eight pixels at a time, as on processors without AVX-512, for comparison.
    if (std::strcmp(argv[i], "--lightness=eight") == 0) LightnessSixteen = false;
    if (std::strcmp(argv[i], "--report=no") == 0 ||
        std::strncmp(argv[i], "--benchmark_list_tests", 22) == 0) {
      report = false;
    }
  }
  argc = static_cast<int>(std::remove_if(argv + 1, argv + argc,
                                         [](char* a) {
                                           return std::strcmp(a, "--report=no") == 0 ||
                                                  std::strcmp(a, "--lightness=eight") == 0 ||
                                                  std::strcmp(a, "--report=brightness") == 0 ||
                                                  std::strcmp(a, "--report=memory") == 0;
                                         }) -
                          argv);
  return KestrinBench::RunWidgetBenchmarks(argc, argv, [report] {
    if (!report) return;
    ReportPaired();
    if (!BrightnessOnly && !MemoryOnly) ReportImageMagick();
  });
}
