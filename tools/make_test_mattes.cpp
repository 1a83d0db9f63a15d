// Makes the reference alpha mattes of the development portraits (tests/data/mattes/), once, by
// hand: the strokes below were drawn for each portrait by looking at it (surely person, surely
// background); GrabCut completes them into a hard mask, an unknown band around its edge (wide
// over the hair) makes the trimap, and information-flow matting (OpenCV contrib's alphamat)
// makes the soft alpha inside the band. Each matte was checked by eye on the overlays this tool
// writes next to it (*-check.png: the person on magenta, and the trimap).
//
//   make_test_mattes PORTRAIT_DIR OUT_DIR
#include <cstdio>
#include <opencv2/core.hpp>
// After core: the header does not include what it uses.
#include <opencv2/alphamat.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

struct TStroke {
  bool Person;
  std::vector<cv::Point> Points;  // a polyline, or one point: a dot
  int Radius;
};

struct TPortrait {
  std::string File;
  std::vector<TStroke> Strokes;
  int HairBand;  // the unknown band's half width above HairLine, pixels
  int EdgeBand;  // elsewhere
  int HairLine;  // rows above it have the hair's band
};

const std::vector<TPortrait>& Portraits() {
  static const std::vector<TPortrait> list = {
      {"astronaut.jpg",
       {
           // Person: hair, face, neck, the suit's collar ring and the suit.
           {true, {{150, 40}, {150, 160}}, 30},
           {true, {{110, 60}, {195, 60}}, 14},
           {true, {{90, 110}, {205, 110}}, 8},
           {true, {{60, 235}, {200, 235}}, 18},
           {true, {{20, 285}, {260, 285}}, 12},
           {true, {{140, 200}, {140, 290}}, 20},
           // Background: the backdrop beside and above the head, the flag, the object right.
           {false, {{5, 5}, {295, 5}}, 6},
           {false, {{5, 5}, {5, 160}}, 6},
           {false, {{40, 20}, {40, 150}}, 10},
           {false, {{260, 20}, {260, 150}}, 14},
           {false, {{294, 5}, {294, 250}}, 6},
           {false, {{60, 8}, {240, 8}}, 5},
           {false, {{4, 175}, {4, 200}}, 3},
           {false, {{285, 270}, {296, 296}}, 3},
           {false, {{226, 206}, {262, 222}}, 8},
           {false, {{270, 250}, {286, 290}}, 5},
           {false, {{287, 250}, {292, 298}}, 7},
       },
       7,
       3,
       150},
      {"curly.jpg",
       {
           {true, {{165, 60}, {165, 280}}, 35},
           {true, {{105, 70}, {235, 80}}, 10},
           {true, {{100, 150}, {240, 150}}, 12},
           {true, {{40, 370}, {300, 370}}, 25},
           {true, {{160, 300}, {160, 395}}, 25},
           {false, {{5, 5}, {315, 5}}, 6},
           {false, {{5, 5}, {5, 300}}, 6},
           {false, {{40, 30}, {40, 280}}, 14},
           {false, {{290, 30}, {290, 260}}, 14},
           {false, {{315, 5}, {315, 280}}, 5},
           {false, {{100, 15}, {230, 15}}, 5},
       },
       8,
       3,
       160},
      {"beard.jpg",
       {
           {true, {{165, 90}, {160, 400}}, 40},
           {true, {{85, 110}, {250, 100}}, 14},
           {true, {{75, 240}, {265, 240}}, 14},
           {true, {{20, 440}, {290, 440}}, 25},
           {true, {{150, 420}, {150, 470}}, 30},
           {false, {{5, 5}, {303, 5}}, 6},
           {false, {{5, 5}, {5, 340}}, 6},
           {false, {{25, 30}, {30, 300}}, 12},
           {false, {{295, 40}, {295, 190}}, 10},
           {false, {{303, 5}, {303, 340}}, 4},
           {false, {{80, 18}, {250, 18}}, 8},
       },
       8,
       3,
       170},
      {"navy.jpg",
       {
           // Person: the cap (crown, white band, emblem, dark band), the face, the neck and
           // collar, the uniform's shoulders.
           {true, {{195, 60}, {195, 300}}, 40},
           {true, {{125, 110}, {275, 110}}, 18},
           // The white band's gold cord on the left: of the flag fringe's colour, it needs a
           // stroke of its own to stay on the cap.
           {true, {{114, 80}, {152, 60}}, 4},
           {true, {{108, 160}, {290, 160}}, 12},
           {true, {{120, 240}, {282, 240}}, 12},
           {true, {{200, 300}, {200, 430}}, 40},
           {true, {{60, 395}, {340, 395}}, 15},
           {true, {{20, 425}, {380, 425}}, 12},
           // Background: the edges, the flag on the left (stars, stripes, the gold fringe),
           // the blue backdrop above and right of the cap and beside the face.
           {false, {{5, 5}, {395, 5}}, 6},
           {false, {{5, 5}, {5, 330}}, 6},
           {false, {{395, 5}, {395, 340}}, 5},
           {false, {{40, 20}, {40, 300}}, 25},
           {false, {{110, 25}, {60, 55}}, 8},
           {false, {{280, 25}, {340, 55}}, 8},
           {false, {{355, 30}, {355, 300}}, 28},
           {false, {{342, 190}, {342, 300}}, 8},
           {false, {{85, 300}, {40, 340}}, 10},
           {false, {{74, 90}, {78, 235}}, 6},
       },
       6,
       3,
       300},
  };
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_test_mattes PORTRAIT_DIR OUT_DIR\n");
    return 2;
  }
  const std::string in = argv[1], out = argv[2];
  for (const TPortrait& p : Portraits()) {
    const cv::Mat image = cv::imread(in + "/" + p.File, cv::IMREAD_COLOR);
    if (image.empty()) {
      std::fprintf(stderr, "cannot read %s\n", p.File.c_str());
      return 1;
    }
    cv::Mat mask(image.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
    // Between the strokes, the middle of the picture is probably the person.
    cv::ellipse(mask, cv::Point(image.cols / 2, image.rows / 2),
                cv::Size(image.cols / 3, image.rows / 3), 0, 0, 360, cv::Scalar(cv::GC_PR_FGD),
                cv::FILLED);
    for (const TStroke& s : p.Strokes) {
      const cv::Scalar v(s.Person ? cv::GC_FGD : cv::GC_BGD);
      if (s.Points.size() == 1) cv::circle(mask, s.Points[0], s.Radius, v, cv::FILLED);
      for (size_t i = 1; i < s.Points.size(); ++i)
        cv::line(mask, s.Points[i - 1], s.Points[i], v, 2 * s.Radius);
    }
    cv::Mat bg, fg;
    cv::theRNG().state = 1;
    cv::grabCut(image, mask, cv::Rect(), bg, fg, 8, cv::GC_INIT_WITH_MASK);
    cv::Mat person = (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
    cv::morphologyEx(person, person, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
    // The trimap: sure person and sure background away from the edge, unknown across it.
    cv::Mat trimap(image.size(), CV_8U);
    for (int band : {p.HairBand, p.EdgeBand}) {
      cv::Mat grown, shrunk;
      const cv::Mat k =
          cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * band + 1, 2 * band + 1));
      cv::dilate(person, grown, k);
      cv::erode(person, shrunk, k);
      const cv::Rect rows = band == p.HairBand
                                ? cv::Rect(0, 0, image.cols, p.HairLine)
                                : cv::Rect(0, p.HairLine, image.cols, image.rows - p.HairLine);
      cv::Mat t(image.size(), CV_8U, cv::Scalar(128));
      t.setTo(0, grown == 0);
      t.setTo(255, shrunk != 0);
      t(rows).copyTo(trimap(rows));
    }
    // Strokes stay what they were drawn as.
    trimap.setTo(255, mask == cv::GC_FGD);
    trimap.setTo(0, mask == cv::GC_BGD);
    cv::Mat alpha;
    cv::alphamat::infoFlow(image, trimap, alpha);
    const std::string base = p.File.substr(0, p.File.find('.'));
    cv::imwrite(out + "/" + base + ".png", alpha, {cv::IMWRITE_PNG_COMPRESSION, 9});
    // The check picture: the photo, the person on magenta, the trimap, side by side.
    cv::Mat a, over, tri3, both;
    alpha.convertTo(a, CV_32F, 1 / 255.0);
    cv::Mat a3;
    cv::cvtColor(a, a3, cv::COLOR_GRAY2BGR);
    cv::Mat img32;
    image.convertTo(img32, CV_32FC3);
    cv::Mat magenta(image.size(), CV_32FC3, cv::Scalar(255, 0, 255));
    over = img32.mul(a3) + magenta.mul(cv::Scalar::all(1) - a3);
    over.convertTo(over, CV_8UC3);
    cv::cvtColor(trimap, tri3, cv::COLOR_GRAY2BGR);
    cv::hconcat(std::vector<cv::Mat>{image, over, tri3}, both);
    cv::imwrite(out + "/" + base + "-check.png", both);
    std::printf("%s: %d x %d\n", p.File.c_str(), image.cols, image.rows);
  }
  return 0;
}
