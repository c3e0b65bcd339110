#pragma once
// What the tests of the OSD dialogs share: an offscreen GUI application, a
// stand-in for the controller that keeps every command the OSD sends, and
// an OSD manager with all its dialogs, composed for a 640 x 480 viewer.
#include "telvana/osd/osd_manager.h"
#include "telvana/src/channel_control.h"
#include "telvana/src/commands.h"
#include "telvana/tests/fakes.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace telvana::osd::testing {

inline QGuiApplication& OffscreenApplication() {
    static int argc = 1;
    static char name[] = "osd_dialogs_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own statics are gone before ours.
    static QGuiApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QGuiApplication(argc, argv);
    }();
    return *application;
}

class RecordingController final : public app::ControlHub {
public:
    struct Sent {
        int code = 0, value = 0;
        std::vector<uint8_t> data; // data commands: the bytes sent
        bool operator==(const Sent&) const = default;
    };
    int Command(int code) override {
        sent.push_back({code, 0, {}});
        return 1;
    }
    int CommandParam(int code, int value) override {
        sent.push_back({code, value, {}});
        return 1;
    }
    int CommandData(int code, void* data, int size) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        sent.push_back({code, 0, data ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{}});
        return 1;
    }
    void SetFlags(uint32_t flags) { stateFlags_ = flags; }
    std::vector<Sent> SentWith(int code) const {
        std::vector<Sent> matching;
        for (const auto& one : sent)
            if (one.code == code) matching.push_back(one);
        return matching;
    }
    std::vector<Sent> sent;
};

// A favourites list as the controller broadcasts it; an empty string is an
// entry without a name.
inline std::unique_ptr<app::ChannelTable> MakeChannelTable(const std::vector<std::string>& names, int current) {
    auto table = std::make_unique<app::ChannelTable>();
    std::memset(table.get(), 0, sizeof *table);
    table->count = static_cast<int32_t>(names.size());
    table->currentIndex = current;
    for (size_t i = 0; i < names.size(); ++i) {
        table->names[i][0] = static_cast<char>(names[i].size());
        std::memcpy(&table->names[i][1], names[i].data(), names[i].size());
    }
    return table;
}

class DialogTest : public ::testing::Test {
protected:
    DialogTest() {
        OffscreenApplication();
        kernel.osdColourKey = 0x100010;
        const int size[2] = {640, 480};
        controller.Notify(app::evt::kViewerSize, size, sizeof size);
    }
    void Event(int event) { controller.Notify(event, nullptr, 0); }
    void Event(int event, int value) { controller.NotifyValue(event, value); }
    void Event(int event, const void* data, int size) { controller.Notify(event, data, size); }
    void Channels(const app::ChannelTable& table) {
        controller.Notify(app::evt::kChannelList, &table, sizeof table);
        const app::ChannelTable* pointer = &table;
        controller.Notify(app::evt::kCurrentChannel, &pointer, sizeof pointer);
    }
    template <class T>
    T* Slot(int number) {
        return dynamic_cast<T*>(manager.Dialog(number));
    }

    app::testing::Log log;
    app::testing::FakeKernel kernel{log};
    RecordingController controller;
    OsdManager manager{controller, kernel};
};

} // namespace telvana::osd::testing
