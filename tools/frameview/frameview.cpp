// frameview: shows raw YUY2 pictures in the Qt video surface, with an OSD
// laid over them by its colour key; a small viewer for checking pictures
// and the overlay by eye or, with --screenshot, from a real screen grab.
//
//   frameview --size WxH [--aspect X:Y] [--fps N] [--osd FILE.ppm]
//             [--key RRGGBB] [--window WxH] [--screenshot OUT.ppm] INPUT
//
// INPUT holds whole pictures back to back (ffmpeg -pix_fmt yuyv422 -f
// rawvideo); "-" reads standard input. Pixels of the OSD picture in the key
// colour let the video through. With --screenshot the program grabs the
// whole screen once the first picture is shown, writes it, prints the
// window's position on the screen and exits.
#include "platform/video/image_files.h"
#include "platform/video/qt/video_widget.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace telvana::video;

namespace {

struct Options {
    uint32_t width = 0, height = 0;
    uint32_t aspectX = 4, aspectY = 3;
    double fps = 25;
    std::string osd;
    uint32_t key = kDefaultColourKey;
    int windowWidth = 768, windowHeight = 576;
    std::string screenshot;
    std::string input;
};

bool parsePair(const char* text, char separator, uint32_t* a, uint32_t* b) {
    char* end = nullptr;
    const unsigned long first = std::strtoul(text, &end, 10);
    if (!end || *end != separator) return false;
    const unsigned long second = std::strtoul(end + 1, &end, 10);
    if (!end || *end || first == 0 || second == 0 || first > 8192 || second > 8192) return false;
    *a = uint32_t(first);
    *b = uint32_t(second);
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: frameview --size WxH [--aspect X:Y] [--fps N] [--osd FILE.ppm] [--key RRGGBB]\n"
                         "                 [--window WxH] [--screenshot OUT.ppm] INPUT|-\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Options options;
    const QStringList arguments = QApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        const std::string argument = arguments[i].toStdString();
        const bool hasValue = i + 1 < arguments.size();
        const std::string value = hasValue ? arguments[i + 1].toStdString() : std::string();
        uint32_t a = 0, b = 0;
        if (argument == "--size" && hasValue && parsePair(value.c_str(), 'x', &a, &b)) {
            options.width = a, options.height = b, ++i;
        } else if (argument == "--aspect" && hasValue && parsePair(value.c_str(), ':', &a, &b)) {
            options.aspectX = a, options.aspectY = b, ++i;
        } else if (argument == "--window" && hasValue && parsePair(value.c_str(), 'x', &a, &b)) {
            options.windowWidth = int(a), options.windowHeight = int(b), ++i;
        } else if (argument == "--fps" && hasValue && std::strtod(value.c_str(), nullptr) > 0) {
            options.fps = std::strtod(value.c_str(), nullptr), ++i;
        } else if (argument == "--osd" && hasValue) {
            options.osd = value, ++i;
        } else if (argument == "--key" && hasValue) {
            options.key = uint32_t(std::strtoul(value.c_str(), nullptr, 16)) & 0xFFFFFF, ++i;
        } else if (argument == "--screenshot" && hasValue) {
            options.screenshot = value, ++i;
        } else if (options.input.empty() && (argument == "-" || argument[0] != '-')) {
            options.input = argument;
        } else {
            return usage();
        }
    }
    if (!options.width || !options.height || options.input.empty()) return usage();

    std::ifstream file;
    std::istream* in = &std::cin;
    if (options.input != "-") {
        file.open(options.input, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "frameview: cannot open %s\n", options.input.c_str());
            return 1;
        }
        in = &file;
    }

    VideoWidget widget;
    widget.setWindowTitle("frameview");
    widget.setColourKey(options.key);
    widget.resize(options.windowWidth, options.windowHeight);
    if (!options.osd.empty()) {
        auto picture = readPpm(options.osd);
        if (!picture) {
            std::fprintf(stderr, "frameview: %s is no binary PPM\n", options.osd.c_str());
            return 1;
        }
        auto painting = std::make_shared<OsdPainting>();
        painting->image = std::move(*picture);
        painting->colourKey = options.key;
        widget.paintOsd(painting);
        widget.placeOsd(kWholeOutput);
    }
    widget.show();

    std::vector<uint8_t> picture(size_t(options.width) * options.height * 2);
    bool shown = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!in->read(reinterpret_cast<char*>(picture.data()), std::streamsize(picture.size()))) {
            timer.stop();
            if (!shown) {
                std::fprintf(stderr, "frameview: no whole picture in the input\n");
                QApplication::exit(1);
            }
            return;
        }
        Yuy2Frame frame;
        frame.data = picture;
        frame.width = options.width;
        frame.height = options.height;
        frame.aspectX = options.aspectX;
        frame.aspectY = options.aspectY;
        widget.presentFrame(frame);
        if (!shown && !options.screenshot.empty()) {
            shown = true;
            // Let the window system map and paint the window first.
            QTimer::singleShot(500, [&] {
                widget.repaint();
                QApplication::processEvents();
                const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
                Rgb32Image image(screen.width(), screen.height());
                for (int y = 0; y < screen.height(); ++y)
                    std::memcpy(&image.at(0, y), screen.constScanLine(y), size_t(screen.width()) * 4);
                const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
                std::printf("window %d %d %d %d\n", origin.x(), origin.y(), widget.width(), widget.height());
                std::fflush(stdout);
                QApplication::exit(writePpm(options.screenshot, image) ? 0 : 1);
            });
        }
        shown = true;
    });
    timer.start(int(1000 / options.fps));
    return QApplication::exec();
}
