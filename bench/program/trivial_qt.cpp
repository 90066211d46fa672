// bench-trivial-qt: the anchors of the program benchmarks. Without arguments
// a Qt window of the tool bar's size with a title, nothing else (what any Qt
// program pays to show a window). With --preview it also shows a 640 x 480
// picture 30 times a second, each frame generated as packed YUY2 and
// converted to RGB for painting: the least a camera preview costs.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class Preview : public QWidget {
 public:
  Preview() : yuy2_(640 * 480 * 2), image_(640, 480, QImage::Format_RGB32) {
    connect(&timer_, &QTimer::timeout, this, [this] { NextFrame(); });
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.start(33);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(0, 0, image_);
  }

 private:
  static uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

  void NextFrame() {
    ++frame_;
    // A moving pattern, so that every frame differs.
    for (int y = 0; y < 480; ++y) {
      uint8_t* row = yuy2_.data() + y * 1280;
      for (int x = 0; x < 640; x += 2) {
        const uint8_t luma = static_cast<uint8_t>((x + y + frame_ * 4) & 0xFF);
        row[x * 2] = luma;
        row[x * 2 + 1] = static_cast<uint8_t>(128 + ((y - 240) >> 2));
        row[x * 2 + 2] = static_cast<uint8_t>(luma + 1);
        row[x * 2 + 3] = static_cast<uint8_t>(128 + ((x - 320) >> 3));
      }
    }
    for (int y = 0; y < 480; ++y) {
      const uint8_t* in = yuy2_.data() + y * 1280;
      auto* out = reinterpret_cast<QRgb*>(image_.scanLine(y));
      for (int x = 0; x < 640; x += 2, in += 4) {
        const int u = in[1] - 128, v = in[3] - 128;
        for (int k = 0; k < 2; ++k) {
          const int c = 298 * (in[k * 2] - 16);
          out[x + k] = qRgb(Clamp((c + 409 * v + 128) >> 8), Clamp((c - 100 * u - 208 * v + 128) >> 8),
                            Clamp((c + 516 * u + 128) >> 8));
        }
      }
    }
    update();
  }

  std::vector<uint8_t> yuy2_;
  QImage image_;
  QTimer timer_;
  int frame_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool preview = argc > 1 && std::strcmp(argv[1], "--preview") == 0;
  QWidget plain;
  Preview moving;
  QWidget& window = preview ? static_cast<QWidget&>(moving) : plain;
  window.setWindowTitle(preview ? "Trivial preview" : "Trivial");
  window.resize(preview ? 640 : 255, preview ? 480 : 500);
  window.show();
  return app.exec();
}
