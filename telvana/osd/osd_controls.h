#pragma once
// The common OSD controls: text, picture, progress bar and the bar of the
// four colour buttons. The list box has a file of its own.
//
// Texts shown here come from broadcasts and from users (service and event
// names, file names): they are kept as std::string and never formatted
// into fixed buffers.
//
// Threads: the user-interface thread only.
#include "telvana/osd/osd_element.h"

#include <QImage>

#include <array>
#include <string>

namespace telvana::osd {

class OsdText : public OsdElement {
public:
    OsdText(OsdElement* parent, std::string name, int x, int y, int width, int height, std::string text = {});
    void SetText(std::string text) { text_ = std::move(text); }
    const std::string& Text() const { return text_; }

protected:
    void DrawContent(QPainter& painter) override;

private:
    std::string text_; // UTF-8
};

// A picture from the skin folder, stretched to the element. A file that
// cannot be loaded leaves a blank picture (nothing drawn).
class OsdPicture : public OsdElement {
public:
    // `fileName` relative to the skin's folder ("OsdIcons\x.bmp" is accepted).
    OsdPicture(OsdElement* parent, std::string name, int x, int y, int width, int height, std::string fileName = {});
    void Load(const std::string& fileName);
    void SetPicture(QImage picture) { picture_ = std::move(picture); }
    bool Loaded() const { return !picture_.isNull(); }
    // The colour of the first stored pixel becomes transparent.
    void SetTransparent(bool transparent) { transparent_ = transparent; }
    void SetShrink(bool shrink) { shrink_ = shrink; }
    // Without a picture, a filled circle of this colour stands in (the
    // colour balls and the mute icon stay recognisable without a skin).
    void SetStandIn(ColourRef colour) {
        standIn_ = colour;
        hasStandIn_ = true;
    }

protected:
    void DrawContent(QPainter& painter) override;

private:
    QImage picture_;
    bool transparent_ = false;
    bool shrink_ = true;
    bool hasStandIn_ = false;
    ColourRef standIn_ = 0;
};

class OsdProgressBar : public OsdElement {
public:
    OsdProgressBar(OsdElement* parent, std::string name, int x, int y, int width, int height);
    void SetRange(int minimum, int maximum) {
        minimum_ = minimum;
        maximum_ = maximum;
    }
    void SetValue(int value) { value_ = value; }
    int Value() const { return value_; }
    // Width in pixels of the bar inside a frame `innerWidth` wide: the
    // value's share of the range, the value held to the range; 0 for an
    // empty range.
    static int BarWidth(int minimum, int maximum, int value, int innerWidth);

protected:
    void DrawContent(QPainter& painter) override;

private:
    int minimum_ = 0, maximum_ = 100, value_ = 0;
};

// Four balls (red, green, yellow, blue) with a label below each; clicking a
// ball sends its colour command.
class OsdColourButtons : public OsdElement {
public:
    OsdColourButtons(OsdElement* parent, std::string name, int x, int y, int width, int height);
    // 0 red, 1 green, 2 yellow, 3 blue.
    void SetLabel(int button, std::string text);
    const std::string& Label(int button) const;
    // Events 769/770 (a click at x, y): the ball under the point sends its command.
    void OnNotify(uint32_t flags, int event, const void* data, int size) override;
    static int CommandOf(int button);

private:
    std::array<OsdPicture*, 4> balls_{};
    std::array<OsdText*, 4> labels_{};
};

} // namespace telvana::osd
