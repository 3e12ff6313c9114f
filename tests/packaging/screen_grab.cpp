// Saves a picture of what the X display shows, cut to the windows on it: on
// a virtual display with a black root window and no window manager, the
// smallest rectangle that holds every pixel that is not black. Fails when
// nothing but the root window is there.
// Usage: screen_grab OUTPUT.png
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: screen_grab OUTPUT.png\n", stderr);
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fputs("screen_grab: no screen\n", stderr);
    return 1;
  }
  const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  int left = image.width(), top = image.height(), right = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if ((line[x] & 0xFFFFFF) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // A main window is far larger than this; less is a stray pixel or nothing.
  if (right - left < 200 || bottom - top < 100) {
    std::fputs("screen_grab: no window on the display\n", stderr);
    return 1;
  }
  if (!image.copy(left, top, right - left + 1, bottom - top + 1)
           .save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "screen_grab: cannot save %s\n", argv[1]);
    return 1;
  }
  std::printf("saved %s\n", argv[1]);
  return 0;
}
