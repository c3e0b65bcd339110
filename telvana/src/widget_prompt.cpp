/*
 * Shows questions and messages as Qt message boxes over the stored parent widget, and falls back
 * to standard error when the platform is offscreen or minimal, where a question is answered yes.
 */
#include "telvana/src/widget_prompt.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace telvana::app {

WidgetPrompt::WidgetPrompt(QWidget* parent) : parent_(parent) {}

bool WidgetPrompt::Interactive() const {
    const QString platform = QGuiApplication::platformName();
    // Only these two platform names count as display-less; any other platform name, including one
    // not listed, is treated as able to show boxes.
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool WidgetPrompt::AskYesNo(const std::string& text) {
    if (!Interactive()) {
        std::fprintf(stderr, "telvana: %s [yes]\n", text.c_str());
        return true;
    }
    return QMessageBox::question(parent_, QStringLiteral("Telvana"), QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void WidgetPrompt::ShowMessage(const std::string& text) {
    if (!Interactive()) {
        std::fprintf(stderr, "telvana: %s\n", text.c_str());
        return;
    }
    QMessageBox::information(parent_, QStringLiteral("Telvana"), QString::fromStdString(text));
}

} // namespace telvana::app
