#pragma once
// Questions and messages as message boxes. On a display-less platform
// (offscreen, minimal) nobody could answer, so the text goes to the log and
// questions take their default answer, yes.
#include "telvana/src/ports.h"

class QWidget;

namespace telvana::app {

class WidgetPrompt final : public UserPrompt {
public:
    explicit WidgetPrompt(QWidget* parent = nullptr);
    void SetParent(QWidget* parent) { parent_ = parent; }
    bool AskYesNo(const std::string& text) override;
    void ShowMessage(const std::string& text) override;

private:
    bool Interactive() const;
    QWidget* parent_;
};

} // namespace telvana::app
